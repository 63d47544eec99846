// The event loop of the full-screen interface and its command dispatch.
#pragma once

#include "state/program.h"

namespace vask {

// Polls keys and mouse, moves the highlight and carries out confirmed
// items. Never returns: the program ends through exit_program.
[[noreturn]] void run_main_menu(Program& program);
// One key, if one waits: the item to highlight (with execute_request set
// when it is to be carried out), or ITEM_NONE.
int poll_key_command(Program& program);
// The mouse, once: as poll_key_command.
int poll_mouse_command(Program& program);
// The item at a text cell: a top item, an open drop-down's item, or GO's
// button once both sides are chosen; ITEM_NONE elsewhere.
int hit_test_menu(const Program& program, int x, int y);
// Carries out the highlighted item.
void execute_selection(Program& program);

}  // namespace vask
