// The host options' golden table: every option alone, every pair of them in
// both orders, every ordered triple of those that exclude others, and the
// refusals of each option's value, run through the entry point as the
// program runs them. Each case gives one line of host_options.golden: the
// arguments, then the exit status and the line printed on stderr (a refusal)
// or what the options set (an acceptance). The table was written by the
// parser as it stood before it became a table of options, so that its
// messages, the order of its checks and which name a refusal gives first
// stay as they were.
//
// A change meant to change what the options do rewrites the table:
//   VASK_WRITE_GOLDEN=1 build/test_host --gtest_filter='HostOptionsGolden.*'
// and the diff of host_options.golden is the change to review.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/entry.h"
#include "host/options/host_options.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// One way of giving an option. $S stands for the scratch directory.
struct Form {
    std::vector<std::string> args;
};

// Every option in each of its spellings (a value joined by '=' or as the next
// argument), and -h, -V and --, which only count in some places.
const std::vector<Form> FORMS = {
    {{"--help"}},
    {{"--version"}},
    {{"-h"}},
    {{"-V"}},
    {{"--compare"}},
    {{"--copy-compare"}},
    {{"--rescue", "r.map"}},
    {{"--rescue=r.map"}},
    {{"--layout", "l.img"}},
    {{"--layout=l.img"}},
    {{"--retries", "3"}},
    {{"--retries=3"}},
    {{"--verify", "a.img"}},
    {{"--verify=a.img"}},
    {{"--drive", "D=$S/images"}},
    {{"--drive=D=$S/images"}},
    {{"--drive", "B=$S/new.img", "--create"}},
    {{"--disk", "$S/disk.img"}},
    {{"--disk=$S/disk.img"}},
    {{"--list"}},
    {{"--no-hash"}},
    {{"--"}},
};

// The options that exclude others or need another, once each: their triples
// show which refusal of several comes first.
const std::vector<Form> EXCLUDING = {
    {{"--compare"}},
    {{"--copy-compare"}},
    {{"--rescue", "r.map"}},
    {{"--layout", "l.img"}},
    {{"--retries", "3"}},
    {{"--verify", "a.img"}},
    {{"--drive", "B=$S/new.img", "--create"}},
    {{"--list"}},
    {{"--no-hash"}},
};

struct Case {
    std::vector<std::string> args;
    const char* drives_variable = nullptr;  // VASK_DRIVES, unset when null
};

// The values each option refuses, the drive entries' refusals, and the
// places where a host option ends.
const std::vector<Case> SINGLE_CASES = {
    {{"--rescue"}},
    {{"--rescue="}},
    {{"--rescue", "/i-"}},
    {{"--rescue", "/i-/a+"}},
    {{"--rescue=A:"}},
    {{"--rescue", "/var/r.map"}},
    {{"--rescue", "$S/images", "--drive", "D=$S/images"}},
    {{"--rescue", "r.map", "--rescue", "s.map"}},
    {{"--rescue", "r.map", "--retries", "0"}},
    {{"--rescue", "r.map", "--retries=99"}},
    {{"--rescue", "r.map", "--retries", "100"}},
    {{"--rescue", "r.map", "--retries", "-1"}},
    {{"--rescue", "r.map", "--retries="}},
    {{"--rescue", "r.map", "--retries"}},
    {{"--rescue", "r.map", "--retries", "x"}},
    {{"--rescue", "r.map", "--retries", "3", "--retries", "4"}},
    {{"--retries"}},
    {{"--layout"}},
    {{"--layout="}},
    {{"--layout", ""}},
    {{"--rescue", "r.map", "--layout"}},
    {{"--rescue", "r.map", "--layout="}},
    {{"--rescue", "r.map", "--layout", "/i-"}},
    {{"--rescue", "r.map", "--layout", "$S/images", "--drive", "D=$S/images"}},
    {{"--rescue", "r.map", "--layout", "l.img", "--layout=m.img"}},
    {{"--layout", "l.img", "--rescue", "r.map", "--compare"}},
    {{"--verify"}},
    {{"--verify="}},
    {{"--verify", "a.img", "b.img", "--compare"}},
    {{"--verify=a.img", "b.img"}},
    {{"--drive"}},
    {{"--drive="}},
    {{"--drive", "D"}},
    {{"--drive", "1=$S/images"}},
    {{"--drive", "DE=$S/images"}},
    {{"--drive", "d:=$S/images"}},
    {{"--drive", "D="}},
    {{"--drive", "D=$S/missing"}},
    {{"--drive", "D=/dev/null"}},
    {{"--drive", "D=$S/disk.img:1"}},
    {{"--drive", "D=$S/disk.img:0"}},
    {{"--drive", "D=$S/disk.img:9"}},
    {{"--drive", "D=$S/images:1"}},
    {{"--create"}},
    {{"--drive", "B=$S/new.img", "--create", "--create"}},
    {{"--drive", "B=$S/new.img", "--create", "--drive", "E=$S/other.img", "--create"}},
    {{"--drive", "B=$S/images", "--create"}},
    {{"--drive", "B=$S/nowhere/new.img", "--create"}},
    {{"--drive", "B=$S/disk.img:1", "--create"}},
    {{"--drive", "B=$S/new.img:1", "--create"}},
    {{"--drive", "B=$S/new.img", "--create", "--compare"}},
    {{"--drive", "B=$S/new.img", "--create", "--copy-compare"}},
    {{"--disk"}},
    {{"--disk", "$S/missing.img"}},
    {{"--disk", "$S/images"}},
    {{"--disk", "$S/blank.img"}},
    {{"--disk", "$S/disk.img", "--disk", "$S/disk.img"}},
    {{"--disk", "$S/disk.img", "--drive", "C=$S/images"}},
    {{"--list", "$S/disk.img", "$S/missing.img"}},
    {{"--disk", "$S/disk.img", "--list", "$S/blank.img"}},
    {{"--frobnicate"}},
    {{"--compares"}},
    {{"--help=x"}},
    {{"--list=x"}},
    {{"--no-hash=x"}},
    {{"--create=x"}},
    {{"--compare", "--compare"}},
    {{"--copy-compare", "--drive", "A=$S/images", "--compare"}},
    {{"-h", "-V"}},
    {{"-V", "-h"}},
    {{"-hV"}},
    {{"-H"}},
    {{"/i-", "--compare"}},
    {{"--compare", "/i-", "A:", "B:", "--copy-compare"}},
    {{"--", "--compare"}},
    {{"--drive", "C=$S/disk.img:1"}},
    {{"--drive", "C=$S/disk.img:1", "--drive", "H=$S/images"}},
    {{}, "D=$S/images;E=$S/disk.img:1"},
    {{"--drive", "D=$S/disk.img:1"}, "D=$S/images"},
    {{"--help"}, "Q=nowhere"},
    {{"--compare", "--copy-compare"}, "Q=nowhere"},
    {{"--drive", "B=$S/new.img", "--create", "--compare"}, "Q=nowhere"},
    {{"--rescue", "$S/images"}, "I=$S/images"},
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    const auto joined = [](std::initializer_list<const Form*> forms) {
        Case c;
        for (const Form* form : forms) c.args.insert(c.args.end(), form->args.begin(), form->args.end());
        return c;
    };
    for (const Form& a : FORMS) cases.push_back(joined({&a}));
    for (const Form& a : FORMS)
        for (const Form& b : FORMS) cases.push_back(joined({&a, &b}));
    for (const Form& a : EXCLUDING)
        for (const Form& b : EXCLUDING)
            for (const Form& c : EXCLUDING)
                if (&a != &b && &b != &c && &a != &c) cases.push_back(joined({&a, &b, &c}));
    cases.insert(cases.end(), SINGLE_CASES.begin(), SINGLE_CASES.end());
    return cases;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* action_name(BatchAction action) {
    switch (action) {
        case BatchAction::copy: return "copy";
        case BatchAction::compare: return "compare";
        case BatchAction::copy_compare: return "copy-compare";
    }
    return "?";
}

const char* kind_name(DriveKind kind) {
    switch (kind) {
        case DriveKind::directory: return "directory";
        case DriveKind::volume_file: return "volume-file";
        case DriveKind::block_device: return "block-device";
        case DriveKind::new_volume_file: return "new-volume-file";
    }
    return "?";
}

std::string listed(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
    return text + "]";
}

// What the options set, leaving out the defaults of the machine (A: and B:
// when it has floppy drives, C: the current directory) unless given.
std::string summary(const HostOptions& options, const std::string& scratch) {
    std::string text = std::string("action=") + action_name(options.batch_action);
    if (options.show_help) text += " help";
    if (options.show_version) text += " version";
    if (options.rescue_map)
        text += " rescue=" + options.rescue_map_given + "(" + *options.rescue_map + ") retries=" +
                std::to_string(options.rescue_retries);
    if (options.layout_image) text += " layout=" + options.layout_image_given + "(" + *options.layout_image + ")";
    if (options.list) text += " list";
    if (options.verify) text += " verify=" + listed(options.verify_names);
    if (!options.hash_copies) text += " no-hash";
    text += " drives=";
    for (std::size_t d = 0; d < options.map.drives.size(); ++d) {
        const auto& drive = options.map.drives[d];
        if (!drive || (!options.letters_given[d] && drive->path.rfind(scratch, 0) != 0)) continue;
        text += std::string(1, static_cast<char>('A' + d)) + (options.letters_given[d] ? "" : "(disk)") + ":" +
                kind_name(drive->kind) + ":" + drive->path;
        if (drive->partition) text += ":" + std::to_string(drive->partition->number);
        text += ",";
    }
    text += " current=" + std::string(1, static_cast<char>('A' + options.map.current_drive));
    text += " dos=" + listed(options.dos_args);
    return text;
}

class HostOptionsGolden : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch.path() / "images");
        std::vector<uint8_t> disk(4000 * 512, 0);
        put_record(disk, 0, {{0x06, 100, 3000}});
        put_fat12_boot(disk, 100, 3000, "GOLDEN");
        write_bytes(scratch / "disk.img", disk);
        write_bytes(scratch / "blank.img", std::vector<uint8_t>(4000 * 512, 0));
    }

    // The line of a case: its arguments as given, then what the entry point did.
    std::string line_of(const Case& c) {
        const std::string dir = scratch.path().string();
        const std::string cwd = fs::current_path().string();
        std::vector<std::string> args{"vask"};
        for (const std::string& arg : c.args) args.push_back(replaced(arg, "$S", dir));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (c.drives_variable != nullptr) setenv("VASK_DRIVES", replaced(c.drives_variable, "$S", dir).c_str(), 1);
        else unsetenv("VASK_DRIVES");

        std::ostringstream error;
        std::streambuf* const kept = std::cerr.rdbuf(error.rdbuf());
        std::string accepted;
        const int status = run_entry_point(static_cast<int>(argv.size() - 1), argv.data(), "vask",
                                           [&](const HostOptions& options) {
                                               accepted = summary(options, dir);
                                               return 0;
                                           });
        std::cerr.rdbuf(kept);
        unsetenv("VASK_DRIVES");

        std::vector<std::string> words;
        if (c.drives_variable != nullptr) words.push_back(std::string("VASK_DRIVES=") + c.drives_variable);
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
        std::string outcome = std::to_string(status) + " " + (status == 0 ? accepted : error.str());
        if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
        outcome = replaced(replaced(replaced(outcome, dir, "$S"), cwd, "$CWD"), "\n", "\\n");
        return line + " => " + outcome;
    }

    ScratchDir scratch;
};

TEST_F(HostOptionsGolden, EveryOptionAloneInPairsAndInTriplesAsTheTableSays) {
    const fs::path golden = fs::path(VASK_SOURCE_DIR) / "tests" / "host" / "host_options.golden";
    std::vector<std::string> lines;
    for (const Case& c : all_cases()) lines.push_back(line_of(c));

    if (std::getenv("VASK_WRITE_GOLDEN") != nullptr) {
        std::ofstream out(golden, std::ios::trunc);
        for (const std::string& line : lines) out << line << "\n";
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in) << "no " << golden;
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    ASSERT_EQ(lines.size(), expected.size()) << "the cases and the table differ in number";
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "case " << i + 1;
}

// --help lists the options the table takes, each at the start of a line,
// and no other (the manual page's list is checked against --help's).
TEST(HostOptionTable, HelpListsEveryOptionOfTheTableAndNoOther) {
    std::set<std::string> help;
    std::istringstream lines(host_options_help());
    const std::regex option(R"(^  (--[a-z-]*) )");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, option)) help.insert(match[1]);
    std::set<std::string> table{"--"};
    for (std::string_view name : host_option_names()) table.insert(std::string(name));
    EXPECT_EQ(help, table);
}

}  // namespace
}  // namespace vask::host::test
