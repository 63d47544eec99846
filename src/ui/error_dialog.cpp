#include "ui/error_dialog.h"

#include <stdexcept>

#include "dos/keys.h"
#include "ui/input.h"

namespace vask {

using dos::KEY_ESC;
using dos::KEY_EXTENDED_PREFIX;
using dos::LEFT_BUTTON;
using dos::RIGHT_BUTTON;

void full_screen_interface_missing() {
    throw std::logic_error("the full-screen interface is not built yet");
}

// The red window needs the drawing primitives and the screen save/restore of
// the full-screen interface. Nothing sets screen_active in this version, so
// the reports and the run never call it; a caller that does is a program error.
int error_dialog(Program& /*program*/, int /*choices*/, MessageId /*id*/, uint16_t /*code*/) {
    full_screen_interface_missing();
}

int ask_key(Program& program, std::string_view keys) {
    // The screen form shows the pointer, writes the prompt inside the error
    // window and answers clicks on the choice hotspots; it comes with the
    // full-screen interface.
    if (program.screen.screen_active) full_screen_interface_missing();

    program.dos.set_cursor_shape(dos::CursorShape::normal);
    if (keys.empty()) {
        program.dos.console_write("Press any key to continue : ");
        flush_input(program);
    }

    int answer = ANSWER_CANCEL;
    for (;;) {
        if (program.dos.key_available()) {
            uint8_t key = program.dos.read_key();
            if (key == KEY_EXTENDED_PREFIX) {
                program.dos.read_key();  // the scan code; the key counts as code 0
            }
            if (key == KEY_ESC) {
                answer = ANSWER_CANCEL;
                break;
            }
            if (keys.empty()) {
                answer = ANSWER_ANY_KEY;
                break;
            }
            if (key >= 'A' && key <= 'Z') key = static_cast<uint8_t>(key - 'A' + 'a');
            const std::size_t position = key == KEY_EXTENDED_PREFIX ? std::string_view::npos
                                                                    : keys.find(static_cast<char>(key));
            if (position != std::string_view::npos) {
                program.dos.console_write(std::string(1, keys[position]));
                answer = static_cast<int>(position) + 1;
                break;
            }
        }
        if (button_clicked(program, RIGHT_BUTTON) != 0) {
            answer = ANSWER_CANCEL;
            break;
        }
        // Without the screen there are no choice hotspots: only the empty set
        // answers a left click.
        if (button_clicked(program, LEFT_BUTTON) != 0 && keys.empty()) {
            answer = ANSWER_ANY_KEY;
            break;
        }
    }
    program.dos.console_write("\n");
    return answer;
}

}  // namespace vask
