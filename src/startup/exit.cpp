#include "startup/exit.h"

#include "ui/messages.h"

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

}  // namespace vask
