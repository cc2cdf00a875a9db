// The real program, run as a child process against emulated USB printers and
// a private cupsd: discovery through libusb, names from CUPS queues, the
// console dialog driven through standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tests/fake_usb_printer.h"
#include "platform/linux/tests/private_cupsd.h"

namespace {

namespace fs = std::filesystem;
using linux_test::FakePrinterSpec;
using linux_test::FakeUsbBus;
using linux_test::FakeUsbPrinter;

struct RunResult {
    int exitCode = -1;   // -1: killed or did not end in time
    std::string output;  // standard output, and standard error unless kept apart
    std::string errors;  // standard error when kept apart
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = fs::absolute(fs::path("e2e") / info->name());
        fs::remove_all(m_root);
        fs::create_directories(DataFolder());
        fs::create_directories(m_root / "work");
        fs::create_directories(m_root / "app");
        ASSERT_TRUE(m_cupsd.Start(fs::absolute("e2e-cupsd").string())) << m_cupsd.Error();
    }

    void TearDown() override { m_cupsd.Stop(); }

    fs::path DataFolder() const { return m_root / "appdata" / "Tessivon Updater"; }

    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::optional<std::string> ResultFile() const {
        std::ifstream in(DataFolder() / "FWoutput.txt", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The calling program's part: the hand-off file, the update description
    // and the firmware file.
    void PrepareUpdate(const std::string& queue, const std::string& offeredVersion,
                       const std::string& firmware) {
        Write(DataFolder() / "printer.txt",
              "*" + queue + "\r\nEnglish\r\n" + (m_root / "app").string());
        Write(m_root / "work" / "Updatefile.txt", offeredVersion + "\r\nfw.bin\r\n");
        Write(m_root / "work" / "fw.bin", firmware);
    }

    void AddQueue(const std::string& name, const std::string& serial) {
        ASSERT_TRUE(m_cupsd.AddQueue(name, "Card printer " + name,
                                     "usb://Tessivon/Card%20Printer?serial=" + serial));
    }

    // Runs build/tessivon-updater --console with `input` on its standard
    // input. The child inherits the emulation (LD_PRELOAD, UMOCKDEV_DIR) and
    // CUPS_SERVER. `whileRunning` gets the child's id once it runs. A bounded
    // wait: a run that hangs is killed and fails.
    RunResult RunUpdater(const std::string& input, bool asNobody = false, bool withEmulation = true,
                         const std::function<void(pid_t)>& whileRunning = nullptr) {
        return Run({"--console"}, input, false, asNobody, withEmulation, whileRunning);
    }

    // Runs build/tessivon-updater with `arguments`, as RunUpdater does; with
    // `errorsApart` standard error goes to RunResult::errors, so that
    // standard output holds only what a script would read.
    RunResult Run(const std::vector<std::string>& arguments, const std::string& input,
                  bool errorsApart, bool asNobody = false, bool withEmulation = true,
                  const std::function<void(pid_t)>& whileRunning = nullptr) {
        RunResult result;
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return result;
        const std::string appData = (m_root / "appdata").string();
        const fs::path errorFile = m_root / "stderr.txt";
        fs::remove(errorFile);
        std::vector<char*> argv = {const_cast<char*>(TESSIVON_UPDATER)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int errors =
                errorsApart ? open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : out[1];
            if (errors < 0) _exit(122);
            dup2(errors, 2);
            close(in[1]);
            close(out[0]);
            if (chdir((m_root / "work").c_str()) != 0) _exit(120);
            // Started as a calling program would start it, whatever this
            // test inherited (a background job ignores SIGINT).
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
            setenv("TESSIVON_COMMON_APPDATA", appData.c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (!withEmulation) {
                unsetenv("LD_PRELOAD");
                unsetenv("UMOCKDEV_DIR");
            }
            if (asNobody &&
                (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                _exit(121);
            execv(TESSIVON_UPDATER, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
            // The child may end before it reads; its output tells.
        }
        close(in[1]);
        if (whileRunning) whileRunning(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (errorsApart) {
            std::ifstream errors(errorFile, std::ios::binary);
            result.errors.assign(std::istreambuf_iterator<char>(errors),
                                 std::istreambuf_iterator<char>());
        }
        return result;
    }

    static bool Has(const std::vector<std::string>& commands, const std::string& command) {
        for (const auto& c : commands)
            if (c == command) return true;
        return false;
    }

    FakeUsbBus m_bus;  // before the child starts: libusb lists at start-up
    linux_test::PrivateCupsd m_cupsd;
    fs::path m_root;
};

// Whether an unprivileged user could start the program here: the test must
// be root to switch users, and the build folder must be open to others.
bool NobodyCanRunTheProgram() {
    if (geteuid() != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
        _exit(access(TESSIVON_UPDATER, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string Firmware(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

TEST_F(EndToEnd, FullUpdateThroughLibusbAndCups) {
    FakePrinterSpec spec;
    spec.kernelDriverBound = true;  // usblp, given back when the program ends
    FakeUsbPrinter& printer = m_bus.AddPrinter(spec);
    AddQueue("Card_A", "TS000001");
    const std::string firmware = Firmware(70000);
    PrepareUpdate("Card_A", "V2.10", firmware);

    RunResult run = RunUpdater("u\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Card_A"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("V2.01"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Successfully sent firmware to the printer."), std::string::npos)
        << run.output;
    EXPECT_EQ(ResultFile(), "Card_A~updated");

    auto log = printer.Log();
    EXPECT_TRUE(log.firmwareComplete);
    EXPECT_EQ(log.firmwareBytes, firmware.size());
    EXPECT_TRUE(log.upgraded);
    EXPECT_TRUE(log.kernelDriverBound) << "usblp must be bound again after the update";
    EXPECT_FALSE(log.claimed);
    EXPECT_FALSE(fs::exists(DataFolder() / "printer.txt"));
}

TEST_F(EndToEnd, QueueNamesChooseBetweenPrinters) {
    // Serials where one begins the other, and queues ordered so that a loose
    // match would give the first printer the second one's queue.
    FakePrinterSpec shortSerial;
    shortSerial.serial = "AB1";
    shortSerial.version = "V1.11";
    FakeUsbPrinter& first = m_bus.AddPrinter(shortSerial);
    FakePrinterSpec longSerial;
    longSerial.serial = "AB12";
    longSerial.version = "V3.33";
    longSerial.productId = 0x0032;
    FakeUsbPrinter& second = m_bus.AddPrinter(longSerial);
    AddQueue("A_long", "AB12");
    AddQueue("B_short", "AB1");

    struct Case {
        std::string queue;
        std::string version;
        FakeUsbPrinter* chosen;
        FakeUsbPrinter* other;
    };
    for (const Case& c :
         {Case{"A_long", "V3.33", &second, &first}, Case{"B_short", "V1.11", &first, &second}}) {
        SCOPED_TRACE(c.queue);
        const std::size_t before = c.other->Log().commands.size();
        PrepareUpdate(c.queue, "V9.00", Firmware(10));
        RunResult run = RunUpdater("e\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.version), std::string::npos) << run.output;
        EXPECT_EQ(ResultFile(), c.queue + "~cancelled");
        EXPECT_TRUE(Has(c.chosen->Log().commands, "STA,VRS"));
        EXPECT_EQ(c.other->Log().commands.size(), before) << "the other printer was asked";
    }
}

TEST_F(EndToEnd, PrinterThatCannotBeConnectedEndsCleanlyOnCancel) {
    // A printer another program holds, one without its IN endpoint, and one
    // this user may not open: none connects, Cancel ends the program.
    struct Case {
        const char* name;
        FakePrinterSpec spec;
        bool asNobody;
        const char* shown;  // the probe's message, if any
    };
    FakePrinterSpec held;
    held.heldByOther = true;
    FakePrinterSpec noIn;
    noIn.hasInEndpoint = false;
    FakePrinterSpec rootOnly;
    rootOnly.rootOnly = true;
    const std::vector<Case> cases = {
        {"busy", held, false, "No card printer connected to USB"},
        {"no IN endpoint", noIn, false, nullptr},
        {"no permission", rootOnly, true,
         "The card printer cannot be opened: permission denied. Install the udev rule and "
         "reconnect the printer."},
    };
    for (const Case& c : cases) {
        if (c.asNobody && !NobodyCanRunTheProgram()) {
            std::printf(
                "note: case \"%s\" left out: needs root and a build folder that "
                "every user may enter\n",
                c.name);
            continue;
        }
        SCOPED_TRACE(c.name);
        FakeUsbBus bus;
        FakeUsbPrinter& printer = bus.AddPrinter(c.spec);
        if (c.asNobody) {
            bus.OpenToEveryone();
            fs::permissions(m_root, fs::perms::all, fs::perm_options::add);
            for (auto& entry : fs::recursive_directory_iterator(m_root))
                fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        }
        setenv("UMOCKDEV_DIR", bus.RootDir().c_str(), 1);
        m_cupsd.RemoveQueue("Card_A");
        AddQueue("Card_A", "TS000001");
        PrepareUpdate("Card_A", "V2.10", Firmware(10));
        fs::remove(DataFolder() / "FWoutput.txt");

        RunResult run = RunUpdater("c\n", c.asNobody);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Could not connect to card Printer."), std::string::npos)
            << run.output;
        if (c.shown != nullptr) {
            EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        }
        EXPECT_FALSE(ResultFile()) << "Cancel records no outcome";
        auto log = printer.Log();
        EXPECT_TRUE(log.commands.empty());
        EXPECT_FALSE(log.claimed);
    }
    setenv("UMOCKDEV_DIR", m_bus.RootDir().c_str(), 1);
}

TEST_F(EndToEnd, UnplugDuringTheTransferCancelsWithoutUpgrade) {
    FakePrinterSpec spec;
    spec.unplugAfterFirmwareBytes = 3000;
    FakeUsbPrinter& printer = m_bus.AddPrinter(spec);
    AddQueue("Card_A", "TS000001");
    PrepareUpdate("Card_A", "V2.10", Firmware(20000));

    const auto start = std::chrono::steady_clock::now();
    RunResult run = RunUpdater("u\n");
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("An error occurred sending the file!"), std::string::npos)
        << run.output;
    EXPECT_EQ(ResultFile(), "Card_A~cancelled");
    auto log = printer.Log();
    EXPECT_TRUE(log.unplugged);
    EXPECT_FALSE(log.upgraded);
    EXPECT_FALSE(Has(log.commands, "UPG"));
    EXPECT_LT(seconds, 20) << "a vanished printer must not be waited for";
}

TEST_F(EndToEnd, StopSignalGivesThePrinterBackAndRecordsOnlyASentUpgrade) {
    // Each signal comes at a moment the printer itself shows: in the middle
    // of the firmware (the printer stalls, a write is in flight), while the
    // version is asked of a printer that never answers (a read or a wait),
    // and after "UPG" (the 20 s wait).
    using Log = linux_test::FakePrinterLog;
    FakePrinterSpec stalling;
    stalling.stallAfterBytes = 30000;
    FakePrinterSpec silent;
    silent.silent = true;
    FakePrinterSpec answering;
    struct Case {
        const char* name;
        FakePrinterSpec spec;
        std::function<bool(const Log&)> when;
        int signal;
        std::optional<std::string> result;
        bool transferInFlight;
    };
    const auto stalled = [](const Log& log) { return log.bytesTaken >= 30000; };
    const auto askedVersion = [](const Log& log) { return Has(log.commands, "STA,VRS"); };
    const auto upgraded = [](const Log& log) { return log.upgraded; };
    const std::vector<Case> cases = {
        {"SIGTERM during the transfer", stalling, stalled, SIGTERM, std::nullopt, true},
        {"SIGTERM while the version is read", silent, askedVersion, SIGTERM, std::nullopt, false},
        {"SIGINT while the version is read", silent, askedVersion, SIGINT, std::nullopt, false},
        {"SIGTERM after UPG", answering, upgraded, SIGTERM, "Card_A~updated", false},
        {"SIGHUP after UPG", answering, upgraded, SIGHUP, "Card_A~updated", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbBus bus;
        FakePrinterSpec spec = c.spec;
        spec.kernelDriverBound = true;
        FakeUsbPrinter& printer = bus.AddPrinter(spec);
        setenv("UMOCKDEV_DIR", bus.RootDir().c_str(), 1);
        m_cupsd.RemoveQueue("Card_A");
        AddQueue("Card_A", "TS000001");
        PrepareUpdate("Card_A", "V2.10", Firmware(70000));
        fs::remove(DataFolder() / "FWoutput.txt");

        RunResult run = RunUpdater("u\n", false, true, [&](pid_t pid) {
            EXPECT_TRUE(printer.WaitFor(c.when, std::chrono::seconds(30)))
                << "the printer never got that far";
            kill(pid, c.signal);
        });
        EXPECT_EQ(run.exitCode, 128 + c.signal) << run.output;
        EXPECT_EQ(ResultFile(), c.result);
        auto log = printer.Log();
        EXPECT_EQ(log.upgraded, c.result.has_value());
        EXPECT_EQ(Has(log.commands, "UPG"), c.result.has_value());
        EXPECT_TRUE(log.kernelDriverBound) << "usblp must be bound again";
        EXPECT_GE(log.driverReattaches, 1);
        EXPECT_FALSE(log.claimed);
        if (c.transferInFlight) {
            EXPECT_GE(log.transfersCancelled, 1) << "the write in flight must be cancelled";
            EXPECT_LT(log.firmwareBytes, 70000u);
        }
    }
    setenv("UMOCKDEV_DIR", m_bus.RootDir().c_str(), 1);
}

// ---------- the commands for scripts and administrators ----------

// The printers of a `list --json` document.
nlohmann::json ListedPrinters(const std::string& document) {
    const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
    if (parsed.is_discarded()) return nlohmann::json::array();
    if (!parsed.is_object() || !parsed.contains("printers")) return nlohmann::json();
    return parsed["printers"];
}

const nlohmann::json* WithSerial(const nlohmann::json& printers, const std::string& serial) {
    for (const nlohmann::json& printer : printers) {
        if (printer.value("serial", "") == serial) return &printer;
    }
    return nullptr;
}

// Every printer of the vendor, each as it stands: the free one with its
// queue and the version it reports, the held one busy and unasked; another
// vendor's device is not there. Nothing is left claimed, no driver is left
// detached, and the hand-off files are not touched.
TEST_F(EndToEnd, ListGivesEveryPrinterAsJson) {
    FakePrinterSpec available;
    available.kernelDriverBound = true;
    FakeUsbPrinter& freePrinter = m_bus.AddPrinter(available);
    FakePrinterSpec held;
    held.serial = "HELD0002";
    held.heldByOther = true;
    FakeUsbPrinter& heldPrinter = m_bus.AddPrinter(held);
    FakePrinterSpec mouse;
    mouse.serial = "M1";
    mouse.vendorId = 0x046D;
    m_bus.AddPrinter(mouse);
    AddQueue("Card_A", "TS000001");
    Write(DataFolder() / "printer.txt", "*Card_A\r\nEnglish\r\n");

    const RunResult run = Run({"list", "--json"}, "", true);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const nlohmann::json printers = ListedPrinters(run.output);
    ASSERT_TRUE(printers.is_array()) << run.output;
    EXPECT_EQ(printers.size(), 2u) << printers.dump(2);

    const nlohmann::json* listed = WithSerial(printers, "TS000001");
    ASSERT_NE(listed, nullptr) << printers.dump(2);
    EXPECT_EQ(listed->value("name", ""), "Card_A") << listed->dump();
    EXPECT_EQ((*listed)["openable"], true) << listed->dump();
    EXPECT_EQ(listed->value("state", ""), "ready") << listed->dump();
    EXPECT_EQ(listed->value("version", ""), "V2.01") << listed->dump();

    const nlohmann::json* busy = WithSerial(printers, "HELD0002");
    ASSERT_NE(busy, nullptr) << printers.dump(2);
    EXPECT_EQ((*busy)["openable"], false) << busy->dump();
    EXPECT_EQ(busy->value("state", ""), "busy") << busy->dump();
    EXPECT_TRUE((*busy)["version"].is_null()) << busy->dump();

    EXPECT_TRUE(Has(freePrinter.Log().commands, "STA,VRS"));
    EXPECT_TRUE(heldPrinter.Log().commands.empty());
    EXPECT_FALSE(freePrinter.Log().claimed);
    EXPECT_TRUE(freePrinter.Log().kernelDriverBound) << "usblp must be bound again";
    EXPECT_FALSE(ResultFile());
    EXPECT_TRUE(fs::exists(DataFolder() / "printer.txt"));
}

// `update --yes --verify` by installed name: the firmware streamed, "UPG"
// on the confirmed checksum, and after the restart wait the version read
// again. A printer that keeps its old version after "UPG" is reported and
// fails the command: it was asked to verify.
TEST_F(EndToEnd, UpdateByNameVerifiesTheVersionAfterTheRestart) {
    struct Case {
        const char* name;
        std::optional<std::string> versionAfterUpgrade;
        std::string verified;  // what the printer reports after the restart
        std::string said;      // the verdict on the terminal
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"takes the firmware", std::string("V2.10"), "V2.10",
         "Verified: the printer now reports V2.10.", 0},
        {"keeps its version", std::nullopt, "V2.01",
         "Not verified: the printer reports V2.01, not V2.10.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbBus bus;
        FakePrinterSpec spec;
        spec.kernelDriverBound = true;
        spec.versionAfterUpgrade = c.versionAfterUpgrade;
        FakeUsbPrinter& printer = bus.AddPrinter(spec);
        setenv("UMOCKDEV_DIR", bus.RootDir().c_str(), 1);
        m_cupsd.RemoveQueue("Card_A");
        AddQueue("Card_A", "TS000001");
        const std::string firmware = Firmware(70000);
        Write(m_root / "work" / "fw.bin", firmware);
        const std::string handOff = "*Other\r\nEnglish\r\n";
        Write(DataFolder() / "printer.txt", handOff);
        fs::remove(DataFolder() / "history.jsonl");

        const RunResult run =
            Run({"update", "--printer", "Card_A", "--firmware",
                 (m_root / "work" / "fw.bin").string(), "--offer", "V2.10", "--yes", "--verify"},
                "", false);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;

        const auto log = printer.Log();
        EXPECT_TRUE(log.firmwareComplete);
        EXPECT_EQ(log.firmwareBytes, firmware.size());
        EXPECT_TRUE(log.upgraded);
        EXPECT_TRUE(Has(log.commands, "UPG"));
        int versionRequests = 0;
        for (const std::string& command : log.commands) versionRequests += command == "STA,VRS";
        EXPECT_GE(versionRequests, 2) << "the version is read again after the restart";
        EXPECT_TRUE(log.kernelDriverBound) << "usblp must be bound again";
        EXPECT_FALSE(log.claimed);

        EXPECT_FALSE(ResultFile()) << "the command writes no result file";
        std::ifstream handOffAfter(DataFolder() / "printer.txt", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(handOffAfter),
                              std::istreambuf_iterator<char>()),
                  handOff);

        std::ifstream history(DataFolder() / "history.jsonl");
        std::string line;
        ASSERT_TRUE(std::getline(history, line)) << "the attempt goes into the history";
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(entry.is_discarded()) << line;
        EXPECT_EQ(entry.value("verified_version", ""), c.verified) << line;
        EXPECT_EQ(entry.value("outcome", ""), "updated") << line;
        EXPECT_FALSE(std::getline(history, line)) << "one line per attempt";
    }
    setenv("UMOCKDEV_DIR", m_bus.RootDir().c_str(), 1);
}

TEST_F(EndToEnd, MachineWithoutUsbPrinters) {
    // An emulated machine with no USB device at all.
    FakeUsbBus empty;
    setenv("UMOCKDEV_DIR", empty.RootDir().c_str(), 1);
    PrepareUpdate("Card_A", "V2.10", Firmware(10));
    RunResult run = RunUpdater("c\n");
    setenv("UMOCKDEV_DIR", m_bus.RootDir().c_str(), 1);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("No card printer connected to USB"), std::string::npos) << run.output;
    EXPECT_FALSE(ResultFile());
}

}  // namespace
