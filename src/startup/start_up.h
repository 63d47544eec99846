// Program start-up and the run modes.
#pragma once

#include <string>
#include <vector>

#include "dos/services.h"
#include "startup/program.h"

namespace vask {

constexpr uint8_t MIN_DOS_MAJOR = 3;
constexpr uint8_t MIN_DOS_MINOR = 20;

// The start-up sequence. args are the DOS command-line arguments after the
// program name. Returns only in interactive mode; batch mode performs its run
// and ends the program (by ProgramExit).
void start_up(Program& program, std::vector<std::string> args);

// The whole program on a machine: start-up, the chosen run mode, the exit.
// Returns the exit status (the low 8 bits of the status the program ended with).
int run_program(dos::Services& services, std::vector<std::string> args);

}  // namespace vask
