#include "ui/interrupt.h"

#include "dos/keys.h"
#include "ui/error_dialog.h"
#include "ui/input.h"

namespace vask {

using dos::KEY_ESC;
using dos::RIGHT_BUTTON;

int poll_user_interrupt(Program& program) {
    if (!program.screen.screen_active) return 0;
    // A waiting key other than Esc is read here and dropped.
    const bool asked = button_clicked(program, RIGHT_BUTTON) != 0 || read_key(program, false) == KEY_ESC;
    if (!asked) return 0;
    const int answer = error_dialog(program, CHOICES_ABORT_IGNORE, MSG_INTERRUPT_BY_USER, 0);
    return answer == ANSWER_ABORT ? 1 : 0;
}

}  // namespace vask
