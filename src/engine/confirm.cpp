/*
 * Decides whether a run may overwrite its target, asking the user Y or N when there is data to
 * lose. confirm_run sorts the target into an image file, a volume file yet to be created or a
 * drive, lets a new file through unasked, turns down a target that is held or write-protected, and
 * only then puts the question, in a window or on the console. refuse_held_target makes the holder
 * check for both images and drives, and drive_lock_message words the refusal for a drive.
 */
#include "engine/confirm.h"

#include <vector>

#include "dos/keys.h"
#include "ui/draw.h"
#include "engine/chunk.h"
#include "engine/run.h"
#include "ui/error_dialog.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/paths.h"

namespace vask {

using dos::KEY_ESC;

namespace {
constexpr std::size_t CONFIRM_PATH_WIDTH = 31;
}  // namespace

std::string drive_lock_message(DriveCode drive) {
    return format("Can't lock drive %c:. Reboot with Win95/DOS start-up disk and run VASK again.", drive_letter(drive));
}

int refuse_held_target(Program& program) {
    if (program.sides.target_drive == DRIVE_IMAGE) {
        const std::string holder = program.dos.file_holder(program.sides.target_image_path);
        if (holder.empty()) return 0;
        report_error(program, format(IMAGE_LOCK_MESSAGE, program.sides.target_image_path.c_str()), ERR_IMAGE_LOCK,
                     holder);
        return 1;
    }
    const std::string holder = program.dos.volume_holder(static_cast<uint8_t>(program.sides.target_drive));
    if (holder.empty()) return 0;
    report_error(program, drive_lock_message(program.sides.target_drive), ERR_LOCK, holder);
    return 1;
}

int confirm_run(Program& program) {
    std::string message;
    if (program.sides.target_drive == DRIVE_IMAGE) {
        // Tested before the holder check and the question: with nothing at the path there is no
        // data to lose.
        if (probe_path(program, program.sides.target_image_path) == PROBE_NOTHING) return 1;  // a new file
        if (refuse_held_target(program) != 0) return 0;
        std::string shortened;
        shorten_path(program.sides.target_image_path, shortened, CONFIRM_PATH_WIDTH);
        message = format("File %s will be overwritten", shortened.c_str());
    } else if (target_volume_to_create(program)) {
        return 1;  // a new volume file, as a new image file, overwrites nothing
    } else {
        // A target that cannot be written is reported as the write error it
        // would give, and one that something holds as the lock refusal,
        // before the user is asked to give up its data.
        if (program.dos.write_protected(static_cast<uint8_t>(program.sides.target_drive))) {
            report_error_id(program, MSG_TARGET_DISK_WRITE, ERR_TARGET_DISK_WRITE,
                            format("Drive %c: is write-protected: nothing was written.",
                                   drive_letter(program.sides.target_drive)));
            return 0;
        }
        if (refuse_held_target(program) != 0) return 0;
        message = format("ALL DATA ON DRIVE %c: WILL BE LOST!", drive_letter(program.sides.target_drive));
    }

    const bool screen = program.screen.screen_active;
    std::vector<dos::Cell> saved;
    bool was_saved = false;
    if (screen) {
        hide_pointer(program);  // it stays hidden during the prompt
        // The cells under the window are kept so that the screen can be put back after the answer;
        // when the save fails, was_saved is false and nothing is restored.
        was_saved = program.dos.screen_save(17, 13, 59, 19, saved);
        draw_error_window(program);
        write_wrapped(program, 21, 15, 36, message);
        write_text_at(program, 21, 17, "OK to proceed [Y/N] ? ");
        program.dos.set_cursor_shape(dos::CursorShape::normal);
    } else {
        program.dos.console_write("\n");
        program.dos.console_write(format("%s\nOK to proceed [Y/N] ? ", message.c_str()));
    }
    beep(program);

    int answer = -1;
    // A key other than Y, N or Esc leaves answer at -1 and the loop polls again, so there is no
    // default.
    while (answer < 0) {
        uint8_t key = poll_key_or_click(program);
        // Folds a small letter to its capital: 'y' is 121, and 121 - 97 + 65 gives 89, 'Y'.
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
        if (key == 'Y') answer = 1;
        if (key == 'N' || key == KEY_ESC) answer = 0;
    }
    if (screen) {
        program.dos.set_cursor_shape(dos::CursorShape::hidden);
        if (was_saved) program.dos.screen_restore(17, 13, 59, 19, saved);
    } else {
        // The answer is echoed as decided, not as typed: Esc shows as n.
        program.dos.console_write(answer == 1 ? "y\n" : "n\n");
    }
    return answer;
}

}  // namespace vask
