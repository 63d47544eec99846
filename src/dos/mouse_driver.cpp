/*
 * Holds the pointer, button and wheel state behind the INT 33h calls. Incoming reports change it,
 * and the query functions hand it out. Two queries also consume what they return: buttons() clears
 * the wheel count, releases() the count of the button asked for.
 */
#include "dos/mouse_driver.h"

#include <algorithm>

namespace vask::dos {

namespace {

// Column 41 in the driver's space: (41 - 1) * 8.
constexpr int CENTRE_X = 320;
constexpr int CENTRE_Y = 96;  // row 13, the middle row of 25
constexpr uint16_t MAX_COUNT = 0xFFFF;
constexpr int WHEEL_COUNT_MIN = -128;  // BH is a signed byte
constexpr int WHEEL_COUNT_MAX = 127;

}  // namespace

void MouseDriver::report(const MouseReport& report) {
    // The pointer moves before the action is looked at, so a release records the cell of its own
    // report.
    x_ = pixel_x_of_column(std::clamp(report.column, 1, SCREEN_COLUMNS));
    y_ = pixel_y_of_row(std::clamp(report.row, 1, SCREEN_ROWS));
    if (report.action == MouseAction::move) return;
    if (report.action == MouseAction::wheel_up || report.action == MouseAction::wheel_down) {
        if (wheel_on_)
            wheel_count_ = std::clamp(wheel_count_ + (report.action == MouseAction::wheel_down ? 1 : -1),
                                      WHEEL_COUNT_MIN, WHEEL_COUNT_MAX);
        return;
    }
    // This must return before the lookup below, which uses the button's value as an array index.
    if (report.button == MouseButton::none) {
        if (report.action == MouseAction::release)
            for (ButtonState& button : buttons_)
                if (button.down) release(button);
        return;
    }
    ButtonState& button = buttons_[static_cast<std::size_t>(report.button)];
    if (report.action == MouseAction::press) button.down = true;
    else release(button);
}

void MouseDriver::release(ButtonState& button) {
    button.down = false;
    // The count stops at its limit, since wrapping to 0 would look like no release at all.
    if (button.releases < MAX_COUNT) ++button.releases;
    button.release_x = x_;
    button.release_y = y_;
}

void MouseDriver::reset() {
    buttons_ = {};
    x_ = CENTRE_X;
    y_ = CENTRE_Y;
    show_counter_ = -1;
    wheel_on_ = false;
    wheel_count_ = 0;
}

WheelApiAnswer MouseDriver::check_wheel() {
    wheel_on_ = true;
    return {WHEEL_API_SIGNATURE, WHEEL_SUPPORTED};
}

// Hides nest: after two hides from 0 the counter is -2, and two shows are needed before the
// pointer is visible.
void MouseDriver::show() {
    if (show_counter_ < 0) ++show_counter_;
}

void MouseDriver::hide() { --show_counter_; }

uint16_t MouseDriver::buttons(int& x, int& y) {
    x = x_;
    y = y_;
    uint16_t bits = 0;
    for (std::size_t b = 0; b < buttons_.size(); ++b)
        if (buttons_[b].down) bits = static_cast<uint16_t>(bits | (1u << b));
    // The count goes into BH as two's complement: one notch up is FFh, so with the left button
    // down the result is FF01h.
    const auto wheel = static_cast<uint8_t>(static_cast<int8_t>(wheel_count_));
    wheel_count_ = 0;
    return static_cast<uint16_t>(bits | (wheel << 8));
}

uint16_t MouseDriver::releases(int button, int& x, int& y) {
    // An unknown button gives the current pointer position, not that of a release.
    if (button < 0 || button >= MOUSE_BUTTONS) {
        x = x_;
        y = y_;
        return 0;
    }
    ButtonState& state = buttons_[static_cast<std::size_t>(button)];
    x = state.release_x;
    y = state.release_y;
    const uint16_t count = state.releases;
    state.releases = 0;
    return count;
}

}  // namespace vask::dos
