// Host directories as the file dialog sees them: every host name shown by a
// usable 8.3 name, aliases that stay distinct in a directory of thousands of
// long names, mapped volume files left out of the file lists and shown as
// drives, and a directory that cannot be listed giving empty lists.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "dialogs/browser.h"
#include "host/files/directory_drive.h"
#include "host/linux_services.h"
#include "host_test_support.h"
#include "state/program.h"
#include "volume/drive_table.h"

namespace vask::host::test {
namespace {

// Keyed by the host name, which is unique within a directory, so two entries given the same DOS
// name both stay in the map and the tests can notice the clash.
std::map<std::string, std::string> dos_names(const fs::path& directory) {
    std::map<std::string, std::string> names;  // host name -> DOS name
    for (const ListedEntry& entry : list_directory(directory.string(), directory.string()))
        names[entry.host_name] = entry.dos_name;
    return names;
}

// Splits at the first dot, so a second dot lands in the extension and is refused there. Names that
// start with a dot fail for their empty base, and names that end in one fail for their empty
// extension.
bool usable_8_3(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string::npos && (extension.empty() || extension.find('.') != std::string::npos)) return false;
    // Holds '~', which aliases need, but no lower-case letters and no space, so a name that was
    // merely cut short without being converted fails too.
    const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~";
    return std::all_of(base.begin(), base.end(), [&](char c) { return allowed.find(c) != std::string::npos; }) &&
           std::all_of(extension.begin(), extension.end(), [&](char c) { return allowed.find(c) != std::string::npos; });
}

TEST(DirectoryListing, EveryHostNameIsShownByAUsableShortName) {
    ScratchDir scratch;
    // Host names that are legal on Linux but awkward in DOS: separators and control characters,
    // bytes outside ASCII, several dots or nothing but dots, and the names of devices.
    const std::string odd[] = {"caf\xc3\xa9.img", "tab\tname.img", "back\\slash.img", "...", "a b.c d", "x.tar.gz",
                               "name.", "UPPER.IMG", "lower.img", "-", "{}", "semi;colon", "plus+.img",
                               "new\nline", "\x7f.img", "ends.with.dot.", "nul.img", "CON", "com1.txt"};
    for (const std::string& name : odd) write_text((scratch.path() / name).string(), name);
    const std::map<std::string, std::string> names = dos_names(scratch.path());
    // As many names as files were written, so no entry was dropped for being hard to show.
    ASSERT_EQ(names.size(), std::size(odd));
    std::set<std::string> distinct;
    for (const auto& [host, dos] : names) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(usable_8_3(dos)) << dos;
        distinct.insert(dos);
    }
    EXPECT_EQ(distinct.size(), names.size()) << "no two entries share a DOS name";
    // Names that already fit 8.3 get no number: they are only put in upper case.
    EXPECT_EQ(names.at("UPPER.IMG"), "UPPER.IMG");
    EXPECT_EQ(names.at("lower.img"), "LOWER.IMG");
    // The accented letter is two bytes in UTF-8, hence two underscores before the number.
    EXPECT_EQ(names.at("caf\xc3\xa9.img"), "CAF__~1.IMG") << "bytes DOS cannot show become '_'";
    // The last dot divides the name. Earlier dots are dropped from the base, so "x.tar" becomes
    // XTAR.
    EXPECT_EQ(names.at("x.tar.gz"), "XTAR~1.GZ");
    EXPECT_EQ(names.at("nul.img"), "NUL~1.IMG") << "a device's name would name the device";
    EXPECT_EQ(names.at("CON"), "CON~1");
    EXPECT_EQ(names.at("com1.txt"), "COM1~1.TXT");
}

// DOS takes a device name for the device whatever its extension, so NUL.IMG cannot stand for the
// host file. The refusals are checked for open and create, then the alias is shown to reach the
// file.
TEST(DirectoryListing, AHostFileNamedLikeADeviceIsReachedByItsAliasOnly) {
    ScratchDir scratch;
    write_text((scratch.path() / "nul.img").string(), "kept");
    LinuxServices services(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}}}));
    EXPECT_EQ(services.open_file("C:\\NUL.IMG", dos::OpenMode::read_only), dos::NO_HANDLE);
    EXPECT_EQ(services.create_file("C:\\NUL.IMG"), dos::NO_HANDLE) << "a new file of the device's name";
    EXPECT_EQ(services.create_file("C:\\CON"), dos::NO_HANDLE);
    const int handle = services.open_file("C:\\NUL~1.IMG", dos::OpenMode::read_only);
    ASSERT_NE(handle, dos::NO_HANDLE);
    services.close_file(handle);
    // Neither of the refused creates may have emptied the file whose name they resemble.
    EXPECT_EQ(read_text((scratch.path() / "nul.img").string()), "kept");
    // New files get lower-case names on the host, so a create that went through would have left
    // "con".
    EXPECT_FALSE(fs::exists(scratch.path() / "con"));
}

TEST(DirectoryListing, ThousandsOfLongNamesGetDistinctAliasesInSortedOrder) {
    ScratchDir scratch;
    constexpr int COUNT = 1200;
    for (int i = 0; i < COUNT; ++i) {
        char name[48];
        // The number is padded to four digits, so sorting the names as text gives the same order
        // as counting.
        std::snprintf(name, sizeof name, "long file name %04d.img", i);
        write_text((scratch.path() / name).string(), "");
    }
    write_text((scratch.path() / "LONGFI~3.IMG").string(), "");  // a real short name takes its alias's place
    // Aliases are numbered in sorted order and 3 is already in use, so name 0000 gets ~1, 0001
    // gets ~2, and from 0002 on the number is the index plus 2. As the number grows the base gives
    // up letters to stay within eight characters: LONGFI~9, LONGF~10, LONG~100, LON~1201.
    const std::map<std::string, std::string> names = dos_names(scratch.path());
    EXPECT_EQ(names.at("LONGFI~3.IMG"), "LONGFI~3.IMG");
    EXPECT_EQ(names.at("long file name 0000.img"), "LONGFI~1.IMG");
    EXPECT_EQ(names.at("long file name 0001.img"), "LONGFI~2.IMG");
    EXPECT_EQ(names.at("long file name 0002.img"), "LONGFI~4.IMG");
    EXPECT_EQ(names.at("long file name 0007.img"), "LONGFI~9.IMG");
    EXPECT_EQ(names.at("long file name 0008.img"), "LONGF~10.IMG");
    EXPECT_EQ(names.at("long file name 0097.img"), "LONGF~99.IMG");
    EXPECT_EQ(names.at("long file name 0098.img"), "LONG~100.IMG");
    EXPECT_EQ(names.at("long file name 1199.img"), "LON~1201.IMG");
    std::set<std::string> distinct;
    for (const auto& [host, dos] : names) distinct.insert(dos);
    EXPECT_EQ(distinct.size(), names.size());
}

// Leaving a file out concerns searches only: looking its path up must still work. The same volume
// is also linked from sub, to show that the rule follows the file and not one of its names.
TEST(DirectoryListing, MappedVolumeFilesAreLeftOutOfSearchesButStillOpen) {
    ScratchDir scratch;
    write_text((scratch.path() / "floppy.img").string(), "volume");
    write_text((scratch.path() / "backup.img").string(), "image");
    fs::create_directory(scratch.path() / "sub");
    fs::create_symlink(scratch.path() / "floppy.img", scratch.path() / "sub" / "link.img");
    DirectoryDrive drive(scratch.path().string());
    // The file is named by its canonical path, which is also what the link in sub resolves to, so
    // a single entry covers both names.
    drive.leave_out_of_searches({fs::canonical(scratch.path() / "floppy.img").string()});

    std::vector<dos::DirEntry> matches;
    ASSERT_TRUE(drive.find("\\*.*", dos::ATTR_ALL, matches));
    std::set<std::string> found;
    for (const dos::DirEntry& entry : matches) found.insert(entry.name);
    EXPECT_EQ(found, (std::set<std::string>{"BACKUP.IMG", "SUB"}));
    EXPECT_FALSE(drive.find("\\SUB\\LINK.IMG", dos::ATTR_ALL, matches)) << "nor through a link";
    // Giving the exact name does not get around the rule: a search without wildcards leaves the
    // file out as well.
    EXPECT_FALSE(drive.find("\\FLOPPY.IMG", 0x27, matches));

    // The lookup goes by path and does not consult the list of files left out.
    const auto location = drive.locate("\\FLOPPY.IMG", false);
    ASSERT_TRUE(location);
    EXPECT_TRUE(drive.find_entry(*location)) << "a name typed still reaches it";
}

// The browser over the Linux layer: long names by their aliases, hidden files
// among the files, a mapped volume file as a drive of the drive list.
TEST(DirectoryListing, TheBrowserListsHostDirectoriesAsDosSeesThem) {
    ScratchDir scratch;
    const fs::path c = scratch.path() / "c";
    fs::create_directories(c / "Long Directory Name");
    for (const char* name : {"My Backup 01.img", "disk.img", ".hidden.img"}) write_text((c / name).string(), "x");
    const fs::path volume = scratch.path() / "floppy.img";
    write_bytes(volume.string(), std::vector<uint8_t>(1440 * 1024));

    LinuxServices services(map_of({{'A', MappedDrive{volume.string(), DriveKind::volume_file}},
                                   {'C', MappedDrive{c.string(), DriveKind::directory}}}));
    Program program(services);
    program.drive_count = query_drive_count(program);
    EXPECT_FALSE(survey_drives(program).has_value());
    program.browser.list_store = services.allocate(LIST_STORE_BYTES);
    auto names = [&](int list) {
        std::vector<std::string> shown;
        for (int i = 0; i < program.browser.lists[list].count; ++i) shown.push_back(browser_entry_name(program, list, i));
        return shown;
    };

    build_browser_lists(program, "C:\\", "*.*");
    EXPECT_EQ(names(LIST_FILES), (std::vector<std::string>{"DISK.IMG", "HIDDEN~1.IMG", "MYBACK~1.IMG"}));
    EXPECT_EQ(names(LIST_DIRS), std::vector<std::string>{"LONGDI~1"});
    EXPECT_EQ(names(LIST_DRIVES), (std::vector<std::string>{"A:", "C:"}));

    build_browser_lists(program, "C:\\LONGDI~1", "*.*");
    EXPECT_EQ(names(LIST_FILES), std::vector<std::string>{});
    EXPECT_EQ(names(LIST_DIRS), std::vector<std::string>{".."});

    build_browser_lists(program, "C:\\GONE", "*.*");  // a directory that cannot be listed
    EXPECT_EQ(program.browser.lists[LIST_FILES].count, 0);
    EXPECT_EQ(program.browser.lists[LIST_DIRS].count, 0);
    EXPECT_EQ(names(LIST_DRIVES), (std::vector<std::string>{"A:", "C:"}));
}

// A backup's checksum file (NAME.sha256 beside NAME) is the host's record of
// the image, never an image to choose: the file dialog's lists, made with
// "*.*", leave it out, and no DOS path reaches it (the alias it would have
// names a new file). One without its image is an ordinary file.
TEST(DirectoryListing, ChecksumFilesBesideTheirFilesAreLeftOutOfTheLists) {
    ScratchDir scratch;
    for (const char* name : {"disk.img", "disk.img.sha256", "My Backup.img", "My Backup.img.SHA256", "gone.img.sha256"})
        write_text((scratch.path() / name).string(), "x");
    LinuxServices services(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}}}));
    Program program(services);
    program.drive_count = query_drive_count(program);
    EXPECT_FALSE(survey_drives(program).has_value());
    program.browser.list_store = services.allocate(LIST_STORE_BYTES);
    build_browser_lists(program, "C:\\", "*.*");
    std::vector<std::string> files;
    for (int i = 0; i < program.browser.lists[LIST_FILES].count; ++i)
        files.push_back(browser_entry_name(program, LIST_FILES, i));
    EXPECT_EQ(files, (std::vector<std::string>{"DISK.IMG", "GONEIM~1.SHA", "MYBACK~1.IMG"}));

    EXPECT_EQ(services.open_file("C:\\DISKIM~1.SHA", dos::OpenMode::read_only), dos::NO_HANDLE);
    const int created = services.create_file("C:\\DISKIM~1.SHA");
    ASSERT_NE(created, dos::NO_HANDLE);
    EXPECT_TRUE(services.close_file(created));
    EXPECT_TRUE(fs::exists(scratch.path() / "diskim~1.sha"));
    EXPECT_EQ(read_text((scratch.path() / "disk.img.sha256").string()), "x");
}

TEST(DirectoryListing, AnUnreadableDirectoryListsNothing) {
    ScratchDir scratch;
    const fs::path locked = scratch.path() / "locked";
    fs::create_directory(locked);
    // The file has to be written before the permissions are taken away. The check below also
    // relies on it, since an empty directory would look like an unreadable one.
    write_text((locked / "a.img").string(), "x");
    fs::permissions(locked, fs::perms::none);
    std::error_code error;
    // If the directory cannot be opened, the iterator equals the end iterator and error is set
    // instead of an exception thrown. For root it opens and stands on a.img, and the test cannot
    // show anything.
    const bool readable = fs::directory_iterator(locked, error) != fs::directory_iterator();
    if (readable) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "permissions do not stop this user (root)";
    }
    // An EXPECT rather than an ASSERT, so that the permissions are put back even when it fails and
    // the scratch directory can be removed.
    EXPECT_TRUE(list_directory(locked.string(), scratch.path().string()).empty());
    fs::permissions(locked, fs::perms::owner_all);
}

// The DOS names of a kept listing, as the drive would show them.
std::map<std::string, std::string> kept_names(DirectoryListings& listings, const fs::path& directory) {
    std::map<std::string, std::string> names;
    for (const ListedEntry& entry : listings.entries(directory.string())) names[entry.host_name] = entry.dos_name;
    return names;
}

// One read of a watched directory serves the run: the program's own creates,
// renames and deletes and another program's changes alike reach the kept
// listing as they happen, which then names every entry as a fresh listing
// does (aliases moving where a new long name takes one), and a file's new
// size shows.
TEST(DirectoryListings, AWatchedDirectoryIsReadOnceAndFollowsEveryChange) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    write_text((dir / "a.img").string(), "a");
    write_text((dir / "longer name 2.img").string(), "l");
    fs::create_directory(dir / "sub");
    DirectoryListings listings(dir.string());
    ASSERT_TRUE(listings.entry(dir.string(), "A.IMG"));
    EXPECT_FALSE(listings.entry(dir.string(), "B.IMG"));

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the program creates a file", [&] { write_text((dir / "b.img").string(), "bb"); }},
        {"and renames it", [&] { fs::rename(dir / "b.img", dir / "c.img"); }},
        {"a checksum file comes beside it, under a temporary name first",
         [&] {
             write_text((dir / ".c.img.sha256.tmp123").string(), "x");
             fs::rename(dir / ".c.img.sha256.tmp123", dir / "c.img.sha256");
         }},
        {"a long name that sorts first takes the first alias", [&] { write_text((dir / "longer name 1.img").string(), "l"); }},
        {"a file goes", [&] { fs::remove(dir / "a.img"); }},
        {"a file grows", [&] { write_text((dir / "c.img").string(), std::string(5000, 'c')); }},
        {"another program makes a file and a directory",
         [&] { ASSERT_EQ(std::system(("touch '" + (dir / "d.img").string() + "' && mkdir '" + (dir / "new").string() + "'").c_str()), 0); }},
        {"a directory is replaced by a file of its name", [&] { fs::remove(dir / "sub"); write_text((dir / "sub").string(), "s"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(kept_names(listings, dir), dos_names(dir)) << "the kept names are a fresh listing's";
        for (const ListedEntry& fresh : list_directory(dir.string(), dir.string())) {
            const std::optional<ListedEntry> kept = listings.entry(dir.string(), fresh.dos_name);
            ASSERT_TRUE(kept) << fresh.dos_name;
            EXPECT_EQ(kept->host_name, fresh.host_name);
            EXPECT_EQ(kept->attributes, fresh.attributes) << fresh.host_name;
            EXPECT_EQ(kept->size, fresh.size) << fresh.host_name;
        }
    }
    EXPECT_EQ(listings.entry(dir.string(), "C.IMG")->size, 5000u);
    EXPECT_FALSE(listings.entry(dir.string(), "A.IMG"));
    EXPECT_EQ(listings.reads(), 1u) << "every change came from the watch";
}

// Where no watch sees the changes (a network file system), a listing is kept
// while the directory's times stay those it was read at, and only once they
// lay far enough in the past when it was read: a change in the same tick of
// the file system's clock as the read leaves the times as they were.
TEST(DirectoryListings, AnUnwatchedDirectoryIsReadAgainWhenItsTimesChangeOrWereRecent) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    write_text((dir / "a.img").string(), "a");
    {
        // Times just set are recent: every use reads the directory again.
        DirectoryListings listings(dir.string(), false);
        ASSERT_TRUE(listings.entry(dir.string(), "A.IMG"));
        ASSERT_TRUE(listings.entry(dir.string(), "A.IMG"));
        EXPECT_EQ(listings.reads(), 2u);
    }
    // Times counted as settled at once: kept until the directory changes.
    DirectoryListings listings(dir.string(), false, 0);
    ASSERT_TRUE(listings.entry(dir.string(), "A.IMG"));
    ASSERT_TRUE(listings.entry(dir.string(), "A.IMG"));
    EXPECT_EQ(listings.reads(), 1u);
    write_text((dir / "b.img").string(), "b");
    EXPECT_TRUE(listings.entry(dir.string(), "B.IMG")) << "a new file changes the directory's times";
    EXPECT_EQ(listings.reads(), 2u);
    write_text((dir / "b.img").string(), "bigger");
    EXPECT_EQ(listings.entry(dir.string(), "B.IMG")->size, 6u) << "its files are stat'ed at each use";
}

}  // namespace
}  // namespace vask::host::test
