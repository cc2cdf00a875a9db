// The bytes that frame the printer's messages on the wire, named once for
// the message protocol that writes them and for the simulated printer that
// reads them. Only the bytes are shared: each side has its own reading of
// the frame, so the simulator still checks the protocol's building of it
// (and the tests spell the whole frames out on their own).
#pragma once

namespace tessivon::frame {

// A frame opens with kLeadCount kLead bytes and one kOpen byte.
inline constexpr unsigned char kLead = 0x05;
inline constexpr int kLeadCount = 9;
inline constexpr unsigned char kOpen = 0x01;

// The text inside a frame is fields split by commas; a command frame closes
// with a comma, kSeparator and kEnd. The firmware header closes with the
// comma and kSeparator only; the file follows it, and one kEnd ends the
// file's data.
inline constexpr char kFieldComma = ',';
inline constexpr unsigned char kSeparator = 0x1C;
inline constexpr unsigned char kEnd = 0x03;

}  // namespace tessivon::frame
