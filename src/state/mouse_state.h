// The interface's view of the mouse: whether there is one, the pointer, and
// the last accepted releases for debouncing and double clicks.
#pragma once

#include <cstdint>

namespace vask {

struct MouseState {
    bool has_mouse = false;             // set once at start-up
    bool pointer_shown = false;         // so that show and hide never nest
    int32_t last_left_release_time = 0; // ticks
    int32_t last_right_release_time = 0;
    int last_click_x = 0;               // text cell of the last accepted left release; 0, 0 after a rejected one
    int last_click_y = 0;
};

}  // namespace vask
