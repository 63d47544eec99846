// The main screen: title, menu bar and drop-downs, the Operation panel with
// the GO button, the Source information panel and the status line; and the
// menu highlight.
#pragma once

#include "state/program.h"

namespace vask {

// Everything, with nothing highlighted.
void draw_main_screen(Program& program);
void draw_title_line(Program& program);
void draw_source_panel(Program& program);
void draw_operation_panel(Program& program);
// Erases the drop-down drawn last (unless drop-downs stay open) and, with
// open, draws the one of top item top.
void draw_drop_down(Program& program, int top, bool open);
// Moves the highlight to item (-1 none, 0-7 a top item, 8-13 a drop-down
// item) and writes the status line; items outside -1..13 are ignored.
void select_item(Program& program, int item);
// The top item whose drop-down holds item 8-13, ITEM_NONE for another.
int top_item_of(const Program& program, int item);

}  // namespace vask
