// Path resolution, normalisation, the directory test and shortening.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scripted_machine.h"
#include "volume/drive_table.h"
#include "volume/paths.h"

namespace vask {
namespace {

using test::ScriptedMachine;

TEST(NormalizePath, Cases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\A\\B\\..\\C", "C:\\A\\C"},
        {"C:\\A\\.\\B", "C:\\A\\B"},
        {"C:\\A\\\\B", "C:\\A\\B"},
        {"C:\\\\X.IMG", "C:\\X.IMG"},  // a root directory joined with a name
        {"C:\\A\\B\\..\\..\\C", "C:\\C"},
        {"C:\\A\\.", "C:\\A"},
        {"C:\\A\\..", "C:\\"},
        {"C:\\A\\", "C:\\A"},
        {"C:\\", "C:\\"},
        {"C:\\..", "C"},  // the root goes with it, so every later test refuses it
        {"C:\\A\\..X\\.Y\\...", "C:\\A\\..X\\.Y\\..."},
    };
    for (const auto& [input, expected] : cases) {
        std::string path = input;
        normalize_path(path);
        EXPECT_EQ(path, expected) << input;
    }
}

// Eight directories of 8.3 names, one in another: 70 characters.
const std::string LONG_DIRECTORY =
    "DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDD";

// C: and D: are directory drives; D:'s current directory is \WORK and C:'s \TMP.
class Paths : public testing::Test {
protected:
    Paths() {
        m.add_directory_drive('C');
        m.add_directory_drive('D');
        m.make_directory("C:\\TMP");
        m.make_directory("C:\\IMAGES");
        m.make_directory("D:\\WORK");
        m.put_file("C:\\IMAGES\\X.IMG", {1});
        m.put_file("C:\\TMP\\A.IMG", {1});
        m.put_file("C:\\X.IMG", {1});
        m.put_file("D:\\WORK\\FILE.IMG", {1});
        m.make_directory("C:\\" + LONG_DIRECTORY.substr(0, 8));
        for (std::size_t end = 17; end < LONG_DIRECTORY.size(); end += 9)
            m.make_directory("C:\\" + LONG_DIRECTORY.substr(0, end));
        m.make_directory("C:\\" + LONG_DIRECTORY);
        m.set_current_directory('C', "TMP");
        m.set_current_directory('D', "WORK");
        m.set_drive('E', {});  // a fixed disk of DOS's own, whose names DOS cuts
        program.drive_count = query_drive_count(program);
        EXPECT_FALSE(survey_drives(program).has_value());
    }
    ScriptedMachine m;
    Program program{m};
};

TEST_F(Paths, Resolve) {
    struct Case {
        std::string typed;
        ResolveMode mode;
        int result;
        std::string directory;  // checked when the result is 0
        std::string name;       // and when it is 2, the component refused
        PathKind kind;
    };
    const std::string base = "C:\\TMP";
    const std::vector<Case> cases = {
        {"d:file.img", RESOLVE_EXISTING, 0, "D:\\WORK", "FILE.IMG", PATH_FILE},
        {"\\IMAGES\\X.IMG", RESOLVE_EXISTING, 0, "C:\\IMAGES", "X.IMG", PATH_FILE},
        {"..\\X.IMG", RESOLVE_EXISTING, 0, "C:\\", "X.IMG", PATH_FILE},
        {"C:\\", RESOLVE_EXISTING, 0, "C:\\", "", PATH_DIRECTORY},
        {"", RESOLVE_EXISTING, 0, "C:\\TMP", "", PATH_DIRECTORY},
        {"C:", RESOLVE_EXISTING, 0, "C:\\TMP", "", PATH_DIRECTORY},
        {"d:", RESOLVE_EXISTING, 0, "D:\\WORK", "", PATH_DIRECTORY},
        {"c:\\images", RESOLVE_EXISTING, 0, "C:\\IMAGES", "", PATH_DIRECTORY},
        // On a drive that keeps its own names a name longer than 8.3, or
        // with a character DOS refuses, is refused, never cut: the cut name
        // may be another file's. DOS's own disks cut as ever.
        {"SAVE.IMAGE", RESOLVE_NEW_ALLOWED, 2, "", "SAVE.IMAGE", PATH_DIRECTORY},
        {"MYBACKUP2024.IMG", RESOLVE_NEW_ALLOWED, 2, "", "MYBACKUP2024.IMG", PATH_DIRECTORY},
        {"\\LONGDIRECTORY\\X.IMG", RESOLVE_NEW_ALLOWED, 2, "", "LONGDIRECTORY", PATH_DIRECTORY},
        {"d:my file.img", RESOLVE_NEW_ALLOWED, 2, "", "MY FILE.IMG", PATH_DIRECTORY},
        {"A+B.IMG", RESOLVE_EXISTING, 2, "", "A+B.IMG", PATH_DIRECTORY},
        {"*.IMAGE", RESOLVE_EXISTING, 2, "", "*.IMAGE", PATH_DIRECTORY},
        {"E:\\SAVE.IMAGE", RESOLVE_NEW_ALLOWED, 0, "E:\\", "SAVE.IMA", PATH_FILE},
        {"a.img", RESOLVE_EXISTING, 0, "C:\\TMP", "A.IMG", PATH_FILE},
        {"new.img", RESOLVE_NEW_ALLOWED, 0, "C:\\TMP", "NEW.IMG", PATH_FILE},
        {"new.img", RESOLVE_EXISTING, 1, "", "", PATH_DIRECTORY},
        {"c:\\tmp\\..\\images\\.\\x.img", RESOLVE_EXISTING, 0, "C:\\IMAGES", "X.IMG", PATH_FILE},
        {"*.IMG", RESOLVE_EXISTING, 0, "C:\\TMP", "*.IMG", PATH_WILDCARD},
        {"\\IMAGES\\?.IMG", RESOLVE_EXISTING, 0, "C:\\IMAGES", "?.IMG", PATH_WILDCARD},
        {"\\NODIR\\*.IMG", RESOLVE_EXISTING, 1, "", "", PATH_DIRECTORY},
        {"\\NODIR\\X.IMG", RESOLVE_NEW_ALLOWED, 1, "", "", PATH_DIRECTORY},
        {"Z:X.IMG", RESOLVE_NEW_ALLOWED, 1, "", "", PATH_DIRECTORY},  // beyond the drive count
        {"1:\\X.IMG", RESOLVE_NEW_ALLOWED, 1, "", "", PATH_DIRECTORY},
        {"C:\\..\\X.IMG", RESOLVE_NEW_ALLOWED, 1, "", "", PATH_DIRECTORY},
        // Full paths of 79 characters fit the path buffers; 80 do not.
        {"\\" + LONG_DIRECTORY + "\\X.IMG", RESOLVE_NEW_ALLOWED, 0, "C:\\" + LONG_DIRECTORY, "X.IMG", PATH_FILE},
        {"\\" + LONG_DIRECTORY + "\\XX.IMG", RESOLVE_NEW_ALLOWED, 1, "", "", PATH_DIRECTORY},
    };
    // Every case also typed with '/' for each '\': DOS takes either, and
    // the result must be the same, refusals and the drive's root included.
    for (const Case& c : cases) {
        for (const bool forward : {false, true}) {
            std::string typed = c.typed;
            if (forward) std::replace(typed.begin(), typed.end(), '\\', '/');
            if (forward && typed == c.typed) continue;
            SCOPED_TRACE(typed + (c.mode == RESOLVE_EXISTING ? " existing" : " new allowed"));
            std::string directory = "unset";
            std::string name = "unset";
            PathKind kind = static_cast<PathKind>(-1);  // not a kind: resolve_path must set it
            ASSERT_EQ(resolve_path(program, base, typed, directory, name, c.mode, kind), c.result);
            if (c.result == 1) continue;
            EXPECT_EQ(name, c.name);
            if (c.result != 0) continue;
            EXPECT_EQ(directory, c.directory);
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(Paths, ResolveWithForwardSlashesNeverLeavesTheDrive) {
    // ".." beyond the root takes the root with it, written either way, and
    // the text as read has backslashes only: what a report shows.
    for (const std::string typed_text : {"C:/../../etc/y.img", "c:\\..\\../ETC/Y.IMG", "/../X.IMG", "../../X.IMG"}) {
        SCOPED_TRACE(typed_text);
        std::string typed = typed_text;
        std::string directory, name;
        PathKind kind = static_cast<PathKind>(-1);  // not a kind: resolve_path must set it
        EXPECT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, RESOLVE_NEW_ALLOWED, kind), 1);
        EXPECT_EQ(typed.find('/'), std::string::npos) << typed;
    }
}

TEST_F(Paths, ResolveUpperCasesTheTypedTextInPlace) {
    std::string typed = "\\images\\x.img";
    std::string directory, name;
    PathKind kind = static_cast<PathKind>(-1);  // not a kind: resolve_path must set it
    EXPECT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, RESOLVE_EXISTING, kind), 0);
    EXPECT_EQ(typed, "\\IMAGES\\X.IMG");
    typed = "c:/images/x.img";
    EXPECT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, RESOLVE_EXISTING, kind), 0);
    EXPECT_EQ(typed, "C:\\IMAGES\\X.IMG");
}

TEST_F(Paths, DirectoryTest) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"C:\\", 0}, {"C:\\TMP", 0}, {"D:\\WORK", 0}, {"C:\\NONE", 1},
        {"C:\\X.IMG", 1}, {"Z:\\", 1}, {"C:TMP", 1}, {"", 1},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_directory_path(program, path), expected) << path;
}

TEST_F(Paths, Probe) {
    EXPECT_EQ(probe_path(program, "C:\\IMAGES"), PROBE_DIRECTORY);
    EXPECT_EQ(probe_path(program, "C:\\IMAGES\\X.IMG"), PROBE_FILE);
    EXPECT_EQ(probe_path(program, "C:\\IMAGES\\Y.IMG"), PROBE_NOTHING);
}

TEST(ShortenPath, Cases) {
    const std::string weekly = "C:\\DATA\\BACKUP\\WEEKLY\\DRIVE_C.IMG";  // 33 characters
    struct Case {
        std::string path;
        std::size_t width;
        int result;
        std::string shortened;
    };
    const std::vector<Case> cases = {
        {weekly, 28, 1, "C:\\...KUP\\WEEKLY\\DRIVE_C.IMG"},
        {weekly, 33, 0, weekly},
        {weekly, 32, 1, "C:\\...\\BACKUP\\WEEKLY\\DRIVE_C.IMG"},
        // Backslashes close together: the head ends four before the last one.
        {"C:\\AB\\" + std::string(30, 'N'), 28, 1, "C:..." + std::string(23, 'N')},
        // No backslash at all: the head is (width - 3) / 2 + 1 characters.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 28, 1, "ABCDEFGHIJKLM...YZ0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " to " + std::to_string(c.width));
        std::string shortened;
        EXPECT_EQ(shorten_path(c.path, shortened, c.width), c.result);
        EXPECT_EQ(shortened, c.shortened);
        EXPECT_EQ(shortened.size(), std::min(c.width, c.path.size()));
    }
}

}  // namespace
}  // namespace vask
