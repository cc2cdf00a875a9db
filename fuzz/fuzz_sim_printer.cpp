// The simulated printer's frame parser: the input's bytes written to its
// write pipe in chunks of fuzzed sizes, with reads in between.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/sim_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    FuzzedDataProvider input(data, size);
    SimWorld world;
    platform::sim::PrinterConfig config;
    // The range is written by hand, so a fault numbered above 8 is not picked until it is widened.
    config.fault = static_cast<platform::sim::PrinterFault>(input.ConsumeIntegralInRange(0, 8));
    if (input.ConsumeBool())
        config.disconnectAtFirmwareByte = input.ConsumeIntegralInRange(0, 4096);
    // Never 0, so a write that reports success for a non-empty chunk must have taken at least one
    // byte, as the loop checks.
    config.maxAcceptPerWrite = input.ConsumeIntegralInRange<std::uint32_t>(1, 5000);
    platform::sim::SimPrinter& printer = world.AddPrinter(config);

    const platform::WString path = printer.Path();
    const platform::Handle write =
        world.machine.bus
            .OpenExisting(path + u"\\PIPE00", platform::windows::kAccessWrite,
                          platform::windows::kShareWrite)
            .handle;
    const platform::Handle read =
        world.machine.bus
            .OpenExisting(path + u"\\PIPE01", platform::windows::kAccessRead,
                          platform::windows::kShareRead)
            .handle;
    // Without the write pipe there is nothing to feed the parser. A read pipe that did not open
    // only skips the reads below.
    if (write == platform::kInvalidHandle) return 0;

    std::uint64_t accepted = 0;
    std::vector<std::uint8_t> answer(2048);
    while (input.remaining_bytes() > 0) {
        // A chunk of 0 makes an empty write, which may rightly take nothing. Choosing the size
        // uses up input itself, so the loop ends even if each chunk is empty. Near the end fewer
        // bytes come than asked for: with 10 left, a chunk of 2048 gives 10.
        const std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(0, 2048);
        const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(chunk);
        std::uint32_t taken = 0;
        const bool ok =
            world.machine.bus
                .Write(write, bytes.data(), static_cast<std::uint32_t>(bytes.size()), taken)
                .Ok();
        if (taken > bytes.size()) Broken("a write accepts at most what it was given");
        if (ok && taken == 0 && !bytes.empty() && config.maxAcceptPerWrite > 0) {
            Broken("a write that worked took something");
        }
        // Added whether or not the write worked: if a write takes 40 of 100 bytes and then fails,
        // those 40 still count, or the total at the end would not match.
        accepted += taken;
        if (read != platform::kInvalidHandle && input.ConsumeBool()) {
            std::uint32_t got = 0;
            // The status is dropped because a read may fail here; only the count it reports is
            // held to a rule.
            static_cast<void>(world.machine.bus.Read(
                read, answer.data(), static_cast<std::uint32_t>(answer.size()), got));
            if (got > answer.size()) Broken("a read fills at most its buffer");
        }
        // Checked after each round, since the input may choose never to read and let answers pile
        // up.
        if (printer.Waiting() > platform::sim::SimPrinter::kMaxWaitingBytes) {
            Broken("unread answers stay bounded");
        }
    }
    // Compared only after the last write, for exact equality: a byte lost or stored twice on the
    // way through the frame parser shows up here.
    if (printer.Received().size() != accepted) Broken("the printer keeps what it accepted");
    if (printer.FirmwareBytesReceived() > accepted) Broken("firmware bytes were accepted bytes");
    return 0;
}
