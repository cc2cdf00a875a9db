/*
 * Runs a throwaway cupsd as a child process and steers it with the lpadmin command. Start lays out
 * the folders, writes the configuration and the stub backends, forks the scheduler and polls its
 * socket until a connection succeeds. AddQueue and RemoveQueue talk to that socket, so they need a
 * Start that returned true. While m_pid is above zero there is a child still to be ended and
 * reaped by Stop.
 */
#include "platform/linux/tests/private_cupsd.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace linux_test {

namespace fs = std::filesystem;

namespace {

// CUPS runs a backend without arguments to ask for its devices; silence and exit code 0 mean there
// are none. A print job comes with arguments and gets the error and exit code 1.
constexpr char kStubBackend[] =
    "#!/bin/sh\n"
    "# Lists no devices and prints nothing.\n"
    "[ $# -eq 0 ] && exit 0\n"
    "echo 'ERROR: this test scheduler cannot print' >&2\n"
    "exit 1\n";

bool Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool CanConnect(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Returns the program's exit code, or -1 when the fork or the wait fails or a signal ends the
// child. The child leaves through _exit, which skips the exit handlers and buffered output
// inherited from the parent.
int Run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PrivateCupsd::~PrivateCupsd() { Stop(); }

bool PrivateCupsd::Start(const std::string& folder) {
    std::error_code ec;
    m_folder = fs::absolute(folder).string();
    // A unix socket's path has room for 107 bytes; a deep build folder
    // falls back to the temporary folder.
    if (m_folder.size() + 11 >= sizeof(sockaddr_un{}.sun_path)) {
        // With the 11 bytes added, a folder path of 96 bytes is kept (107) and one of 97 is
        // replaced (108). The process id keeps parallel test runs apart.
        m_folder = (fs::temp_directory_path() / ("tessivon-cupsd-" + std::to_string(getpid()) +
                                                 "-" + fs::path(folder).filename().string()))
                       .string();
    }
    // Whatever the folder held is deleted, so callers must pass one whose contents may be lost.
    fs::remove_all(m_folder, ec);
    m_socket = m_folder + "/cups.sock";
    if (m_socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        m_error = "socket path too long: " + m_socket;
        return false;
    }
    for (const char* sub : {"etc", "state", "cache", "spool", "tmp", "log", "bin/backend"})
        fs::create_directories(fs::path(m_folder) / sub, ec);
    const std::string& d = m_folder;
    bool ok =
        Write(d + "/etc/cupsd.conf",
              "Listen " + m_socket +
                  "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                  "</Policy>\n") &&
        Write(d + "/etc/cups-files.conf",
              "ServerRoot " + d + "/etc\nServerBin " + d + "/bin\nStateDir " + d +
                  "/state\nCacheDir " + d + "/cache\nRequestRoot " + d + "/spool\nTempDir " + d +
                  "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                  "/log/access_log\nPageLog " + d + "/log/page_log\nPrintcap " + d + "/printcap\n");
    for (const char* backend : {"usb", "socket"}) {
        fs::path path = fs::path(d) / "bin/backend" / backend;
        ok = ok && Write(path, kStubBackend);
        // CUPS picks a backend by the scheme of the queue's URI and runs it as a program, so the
        // stubs need their execute bits.
        fs::permissions(path,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    if (!ok) {
        m_error = "cannot write the configuration under " + d;
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        std::string log = d + "/log/cupsd.out";
        if (freopen(log.c_str(), "w", stdout) == nullptr ||
            freopen(log.c_str(), "a", stderr) == nullptr)
            _exit(126);
        // With -f cupsd stays in the foreground, so m_pid is the scheduler itself and Stop can
        // signal it and wait for it.
        execlp("cupsd", "cupsd", "-f", "-c", (d + "/etc/cupsd.conf").c_str(), "-s",
               (d + "/etc/cups-files.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }
    // A bounded wait for the daemon to listen.
    for (int i = 0; i < 200; ++i) {
        // 200 tries with pauses of 50 ms add up to about 10 seconds.
        if (CanConnect(m_socket)) {
            setenv("CUPS_SERVER", m_socket.c_str(), 1);
            cupsSetServer(m_socket.c_str());
            return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is already reaped; with its id cleared, Stop cannot signal an unrelated
            // process that was given the same number.
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(d + "/log/cupsd.out");
    m_error = "cupsd did not start: " +
              std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    Stop();
    return false;
}

void PrivateCupsd::Stop() {
    // The check also keeps kill from being called with -1, which would signal every process this
    // user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

bool PrivateCupsd::AddQueue(const std::string& name, const std::string& description,
                            const std::string& uri) {
    // For lpadmin, -p creates the queue or changes an existing one of that name.
    return Run({"lpadmin", "-h", m_socket, "-p", name, "-D", description, "-v", uri}) == 0;
}

bool PrivateCupsd::RemoveQueue(const std::string& name) {
    return Run({"lpadmin", "-h", m_socket, "-x", name}) == 0;
}

}  // namespace linux_test
