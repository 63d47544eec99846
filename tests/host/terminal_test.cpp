// The terminal layer under job control, with real signals on a pseudo-
// terminal: raw mode only while a key is awaited, the terminal given back on
// a stop and taken again on fg, whoever stops first and wherever the program
// is continued, and given back when a signal ends the program.
//
// Each case runs a small job-control shell of its own: a process that leads
// a session on a new pseudo-terminal and runs the program's terminal layer
// (LinuxServices) as a job in a process group of its own, in the
// foreground. The shell follows the case's steps as a user at a shell would
// (type a key, take the terminal back, fg, bg, kill) and writes what it sees
// after each, one line each, into a pipe; the test compares those lines.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/program_exit.h"
#include "host/base/signals.h"
#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

using namespace std::chrono_literals;

enum class Step {
    await_raw,        // wait until the program has the terminal in raw mode
    type,             // the user types text
    expect_stop,      // wait for the job to stop: "stopped by SIGTSTP"...
    expect_no_stop,   // the job goes on and does not stop again
    expect_exit,      // wait for the job to end: "exited with 107"
    take_terminal,    // the shell takes the terminal back and sets its own settings
    edit_line,        // the shell reads a command line in its line editor's settings
    foreground,       // fg: the job gets the terminal and SIGCONT
    background,       // bg: SIGCONT, the terminal stays the shell's
    send,             // a signal to the program
    show_terminal,    // "terminal raw" or "terminal as found"
    show_blocked,     // whether the program has SIGTSTP blocked
    release_job,      // the job's last step may go on (see job_waits_for_shell)
};

struct Action {
    Step step;
    std::string text{};  // type: the bytes
    int signal_number = 0;
};

constexpr auto STEP_TIMEOUT = 10s;

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGTSTP: return "SIGTSTP";
    case SIGTTOU: return "SIGTTOU";
    case SIGTTIN: return "SIGTTIN";
    case SIGSTOP: return "SIGSTOP";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    default: return "signal " + std::to_string(signal_number);
    }
}

std::string describe_status(int status) {
    if (WIFSTOPPED(status)) return "stopped by " + signal_name(WSTOPSIG(status));
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by " + signal_name(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The shell's side. Runs in the session leader; never returns.
class Shell {
public:
    Shell(int master, int slave, int report, int job_gate) : master_(master), slave_(slave), report_(report), job_gate_(job_gate) {
        tcgetattr(slave_, &found_);
    }

    [[noreturn]] void run(pid_t job, const std::vector<Action>& actions) {
        job_ = job;
        for (const Action& action : actions) say(act(action));
        kill(job_, SIGKILL);
        _exit(0);
    }

private:
    std::string act(const Action& action) {
        switch (action.step) {
        case Step::await_raw: {
            const auto until = std::chrono::steady_clock::now() + STEP_TIMEOUT;
            while (std::chrono::steady_clock::now() < until) {
                if (terminal_is_raw()) return "terminal raw";
                std::this_thread::sleep_for(2ms);
            }
            return "terminal never raw";
        }
        case Step::type:
            if (::write(master_, action.text.data(), action.text.size()) < 0) return "cannot type";
            return "typed";
        case Step::expect_stop:
        case Step::expect_exit: return wait_for_job(STEP_TIMEOUT);
        case Step::expect_no_stop: {
            const std::string seen = wait_for_job(300ms);
            return seen == "running" ? "still running" : seen;
        }
        case Step::take_terminal:
            tcsetpgrp(slave_, getpgrp());
            tcsetattr(slave_, TCSANOW, &found_);  // as a shell puts back its own settings
            return "shell has the terminal";
        case Step::edit_line: {
            // As a line editor sets the terminal while a command line is typed.
            termios editing = found_;
            editing.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            editing.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR));
            editing.c_cc[VMIN] = 1;
            editing.c_cc[VTIME] = 0;
            tcsetattr(slave_, TCSANOW, &editing);
            return "shell edits a line";
        }
        case Step::foreground:
            tcsetpgrp(slave_, job_);
            kill(-job_, SIGCONT);
            return "fg";
        case Step::background:
            kill(-job_, SIGCONT);
            return "bg";
        case Step::send:
            kill(job_, action.signal_number);
            return "sent " + signal_name(action.signal_number);
        case Step::show_terminal: return terminal_is_raw() ? "terminal raw" : terminal_as_found() ? "terminal as found" : "terminal changed";
        case Step::show_blocked: return tstp_blocked() ? "SIGTSTP blocked" : "SIGTSTP not blocked";
        case Step::release_job: {
            const char go = 'g';
            if (::write(job_gate_, &go, 1) != 1) return "cannot release the job";
            return "job released";
        }
        }
        return "unknown step";
    }

    // "running" when the job neither stopped nor ended within wait.
    std::string wait_for_job(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(job_, &status, WUNTRACED | WNOHANG);
            if (got == job_) return describe_status(status);
            if (got < 0) return "no job";
            if (std::chrono::steady_clock::now() >= until) return "running";
            std::this_thread::sleep_for(2ms);
        }
    }

    bool terminal_is_raw() {
        termios now{};
        tcgetattr(slave_, &now);
        return (now.c_lflag & (ICANON | ECHO)) == 0;
    }

    bool terminal_as_found() {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_lflag == found_.c_lflag && now.c_iflag == found_.c_iflag && now.c_oflag == found_.c_oflag &&
               now.c_cflag == found_.c_cflag && std::memcmp(now.c_cc, found_.c_cc, sizeof now.c_cc) == 0;
    }

    bool tstp_blocked() {
        std::ifstream status("/proc/" + std::to_string(job_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTSTP - 1)) & 1;
        }
        return false;
    }

    void say(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(report_, text.data(), text.size()) < 0) _exit(3);
    }

    int master_;
    int slave_;
    int report_;
    int job_gate_;
    pid_t job_ = 0;
    termios found_{};
};

// The program's side: what the job runs, on the terminal layer itself. Its
// result becomes the job's exit status. gate: a pipe the shell writes to on
// release_job.
using Job = std::function<int(LinuxServices& services, int gate)>;

// Runs the job under the shell and gives back the shell's lines; shown gets
// what the job wrote to the terminal.
std::vector<std::string> run_session(const Job& job, const std::vector<Action>& actions,
                                     std::string* shown = nullptr) {
    ScratchDir scratch;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {"no pseudo-terminal"};
    int report[2];
    int gate[2];
    if (pipe(report) != 0 || pipe(gate) != 0) return {"no pipe"};
    const std::string drive = scratch.path().string();

    const pid_t shell = fork();
    if (shell == 0) {
        close(report[0]);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        // A shell's own signals: it is never stopped by the terminal.
        signal(SIGTTOU, SIG_IGN);
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        int started[2];
        if (pipe(started) != 0) _exit(4);
        const pid_t job_pid = fork();
        if (job_pid == 0) {
            setpgid(0, 0);
            char go = 0;
            close(started[1]);
            if (::read(started[0], &go, 1) != 1) _exit(5);  // until the job is in the foreground
            signal(SIGTTOU, SIG_DFL);
            signal(SIGTTIN, SIG_DFL);
            signal(SIGTSTP, SIG_DFL);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            close(master);
            close(report[1]);
            close(gate[1]);
            int status = 0;
            try {
                LinuxServices services(map_of({{'C', MappedDrive{drive, DriveKind::directory}}}));
                status = job(services, gate[0]);
            } catch (const dos::ProgramExit& exit) {
                status = exit.status;
            }
            _exit(status);
        }
        setpgid(job_pid, job_pid);
        tcsetpgrp(slave, job_pid);
        const char go = 'g';
        if (::write(started[1], &go, 1) != 1) _exit(6);
        Shell(master, slave, report[1], gate[1]).run(job_pid, actions);
    }
    close(report[1]);
    close(gate[0]);
    close(gate[1]);
    close(slave);
    // The program's output is read as it comes, so that it never blocks on a full terminal.
    std::string lines;
    bool master_open = true;
    for (;;) {
        pollfd watch[2] = {{report[0], POLLIN, 0}, {master_open ? master : -1, POLLIN, 0}};
        if (poll(watch, 2, 20000) <= 0) break;
        char buffer[512];
        if (watch[1].revents != 0) {
            const ssize_t n = (watch[1].revents & POLLIN) ? ::read(master, buffer, sizeof buffer) : 0;
            if (n <= 0) master_open = false;
            else if (shown != nullptr) shown->append(buffer, static_cast<std::size_t>(n));
        }
        if (watch[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n <= 0) break;
            lines.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(report[0]);
    int status = 0;
    waitpid(shell, &status, 0);
    // What the job wrote last may reach the terminal's other end after the
    // shell's last line: read on until the terminal has no writer left.
    while (master_open) {
        pollfd watch{master, POLLIN, 0};
        char buffer[512];
        const ssize_t n = poll(&watch, 1, 2000) > 0 ? ::read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        if (shown != nullptr) shown->append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    std::vector<std::string> said;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) said.push_back(line);
    return said;
}

// The job of most cases: waits for one key and ends with it as its status.
int read_one_key(LinuxServices& services, int) { return services.read_key(); }

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

struct SessionCase {
    const char* what;
    std::vector<Action> actions;
    std::vector<std::string> expected;  // the shell's line after each action
};

void run_cases(const Job& job, const std::vector<SessionCase>& cases) {
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.actions.size(), c.expected.size()) << "one expected line per action";
        EXPECT_EQ(joined(run_session(job, c.actions)), joined(c.expected));
    }
}

const Action AWAIT_RAW{Step::await_raw};
const Action CTRL_Z{Step::type, "\x1a"};
const Action TYPE_K{Step::type, "k"};
const Action EXPECT_STOP{Step::expect_stop};
const Action EXPECT_NO_STOP{Step::expect_no_stop};
const Action EXPECT_EXIT{Step::expect_exit};
const Action TAKE{Step::take_terminal};
const Action EDIT_LINE{Step::edit_line};
const Action RELEASE_JOB{Step::release_job};
const Action FG{Step::foreground};
const Action BG{Step::background};
const Action SHOW{Step::show_terminal};
const Action SHOW_BLOCKED{Step::show_blocked};
Action send(int signal_number) { return {Step::send, "", signal_number}; }

const std::string K_STATUS = "exited with " + std::to_string(int{'k'});

TEST(TerminalUnderJobControl, StopAndResumeAtAKeyWait) {
    const std::vector<SessionCase> cases = {
        {"Ctrl-Z, then fg: the terminal is given back while stopped and taken again",
         {AWAIT_RAW, CTRL_Z, EXPECT_STOP, SHOW, TAKE, FG, EXPECT_NO_STOP, AWAIT_RAW, SHOW_BLOCKED, TYPE_K, EXPECT_EXIT, SHOW},
         {"terminal raw", "typed", "stopped by SIGTSTP", "terminal as found", "shell has the terminal", "fg",
          "still running", "terminal raw", "SIGTSTP not blocked", "typed", K_STATUS, "terminal as found"}},
        {"Ctrl-Z and fg three times in a row",
         {AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, FG, AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, FG, AWAIT_RAW, CTRL_Z,
          EXPECT_STOP, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT},
         {"terminal raw", "typed", "stopped by SIGTSTP", "shell has the terminal", "fg", "terminal raw", "typed",
          "stopped by SIGTSTP", "shell has the terminal", "fg", "terminal raw", "typed", "stopped by SIGTSTP",
          "shell has the terminal", "fg", "terminal raw", "typed", K_STATUS}},
        // The job's leader (a script that runs the program) stopped first and
        // the shell took the terminal back; then the program gets SIGTSTP in
        // the background. It must stop on SIGTSTP, leave the shell's settings
        // alone, and run on after fg.
        {"SIGTSTP in the background, after the shell took the terminal back",
         {AWAIT_RAW, TAKE, send(SIGTSTP), EXPECT_STOP, SHOW, FG, EXPECT_NO_STOP, AWAIT_RAW, TYPE_K, EXPECT_EXIT, SHOW},
         {"terminal raw", "shell has the terminal", "sent SIGTSTP", "stopped by SIGTSTP", "terminal as found", "fg",
          "still running", "terminal raw", "typed", K_STATUS, "terminal as found"}},
        {"continued in the background: the shell's terminal is left alone until fg",
         {AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, BG, EXPECT_STOP, SHOW, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT, SHOW},
         {"terminal raw", "typed", "stopped by SIGTSTP", "shell has the terminal", "bg", "stopped by SIGTTIN",
          "terminal as found", "fg", "terminal raw", "typed", K_STATUS, "terminal as found"}},
        {"SIGTSTP from another shell while in the foreground",
         {AWAIT_RAW, send(SIGTSTP), EXPECT_STOP, SHOW, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT},
         {"terminal raw", "sent SIGTSTP", "stopped by SIGTSTP", "terminal as found", "shell has the terminal", "fg",
          "terminal raw", "typed", K_STATUS}},
    };
    run_cases(read_one_key, cases);
}

TEST(TerminalUnderJobControl, ASignalThatEndsTheProgramGivesTheTerminalBack) {
    const std::vector<SessionCase> cases = {
        {"SIGTERM at a key wait", {AWAIT_RAW, send(SIGTERM), EXPECT_EXIT, SHOW},
         {"terminal raw", "sent SIGTERM", "exited with " + std::to_string(128 + SIGTERM), "terminal as found"}},
        {"SIGHUP at a key wait", {AWAIT_RAW, send(SIGHUP), EXPECT_EXIT, SHOW},
         {"terminal raw", "sent SIGHUP", "exited with " + std::to_string(128 + SIGHUP), "terminal as found"}},
        {"SIGTERM while stopped, then fg", {AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, send(SIGTERM), FG, EXPECT_EXIT, SHOW},
         {"terminal raw", "typed", "stopped by SIGTSTP", "shell has the terminal", "sent SIGTERM", "fg",
          "exited with " + std::to_string(128 + SIGTERM), "terminal as found"}},
    };
    run_cases(read_one_key, cases);
}

// A screen held on the terminal must be drawn again after fg: the layer
// says so once, and only after a stop.
TEST(TerminalUnderJobControl, TakingTheTerminalAgainIsNoticedOnce) {
    const Job key_then_notice = [](LinuxServices& services, int) {
        services.read_key();
        const bool first = take_resume_notice();
        const bool second = take_resume_notice();
        return first ? (second ? 3 : 1) : 2;
    };
    const std::vector<SessionCase> cases = {
        {"stopped and resumed", {AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT},
         {"terminal raw", "typed", "stopped by SIGTSTP", "shell has the terminal", "fg", "terminal raw", "typed",
          "exited with 1"}},
        {"never stopped", {AWAIT_RAW, TYPE_K, EXPECT_EXIT}, {"terminal raw", "typed", "exited with 2"}},
    };
    run_cases(key_then_notice, cases);
}

// The sequences a full-screen screen registers are written where the
// settings change hands: entering when the terminal is taken (at first and
// after each fg), leaving when it is given back (each stop, and the end).
TEST(TerminalUnderJobControl, AHeldScreenLeavesAndEntersAroundEachStop) {
    const Job screen = [](LinuxServices&, int) {
        hold_terminal(
            STDIN_FILENO, [](termios& raw) { raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); }, "<enter>",
            "<leave>");
        char key = 0;
        while (::read(STDIN_FILENO, &key, 1) != 1) {
        }
        release_terminal();
        return int{key};
    };
    struct Case {
        const char* what;
        std::vector<Action> actions;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"no stop", {AWAIT_RAW, TYPE_K, EXPECT_EXIT}, "<enter><leave>"},
        {"two stops", {AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, FG, AWAIT_RAW, CTRL_Z, EXPECT_STOP, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT},
         "<enter><leave><enter><leave><enter><leave>"},
        // Stopped in the background after the shell took the terminal, the
        // screen still leaves (a full screen must not stay on the alternate
        // screen with mouse reports on), but the settings are the shell's.
        {"a stop in the background", {AWAIT_RAW, TAKE, send(SIGTSTP), EXPECT_STOP, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT},
         "<enter><leave><enter><leave>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown;
        const std::vector<std::string> lines = run_session(screen, c.actions, &shown);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), K_STATUS) << joined(lines);
        EXPECT_EQ(shown, c.shown);
    }
}

// A script leads the job and stops first; the shell takes the terminal back
// and edits its next command line while the program runs on in the
// background and comes to a key wait there (it then stops on SIGTTIN). The
// settings on the terminal at that moment are the line editor's, not the
// user's: the program takes the user's when it comes to the foreground, and
// gives those back.
TEST(TerminalUnderJobControl, AWaitBegunInTheBackgroundGivesBackTheSettingsOfTheForeground) {
    const Job key_wait = [](LinuxServices& services, int gate) {
        char go = 0;
        if (::read(gate, &go, 1) != 1) return 90;
        return int{services.read_key()};
    };
    const Job full_screen = [](LinuxServices& services, int gate) {
        char go = 0;
        if (::read(gate, &go, 1) != 1) return 90;
        setenv("TERM", "xterm", 1);
        if (!services.enter_full_screen()) return 91;
        const uint8_t key = services.read_key();
        services.leave_full_screen();
        return int{key};
    };
    // The full screen polls the terminal and so runs on in the background
    // without stopping.
    struct Case {
        const char* what;
        Job job;
        SessionCase session;
    };
    const std::vector<Case> cases = {
        {"batch mode's key wait", key_wait,
         {"the wait begins in the background while the shell edits a line",
          {TAKE, EDIT_LINE, RELEASE_JOB, EXPECT_STOP, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT, SHOW},
          {"shell has the terminal", "shell edits a line", "job released", "stopped by SIGTTIN",
           "shell has the terminal", "fg", "terminal raw", "typed", K_STATUS, "terminal as found"}}},
        {"the full screen", full_screen,
         {"the screen is entered in the background while the shell edits a line",
          {TAKE, EDIT_LINE, RELEASE_JOB, EXPECT_NO_STOP, TAKE, FG, AWAIT_RAW, TYPE_K, EXPECT_EXIT, SHOW},
          {"shell has the terminal", "shell edits a line", "job released", "still running", "shell has the terminal",
           "fg", "terminal raw", "typed", K_STATUS, "terminal as found"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_cases(c.job, {c.session});
    }
}

// Raw mode lasts only while a key is awaited: once the program does anything
// else (here it writes its answer, as the confirmation does), the terminal is
// as the user had it, and a Ctrl-C typed then interrupts the program.
TEST(TerminalUnderJobControl, RawModeOnlyWhileAKeyIsAwaited) {
    const Job answer_then_work = [](LinuxServices& services, int gate) {
        const uint8_t key = services.read_key();
        services.console_write("y\n");
        char go = 0;
        if (::read(gate, &go, 1) != 1) return 90;  // the run: the shell looks at the terminal meanwhile
        services.console_write("Sector 1");
        services.set_break_handler([] { throw dos::ProgramExit{dos::EndCause::user_break, 77}; });
        for (int i = 0; i < 500; ++i) {
            services.drive_count();  // the chunks' service calls
            std::this_thread::sleep_for(10ms);
        }
        return int{key};
    };
    const std::vector<SessionCase> cases = {
        {"after the answer the terminal is as found; Ctrl-C in the run ends the program",
         {AWAIT_RAW, {Step::type, "y"}, EXPECT_NO_STOP, SHOW, {Step::release_job}, {Step::type, "\x03"}, EXPECT_EXIT, SHOW},
         {"terminal raw", "typed", "still running", "terminal as found", "job released", "typed", "exited with 77",
          "terminal as found"}},
    };
    run_cases(answer_then_work, cases);
}

}  // namespace
}  // namespace vask::host::test
