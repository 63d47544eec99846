#include "engine/identification.h"

#include <optional>
#include <string>

#include "dos/keys.h"
#include "dos/text_format.h"
#include "ui/draw.h"
#include "ui/error_dialog.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "volume/identify.h"
#include "volume/validate.h"

namespace vask {

namespace {

constexpr const char* PRESS_ANY_KEY = "Press any key to continue : ";
constexpr std::size_t ERASE_BLANKS = 53;

// Waits for the user: a left click or any key but Esc goes on; Esc or a
// right click cancels (false). read_key drops an extended key's second byte.
bool wait_for_answer(Program& program) {
    for (;;) {
        const uint8_t key = read_key(program, false);
        if (key == dos::KEY_ESC) return false;
        if (key != 0) return true;
        if (button_clicked(program, 0) != 0) return true;
        if (button_clicked(program, 1) != 0) return false;
    }
}

// The way out of the prompt: the interface hides its cursor again; a
// successful batch prompt erases its line (on a DOS console an erase without
// a prompt is invisible, but on Linux standard output is often a log or a
// pipe, where it would leave a line of blanks).
bool leave_prompt(Program& program, bool ready) {
    if (program.screen.screen_active) {
        program.dos.set_cursor_shape(dos::CursorShape::hidden);
    } else if (ready) {
        program.dos.console_write("\r" + std::string(ERASE_BLANKS, ' ') + "\r");
    }
    return ready;
}

// The source disk identified again: true when the run stops (the source
// can no longer be identified, or the user aborts at the question).
bool changed_source_disk_refused(Program& program) {
    const uint16_t remembered = program.sides.source.max_active_cluster;
    identify_source_or_report(program);
    if (program.sides.source_drive == DRIVE_NONE) return true;  // identification has said why
    if (program.sides.source.max_active_cluster == remembered) return false;
    program.current_message = "Removable disk has been changed";
    // Ignore: the run goes on with the layout just read; the main screen shows
    // it in the Source panel when it is redrawn after the run.
    return error_dialog(program, CHOICES_ABORT_IGNORE, MSG_CURRENT, ERR_DISK_CHANGED) == ANSWER_ABORT;
}

}  // namespace

bool InsertDiskPrompt::insert_disk(int drive) {
    Program& program = program_;
    const char letter = drive_letter(drive);
    const std::string text = format("Insert disk in drive %c:", letter);
    if (program.screen.screen_active) {
        draw_choice_header(program);
        write_text_at(program, 21, 15, text);
        write_text_at(program, 21, 17, PRESS_ANY_KEY);
        program.dos.set_cursor_shape(dos::CursorShape::normal);
    } else {
        program.dos.console_write(format("%s, %s", text.c_str(), PRESS_ANY_KEY));
    }
    flush_input(program);
    if (!wait_for_answer(program)) {
        // The interface goes back to its screen with the side unchanged. A
        // batch run cannot go on without the drive, and would otherwise name
        // it "@:" and then report the side as missing: the user learns the
        // drive could not be used, as after a key with the disk still out.
        if (!program.screen.screen_active) report(program, drive_access_failure(letter));
        return leave_prompt(program, false);
    }
    if (drive_media_ready(program, drive) != 0) {
        report(program, drive_access_failure(letter));
        return leave_prompt(program, false);
    }
    return leave_prompt(program, true);
}

void identify_source_or_report(Program& program) {
    InsertDiskPrompt prompt(program);
    if (const std::optional<Failure> failure = identify_source(program, prompt)) report(program, *failure);
}

void identify_target_or_report(Program& program) {
    InsertDiskPrompt prompt(program);
    if (const std::optional<Failure> failure = identify_target(program, prompt)) report(program, *failure);
}

int check_run(Program& program) {
    if (const std::optional<Failure> failure = refuse_operation(program)) return report(program, *failure);
    if (source_disk_may_have_changed(program) && changed_source_disk_refused(program)) return 1;
    if (const std::optional<Failure> failure = match_layouts(program)) return report(program, *failure);
    return 0;
}

}  // namespace vask
