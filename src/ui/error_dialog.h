// Error dialogs and key prompts.
#pragma once

#include <string_view>

#include "state/program.h"
#include "ui/messages.h"

namespace vask {

constexpr int CHOICE_ABORT = 1;
constexpr int CHOICE_NEW_DISK = 2;
constexpr int CHOICE_RETRY = 4;
constexpr int CHOICE_IGNORE = 8;
constexpr int CHOICE_FORMAT = 16;
constexpr int CHOICES_ACKNOWLEDGE = CHOICE_ABORT;
constexpr int CHOICES_ABORT_IGNORE = CHOICE_ABORT | CHOICE_IGNORE;
// Answers of error_dialog with CHOICES_ABORT_IGNORE (Esc and a right click answer Abort).
constexpr int ANSWER_ABORT = 1;
constexpr int ANSWER_IGNORE = 2;
// Answers of ask_key: Esc or a right click; any key when no keys are offered.
constexpr int ANSWER_CANCEL = 0;
constexpr int ANSWER_ANY_KEY = -1;

// The red window with message, code and choices; the answer 1..n (1 = first
// choice offered), also stored in last_dialog_answer. Only while the
// full-screen interface owns the screen.
int error_dialog(Program& program, int choices, MessageId id, uint16_t code);

// Wait for a key of keys (or a click on a choice). Empty keys: writes
// "Press any key to continue : " and answers -1 for any key. Esc or a right
// click: 0. The n-th key of keys: n. Console form when the screen is not active.
int ask_key(Program& program, std::string_view keys);

// The screen forms (windows, the prompt inside them) belong to the full-screen
// interface, which this version does not have yet: throws std::logic_error.
[[noreturn]] void full_screen_interface_missing();

}  // namespace vask
