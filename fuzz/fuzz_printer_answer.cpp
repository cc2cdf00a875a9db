// The printer's answers: FindValue and the "CHK" number on raw bytes, then a
// status request and a whole update against a simulated printer whose raw
// answers come from the input. "UPG" must follow exactly when the answer's
// "CHK" value is a whole 32-bit number equal to the firmware's byte sum.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/update_dialog.h"
#include "fuzz/support/sim_world.h"
#include "platform/dialog_description.h"
#include "protocol/message_protocol.h"

namespace {

using fuzzing::Broken;

// The number the C library reads from the same text, when it fits 32 bits.
std::optional<std::int32_t> ReferenceChecksum(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() &&
           (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r')))
        ++start;
    std::size_t digits = start;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (digits >= text.size() || text[digits] < '0' || text[digits] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const std::string copy = text;  // strtoll needs a terminator
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// What the program's reading of an answer gives for "CHK": the first 1024
// bytes, up to the first zero byte, the value up to the next comma.
std::optional<std::string> ChkValue(const std::string& answer) {
    std::string seen = answer.substr(0, kMessageBufferSize);
    seen = seen.substr(0, seen.find('\0'));
    const std::size_t key = seen.find("CHK");
    if (key == std::string::npos) return std::nullopt;
    const std::size_t start = key + 3;
    const std::size_t comma = seen.find(',', start);
    return seen.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
}

void CheckParsing(const std::string& text) {
    std::int32_t value = 0;
    const bool parsed = ParseChecksum(text, value);
    const std::optional<std::int32_t> reference = ReferenceChecksum(text);
    if (parsed != reference.has_value()) Broken("ParseChecksum agrees with strtoll on what fits");
    if (parsed && value != *reference) Broken("ParseChecksum reads the same number as strtoll");
}

void CheckFindValue(MessageProtocol& protocol, unsigned index, const std::string& answer) {
    std::vector<char> buffer(kMessageBufferSize + 1, '\0');
    const std::size_t length = std::min(answer.size(), kMessageBufferSize);
    std::memcpy(buffer.data(), answer.data(), length);
    const std::optional<std::string> value = protocol.FindValue(index, buffer.data(), length);
    if (!value) return;
    if (value->size() > length) Broken("a value lies inside its answer");
    if (value->find(',') != std::string::npos) Broken("a value ends at the first comma");
    if (value->find('\0') != std::string::npos) Broken("a value ends at the answer's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    FuzzedDataProvider input(data, size);
    const unsigned index = input.ConsumeIntegralInRange<unsigned>(0, kCommandCount - 1);
    const std::string statusAnswer = input.ConsumeRandomLengthString(1400);
    const std::string firmware = input.ConsumeRandomLengthString(3000);
    const std::string checksumAnswer = input.ConsumeRemainingBytesAsString();

    CheckParsing(statusAnswer);
    CheckParsing(checksumAnswer);

    SimWorld world;
    CheckFindValue(world.session.Protocol(), index, statusAnswer);
    CheckFindValue(world.session.Protocol(), kCmdChecksum, checksumAnswer);

    platform::sim::PrinterConfig config;
    config.rawChecksumAnswer = checksumAnswer;
    platform::sim::SimPrinter& printer = world.AddPrinter(config);
    world.files.Put(u"Updatefile.txt", "E2.10\nfw.bin\n");
    world.files.Put(u"fw.bin", firmware);
    if (!world.ConnectToQueue()) Broken("the installed printer is connected");

    // A status request answered with the raw bytes; what the printer sent
    // beyond one read is drained before the update.
    printer.Printer().rawStatusAnswer = statusAnswer;
    const tessivon::Result<std::string> asked = world.session.Protocol().RequestValue(index);
    const std::optional<std::string> value =
        asked ? std::optional<std::string>(asked.Value()) : std::nullopt;
    if (value && value->size() > kMessageBufferSize) Broken("a value fits the answer buffer");
    printer.Printer().rawStatusAnswer.reset();
    std::uint8_t drain[kMessageBufferSize];
    while (printer.Waiting() > 0 && world.session.Link().Read(drain, sizeof drain, false).Ok()) {
    }

    UpdateDialog dialog(world.session);
    world.dialogs.QueueCommand(platform::control::kUpdate);
    world.dialogs.QueueCommand(platform::control::kExit);
    world.dialogs.RunModal(dialog);

    std::uint32_t sum = 0;
    for (unsigned char c : firmware) sum += c;
    std::int32_t reported = 0;
    const std::optional<std::string> chk = ChkValue(checksumAnswer);
    const bool confirmed = !firmware.empty() && chk && ParseChecksum(*chk, reported) &&
                           static_cast<std::uint32_t>(reported) == sum;
    if (printer.UpgradeOrdered() != confirmed) {
        Broken("\"UPG\" is sent exactly when the printer confirmed the byte sum");
    }
    const std::string* result = world.files.Content(kResultPath);
    const std::string expected = kQueueName + (confirmed ? "~updated" : "~cancelled");
    if (!result || *result != expected) Broken("the result file tells the outcome");
    // Two answers that never come cost 50 reads of 5 s each; nothing more.
    world.CheckTimeBound(600'000);
    return 0;
}
