// The interface's view of the mouse: whether there is one (and a wheel), the
// pointer, the last accepted releases for debouncing and double clicks, and
// the wheel's notches not yet taken.
#pragma once

#include <cstdint>

namespace vask {

struct MouseState {
    bool has_mouse = false;             // set once at start-up
    bool has_wheel = false;             // the driver gives the wheel (its wheel API answered); set with has_mouse
    int wheel_notches = 0;              // gathered from function 3 calls, not yet taken; positive towards the user
    bool pointer_shown = false;         // so that show and hide never nest
    int32_t last_left_release_time = 0; // ticks
    int32_t last_right_release_time = 0;
    int last_click_x = 0;               // text cell of the last accepted left release; 0, 0 after a rejected one
    int last_click_y = 0;
};

}  // namespace vask
