// Program start-up and the run modes.
#pragma once

#include <string>
#include <vector>

#include "dos/services.h"
#include "state/program.h"

namespace vask {

constexpr uint8_t MIN_DOS_MAJOR = 3;
constexpr uint8_t MIN_DOS_MINOR = 20;
constexpr uint16_t ERR_OLD_DOS = 1;
constexpr uint16_t EXIT_NO_CURRENT_DIRECTORY = 2;
// Interactive mode was asked for (no /i-), but the machine cannot give a full
// screen (no terminal). A status no error code of the program ends with.
constexpr uint16_t EXIT_NO_INTERFACE = 9;

// The start-up sequence. args are the DOS command-line arguments after the
// program name. Returns only in interactive mode; batch mode performs its run
// of batch_action (the command line can only ask for a copy; the benchmark
// asks for a compare) and ends the program (by ProgramExit).
void start_up(Program& program, std::vector<std::string> args, ActionCode batch_action = ACTION_COPY);

// The batch run between the sides the command line named: identification,
// the header line, the run of action, the final key; ends the program.
[[noreturn]] void run_batch(Program& program, ActionCode action);

// The whole program on a machine: start-up, the chosen run mode, the exit.
// Returns the exit status (the low 8 bits of the status the program ended with).
// rescue: the --rescue of the machine's command line, for every run (the
// batch run and each GO of the interface); hash_copies: off, copies make no
// SHA-256 and write no checksum file.
int run_program(dos::Services& services, std::vector<std::string> args, ActionCode batch_action = ACTION_COPY,
                RescueRequest rescue = {}, bool hash_copies = true);

}  // namespace vask
