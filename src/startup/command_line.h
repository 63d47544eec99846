// Command-line options and arguments.
#pragma once

#include <string>
#include <vector>

#include "startup/program.h"

namespace vask {

constexpr uint16_t ERR_INVALID_OPTION = 3;
constexpr uint16_t ERR_INVALID_ARGUMENT = 4;
constexpr uint16_t ERR_FILE_NOT_FOUND = 5;
constexpr uint16_t EXIT_USAGE = 2;

// Sets the options, the two sides and the image paths; returns only when the
// command line is acceptable (usage and errors end the program).
void parse_command_line(Program& program, std::vector<std::string>& args);
// Applies one argument that starts with '/'; 1 when it holds an unknown letter.
int parse_option_word(Program& program, const std::string& word);
// Prints the usage text and ends the program with status 2.
[[noreturn]] void show_usage(Program& program);

}  // namespace vask
