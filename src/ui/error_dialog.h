// Error dialogs and key prompts.
#pragma once

#include <cstdint>
#include <span>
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

// Where a choice of a key prompt can be clicked: one row, first to last column.
struct ChoiceHotspot {
    int row = 0;
    int first = 0;
    int last = 0;
};

// The red window with message, code (when not 0) and choices, over whatever
// the screen shows, which it restores. The answer 1..n (1 = the first choice
// offered; Esc and a right click answer 1). Only while the interface owns the
// screen. A note (what the machine adds to the DOS message) goes under the
// message, the window growing upwards to hold it.
int error_dialog(Program& program, int choices, MessageId id, uint16_t code, std::string_view note = {});
// The red window of error_dialog and of the confirmation, attribute set for its text.
void draw_error_window(Program& program);
// The insert-disk prompt's window, headed by the current menu labels.
void draw_choice_header(Program& program);

// Waits for a key of keys, or a click on one of hotspots (the n-th hotspot
// answers n). Empty keys: writes "Press any key to continue : " and answers
// ANSWER_ANY_KEY for any key or left click. Esc or a right click: ANSWER_CANCEL.
// The n-th key of keys (letters in either case): n. The screen form writes the
// prompt inside the error window; the console form prints it and echoes the key.
int ask_key(Program& program, std::string_view keys, std::span<const ChoiceHotspot> hotspots = {});

}  // namespace vask
