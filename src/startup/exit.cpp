#include "startup/exit.h"

namespace vask {

void exit_program(Program& program, uint16_t status) {
    if (program.screen_active) {
        // The full-screen interface restores its screen here once it exists;
        // until then the screen is never active.
        program.screen_active = false;
    }
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    restore_critical_error_handler(program);
    program.dos.console_flush();
    throw ProgramExit{status};
}

void on_break(Program& program) {
    program.ending_by_break = true;
    exit_program(program, 0);
}

// On Linux no DOS prompts on disk errors exist to be suppressed: every service
// reports its failure in its own result, which is what the handler ensures on
// DOS. The flag keeps the install/restore pairing of the start-up path.
void install_critical_error_handler(Program& program) {
    program.critical_handler_installed = true;
}

void restore_critical_error_handler(Program& program) {
    program.critical_handler_installed = false;
}

}  // namespace vask
