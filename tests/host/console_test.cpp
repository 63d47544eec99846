#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/console.h"
#include "host/linux_services.h"
#include "host_test_support.h"
#include "dos/program_exit.h"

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
