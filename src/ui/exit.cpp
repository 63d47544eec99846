/*
 * Ends the program by giving back screen, cursor and handler, flushing the console, and only then
 * throwing ProgramExit for the entry point.
 */
#include "ui/exit.h"

#include "ui/messages.h"
#include "ui/screen.h"

namespace vask {

void exit_program(Program& program, EndCause cause, uint16_t status) {
    if (program.screen.screen_active) {
        restore_screen(program);
        program.dos.leave_full_screen();
    }
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    restore_critical_error_handler(program);
    program.dos.console_flush();
    throw ProgramExit{cause, status};
}

void on_break(Program& program) {
    const bool stops_work = !program.options.interactive || program.run_under_way;
    exit_program(program, EndCause::user_break, stops_work ? EXIT_USER_BREAK : 0);
}

void remove_break_handler(dos::Services& services) noexcept {
    try {
        // The function is noexcept, so a ProgramExit leaving it would terminate the process.
        services.set_break_handler({});
    } catch (const ProgramExit&) {
    }
}

}  // namespace vask
