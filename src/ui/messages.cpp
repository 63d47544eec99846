/*
 * Turns an error into a dialog or a console report, depending on screen_active. report passes a
 * Failure either to report_error, which stores its text as current_message, or to report_error_id,
 * which works from a fixed message. With the screen active both return 1 to the caller. Otherwise
 * they print, and end_after_console_report throws dos::ProgramExit with the error code as its
 * status, so nothing after the call runs.
 */
#include "ui/messages.h"

#include <array>
#include <stdexcept>

#include "dos/program_exit.h"
#include "dos/text_format.h"
#include "ui/error_dialog.h"

namespace vask {

namespace {

// Indexed directly by MessageId, so the order here has to follow the ids: "Interrupt by user" sits
// at index 8.
const std::array<std::string, 9> FIXED_MESSAGES = {
    "",
    "Source file read error",
    "Source disk read error",
    "Target file write error",
    "Target disk write error",
    "Target file read error",
    "Target disk read error",
    "Can't open target file.",
    "Interrupt by user",
};

// The handler, the cursor and the buffered output are dealt with before the throw, because control
// leaves the function there.
[[noreturn]] void end_after_console_report(Program& program, uint16_t code) {
    restore_critical_error_handler(program);
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    program.dos.console_flush();
    throw dos::ProgramExit{dos::EndCause::report, code};
}

}  // namespace

const std::string& message_text(const Program& program, MessageId id) {
    // An id of 9 or more falls back to current_message instead of reading past the array.
    if (id <= MSG_CURRENT || static_cast<std::size_t>(id) >= FIXED_MESSAGES.size())
        return program.current_message;
    return FIXED_MESSAGES[static_cast<std::size_t>(id)];
}

int report_error(Program& program, std::string_view text, uint16_t code, std::string_view note) {
    // Stored before either branch, because the dialog is handed only the id MSG_CURRENT and not
    // the text.
    program.current_message = std::string(text);
    if (program.screen.screen_active) {
        error_dialog(program, CHOICE_ABORT, MSG_CURRENT, code, note);
        return 1;
    }
    program.dos.console_write(format("\n%s\n", program.current_message.c_str()));
    // A string_view need not end in a zero byte, so its length goes to the format as the
    // precision.
    if (!note.empty()) program.dos.console_write(format("%.*s\n", static_cast<int>(note.size()), note.data()));
    program.dos.console_write(format("Error code : %u\n", code));
    beep(program);
    end_after_console_report(program, code);
}

int report_error_id(Program& program, MessageId id, uint16_t code, std::string_view note) {
    if (program.screen.screen_active) {
        error_dialog(program, CHOICE_ABORT, id, code, note);
        return 1;
    }
    if (code != 0) {
        program.dos.console_write(format("\n%s\n", message_text(program, id).c_str()));
        if (!note.empty()) program.dos.console_write(format("%.*s\n", static_cast<int>(note.size()), note.data()));
        program.dos.console_write(format("Error code : %u\n", code));
        beep(program);
    }
    end_after_console_report(program, code);
}

int report(Program& program, const Failure& failure) {
    if (failure.message == MSG_CURRENT) return report_error(program, failure.text, failure.code, failure.note);
    return report_error_id(program, failure.message, failure.code, failure.note);
}

void end_with_reported_error(Program& program, uint16_t code) {
    program.dos.console_write(format("Error code : %u\n", code));
    beep(program);
    end_after_console_report(program, code);
}

void beep(Program& program) {
    if (program.options.sound) program.dos.console_write("\a");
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
