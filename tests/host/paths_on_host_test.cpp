// The path rules on real host directories mapped as drives: what a user
// types resolves to the DOS paths of files that exist on the host.
#include <gtest/gtest.h>

#include "host/linux_services.h"
#include "host_test_support.h"
#include "state/program.h"
#include "volume/drive_table.h"
#include "volume/paths.h"

namespace vask::host::test {
namespace {

// C: holds tmp/, images/x.img and x.img; D: holds work/file.img.
TEST(PathsOnHost, TypedNamesResolveToTheFilesOnTheMappedDirectories) {
    ScratchDir scratch;
    const fs::path c = scratch.path() / "c";
    const fs::path d = scratch.path() / "d";
    fs::create_directories(c / "tmp");
    fs::create_directories(c / "images");
    fs::create_directories(d / "work");
    for (const fs::path& file : {c / "images" / "x.img", c / "x.img", d / "work" / "file.img", c / "mybackup2024.img"})
        write_text(file.string(), "image");

    LinuxServices services(map_of({{'C', MappedDrive{c.string(), DriveKind::directory}},
                                   {'D', MappedDrive{d.string(), DriveKind::directory}}}));
    ASSERT_TRUE(services.change_directory("D:\\WORK"));
    Program program(services);
    program.drive_count = query_drive_count(program);
    EXPECT_FALSE(survey_drives(program).has_value());

    struct Case {
        std::string typed;
        ResolveMode mode;
        std::string directory;
        std::string name;
        PathKind kind;
    };
    const Case cases[] = {
        {"d:file.img", RESOLVE_EXISTING, "D:\\WORK", "FILE.IMG", PATH_FILE},
        {"\\IMAGES\\X.IMG", RESOLVE_EXISTING, "C:\\IMAGES", "X.IMG", PATH_FILE},
        {"..\\X.IMG", RESOLVE_EXISTING, "C:\\", "X.IMG", PATH_FILE},
        {"\\MYBACK~1.IMG", RESOLVE_EXISTING, "C:\\", "MYBACK~1.IMG", PATH_FILE},
        {"c:\\", RESOLVE_EXISTING, "C:\\", "", PATH_DIRECTORY},
        {"\\images", RESOLVE_EXISTING, "C:\\IMAGES", "", PATH_DIRECTORY},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.typed);
        std::string typed = t.typed;
        std::string directory;
        std::string name;
        PathKind kind = static_cast<PathKind>(-1);  // not a kind: resolve_path must set it
        ASSERT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, t.mode, kind), 0);
        EXPECT_EQ(directory, t.directory);
        EXPECT_EQ(name, t.name);
        EXPECT_EQ(kind, t.kind);
    }

    std::string typed = "NEW.IMG";
    std::string directory;
    std::string name;
    PathKind kind = static_cast<PathKind>(-1);  // not a kind: resolve_path must set it
    EXPECT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, RESOLVE_EXISTING, kind), 1)
        << "a source must exist";
    // A host name longer than 8.3 is reached by its alias; typed whole it
    // is refused, never cut to MYBACKUP.IMG (a new file beside it).
    for (const char* long_name : {"MYBACKUP2024.IMG", "MYBACKUP2025.IMG", "SAVE.IMAGE"}) {
        typed = long_name;
        EXPECT_EQ(resolve_path(program, "C:\\", typed, directory, name, RESOLVE_NEW_ALLOWED, kind), RESOLVE_NOT_8_3)
            << long_name;
        EXPECT_EQ(name, long_name);
    }
    typed = "..\\..\\X.IMG";
    EXPECT_EQ(resolve_path(program, "C:\\TMP", typed, directory, name, RESOLVE_NEW_ALLOWED, kind), 1)
        << "a '..' past the root leaves no drive root to resolve against";

    std::string shortened;
    EXPECT_EQ(shorten_path("C:\\DATA\\BACKUP\\WEEKLY\\DRIVE_C.IMG", shortened, 28), 1);
    EXPECT_EQ(shortened, "C:\\...KUP\\WEEKLY\\DRIVE_C.IMG");
}

}  // namespace
}  // namespace vask::host::test
