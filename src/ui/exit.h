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

// The status of a program that Ctrl-C stopped, as Unix tools give it
// (128 + SIGINT), so that a script never takes a stopped run for a done one.
constexpr uint16_t EXIT_USER_BREAK = 130;

// The Ctrl-Break handler: exit_program for a user break. The status is
// EXIT_USER_BREAK in batch mode (at any point: the command the script gave
// did not finish) and in the interface while a run is under way; 0 in the
// interface otherwise (menus, dialogs, questions, a run's report), where
// nothing that was started is cut short.
[[noreturn]] void on_break(Program& program);

// Takes the break handler away before the Program it refers to goes, in case
// the machine outlives it. A break still pending runs the old handler once
// more, which only ends the program again: that exit is swallowed here.
void remove_break_handler(dos::Services& services) noexcept;

}  // namespace vask
