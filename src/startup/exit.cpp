#include "startup/exit.h"

namespace vask {

void exit_program(Program& program, EndCause cause, uint16_t status) {
    if (program.screen.screen_active) {
        // The full-screen interface restores its screen here once it exists;
        // until then the screen is never active.
        program.screen.screen_active = false;
    }
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    restore_critical_error_handler(program);
    program.dos.console_flush();
    throw ProgramExit{cause, status};
}

void on_break(Program& program) {
    exit_program(program, EndCause::user_break, 0);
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
