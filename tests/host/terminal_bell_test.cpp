// The bell reaches the terminal as it sounds, while the program still runs,
// in the full screen and in batch mode: a program on a pseudo-terminal of
// its own rings it and then waits for the test's word to end; the test reads
// what arrived on the terminal's other end before it gives that word.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

using namespace std::chrono_literals;

constexpr auto BELL_WAIT = 5s;

// Runs job in a process that leads a session on a new pseudo-terminal
// (standard input and output on it, TERM=xterm); returns what reached the
// terminal before the bell did, the bell included, or all that came within
// BELL_WAIT when it never did. The job ends only afterwards.
std::string shown_until_bell(const std::function<void(LinuxServices&)>& job) {
    ScratchDir scratch;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pseudo-terminal";
    int gate[2];
    if (pipe(gate) != 0) return "no pipe";
    const std::string drive = scratch.path().string();
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        close(gate[1]);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        setenv("TERM", "xterm", 1);
        {
            LinuxServices services(map_of({{'C', MappedDrive{drive, DriveKind::directory}}}));
            job(services);
            char go = 0;
            if (::read(gate[0], &go, 1) != 1) _exit(2);
        }
        _exit(0);
    }
    close(slave);
    close(gate[0]);
    std::string shown;
    const auto until = std::chrono::steady_clock::now() + BELL_WAIT;
    while (shown.find('\a') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd watch{master, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    const char go = 'g';
    if (::write(gate[1], &go, 1) != 1) ADD_FAILURE() << "cannot end the job";
    close(gate[1]);
    // Drained until the job has gone, so that it never blocks on a full terminal.
    for (;;) {
        pollfd watch{master, POLLIN, 0};
        char buffer[512];
        if (poll(&watch, 1, 2000) <= 0 || ::read(master, buffer, sizeof buffer) <= 0) break;
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job ended with status " << status;
    return shown;
}

TEST(TerminalBell, RingsWhileTheProgramRuns) {
    struct Case {
        const char* what;
        std::function<void(LinuxServices&)> job;
        const char* shown_before;  // what the terminal shows before the bell
    };
    const std::vector<Case> cases = {
        {"batch mode: after the report's last line",
         [](LinuxServices& services) {
             services.console_write("\nSource disk read error\nError code : 1002\n");
             services.console_write("\a");
         },
         "Error code : 1002"},
        {"batch mode: in the middle of a line",
         [](LinuxServices& services) { services.console_write("Drive letter : \a"); }, "Drive letter : "},
        {"the full screen: with the frame that shows the window",
         [](LinuxServices& services) {
             if (!services.enter_full_screen()) return;
             services.screen_goto(10, 5);
             services.screen_write("Drive letter :");
             services.console_write("\a");
         },
         "Drive letter :"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = shown_until_bell(c.job);
        const std::size_t bell = shown.find('\a');
        if (bell == std::string::npos) {
            ADD_FAILURE() << "no bell while the program runs; shown: " << shown;
            continue;
        }
        EXPECT_NE(shown.rfind(c.shown_before, bell), std::string::npos) << "shown: " << shown;
    }
}

}  // namespace
}  // namespace vask::host::test
