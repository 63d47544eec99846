#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/keys.h"
#include "dos/program_exit.h"
#include "host/base/unique_fd.h"
#include "host/linux_services.h"
#include "host/terminal/console.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// The batch progress line as the run writes it: "Sector ", the cursor
// recorded, then each number written at that position.
std::string progress_output(bool terminal) {
    std::string out;
    {
        ConsoleOutput console([&](std::string_view text) { out.append(text); }, terminal);
        console.write("Copying sectors 0 to 2,879\n");
        console.write("Sector ");
        int column = 0, row = 0;
        console.cursor(column, row);
        EXPECT_EQ(column, 8);
        for (const char* number : {"0", "96", "1,152", "2,879"}) {
            console.go_to(column, row);
            console.write(number);
            console.flush();  // what the program does between chunks changes nothing
        }
        console.write("\n1,440 KB copied\n");
    }
    return out;
}

TEST(ConsoleOutputTest, ALogGetsOnlyTheFinalProgressNumber) {
    EXPECT_EQ(progress_output(false), "Copying sectors 0 to 2,879\nSector 2,879\n1,440 KB copied\n");
}

TEST(ConsoleOutputTest, ATerminalSeesTheNumberRewrittenInPlace) {
    EXPECT_EQ(progress_output(true),
              "Copying sectors 0 to 2,879\nSector 0\rSector 96\rSector 1,152\rSector 2,879\n1,440 KB copied\n");
}

TEST(ConsoleOutputTest, AHeldLineIsShownBeforeTheProgramWaitsAndAtTheEnd) {
    std::string out;
    ConsoleOutput console([&](std::string_view text) { out.append(text); }, false);
    console.go_to(1, 18);
    console.write("OK to proceed [Y/N] ? ");
    console.show_held_text();
    EXPECT_EQ(out, "OK to proceed [Y/N] ? ");
    int column = 0, row = 0;
    console.cursor(column, row);
    EXPECT_EQ(column, 23);
    EXPECT_EQ(row, 18);
}

TEST(ConsoleOutputTest, ALogKeepsALineThatWasLaterWrittenOver) {
    std::string out;
    {
        ConsoleOutput console([&](std::string_view text) { out.append(text); }, false);
        console.write("Insert disk in drive A:, Press any key to continue : ");
        console.write("\r" + std::string(53, ' ') + "\r");  // the prompt erased
        console.write("\nCopy from drive A: to file C:\\A.IMG\n");
        console.write("Old text");
        console.write("\rNew");
    }
    EXPECT_EQ(out,
              "Insert disk in drive A:, Press any key to continue : \n"
              "Copy from drive A: to file C:\\A.IMG\n"
              "Old text\nNew text\n");  // the unfinished line is ended as the console goes
}

// What reaches the sink as each piece is written, without any flush: a log
// or a pipe read while the program runs shows every complete line at once.
TEST(ConsoleOutputTest, EveryCompleteLineReachesTheSinkAsItIsWritten) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a log");
        std::string out;
        ConsoleOutput console([&](std::string_view text) { out.append(text); }, terminal);
        console.write("\nCopy from drive A: to file C:\\A.IMG\n");
        EXPECT_EQ(out, "\nCopy from drive A: to file C:\\A.IMG\n");
        console.write("\nCopying sectors 0 to 2,879\nSector ");
        EXPECT_EQ(out, "\nCopy from drive A: to file C:\\A.IMG\n\nCopying sectors 0 to 2,879\n");
        int column = 0, row = 0;
        console.cursor(column, row);
        console.go_to(column, row);
        console.write("96");
        console.write("\n");
        EXPECT_EQ(out.substr(out.rfind("2,879\n")), "2,879\nSector 96\n");
    }
}

// The program ended by a signal in the middle of a line: the line is ended as
// the console goes, so that the shell's prompt does not follow "Sector N".
TEST(ConsoleOutputTest, ALineLeftUnfinishedIsEndedAsTheConsoleGoes) {
    struct Case {
        const char* what;
        bool terminal;
        std::string text;                  // written as it is
        std::vector<std::string> numbers;  // then each written at the cursor where text ended
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a terminal in the middle of the progress line", true, "Sector ", {"0", "96"}, "Sector 0\rSector 96\n"},
        {"a log in the middle of the progress line", false, "Sector ", {"0", "96"}, "Sector 96\n"},
        {"a terminal after a prompt", true, "OK to proceed [Y/N] ? ", {}, "OK to proceed [Y/N] ? \n"},
        {"a terminal at the start of a line: nothing added", true, "Sector 96\n", {}, "Sector 96\n"},
        {"a log whose last line is complete: nothing added", false, "OK to proceed [Y/N] ? y\n", {},
         "OK to proceed [Y/N] ? y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        {
            ConsoleOutput console([&](std::string_view text) { out.append(text); }, c.terminal);
            console.write(c.text);
            int column = 0, row = 0;
            console.cursor(column, row);
            for (const std::string& number : c.numbers) {
                console.go_to(column, row);
                console.write(number);
            }
        }
        EXPECT_EQ(out, c.expected);
    }
}

// Keys from input that is not a terminal, as a question and a discard of
// typed-ahead keys read them. Polls are counted, so that a wait that would go
// on for ever fails the test instead of hanging it.
constexpr int POLL_GUARD = 100000;

// A question that Y or N answers: the answer, or Esc; 0 when the guard ran out.
uint8_t ask(KeyInput& keys, int& keys_passed_over) {
    keys_passed_over = 0;
    for (int poll = 0; poll < POLL_GUARD; ++poll) {
        if (!keys.key_available(0)) continue;
        const uint8_t key = keys.read_key();
        if (key == 'y' || key == 'n' || key == dos::KEY_ESC) return key;
        ++keys_passed_over;
    }
    return 0;
}

TEST(KeyInputTest, InputThatIsNoTerminalIsReadForItsFirstBytesOnly) {
    constexpr std::size_t LIMIT = KeyInput::NON_TERMINAL_INPUT_LIMIT;
    struct Case {
        const char* what;
        std::string input;  // empty with endless: /dev/zero
        bool endless;
        uint8_t answer;
        int passed_over;
    };
    const std::vector<Case> cases = {
        {"an answer", "y", false, 'y', 0},
        {"the end of input", "", false, dos::KEY_ESC, 0},
        {"an answer as the last byte within the limit", std::string(LIMIT - 1, 'x') + "n", false, 'n',
         static_cast<int>(LIMIT - 1)},
        {"an answer past the limit", std::string(LIMIT, 'x') + "y", false, dos::KEY_ESC, static_cast<int>(LIMIT)},
        {"an endless stream that answers nothing", "", true, dos::KEY_ESC, static_cast<int>(LIMIT)},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(scratch / "input", c.input);
        UniqueFd input(open(c.endless ? "/dev/zero" : (scratch / "input").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(input.valid());
        KeyInput keys([] {}, input.get());
        int passed_over = 0;
        EXPECT_EQ(ask(keys, passed_over), c.answer);
        EXPECT_EQ(passed_over, c.passed_over);
    }
}

// yes | vask: the discard of typed-ahead keys before the last prompt ends,
// and so does the prompt.
TEST(KeyInputTest, ADiscardOfPendingKeysEndsOnAnEndlessStream) {
    FILE* yes = popen("exec yes", "r");
    ASSERT_NE(yes, nullptr);
    // The pipe holds more than the limit before the discard begins, as it
    // does at the prompt: yes fills it while the program copies.
    int pending = 0;
    for (int wait = 0; wait < 1000 && pending <= static_cast<int>(KeyInput::NON_TERMINAL_INPUT_LIMIT); ++wait) {
        usleep(10000);
        ASSERT_EQ(ioctl(fileno(yes), FIONREAD, &pending), 0);
    }
    ASSERT_GT(pending, static_cast<int>(KeyInput::NON_TERMINAL_INPUT_LIMIT)) << "yes wrote too little";
    int discarded = 0;
    uint8_t answer = 0;
    int passed_over = 0;
    {
        KeyInput keys([] {}, fileno(yes));
        while (discarded < POLL_GUARD && keys.key_available(0)) {
            keys.read_key();
            ++discarded;
        }
        answer = ask(keys, passed_over);
    }
    pclose(yes);
    EXPECT_EQ(discarded, static_cast<int>(KeyInput::NON_TERMINAL_INPUT_LIMIT) + 1)
        << "the limit's bytes, then the Esc of the end of input";
    EXPECT_EQ(answer, dos::KEY_ESC) << "the prompt after it ends as at the end of input";
}

TEST(SignalsTest, AnInterruptRunsTheBreakHandlerAtTheNextServiceCall) {
    ScratchDir scratch;
    LinuxServices services(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}}}));
    int breaks = 0;
    services.set_break_handler([&] {
        ++breaks;
        throw dos::ProgramExit{dos::EndCause::user_break, 0};
    });
    std::raise(SIGINT);
    EXPECT_EQ(breaks, 0);  // the signal itself only sets a flag
    EXPECT_THROW(services.drive_count(), dos::ProgramExit);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(services.drive_count(), MIN_DRIVE_COUNT);  // once per interrupt
}

}  // namespace
}  // namespace vask::host::test
