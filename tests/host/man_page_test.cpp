// The manual page (man/vask.1) against the program: the options it lists
// against --help and the usage text, its exit statuses and table of error
// codes against the catalogue of codes. The page is read as roff source, in the
// forms its header comment fixes, so a test failure names the entry that
// drifted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/entry.h"
#include "host/options/host_options.h"
#include "host/terminal/console.h"
#include "startup/command_line.h"
#include "startup/error_codes.h"
#include "startup/start_up.h"
#include "ui/exit.h"

namespace vask::host::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::vector<std::string>& page_lines() {
    static const std::vector<std::string> lines =
        lines_of(read_file(fs::path(VASK_SOURCE_DIR) / "man" / "vask.1"));
    return lines;
}

// The lines of the section (".SH NAME") or subsection (".SS NAME") heading,
// up to the next heading of the same or a higher level.
std::vector<std::string> section(const std::string& heading) {
    const std::vector<std::string>& lines = page_lines();
    const auto start = std::find(lines.begin(), lines.end(), heading);
    EXPECT_NE(start, lines.end()) << "the manual page has no " << heading;
    if (start == lines.end()) return {};
    const bool subsection = heading.rfind(".SS", 0) == 0;
    auto end = start + 1;
    while (end != lines.end() && end->rfind(".SH", 0) != 0 && !(subsection && end->rfind(".SS", 0) == 0)) ++end;
    return {start + 1, end};
}

// The tag lines of a section's .TP entries.
std::vector<std::string> tags(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP") found.push_back(lines[i + 1]);
    return found;
}

// Roff text as it reads: the escapes the page uses replaced, fonts dropped.
std::string plain(std::string text) {
    const std::pair<const char*, const char*> escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""},
        {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""},
    };
    for (const auto& [escape, replacement] : escapes) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) {
            text.replace(at, std::string(escape).size(), replacement);
            at += std::string(replacement).size();
        }
    }
    return text;
}

std::set<std::string> matches(const std::vector<std::string>& lines, const std::regex& pattern) {
    std::set<std::string> found;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) found.insert(match[1]);
    }
    return found;
}

TEST(ManPageTest, ListsTheHostOptionsAndVariablesThatHelpShows) {
    const std::vector<std::string> help = lines_of(host_options_help());
    const std::regex help_option(R"(^  (--[a-z-]*) )");
    const std::regex help_variable(R"(^  ([A-Z_]+) +environment)");

    std::vector<std::string> option_tags;
    for (const std::string& tag : tags(section(".SH \"HOST OPTIONS\""))) option_tags.push_back(plain(tag));
    const std::regex page_option(R"(^\.B[IR]? (--[a-z-]*))");
    EXPECT_EQ(matches(option_tags, page_option), matches(help, help_option));
    // The short forms that stand for a long option as the first argument.
    const std::set<std::string> short_forms = matches(help, std::regex(R"(\((-[a-zA-Z]) as the first argument)"));
    EXPECT_EQ(short_forms, (std::set<std::string>{"-V", "-h"}));
    EXPECT_EQ(matches(option_tags, std::regex(R"(^\.B (-[a-zA-Z])$)")), short_forms);
    EXPECT_EQ(matches(tags(section(".SH ENVIRONMENT")), std::regex(R"(^\.B ([A-Z_]+)$)")),
              matches(help, help_variable));

    // Both say what a compare that finds a difference ends with.
    const std::string status = std::to_string(exit_status(ERR_COMPARE));
    EXPECT_NE(host_options_help().find(status), std::string::npos) << host_options_help();
    std::string compare_entry;
    for (const std::string& line : section(".SH \"HOST OPTIONS\"")) compare_entry += line + "\n";
    EXPECT_NE(compare_entry.find("with status " + status), std::string::npos);
}

// The limit on standard input that is not a terminal and the status of
// Ctrl-C, as --help and the page's batch mode and safety sections give them.
TEST(ManPageTest, HelpAndPageGiveTheInputLimitAndTheStatusOfCtrlC) {
    const std::string limit = std::to_string(KeyInput::NON_TERMINAL_INPUT_LIMIT) + " bytes";
    const std::string status = "status " + std::to_string(EXIT_USER_BREAK);
    std::string help = host_options_help();
    std::replace(help.begin(), help.end(), '\n', ' ');
    EXPECT_NE(help.find(limit), std::string::npos) << help;
    EXPECT_NE(help.find(status), std::string::npos) << help;
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += plain(line) + " ";
        return text;
    };
    EXPECT_NE(joined(section(".SH \"BATCH MODE\"")).find(limit), std::string::npos);
    EXPECT_NE(joined(section(".SH \"SAFETY AND RECOVERY\"")).find(status), std::string::npos);
}

TEST(ManPageTest, ListsTheDosOptionsOfTheUsageText) {
    const std::set<std::string> usage = matches(usage_lines(), std::regex(R"(^(/[a-z]) \()"));
    ASSERT_EQ(usage.size(), 5u);
    EXPECT_EQ(matches(tags(section(".SH OPTIONS")), std::regex(R"(^\.BR (/[a-z]) )")), usage);
}

TEST(ManPageTest, ListsEveryExitStatusThatIsNoErrorCode) {
    const std::set<std::string> want = {
        "0",
        std::to_string(EXIT_USAGE),
        std::to_string(EXIT_HOST_OPTION_ERROR),
        std::to_string(EXIT_NO_CURRENT_DIRECTORY),
        std::to_string(EXIT_NO_INTERFACE),
        std::to_string(EXIT_INTERNAL_ERROR),
        std::to_string(EXIT_USER_BREAK),
    };
    EXPECT_EQ(matches(tags(section(".SH \"EXIT STATUS\"")), std::regex(R"(^\.B ([0-9]+)$)")), want);
}

// One row of the error-code table: "CODE (status N): MESSAGE" or
// "CODE (window only): MESSAGE", the message with every filled-in part as '%'.
std::string table_row(uint16_t code, ErrorReach reach, const std::string& message) {
    const std::string status =
        reach == ErrorReach::window_only ? "window only" : "status " + std::to_string(exit_status(code));
    return std::to_string(code) + " (" + status + "): " + message;
}

TEST(ManPageTest, TableOfErrorCodesIsTheProgramsCatalogue) {
    const std::regex conversion(R"(%[-+ #0-9]*l*[a-zA-Z])");
    std::vector<std::string> program;
    for (const ErrorCodeEntry& entry : ERROR_CODES)
        program.push_back(
            table_row(entry.code, entry.reach, std::regex_replace(std::string(entry.message), conversion, "%")));

    // Entries: ".TP", ".BR CODE \" (status N)\"", then message lines separated
    // by ".br"; "\fIword\fP" stands for a filled-in part, " \(em " starts an
    // explanation.
    const std::regex tag(R"re(^\.BR ([0-9]+) " \((status ([0-9]+)|window only)\)"$)re");
    const std::regex placeholder(R"(\\fI[^\\]*\\f[PR])");
    std::vector<std::string> page;
    const std::vector<std::string> lines = section(".SS \"Error codes\"");
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != ".TP") ++i;
    ASSERT_LT(i, lines.size()) << "no entries under Error codes";
    while (i < lines.size()) {
        ASSERT_EQ(lines[i], ".TP") << "line " << i << " of Error codes";
        ASSERT_LT(i + 1, lines.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i + 1], match, tag)) << lines[i + 1];
        const auto code = static_cast<uint16_t>(std::stoul(match[1]));
        const bool window_only = match[2] == "window only";
        if (!window_only) {
            EXPECT_EQ(std::stoi(match[3]), exit_status(code)) << lines[i + 1];
        }
        i += 2;
        bool expect_message = true;
        for (; i < lines.size() && lines[i] != ".TP"; ++i) {
            if (lines[i] == ".br") {
                expect_message = true;
                continue;
            }
            ASSERT_TRUE(expect_message && lines[i][0] != '.') << "unexpected line in the entry of " << code
                                                              << ": " << lines[i];
            std::string message = lines[i];
            const std::size_t explanation = message.find(" \\(em ");
            if (explanation != std::string::npos) message.erase(explanation);
            message = plain(std::regex_replace(message, placeholder, "%"));
            page.push_back(table_row(code, window_only ? ErrorReach::window_only : ErrorReach::ends_program, message));
            expect_message = false;
        }
    }
    std::sort(program.begin(), program.end());
    std::sort(page.begin(), page.end());
    const auto only_in = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<std::string> rest;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(rest));
        std::string text;
        for (const std::string& row : rest) text += "\n  " + row;
        return text;
    };
    EXPECT_EQ(page, program) << "in the manual page only:" << only_in(page, program)
                             << "\nin the catalogue only:" << only_in(program, page);
}

// The catalogue repeats the program's messages; each fixed part of each of
// them must still be written somewhere in the program's sources.
TEST(ErrorCodesTest, CatalogueMessagesAreTheProgramsOwnTexts) {
    std::string sources;
    for (const auto& file : fs::recursive_directory_iterator(fs::path(VASK_SOURCE_DIR) / "src")) {
        if (!file.is_regular_file() || file.path().filename() == "error_codes.h") continue;
        sources += read_file(file.path());
    }
    const std::regex conversion(R"(%[-+ #0-9]*l*[a-zA-Z])");
    for (const ErrorCodeEntry& entry : ERROR_CODES) {
        const std::string message(entry.message);
        std::sregex_token_iterator piece(message.begin(), message.end(), conversion, -1), end;
        for (; piece != end; ++piece) {
            const std::string text = *piece;
            if (text.size() < 3) continue;
            EXPECT_NE(sources.find(text), std::string::npos)
                << "code " << entry.code << ": \"" << text << "\" is written nowhere in src/";
        }
    }
}

// The error-code constants (constexpr uint16_t ERR_... = N;) in the program's sources.
struct CodeConstant {
    std::string name;
    unsigned code = 0;
    std::string file;  // relative to src/
};
std::vector<CodeConstant> code_constants() {
    const fs::path src = fs::path(VASK_SOURCE_DIR) / "src";
    const std::regex constant(R"(constexpr uint16_t (ERR_[A-Z0-9_]+) = ([0-9]+);)");
    std::vector<CodeConstant> found;
    for (const auto& file : fs::recursive_directory_iterator(src)) {
        if (!file.is_regular_file()) continue;
        const std::string text = read_file(file.path());
        for (std::sregex_iterator match(text.begin(), text.end(), constant), end; match != end; ++match)
            found.push_back({(*match)[1], static_cast<unsigned>(std::stoul((*match)[2])),
                             fs::relative(file.path(), src).string()});
    }
    return found;
}

// Every error code the program's sources name (a constant ERR_... = N) has a
// row in the catalogue, so a code added to the program cannot miss the
// manual page's table.
TEST(ErrorCodesTest, EveryCodeConstantOfTheProgramIsCatalogued) {
    std::set<unsigned> catalogued;
    for (const ErrorCodeEntry& entry : ERROR_CODES) catalogued.insert(entry.code);
    for (const CodeConstant& c : code_constants()) {
        if (c.code == 0 || c.name.ends_with("_BASE")) continue;  // a base: the codes are base + n
        EXPECT_TRUE(catalogued.count(c.code)) << c.name << " = " << c.code << " in " << c.file
                                              << " has no catalogue row";
    }
}

// Each constant is defined once, beside the code that reports it: one name
// never stands for two codes (a file that includes both headers would not
// compile), and the catalogue only gathers the constants, it defines none.
TEST(ErrorCodesTest, EachCodeConstantIsDefinedOnceOutsideTheCatalogue) {
    std::map<std::string, CodeConstant> first;
    for (const CodeConstant& c : code_constants()) {
        EXPECT_NE(fs::path(c.file).filename(), "error_codes.h")
            << c.name << " = " << c.code << ": the catalogue defines a code of its own";
        const auto [seen, inserted] = first.emplace(c.name, c);
        EXPECT_TRUE(inserted) << c.name << " is defined twice: " << seen->second.code << " in " << seen->second.file
                              << ", " << c.code << " in " << c.file;
    }
}

}  // namespace
}  // namespace vask::host::test
