// DOS's wildcard rule, the same table on the matcher itself and through the
// directory search of both machines.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dos/wildcard.h"
#include "host/linux_services.h"
#include "support/scratch.h"
#include "support/scripted_machine.h"

namespace vask::test {
namespace {

using Names = std::set<std::string>;

// The files of directory \WORK; a search there with the directory bit also
// finds "." and "..".
const std::vector<std::string> FILES = {"A.IMG", "AB.IMG", "ABC.IMG", "AXYZ.IMG", "AB.DOC", "README", "B.TXT"};

struct WildcardCase {
    const char* pattern;
    Names expected;
};

const WildcardCase CASES[] = {
    {"*.*", {".", "..", "A.IMG", "AB.IMG", "ABC.IMG", "AXYZ.IMG", "AB.DOC", "README", "B.TXT"}},
    {"*.IMG", {"A.IMG", "AB.IMG", "ABC.IMG", "AXYZ.IMG"}},
    {"??.IMG", {"A.IMG", "AB.IMG"}},                      // '?' also matches the end of the name
    {"ABC?.IMG", {"ABC.IMG"}},
    {"A*B.IMG", {"A.IMG", "AB.IMG", "ABC.IMG", "AXYZ.IMG"}},  // '*' fills the name: A???????
    {"A?.*", {"A.IMG", "AB.IMG", "AB.DOC"}},
    {"*.I*", {"A.IMG", "AB.IMG", "ABC.IMG", "AXYZ.IMG"}},
    {"?.IMG", {"A.IMG"}},
    {"README", {"README"}},                               // a name without extension
    {"README.*", {"README"}},
    {"*", {".", "..", "README"}},                         // no dot: names without extension only
    {"*.", {".", "..", "README"}},
    {"B.TXT", {"B.TXT"}},
    {"B", {}},
    {".", {"."}},
    {"..", {".."}},
    {"NONE.*", {}},
};

Names matches_of(const std::string& pattern, const std::vector<std::string>& names) {
    Names found;
    for (const std::string& name : names)
        if (dos::dos_name_matches(pattern, name)) found.insert(name);
    return found;
}

// The names a search for path finds, directories included.
Names search(dos::Services& machine, const std::string& path) {
    dos::DirSearch state;
    Names found;
    if (!machine.find_first(path, dos::ATTR_DIRECTORY, state)) return found;
    dos::DirEntry entry;
    while (machine.find_next(state, entry)) found.insert(entry.name);
    return found;
}

// The root of a drive has no "." or ".." entries; a file's name is never a
// directory to search in.
void expect_the_table_in_work(dos::Services& machine) {
    for (const WildcardCase& c : CASES)
        EXPECT_EQ(search(machine, std::string("C:\\WORK\\") + c.pattern), c.expected) << c.pattern;
    EXPECT_EQ(search(machine, "C:\\."), Names{});
    EXPECT_EQ(search(machine, "C:\\.."), Names{});
    EXPECT_EQ(search(machine, "C:\\WORK\\README\\*.*"), Names{});
}

TEST(Wildcard, TheMatcherFollowsDosRule) {
    std::vector<std::string> names = FILES;
    names.insert(names.end(), {".", ".."});
    for (const WildcardCase& c : CASES) EXPECT_EQ(matches_of(c.pattern, names), c.expected) << c.pattern;
}

TEST(Wildcard, TheScriptedMachineSearchesByIt) {
    ScriptedMachine machine;
    machine.add_directory_drive('C');
    machine.make_directory("C:\\WORK");
    for (const std::string& name : FILES) machine.put_file("C:\\WORK\\" + name, {});
    expect_the_table_in_work(machine);
}

TEST(Wildcard, TheLinuxLayerSearchesByIt) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "work");
    for (std::string name : FILES) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::ofstream(root.path() / "work" / name) << name;
    }
    host::DriveMap map;
    map.drives['C' - 'A'] = host::MappedDrive{root.path().string(), host::DriveKind::directory};
    map.current_drive = 'C' - 'A';
    host::LinuxServices machine(map);
    expect_the_table_in_work(machine);
}

}  // namespace
}  // namespace vask::test
