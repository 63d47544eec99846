// The command line: usage text, option words, positional arguments and the
// console reports of their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/command_line.h"
#include "startup/start_up.h"
#include "support/scripted_machine.h"
#include "ui/exit.h"
#include "volume/drive_table.h"

namespace vask {
namespace {

using test::ScriptedMachine;

// The usage text, byte for byte.
const std::string USAGE =
    "Usage:\t   VASK [/options]   source_drive/image_file   target_drive/image_file\n"
    "Examples:  vask /f- c: d:\n"
    "           vask c: file_path\n"
    "\n"
    "Options summary:\n"
    "\n"
    "     ___ default      ____ if turned (on|off) by (+|-) respectively\n"
    "   \\|/\t\t    \\|/\n"
    "/b (+) boot\t  (do|don't) copy/compare boot sector\n"
    "/f (+) fast\t  (do|don't) skip portion that does not contain active data\n"
    "/i (+) interface  (do|don't) use interactive interface\n"
    "/o (-) mono\t  use (B&W even if color video card | color if available)\n"
    "/s (+) sound\t  turn (on|off) audio signal\n";

// C: a directory drive holding C:\IMG\OLD.IMG and C:\IMG\SUB; A: a floppy drive.
void set_up_drives(ScriptedMachine& m) {
    m.add_directory_drive('C');
    m.make_directory("C:\\IMG");
    // SUB gives the cases a directory to name where an image file is expected, both as source and
    // as target.
    m.make_directory("C:\\IMG\\SUB");
    m.put_file("C:\\IMG\\OLD.IMG", {1, 2, 3});
    m.set_drive('A', {.kind = test::DriveKind::floppy});
}

// The status starts at -1, which none of the expected results in this file uses.
struct Outcome {
    int status = -1;
    std::string console;
};

// Each call builds its own machine and drives, so options or files from one case cannot reach the
// next. The status is taken first because the console text is complete only once run_program has
// returned.
Outcome run(std::vector<std::string> args) {
    ScriptedMachine m;
    set_up_drives(m);
    const int status = run_program(m, std::move(args));
    return {status, m.console_output()};
}

TEST(CommandLine, UsageTextIsExact) {
    std::string joined;
    // The lines come without their line ends, so each gets one here before the comparison with
    // USAGE. Both blank lines count towards the 13.
    for (const std::string& line : usage_lines()) joined += line + "\n";
    EXPECT_EQ(usage_lines().size(), 13u);
    EXPECT_EQ(joined, USAGE);
}

// --help's usage text: the syntax line, the host's examples in place of the
// DOS ones, the options summary.
TEST(CommandLine, UsageWithOtherExamples) {
    const std::vector<std::string> lines = usage_lines_with_examples({"Examples:  one", "           two", "  three"});
    // The default text has 13 lines, two of them examples. Three examples in their place give 13 -
    // 2 + 3 = 14.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], usage_lines()[0]);
    EXPECT_EQ(lines[1], "Examples:  one");
    EXPECT_EQ(lines[3], "  three");
    // The rest must match from the first blank line on: index 4 here (one syntax line and three
    // examples before it), index 3 in the default text (one and two). Ten lines remain in each.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              std::vector<std::string>(usage_lines().begin() + 3, usage_lines().end()));
}

// Two ways lead to the usage text: a '?' in an argument, even after other letters as in /f-?, and
// /i- with fewer than two drives or files, since nobody can then be asked for the missing one. An
// option such as /S- does not count as one of the two.
TEST(CommandLine, UsageCases) {
    const std::vector<std::vector<std::string>> cases = {
        {"?"},
        {"?", "/x", "c:", "d:", "e:"},  // nothing after '?' is looked at
        {"/?"},
        {"/f-?"},
        {"/i-", "c:"},
        {"/i-"},
        {"/I-", "C:", "/S-"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 2);
        // The text ends without a bell, although the sound is on in most of these cases; only the
        // error reports below ring.
        EXPECT_EQ(outcome.console, USAGE + USAGE_HELP_POINTER + "\n") << "the usage text, then the pointer to --help";
    }
}

TEST(CommandLine, ErrorReports) {
    struct Case {
        std::vector<std::string> args;
        std::string console;
        int status;
    };
    // An unknown letter is reported with its whole word in upper case, not just the letter. The
    // exit status equals the error code while that fits in eight bits; 350 does not, and ends as
    // 350 - 256 = 94.
    const std::vector<Case> cases = {
        {{"/x"}, "\nInvalid option : /X\nError code : 3\n\a", 3},
        {{"/bx"}, "\nInvalid option : /BX\nError code : 3\n\a", 3},
        {{"c:", "/f-/b+/Q"}, "\nInvalid option : /F-/B+/Q\nError code : 3\n\a", 3},
        // The bell follows the sound option as it stands when the error is found.
        {{"/s-", "/q"}, "\nInvalid option : /Q\nError code : 3\n", 3},
        {{"/q", "/s-"}, "\nInvalid option : /Q\nError code : 3\n\a", 3},
        {{"/i-", "a:", "c:\\x.img", "d:"}, "\nInvalid argument : D:\nError code : 4\n\a", 4},
        {{"/i-", "c:", "d:", "e:"}, "\nInvalid argument : E:\nError code : 4\n\a", 4},
        // Three characters are a path, and a root is no file.
        {{"c:\\"}, "\nFile not found: C:\\\nError code : 5\n\a", 5},
        {{"c:\\img\\none.img"}, "\nFile not found: C:\\IMG\\NONE.IMG\nError code : 5\n\a", 5},
        {{"c:\\img\\*.img"}, "\nFile not found: C:\\IMG\\*.IMG\nError code : 5\n\a", 5},
        {{"c:\\img\\o?d.img"}, "\nFile not found: C:\\IMG\\O?D.IMG\nError code : 5\n\a", 5},
        {{"c:\\img\\sub"}, "\nFile not found: C:\\IMG\\SUB\nError code : 5\n\a", 5},
        {{"a:", "c:\\img\\sub"}, "\nFile not found: C:\\IMG\\SUB\nError code : 5\n\a", 5},
        {{"a:", "c:\\img\\*.img"}, "\nFile not found: C:\\IMG\\*.IMG\nError code : 5\n\a", 5},
        {{"a:", "c:\\nodir\\new.img"}, "\nFile not found: C:\\NODIR\\NEW.IMG\nError code : 5\n\a", 5},
        {{"a:", "q:\\new.img"}, "\nFile not found: Q:\\NEW.IMG\nError code : 5\n\a", 5},
        // '/' is read as '\\' and shown so; ".." never leaves the drive.
        {{"a:", "c:/../../etc/y.img"}, "\nFile not found: C:\\..\\..\\ETC\\Y.IMG\nError code : 5\n\a", 5},
        {{"a:", "c:\\../../etc/y.img"}, "\nFile not found: C:\\..\\..\\ETC\\Y.IMG\nError code : 5\n\a", 5},
        {{"c:/img/none.img", "a:"}, "\nFile not found: C:\\IMG\\NONE.IMG\nError code : 5\n\a", 5},
        {{"a:", "img/sub"}, "\nFile not found: IMG\\SUB\nError code : 5\n\a", 5},
        // On a drive that keeps its own names, a name is never cut to 8.3:
        // MYBACKUP2025.IMG would be MYBACKUP.IMG, perhaps another backup.
        {{"/i-", "a:", "c:\\img\\mybackup2025.img"},
         "\nNot a DOS 8.3 name (8 characters, '.', 3): MYBACKUP2025.IMG\nError code : 350\n\a", 94},
        {{"/i-", "a:", "new.image"}, "\nNot a DOS 8.3 name (8 characters, '.', 3): NEW.IMAGE\nError code : 350\n\a", 94},
        {{"/i-", "c:\\longdirectory\\old.img", "a:"},
         "\nNot a DOS 8.3 name (8 characters, '.', 3): LONGDIRECTORY\nError code : 350\n\a", 94},
        {{"/i-", "a:", "c:/img/a;b.img"}, "\nNot a DOS 8.3 name (8 characters, '.', 3): A;B.IMG\nError code : 350\n\a", 94},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.console, c.console);
    }
}

// The parser on its own, after the drive survey, as start-up calls it.
class ParsedCommandLine : public testing::Test {
protected:
    // The working directory is what relative image names are resolved against. The checks here are
    // EXPECT because the ASSERT macros of GoogleTest cannot be used in a constructor.
    ParsedCommandLine() {
        set_up_drives(m);
        program.startup_dir = "C:\\IMG";
        program.drive_count = query_drive_count(program);
        EXPECT_FALSE(survey_drives(program).has_value());
    }
    // The same program is used for every call in a test, so a second parse starts from the options
    // the first one left, not from the defaults.
    void parse(std::vector<std::string> args) { parse_command_line(program, args); }

    // The machine must stay declared before the program: members are initialised in this order,
    // and the program is built from it.
    ScriptedMachine m;
    Program program{m};
};

TEST_F(ParsedCommandLine, OptionsTakeEffectInOrder) {
    parse({"/f-", "c:", "d:"});
    EXPECT_FALSE(program.options.fast);
    EXPECT_EQ(program.menu.items[ITEM_FAST].label, "Fast - ");
    EXPECT_TRUE(program.options.boot);
    EXPECT_EQ(program.menu.items[ITEM_BOOT].label, "Boot + ");
    // Drives are numbered from A = 1, so C: is 3 and D: is 4.
    EXPECT_EQ(program.sides.source_drive, 3);
    EXPECT_EQ(program.sides.target_drive, 4);

    // One word may hold several letters, each with the sign that follows it, and a further '/'
    // inside the word is passed over. Here b- turns boot off and the later /b, without a sign,
    // leaves it on; f+ undoes the /f- of the first parse; o without a sign selects mono.
    parse({"/b-f+o", "/i-/s-", "/b", "c:", "d:"});
    EXPECT_TRUE(program.options.boot);
    EXPECT_TRUE(program.options.fast);
    EXPECT_EQ(program.menu.items[ITEM_FAST].label, "Fast + ");
    EXPECT_EQ(program.options.display_mode, DISPLAY_MONO);
    EXPECT_FALSE(program.options.interactive);
    EXPECT_FALSE(program.options.sound);

    // The last setting of a letter wins within a word too: o+ then o- ends in colour.
    parse({"/i/o+/o-", "/B-"});
    EXPECT_EQ(program.options.display_mode, DISPLAY_COLOUR);
    EXPECT_FALSE(program.options.boot);
    EXPECT_EQ(program.menu.items[ITEM_BOOT].label, "Boot - ");
}

TEST_F(ParsedCommandLine, AnUnknownLetterKeepsTheLettersBeforeIt) {
    // The result 1 reports the unknown X, but F- has already been carried out and is not taken
    // back.
    EXPECT_EQ(parse_option_word(program, "/F-X"), 1);
    EXPECT_FALSE(program.options.fast);
    // An empty option between two slashes is no error, and the S- after it still counts.
    EXPECT_EQ(parse_option_word(program, "//S-"), 0);
    EXPECT_FALSE(program.options.sound);
}

TEST_F(ParsedCommandLine, DriveArgumentsAreStoredUnchecked) {
    parse({"1:", "z:"});
    // The number is the upper-case character less 64: '1' is 49, which gives -15, and 'Z' is 90,
    // which gives 26.
    EXPECT_EQ(program.sides.source_drive, '1' - 64);  // negative: no drive
    EXPECT_EQ(program.sides.target_drive, 26);
}

TEST_F(ParsedCommandLine, ImagePathsBecomeFullUpperCasePaths) {
    // The target is followed from C:\IMG: SUB goes down one level, the first ".." returns to
    // C:\IMG, the second reaches the root, and NEW.IMG is put there.
    parse({"old.img", "sub\\..\\..\\new.img"});
    // For an image, the drive field holds this marker in place of a drive number, and the path
    // field says which file.
    EXPECT_EQ(program.sides.source_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.sides.source_image_path, "C:\\IMG\\OLD.IMG");
    // A new target file in an existing directory is accepted.
    EXPECT_EQ(program.sides.target_drive, DRIVE_IMAGE);
    EXPECT_EQ(program.sides.target_image_path, "C:\\NEW.IMG");

    // A path that starts at the root but names no drive takes the drive of the start-up directory,
    // here C:.
    parse({"\\img\\old.img", "a:"});
    EXPECT_EQ(program.sides.source_image_path, "C:\\IMG\\OLD.IMG");
    EXPECT_EQ(program.sides.target_drive, 1);

    // Written with '/', the paths are the same full paths (the header shows them).
    parse({"c:/img/old.img", "C:/IMG/SUB/FWD.IMG"});
    EXPECT_EQ(program.sides.source_image_path, "C:\\IMG\\OLD.IMG");
    EXPECT_EQ(program.sides.target_image_path, "C:\\IMG\\SUB\\FWD.IMG");
    // With '/' as well, a relative path starts at C:\IMG and its ".." is resolved, so that sub/..
    // cancels out and C:\IMG\OLD.IMG remains.
    parse({"sub/../old.img", "sub/fwd.img"});
    EXPECT_EQ(program.sides.source_image_path, "C:\\IMG\\OLD.IMG");
    EXPECT_EQ(program.sides.target_image_path, "C:\\IMG\\SUB\\FWD.IMG");
}

}  // namespace
}  // namespace vask
