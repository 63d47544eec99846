/*
 * Tests how a command line, and the text of a variable with drive entries, become a HostOptions:
 * the drive map, the chosen action and the words left over for DOS. Each case passes through the
 * fixture's parse, which calls parse_host_options with the scratch directory as the current one
 * and either returns the options or lets a HostOptionError out. The fixture has to create its
 * files before that, because a drive entry is refused when its path does not exist. The tests are
 * mostly tables of cases run in a loop, with a trace that names the failing case.
 */
#include <gtest/gtest.h>

#include "host/options/host_options.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// Offers one path of each kind a drive can have: the file floppy.img and the directory images.
class DriveMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch.path() / "images");
        // The size of a 1440 KB floppy, 2880 sectors of 512 bytes. It is all zeros, and the tests
        // still map it, so a file needs no boot sector to be accepted as a volume file.
        write_text(scratch / "floppy.img", std::string(1474560, '\0'));
    }
    // The variable is null unless a case is about it. Both sources go into the same call, so a
    // case can set them against each other.
    HostOptions parse(const std::vector<std::string>& args, const char* variable = nullptr) {
        return parse_host_options(args, variable, scratch.path().string());
    }
    ScratchDir scratch;
};

// Checks that case, an optional colon after the letter, "=" or a blank after the option, and the
// way the path is written make no difference to the result.
TEST_F(DriveMapTest, GoodEntriesMapTheirLetterWhateverTheSpelling) {
    struct Case {
        std::vector<std::string> args;
        const char* variable;
        char letter;
        std::string path;  // relative to the scratch directory
        DriveKind kind;
    };
    // Empty entries between semicolons are skipped, and "./" and a closing slash vanish from the
    // stored path. In the last case both sources map E:, and the option replaces the variable's
    // entry instead of clashing with it.
    const Case cases[] = {
        {{"--drive", "A=floppy.img"}, nullptr, 'A', "floppy.img", DriveKind::volume_file},
        {{"--drive=a:=floppy.img"}, nullptr, 'A', "floppy.img", DriveKind::volume_file},
        {{"--drive", "e:=images"}, nullptr, 'E', "images", DriveKind::directory},
        {{}, "A=floppy.img;E=images/", 'E', "images", DriveKind::directory},
        {{}, ";;b:=./floppy.img;", 'B', "floppy.img", DriveKind::volume_file},
        {{"--drive", "E=floppy.img"}, "E=images", 'E', "floppy.img", DriveKind::volume_file},  // options win
    };
    for (const Case& c : cases) {
        // With no arguments the variable names the case; back() on an empty vector would be
        // undefined.
        SCOPED_TRACE(c.args.empty() ? std::string(c.variable) : c.args.back());
        const HostOptions options = parse(c.args, c.variable);
        const auto& drive = options.map.drives[c.letter - 'A'];
        // Has to stop the test here, since the next lines dereference the drive.
        ASSERT_TRUE(drive.has_value());
        EXPECT_EQ(drive->path, scratch / c.path);
        EXPECT_EQ(drive->kind, c.kind);
    }
}

// Each case must be refused with a message that names the culprit, so that a user with many
// entries can find the one to change.
TEST_F(DriveMapTest, BadEntriesAreRefusedNamingTheEntry) {
    struct Case {
        std::vector<std::string> args;
        const char* variable;
        std::string named;  // what the message must quote
    };
    // For the variable only the bad entry is quoted, Q=nowhere and not the good one before it. Two
    // options that exclude each other are named in the order given, hence both orders of --compare
    // and --copy-compare. --compares shows that a longer word is not taken for the option it
    // starts with.
    const Case cases[] = {
        {{"--drive", "1=floppy.img"}, nullptr, "'1=floppy.img'"},
        {{"--drive", "AB=floppy.img"}, nullptr, "'AB=floppy.img'"},
        {{"--drive", "D="}, nullptr, "'D='"},
        {{"--drive", "floppy.img"}, nullptr, "'floppy.img'"},
        {{"--drive", "D=missing.img"}, nullptr, "'D=missing.img'"},
        {{"--drive"}, nullptr, "--drive"},
        {{}, "A=floppy.img;Q=nowhere", "'Q=nowhere'"},
        {{"--drive", "D=/dev/null"}, nullptr, "'D=/dev/null'"},  // a character device holds no volume
        {{"--frobnicate"}, nullptr, "'--frobnicate'"},
        {{"--compare", "--copy-compare"}, nullptr, "--compare and --copy-compare"},
        {{"--copy-compare", "--drive", "A=floppy.img", "--compare"}, nullptr, "--copy-compare and --compare"},
        {{"--compares"}, nullptr, "'--compares'"},
        {{"--verify"}, nullptr, "--verify needs"},
        {{"--verify="}, nullptr, "--verify needs"},
        {{"--compare", "--verify", "a.img"}, nullptr, "--compare and --verify"},
        {{"--list", "--verify", "a.img"}, nullptr, "--list and --verify"},
        {{"--rescue", "a.map", "--verify", "a.img"}, nullptr, "--rescue and --verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        try {
            parse(c.args, c.variable);
            ADD_FAILURE() << "accepted";
        } catch (const HostOptionError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            // These messages must be one line. Some refusals of --rescue add a usage line and are
            // checked in their own test.
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        }
    }
}

TEST_F(DriveMapTest, HostOptionsAreTakenOffTheDosCommandLine) {
    // Host options end at the first word that is none, here /i-. The second --drive is therefore
    // left for DOS, and its "x", which is no valid entry, raises no error.
    const HostOptions options = parse({"--drive", "A=floppy.img", "--help", "/i-", "a:", "--drive", "x"});
    EXPECT_TRUE(options.show_help);
    EXPECT_EQ(options.dos_args, (std::vector<std::string>{"/i-", "a:", "--drive", "x"}));
    // "--" ends the host options and is itself dropped, so --version after it reaches DOS unread.
    EXPECT_EQ(parse({"--", "--version"}).dos_args, std::vector<std::string>{"--version"});
}

// -h and -V are --help and --version as the first argument only; anywhere
// else, and in any other spelling, they are the DOS command line's.
TEST_F(DriveMapTest, ShortHelpAndVersionAsTheFirstArgument) {
    struct Case {
        std::vector<std::string> args;
        bool help;
        bool version;
        std::vector<std::string> dos_args;
    };
    // Position and exact spelling both count: -V after --drive is a DOS word, and so are -H, -v
    // and the joined -hV. After a leading -h or -V the parsing goes on, so a following --drive is
    // still consumed while "a:" is passed on.
    const Case cases[] = {
        {{"-h"}, true, false, {}},
        {{"-V"}, false, true, {}},
        {{"-h", "--drive", "A=floppy.img"}, true, false, {}},
        {{"-V", "a:"}, false, true, {"a:"}},
        {{"/i-", "-h"}, false, false, {"/i-", "-h"}},
        {{"--drive", "A=floppy.img", "-V"}, false, false, {"-V"}},
        {{"--", "-h"}, false, false, {"-h"}},
        {{"-H"}, false, false, {"-H"}},
        {{"-v"}, false, false, {"-v"}},
        {{"-hV"}, false, false, {"-hV"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const HostOptions options = parse(c.args);
        EXPECT_EQ(options.show_help, c.help);
        EXPECT_EQ(options.show_version, c.version);
        EXPECT_EQ(options.dos_args, c.dos_args);
    }
    EXPECT_TRUE(parse({"-h", "--drive", "A=floppy.img"}).map.drives[0].has_value()) << "host options may follow -h";
}

// Copy is the action when no option chooses one; the option itself must not show up among the DOS
// arguments.
TEST_F(DriveMapTest, ActionOptionsChooseTheBatchActionAndAreTakenOff) {
    struct Case {
        std::vector<std::string> args;
        BatchAction action;
        std::vector<std::string> dos_args;
    };
    // Giving the same action twice is harmless, while two different ones are refused, as the table
    // of bad entries shows. In the last two cases --compare comes after /i- or "--", so it stays a
    // DOS word and the action remains copy.
    const Case cases[] = {
        {{"/i-", "a:", "c:\\a.img"}, BatchAction::copy, {"/i-", "a:", "c:\\a.img"}},
        {{"--compare", "/i-", "a:", "b:"}, BatchAction::compare, {"/i-", "a:", "b:"}},
        {{"--drive", "A=floppy.img", "--copy-compare", "a:", "b:"}, BatchAction::copy_compare, {"a:", "b:"}},
        {{"--compare", "--compare", "a:"}, BatchAction::compare, {"a:"}},  // the same action twice
        // After the host options a word is the DOS command line's, whatever it looks like.
        {{"/i-", "--compare", "a:"}, BatchAction::copy, {"/i-", "--compare", "a:"}},
        {{"--", "--compare"}, BatchAction::copy, {"--compare"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const HostOptions options = parse(c.args);
        EXPECT_EQ(options.batch_action, c.action);
        EXPECT_EQ(options.dos_args, c.dos_args);
    }
}

// Every argument after --verify names an image, whatever it looks like: the
// shell's expansion of *.IMG follows it, and no DOS command line goes with it.
TEST_F(DriveMapTest, VerifyTakesEveryArgumentAfterItAsAnImage) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // Even "--" and words that are host options elsewhere become names here. With "--verify=a.img"
    // the attached name comes first and the remaining words follow it.
    const Case cases[] = {
        {{"--verify", "a.img"}, {"a.img"}},
        {{"--drive", "E=images", "--verify", "E:\\A.IMG", "b.img", "/i-", "--drive", "-h"},
         {"E:\\A.IMG", "b.img", "/i-", "--drive", "-h"}},
        {{"--verify=a.img", "b.img"}, {"a.img", "b.img"}},
        {{"--verify", "--", "--compare"}, {"--", "--compare"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const HostOptions options = parse(c.args);
        EXPECT_TRUE(options.verify);
        EXPECT_EQ(options.verify_names, c.names);
        EXPECT_TRUE(options.dos_args.empty());
    }
    // Options before --verify keep their effect, so the images can be named on mapped drives such
    // as E:.
    EXPECT_TRUE(parse({"--drive", "E=images", "--verify", "x"}).map.drives['E' - 'A'].has_value());
    EXPECT_FALSE(parse({"/i-", "--verify", "x"}).verify) << "after the host options it is a DOS argument";
}

TEST_F(DriveMapTest, TheCurrentDirectoryIsDriveCAndTheCurrentDrive) {
    // Only A: is given, so C:, index 2, is filled in without being asked for.
    const HostOptions options = parse({"--drive", "A=floppy.img"});
    ASSERT_TRUE(options.map.drives[2].has_value());
    EXPECT_EQ(options.map.drives[2]->path, scratch.path().string());
    EXPECT_EQ(options.map.drives[2]->kind, DriveKind::directory);
    EXPECT_EQ(options.map.current_drive, 2);
    // C: mapped to a volume: the files are on the next directory drive.
    const HostOptions moved = parse({"--drive", "C=floppy.img", "--drive", "F=images"});
    EXPECT_EQ(moved.map.current_drive, 5);
}

}  // namespace
}  // namespace vask::host::test

namespace vask::host::test {
namespace {

// Checks the map's path, the number of retries and what is left for DOS. A rescue keeps the batch
// action at copy, since it is no action of its own.
TEST_F(DriveMapTest, RescueTakesAMapAndRetries) {
    struct Case {
        std::vector<std::string> args;
        std::string map;  // relative to the scratch directory
        int retries;
        std::vector<std::string> dos_args;
    };
    // Two retries are the default, and 0 and 99 are the ends of the range. --retries may stand
    // before --rescue, so the two can only be checked against each other once all options are
    // read. Neither a.map nor images/a.map exists in the scratch directory: unlike a drive's path,
    // a map need not be there yet.
    const Case cases[] = {
        {{"--rescue", "a.map", "/i-", "a:", "c:\\a.img"}, "a.map", 2, {"/i-", "a:", "c:\\a.img"}},
        {{"--rescue=images/a.map", "--retries=0", "a:"}, "images/a.map", 0, {"a:"}},
        {{"--retries", "99", "--rescue", "a.map", "a:"}, "a.map", 99, {"a:"}},
        {{"--rescue", "/var/r.map", "a:"}, "/var/r.map", 2, {"a:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const HostOptions options = parse(c.args);
        // The value is dereferenced next, so a missing map must end the test.
        ASSERT_TRUE(options.rescue_map.has_value());
        EXPECT_EQ(*options.rescue_map, scratch / c.map);
        EXPECT_EQ(options.rescue_retries, c.retries);
        EXPECT_EQ(options.dos_args, c.dos_args);
        EXPECT_EQ(options.batch_action, BatchAction::copy);
    }
    EXPECT_FALSE(parse({"/i-", "a:", "b:"}).rescue_map.has_value());
}

TEST_F(DriveMapTest, RescueRefusals) {
    // Follows the message on a second line, but only in the cases where a DOS argument was found
    // in the place of the map's name.
    const std::string RESCUE_USAGE =
        "usage: vask [--drive X=PATH]... --rescue MAPFILE [--retries N] [/i-] [/options] drive target";
    // Unlike the table of bad entries, this one holds whole messages, with the program's name in
    // front.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--rescue"}, "vask: --rescue needs MAPFILE"},
        {{"--rescue="}, "vask: --rescue needs MAPFILE"},
        {{"--rescue", "a.map", "--compare"}, "vask: --rescue and --compare exclude each other"},
        {{"--copy-compare", "--rescue=a.map"}, "vask: --rescue and --copy-compare exclude each other"},
        {{"--retries", "1", "a:"}, "vask: --retries goes with --rescue"},
        {{"--rescue", "a.map", "--retries", "100"}, "vask: --retries needs a number from 0 to 99 (got '100')"},
        {{"--rescue", "a.map", "--retries=-1"}, "vask: --retries needs a number from 0 to 99 (got '-1')"},
        {{"--rescue", "a.map", "--retries"}, "vask: --retries needs N"},
        {{"--drive", "A=floppy.img", "--rescue", "floppy.img"}, "vask: the rescue map floppy.img is a mapped drive"},
        {{"--rescue", "a.map", "--drive", "E=new.img", "--create"}, "vask: --rescue and --create exclude each other"},
        // A map name left out: the DOS arguments are not taken for one.
        {{"--rescue", "/i-", "a:", "c:\\r.img"}, "vask: --rescue MAPFILE: '/i-' is a DOS option, not a map file\n" + RESCUE_USAGE},
        {{"--rescue", "/F+", "a:", "c:\\r.img"}, "vask: --rescue MAPFILE: '/F+' is a DOS option, not a map file\n" + RESCUE_USAGE},
        {{"--rescue=/b", "a:", "c:\\r.img"}, "vask: --rescue MAPFILE: '/b' is a DOS option, not a map file\n" + RESCUE_USAGE},
        {{"--rescue", "/i-/f-", "a:", "c:\\r.img"}, "vask: --rescue MAPFILE: '/i-/f-' is a DOS option, not a map file\n" + RESCUE_USAGE},
        {{"--rescue", "a:", "c:\\r.img"}, "vask: --rescue MAPFILE: 'a:' is a DOS drive, not a map file\n" + RESCUE_USAGE},
    };
    // 100 and -1 lie just outside the range of retries. A word like /b or /i-/f- is refused as a
    // DOS option, though /var/r.map, which also starts with a slash, is accepted in the test
    // above. floppy.img is refused as a map because the same command line has it as drive A:.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const HostOptionError& error) {
            // Compared for equality, so a changed word or a usage line too many fails the case.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace vask::host::test
