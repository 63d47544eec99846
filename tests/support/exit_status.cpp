/*
 * Runs a function and turns a thrown ProgramExit into its status; other exceptions pass through.
 */
#include "support/exit_status.h"

#include "dos/program_exit.h"

namespace vask::test {

std::optional<uint16_t> exit_status(const std::function<void()>& f) {
    try {
        f();
    } catch (const dos::ProgramExit& exit) {
        return exit.status;
    }
    return std::nullopt;
}

}  // namespace vask::test
