// Command-line options and arguments.
//
// Options (/b /f /i /o /s, each with an optional + or -) and at most two
// positional arguments, the source then the target, each a drive ("C:") or an
// image file path. The parser runs before the screen is set up, so every error
// it reports is printed on the console and ends the program.
#pragma once

#include <string>
#include <vector>

#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_INVALID_OPTION = 3;
constexpr uint16_t ERR_INVALID_ARGUMENT = 4;
constexpr uint16_t ERR_FILE_NOT_FOUND = 5;
constexpr uint16_t EXIT_USAGE = 2;

// Sets the options, the two sides and the image paths from args (the
// arguments after the program name; each is upper-cased in place). Returns
// only when the command line is acceptable (usage and errors end the program).
void parse_command_line(Program& program, std::vector<std::string>& args);
// Applies one argument that starts with '/'; 1 when it holds an unknown letter
// (the letters before it have taken effect).
int parse_option_word(Program& program, const std::string& word);
// Prints the usage text and USAGE_HELP_POINTER, and ends the program with
// status 2.
[[noreturn]] void show_usage(Program& program);
// The 13 lines of the usage text, without their line feeds.
const std::vector<std::string>& usage_lines();
// The usage text with its two example lines replaced by examples (the first
// starting "Examples:  ", the others indented as far).
std::vector<std::string> usage_lines_with_examples(const std::vector<std::string>& examples);

// The line after the usage text that show_usage prints: on Linux the DOS
// examples need drives mapped, which --help shows.
constexpr const char* USAGE_HELP_POINTER =
    "On Linux: vask --help shows the host options (--drive X=PATH ...) and examples.";

}  // namespace vask
