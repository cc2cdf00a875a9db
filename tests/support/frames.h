// The printer protocol's frames as a test expects them on the wire.
//
// Written out here on their own from the protocol's description, never taken
// from protocol/message_protocol.cpp: a test whose expected bytes came from the code
// it checks would agree with any mistake in that code.
#pragma once

#include <cstdint>
#include <string>

namespace Frame {

// Nine 0x05 and one 0x01 open every frame.
inline std::string Start() { return std::string(9, '\x05') + '\x01'; }
// A comma, 0x1C and 0x03 close a command frame.
inline std::string End() { return std::string("\x2C\x1C\x03", 3); }
// The firmware header closes with a comma and 0x1C; the file follows it.
inline std::string HeaderEnd() { return std::string("\x2C\x1C", 2); }
// One 0x03 follows the firmware file.
inline std::string DataEnd() { return std::string(1, '\x03'); }

// Every command's text starts so; a status request's goes on with "STA,".
constexpr char kRequest[] = "REQ,";
constexpr char kStatusRequest[] = "REQ,STA,";
// The firmware header: "REQ,FRM", the file's length in decimal digits.
constexpr char kFirmwareRequest[] = "REQ,FRM";

// Any text between a frame's start and end, as a command or as nonsense.
inline std::string Wrap(const std::string& text) { return Start() + text + End(); }
// A command: Command("UPG").
inline std::string Command(const std::string& name) { return Wrap(kRequest + name); }
// A status request: StatusRequest("VRS").
inline std::string StatusRequest(const std::string& name) { return Wrap(kStatusRequest + name); }
// The header of a firmware transfer with the length spelled as given, right
// or wrong ("-5", more digits than any integer holds).
inline std::string FirmwareHeaderText(const std::string& length) {
    return Start() + kFirmwareRequest + length + HeaderEnd();
}
// The header of a firmware transfer of `length` bytes.
inline std::string FirmwareHeader(std::uint64_t length) {
    return FirmwareHeaderText(std::to_string(length));
}
// A whole firmware transfer: the header, the file, the end of data.
inline std::string Firmware(const std::string& file) {
    return FirmwareHeader(file.size()) + file + DataEnd();
}

}  // namespace Frame
