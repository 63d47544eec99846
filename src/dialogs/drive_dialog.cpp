/*
 * Lets the user pick a drive by typing its letter or clicking its cell in a grid. The drive table
 * is filtered down to the block devices, and a drive's place in that filtered list fixes its cell,
 * so drawing and mouse hit-testing agree only because both number the drives the same way. A modal
 * dialog object draws the window once, then polls keys first and mouse buttons second until a
 * choice or a cancel ends its loop. Drive codes passed in and out are 1-based, while indexes into
 * the table are 0-based.
 */
#include "dialogs/drive_dialog.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/keys.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace vask {

using dos::KEY_BACKSPACE;
using dos::KEY_ENTER;
using dos::KEY_ESC;
using dos::KEY_EXTENDED_PREFIX;
using dos::LEFT_BUTTON;
using dos::RIGHT_BUTTON;

namespace {

constexpr int WINDOW_LEFT = 20;
constexpr int WINDOW_TOP = 10;
constexpr int WINDOW_RIGHT = 52;
constexpr int TITLE_COLUMN = 21;
constexpr int PROMPT_COLUMN = 22;
constexpr int PROMPT_ROW = 12;
constexpr int ECHO_COLUMN = 37;  // right after "Drive letter : "
constexpr int GRID_TOP = 14;
constexpr int GRID_LEFT = 21;
// 21 + 8 * 4 - 1 = 52, the same column as WINDOW_RIGHT: a full row of eight cells ends at the
// window's edge.
constexpr int GRID_RIGHT = GRID_LEFT + DRIVES_PER_ROW * 4 - 1;
constexpr int CELL_COLUMNS = 4;
constexpr uint8_t BACKGROUND_BROWN = 6;
constexpr uint8_t BACKGROUND_LIGHT_GREY = 7;
constexpr uint8_t SHADOW_ATTR = 0x90;
// Where the grid would be when no drive is offered: on Linux a drive is
// offered only once a volume is mapped to its letter, so say how.
constexpr std::string_view NO_DRIVE_HINT = "No drive mapped: --drive A=PATH";

// The drives the dialog offers: 0-based indexes in letter order; the position
// in this list is a drive's ordinal in the grid.
struct OfferedDrives {
    std::array<uint8_t, 26> index{};
    int count = 0;
};

// Letters without a block device leave no gap: with only A:, C: and D: offered, C: has ordinal 1
// and D: ordinal 2.
OfferedDrives offered_drives(const Program& program) {
    OfferedDrives offered;
    const int letters = std::min<int>(program.drive_count, static_cast<int>(program.drive_table.size()));
    for (int i = 0; i < letters; ++i)
        if (program.drive_table[static_cast<std::size_t>(i)] & DRIVE_BLOCK_DEVICE)
            offered.index[static_cast<std::size_t>(offered.count++)] = static_cast<uint8_t>(i);
    return offered;
}

// The range tests come before the table access, so an index from any typed letter may be passed
// in.
bool is_offered(const Program& program, int index) {
    return index >= 0 && index < program.drive_count && index < static_cast<int>(program.drive_table.size()) &&
           (program.drive_table[static_cast<std::size_t>(index)] & DRIVE_BLOCK_DEVICE) != 0;
}

// Ordinal 9 lies in the second row, second cell: column 21 + 1 * 4 = 25, row 14 + 1 = 15.
int cell_column(int ordinal) { return GRID_LEFT + (ordinal % DRIVES_PER_ROW) * CELL_COLUMNS; }
int cell_row(int ordinal) { return GRID_TOP + ordinal / DRIVES_PER_ROW; }

// The dialog between opening and leaving.
class DriveDialog {
public:
    explicit DriveDialog(Program& program) : program_(program), offered_(offered_drives(program)) {}

    void open() {
        // Rounds up to whole rows: 9 drives give (9 + 7) / 8 = 2. The minimum of 1 keeps a row for
        // the hint when no drive is offered.
        const int grid_rows = std::max(1, (offered_.count + DRIVES_PER_ROW - 1) / DRIVES_PER_ROW);
        const int rows = grid_rows + 3;
        draw_window(program_, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_TOP + rows, BACKGROUND_BROWN,
                    BACKGROUND_LIGHT_GREY, SHADOW_ATTR);
        std::string title = format(" %s  ", program_.menu.label_of(program_.menu.current_top).c_str());
        if (program_.menu.current_sub > 0) title += format("%s ", program_.menu.label_of(program_.menu.current_sub).c_str());
        write_attr_text_at(program_, TITLE_COLUMN, WINDOW_TOP, colour_or_mono(program_, 0x6F, 0x70), title);
        set_attr(program_, program_.screen.colours.attr_dialog_text);
        flush_input(program_);
        // The text starts one column into the cell, matching the leading blank that
        // draw_drive_cell writes; otherwise a letter would shift when highlighted.
        for (int j = 0; j < offered_.count; ++j)
            write_text_at(program_, cell_column(j) + 1, cell_row(j),
                          format("%c:", 'A' + offered_.index[static_cast<std::size_t>(j)]));
        if (offered_.count == 0) write_text_at(program_, PROMPT_COLUMN, GRID_TOP, NO_DRIVE_HINT);
        write_text_at(program_, PROMPT_COLUMN, PROMPT_ROW, "Drive letter : ");
        program_.dos.set_cursor_shape(dos::CursorShape::normal);
    }

    // Runs the loop until the user chooses or cancels.
    int run(DriveCode& chosen) {
        for (;;) {
            show_pointer(program_);
            if (program_.dos.key_available()) {
                if (handle_key(program_.dos.read_key())) break;
                continue;
            }
            if (button_clicked(program_, RIGHT_BUTTON) != 0) {
                result_ = DRIVE_CANCELLED;
                break;
            }
            if (button_clicked(program_, LEFT_BUTTON) != 0) {
                const DriveCode clicked = drive_cell_at(program_, program_.mouse.last_click_y, program_.mouse.last_click_x);
                // A click outside the cells gives -1 and leaves the dialog open. A click on a cell
                // overrides a letter already typed.
                if (clicked > 0) {
                    typed_drive_ = clicked;
                    result_ = DRIVE_CHOSEN;
                    break;
                }
                continue;
            }
            int column = 0;
            int row = 0;
            if (left_button_held(program_, column, row)) {
                const DriveCode under = drive_cell_at(program_, row, column);
                // Redraws only when the pointer enters another cell, not on each poll. Dragging
                // off the grid gives -1, so the last cell stays highlighted, but only a click
                // decides the choice.
                if (under > 0 && under != highlighted_) {
                    draw_drive_cell(program_, false, highlighted_);
                    draw_drive_cell(program_, true, under);
                    highlighted_ = under;
                }
            }
        }
        program_.dos.set_cursor_shape(dos::CursorShape::hidden);
        hide_pointer(program_);
        // On a cancel the caller's variable keeps its value.
        if (result_ == DRIVE_CHOSEN) chosen = typed_drive_;
        return result_;
    }

private:
    // True when the key ends the dialog.
    bool handle_key(uint8_t key) {
        if (key == KEY_EXTENDED_PREFIX) {
            // Left unread, the second byte would come back as a typed key: the Up arrow's scan
            // code, 48h, is the letter H.
            program_.dos.read_key();  // its scan code: every extended key is ignored
            return false;
        }
        if (key == KEY_ESC) {
            result_ = DRIVE_CANCELLED;
            return true;
        }
        if (key == KEY_BACKSPACE) {
            if (typed_ > 0) {
                // Steps back first, so that typed_ is the offset of the character to blank: from 2
                // it erases the colon at column 38, from 1 the letter at column 37. typed_drive_
                // may stay stale, since Enter requires typed_ above 0.
                --typed_;
                put_char_attr_at(program_, ECHO_COLUMN + typed_, PROMPT_ROW, program_.screen.colours.attr_dialog_text, ' ');
                program_.dos.screen_goto(ECHO_COLUMN + typed_, PROMPT_ROW);
            }
            return false;
        }
        if (key == KEY_ENTER) {
            if (typed_ > 0) {
                result_ = DRIVE_CHOSEN;
                return true;
            }
            beep(program_);
            return false;
        }
        // Accepted only as the first character; a second letter falls through to the beep, so
        // changing the drive takes a Backspace first.
        if (typed_ == 0 && ((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z'))) {
            const uint8_t letter = static_cast<uint8_t>(key >= 'a' ? key - 'a' + 'A' : key);
            if (is_offered(program_, letter - 'A')) {
                typed_drive_ = letter - 'A' + 1;
                put_char_attr_at(program_, ECHO_COLUMN, PROMPT_ROW, program_.screen.colours.attr_dialog_text, letter);
                typed_ = 1;
            } else {
                beep(program_);
            }
            return false;
        }
        if (typed_ == 1 && key == ':') {
            put_char_attr_at(program_, ECHO_COLUMN + 1, PROMPT_ROW, program_.screen.colours.attr_dialog_text, ':');
            typed_ = 2;
            return false;
        }
        beep(program_);
        return false;
    }

    Program& program_;
    // Taken once for drawing, whereas the hit test rebuilds the list from the program's table;
    // that table must not change while the dialog is open, or clicks would select other drives
    // than those shown.
    const OfferedDrives offered_;
    int typed_ = 0;                    // characters typed: 0, 1 (a letter) or 2 (and ':')
    DriveCode typed_drive_ = DRIVE_NONE;  // the drive the typed letter or the click chose
    DriveCode highlighted_ = DRIVE_NONE;  // the cell under the held left button
    int result_ = DRIVE_CANCELLED;
};

}  // namespace

int select_drive_letter(Program& program, DriveCode& chosen) {
    DriveDialog dialog(program);
    dialog.open();
    return dialog.run(chosen);
}

DriveCode drive_cell_at(const Program& program, int row, int column) {
    // The column limits matter: column 53 on row 14 would otherwise compute as ordinal 8, the
    // first cell of the next row. Rows below the grid are caught by the count test instead.
    if (row < GRID_TOP || column < GRID_LEFT || column > GRID_RIGHT) return -1;
    const OfferedDrives offered = offered_drives(program);
    const int ordinal = (row - GRID_TOP) * DRIVES_PER_ROW + (column - GRID_LEFT) / CELL_COLUMNS;
    if (ordinal >= offered.count) return -1;
    return offered.index[static_cast<std::size_t>(ordinal)] + 1;
}

void draw_drive_cell(Program& program, bool highlighted, DriveCode drive) {
    // Being offered guarantees that the search below finds the drive; a miss would yield the count
    // as ordinal and draw a cell behind the last one.
    if (drive <= 0 || !is_offered(program, drive - 1)) return;
    const OfferedDrives offered = offered_drives(program);
    const auto end = offered.index.begin() + offered.count;
    const int ordinal = static_cast<int>(std::find(offered.index.begin(), end, drive - 1) - offered.index.begin());
    const uint8_t attr = highlighted ? colour_or_mono(program, 0x3F, 0x70) : program.screen.colours.attr_dialog_text;
    write_attr_text_at(program, cell_column(ordinal), cell_row(ordinal), attr, format(" %c: ", drive_letter(drive)));
    show_pointer(program);
}

}  // namespace vask
