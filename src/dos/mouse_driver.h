// The mouse driver's state, as INT 33h keeps it, fed by mouse reports (from
// the terminal on Linux, from the test's script on the scripted machine).
//
// Positions are in the driver's 640x200 text-mode space: the cell (column,
// row) is at x = (column - 1) * 8, y = (row - 1) * 8, so the program's own
// conversion (column = x / 8 + 1) gives the cell back.
#pragma once

#include <array>
#include <cstdint>

#include "dos/video_cell.h"

namespace vask::dos {

constexpr int MOUSE_BUTTONS = 3;  // left, right, middle: the driver's button numbers 0, 1, 2

// The wheel, as the CuteMouse wheel API gives it: function 11h answers AX =
// WHEEL_API_SIGNATURE ('WM') and CX with WHEEL_SUPPORTED when the driver knows
// the wheel (a driver without the API leaves AX as it was), and from then
// until the next reset function 3 gives in BH the wheel's movement since its
// last call: a signed count of notches, positive towards the user (down).
constexpr uint16_t WHEEL_API_FUNCTION = 0x0011;
constexpr uint16_t WHEEL_API_SIGNATURE = 0x574D;
constexpr uint16_t WHEEL_SUPPORTED = 0x0001;  // CX bit 0: the pointing device has a wheel

struct WheelApiAnswer {
    uint16_t ax = WHEEL_API_FUNCTION;  // unchanged: no wheel API
    uint16_t capabilities = 0;         // CX
};

constexpr int pixel_x_of_column(int column) { return (column - 1) * 8; }
constexpr int pixel_y_of_row(int row) { return (row - 1) * 8; }

class MouseDriver {
public:
    // A button pressed or released, the pointer moved or the wheel turned, at
    // a cell (clamped to the screen; the pointer goes there). A release counts
    // for its button whether or not it was down; a release of
    // MouseButton::none (terminals that cannot say which button) releases
    // every button down. A wheel notch counts only while the wheel is on
    // (function 11h since the last reset), up to the 8-bit count's limits.
    void report(const MouseReport& report);

    // Function 0: the pointer hidden (its show counter at -1) in the middle
    // of the screen, no button down, no release counted, the wheel off.
    void reset();
    // Function 11h: the wheel API's answer, and the wheel on.
    WheelApiAnswer check_wheel();
    // Functions 1 and 2: the driver's show counter; the pointer shows while
    // it is 0. A show at 0 leaves it at 0, as the driver does.
    void show();
    void hide();
    bool pointer_visible() const { return show_counter_ == 0; }

    // Function 3: BX and the pointer. BL: bit 0 left down, bit 1 right down,
    // bit 2 middle down; BH: the wheel's notches since the last call (then
    // cleared), 0 while the wheel is off.
    uint16_t buttons(int& x, int& y);
    // Notches counted and not yet given by function 3.
    bool wheel_moved() const { return wheel_count_ != 0; }
    // Function 6: the releases of button since the last call for it (then
    // cleared), and where the last one was (kept). A button outside 0..2
    // has none.
    uint16_t releases(int button, int& x, int& y);

private:
    struct ButtonState {
        bool down = false;
        uint16_t releases = 0;
        int release_x = 0;
        int release_y = 0;
    };
    void release(ButtonState& button);

    std::array<ButtonState, MOUSE_BUTTONS> buttons_{};
    int x_ = 320;
    int y_ = 96;
    int show_counter_ = -1;
    bool wheel_on_ = false;
    int wheel_count_ = 0;  // -128 .. 127, positive towards the user
};

}  // namespace vask::dos
