/*
 * Shows errors and choices in a window over the screen and waits for an answer by key or mouse.
 * error_dialog saves the area under the window, draws the message, note and code, and hands the
 * letters and columns of the offered choices to ask_key; afterwards it puts the area and the
 * attribute back. ask_key also works on the plain console when the interface does not own the
 * screen. It answers with a 1-based position in keys, so hotspots must be in the same order as
 * keys.
 */
#include "ui/error_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dos/keys.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace vask {

using dos::KEY_ESC;
using dos::KEY_EXTENDED_PREFIX;
using dos::LEFT_BUTTON;
using dos::RIGHT_BUTTON;

namespace {

// The error window and the rectangle saved under it (with its shadow or frame).
constexpr int WINDOW_LEFT = 18, WINDOW_TOP = 13, WINDOW_RIGHT = 58, WINDOW_BOTTOM = 18;
// Takes in the double frame at columns 17 and 59 and the shadow at column 59, both reaching row
// 19. No extra row is needed above, as the frame's upper line lies on row 13.
constexpr int SAVED_LEFT = 17, SAVED_TOP = 13, SAVED_RIGHT = 59, SAVED_BOTTOM = 19;
constexpr int TEXT_COLUMN = 21;
constexpr int MESSAGE_ROW = 14;
constexpr int MESSAGE_WIDTH = 35;
// Fixed, since ask_key writes its own prompt here; rows 14 to 16 are left for the text.
constexpr int PROMPT_ROW = 17;
constexpr uint8_t BACKGROUND_LIGHT_RED = 12;
constexpr uint8_t BACKGROUND_BROWN = 6;
constexpr uint8_t BACKGROUND_LIGHT_GREY = 7;
constexpr const char* PRESS_ANY_KEY = "Press any key to continue : ";

struct Choice {
    int bit;
    const char* word;
    // Lower case, as ask_key folds letters before looking them up.
    char key;
};
constexpr Choice CHOICES[] = {
    {CHOICE_ABORT, "Abort", 'a'}, {CHOICE_NEW_DISK, "NewDsk", 'n'}, {CHOICE_RETRY, "Retry", 'r'},
    {CHOICE_IGNORE, "Ignore", 'i'}, {CHOICE_FORMAT, "Format", 'f'},
};

}  // namespace

void draw_error_window(Program& program) {
    draw_window(program, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, BACKGROUND_LIGHT_RED,
                BACKGROUND_LIGHT_RED, program.screen.dialog_shadow_attr);
    // draw_window leaves the attribute of the shadow or frame set, so the text's own is set after
    // it.
    set_attr(program, colour_or_mono(program, 0xCF, 0x07));
}

// Returns the answer's position among the choices offered, not its bit: with Retry and Ignore
// offered, 2 is Ignore. A cancel gives 1, the first one offered, and so does a plain
// acknowledgement.
int error_dialog(Program& program, int choices, MessageId id, uint16_t code, std::string_view note) {
    const uint8_t remembered_attr = program.screen.current_attr;
    hide_pointer(program);
    flush_input(program);
    // A note takes rows of its own under the message: the window grows
    // upwards by what no longer fits above the prompt.
    const std::string& message = message_text(program, id);
    const int text_rows = wrapped_rows(message, MESSAGE_WIDTH) + (note.empty() ? 0 : wrapped_rows(note, MESSAGE_WIDTH)) +
                          (code != 0 ? 1 : 0);
    // Three rows fit above the prompt. A message of two rows, a note of two and the code make
    // five, so the window grows by 2 and the text fills rows 12 to 16.
    const int grown = note.empty() ? 0 : std::max(0, text_rows - (PROMPT_ROW - MESSAGE_ROW));
    std::vector<dos::Cell> saved;
    const bool was_saved =
        program.dos.screen_save(SAVED_LEFT, SAVED_TOP - grown, SAVED_RIGHT, SAVED_BOTTOM, saved);

    draw_window(program, WINDOW_LEFT, WINDOW_TOP - grown, WINDOW_RIGHT, WINDOW_BOTTOM, BACKGROUND_LIGHT_RED,
                BACKGROUND_LIGHT_RED, program.screen.dialog_shadow_attr);
    set_attr(program, colour_or_mono(program, 0xCF, 0x07));
    int row = MESSAGE_ROW - grown;
    row += write_wrapped(program, TEXT_COLUMN, row, MESSAGE_WIDTH, message);
    if (!note.empty()) row += write_wrapped(program, TEXT_COLUMN, row, MESSAGE_WIDTH, note);
    if (code != 0) write_text_at(program, TEXT_COLUMN, row, format("Error code : %04Xh", code));
    beep(program);

    int answer = 1;
    if (choices != CHOICES_ACKNOWLEDGE) {
        std::string line;
        std::string keys;
        std::vector<ChoiceHotspot> hotspots;
        int start = TEXT_COLUMN;
        for (const Choice& choice : CHOICES) {
            if ((choices & choice.bit) == 0) continue;
            if (!line.empty()) line += "/ ";
            const int length = static_cast<int>(std::char_traits<char>::length(choice.word));
            hotspots.push_back({PROMPT_ROW, start, start + length - 1});
            line += choice.word;
            line += ' ';
            keys += choice.key;
            // Counts the word and the " / " after it: Retry at columns 21 to 25 puts Ignore at 29
            // to 34. This must agree with how line is built, or clicks miss the words.
            start += length - 1 + 4;
        }
        write_text_at(program, TEXT_COLUMN, PROMPT_ROW, line + "? ");
        answer = ask_key(program, keys, hotspots);
        if (answer == ANSWER_CANCEL) answer = 1;
    } else {
        ask_key(program, "");
    }

    // If the save failed there is nothing to put back, and the window stays on the screen.
    if (was_saved) program.dos.screen_restore(SAVED_LEFT, SAVED_TOP - grown, SAVED_RIGHT, SAVED_BOTTOM, saved);
    set_attr(program, remembered_attr);
    return answer;
}

void draw_choice_header(Program& program) {
    draw_window(program, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, BACKGROUND_BROWN,
                BACKGROUND_LIGHT_GREY, program.screen.dialog_shadow_attr);
    const MenuState& menu = program.menu;
    // The strings label_of returns live until the whole call is done, so their c_str pointers
    // hold. In monochrome this text overwrites part of the frame's upper line.
    write_attr_text_at(program, TEXT_COLUMN, WINDOW_TOP, colour_or_mono(program, 0x6F, 0x70),
                       format(" %s  %s ", menu.label_of(menu.current_top).c_str(),
                              menu.label_of(menu.current_sub).c_str()));
    set_attr(program, program.screen.colours.attr_dialog_text);
    flush_input(program);
}

// Empty keys accept any key or left click. Otherwise only a listed letter, a click on a hotspot,
// Esc or the right button ends the wait.
int ask_key(Program& program, std::string_view keys, std::span<const ChoiceHotspot> hotspots) {
    const bool screen = program.screen.screen_active;
    if (screen) show_pointer(program);
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    if (keys.empty()) {
        if (screen)
            write_text_at(program, TEXT_COLUMN, PROMPT_ROW, PRESS_ANY_KEY);
        else
            program.dos.console_write(PRESS_ANY_KEY);
        flush_input(program);
    }

    int answer = ANSWER_CANCEL;
    for (;;) {
        if (program.dos.key_available()) {
            uint8_t key = program.dos.read_key();
            if (key == KEY_EXTENDED_PREFIX) program.dos.read_key();  // the scan code; the key counts as code 0
            if (key == KEY_ESC) {
                answer = ANSWER_CANCEL;
                break;
            }
            // Tested after Esc, so Esc is a cancel even when any key would do.
            if (keys.empty()) {
                answer = ANSWER_ANY_KEY;
                break;
            }
            if (key >= 'A' && key <= 'Z') key = static_cast<uint8_t>(key - 'A' + 'a');
            // An extended key matches no letter, though with empty keys it has already counted as
            // any key.
            const std::size_t position =
                key == KEY_EXTENDED_PREFIX ? std::string_view::npos : keys.find(static_cast<char>(key));
            if (position != std::string_view::npos) {
                if (!screen) program.dos.console_write(std::string(1, keys[position]));
                answer = static_cast<int>(position) + 1;
                break;
            }
        }
        if (button_clicked(program, RIGHT_BUTTON) != 0) {
            answer = ANSWER_CANCEL;
            break;
        }
        if (button_clicked(program, LEFT_BUTTON) != 0) {
            if (keys.empty()) {
                answer = ANSWER_ANY_KEY;
                break;
            }
            // Read only after button_clicked has reported a release, since these hold the cell of
            // the last one accepted.
            const int x = program.mouse.last_click_x;
            const int y = program.mouse.last_click_y;
            int hit = 0;
            for (std::size_t i = 0; i < hotspots.size() && hit == 0; ++i)
                if (hotspots[i].row == y && x >= hotspots[i].first && x <= hotspots[i].last) hit = static_cast<int>(i) + 1;
            // A click beside the choices leaves hit at 0, and the wait goes on.
            if (hit != 0) {
                answer = hit;
                break;
            }
        }
    }
    if (screen) {
        hide_pointer(program);
        program.dos.set_cursor_shape(dos::CursorShape::hidden);
    } else {
        program.dos.console_write("\n");
    }
    return answer;
}

}  // namespace vask
