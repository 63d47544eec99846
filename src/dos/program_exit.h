// How the program ends: by unwinding to the entry point.
//
// exit_program (and a machine that must end the program itself, on a
// termination signal) throws ProgramExit; the entry point catches it, so every
// file, lock, buffer and the terminal held by RAII on the way is released.
// Deep code never calls exit(). The cause travels with the status, so the code
// that closes a run on the way out decides from why the program ends, never
// from the status.
#pragma once

#include <cstdint>

namespace vask::dos {

enum class EndCause {
    normal_end,          // the program finished its work (batch mode's last key, Quit)
    report,              // an error reported on the console ends the program with its code
    user_break,          // Ctrl-C or Ctrl-Break: the break handler
    termination_signal,  // SIGTERM or SIGHUP on Linux
};

struct ProgramExit {
    EndCause cause = EndCause::normal_end;
    uint16_t status = 0;  // the process keeps its low 8 bits
};

// True when the user, or the system on the user's behalf, asked the program to
// stop: it then writes nothing more to a target.
constexpr bool stopped_on_request(EndCause cause) {
    return cause == EndCause::user_break || cause == EndCause::termination_signal;
}

}  // namespace vask::dos
