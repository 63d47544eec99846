#include "ui/input.h"

#include <algorithm>
#include <utility>

#include "dos/keys.h"

namespace vask {

using dos::KEY_ENTER;
using dos::KEY_ESC;
using dos::KEY_EXTENDED_PREFIX;
using dos::LEFT_BUTTON;
using dos::RIGHT_BUTTON;

namespace {

constexpr uint8_t KEY_EXTENDED = 1;  // what read_key gives for any extended key

// The driver's 640x200 pixel space to a 1-based text cell.
int pixel_to_column(int x) { return x / 8 + 1; }
int pixel_to_row(int y) { return y / 8 + 1; }

// Releases of button since the last query and the cell of the last one.
// Without a mouse driver the count is 0 and the cell is left as it was.
uint16_t query_releases(Program& program, int button, int& column, int& row) {
    if (!program.mouse.has_mouse) return 0;
    int x = 0;
    int y = 0;
    const uint16_t count = program.dos.mouse_releases(button, x, y);
    column = pixel_to_column(x);
    row = pixel_to_row(y);
    return count;
}

}  // namespace

void detect_mouse(Program& program) {
    MouseState& mouse = program.mouse;
    mouse.has_mouse = program.dos.mouse_reset();
    mouse.wheel_notches = 0;
    mouse.has_wheel = false;
    if (!mouse.has_mouse) return;
    const dos::WheelApiAnswer wheel = program.dos.mouse_wheel_check();
    mouse.has_wheel = wheel.ax == dos::WHEEL_API_SIGNATURE && (wheel.capabilities & dos::WHEEL_SUPPORTED) != 0;
}

uint8_t read_key(Program& program, bool wait) {
    if (!wait && !program.dos.key_available()) return 0;
    const uint8_t code = program.dos.read_key();
    if (code != KEY_EXTENDED_PREFIX) return code;
    program.dos.read_key();  // the scan code of the extended key
    return KEY_EXTENDED;
}

int button_clicked(Program& program, int button) {
    int column = 0;
    int row = 0;
    const uint16_t count = query_releases(program, button, column, row);
    if (count == 0) return 0;
    const int32_t now = program.dos.ticks();

    if (button == RIGHT_BUTTON) {
        const bool bounce = now < program.mouse.last_right_release_time + CLICK_INTERVAL;
        program.mouse.last_right_release_time = now;
        return bounce ? 0 : count;
    }

    int result = count;
    if (now < program.mouse.last_left_release_time + CLICK_INTERVAL) {
        // A second release inside the window: a double click on the same cell,
        // otherwise nothing, and the remembered cell is forgotten so that a
        // third quick release cannot match it either.
        if (column == program.mouse.last_click_x && row == program.mouse.last_click_y) {
            result = 2;
        } else {
            program.mouse.last_click_x = 0;
            program.mouse.last_click_y = 0;
            result = 0;
        }
    } else {
        program.mouse.last_click_x = column;
        program.mouse.last_click_y = row;
    }
    program.mouse.last_left_release_time = now;
    return result;
}

uint16_t query_buttons(Program& program, int& column, int& row) {
    if (!program.mouse.has_mouse) return 0;
    int x = 0;
    int y = 0;
    const uint16_t bx = program.dos.mouse_buttons(x, y);
    column = pixel_to_column(x);
    row = pixel_to_row(y);
    if (program.mouse.has_wheel) {
        constexpr int MOST_NOTCHES = 127;  // as many as the driver's own count holds
        const int notches = static_cast<int8_t>(bx >> 8);
        program.mouse.wheel_notches = std::clamp(program.mouse.wheel_notches + notches, -MOST_NOTCHES, MOST_NOTCHES);
    }
    return static_cast<uint16_t>(bx & 0xFF);
}

int wheel_notches(Program& program, int& column, int& row) {
    if (!program.mouse.has_wheel) return 0;
    query_buttons(program, column, row);
    return std::exchange(program.mouse.wheel_notches, 0);
}

bool left_button_held(Program& program, int& column, int& row) {
    constexpr uint16_t LEFT_DOWN = 0x01;
    if ((query_buttons(program, column, row) & LEFT_DOWN) == 0) return false;
    return program.dos.ticks() >= program.mouse.last_left_release_time + CLICK_INTERVAL;
}

uint8_t poll_key_or_click(Program& program) {
    const uint8_t key = read_key(program, false);
    if (key != 0) return key;
    if (button_clicked(program, LEFT_BUTTON) != 0) return KEY_ENTER;
    if (button_clicked(program, RIGHT_BUTTON) != 0) return KEY_ESC;
    return 0;
}

void flush_input(Program& program) {
    while (read_key(program, false) != 0) {
    }
    button_clicked(program, LEFT_BUTTON);
    button_clicked(program, RIGHT_BUTTON);
    int column = 0;
    int row = 0;
    wheel_notches(program, column, row);
}

void show_pointer(Program& program) {
    if (!program.mouse.has_mouse || program.mouse.pointer_shown) return;
    program.dos.mouse_show();
    program.mouse.pointer_shown = true;
}

void hide_pointer(Program& program) {
    if (!program.mouse.has_mouse || !program.mouse.pointer_shown) return;
    program.dos.mouse_hide();
    program.mouse.pointer_shown = false;
}

}  // namespace vask
