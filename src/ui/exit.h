// The orderly end of the program.
//
// Ending is unwinding: exit_program throws dos::ProgramExit, which the entry
// point catches, so every file, lock, buffer and the terminal held by RAII on
// the way is released. Deep code never calls exit().
#pragma once

#include <cstdint>

#include "dos/program_exit.h"
#include "state/program.h"

namespace vask {

using dos::EndCause;
using dos::ProgramExit;

// The exit sequence: restores the screen when it is active, the critical-error
// handler and the cursor, flushes standard output, and ends with status for
// the given cause.
[[noreturn]] void exit_program(Program& program, EndCause cause, uint16_t status);

// The Ctrl-Break handler: exit_program with status 0.
[[noreturn]] void on_break(Program& program);

}  // namespace vask
