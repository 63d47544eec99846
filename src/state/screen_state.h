// What the full-screen interface keeps of the screen: the colour scheme, the
// mode found at start and what the exit path must undo, and the text-output
// position of the drawing primitives.
#pragma once

#include <cstdint>

namespace vask {

// Nine full text attributes (high nibble background, low nibble foreground).
// The values are the colour scheme; set-up loads MONO_SCHEME on a
// monochrome display.
struct ColourScheme {
    uint8_t attr_menu = 0xF0;
    uint8_t attr_menu_hotkey = 0xFC;
    uint8_t attr_menu_current = 0x0F;
    uint8_t attr_menu_current_hotkey = 0x0C;
    uint8_t attr_title = 0x1F;
    uint8_t attr_heading = 0x1F;
    uint8_t attr_panel_text = 0xF9;
    uint8_t attr_dialog_text = 0x78;
    uint8_t attr_help_title = 0x9E;
};

constexpr ColourScheme COLOUR_SCHEME{};
constexpr ColourScheme MONO_SCHEME{0x70, 0x7F, 0x07, 0x0F, 0x0F, 0x70, 0x07, 0x07, 0x70};

constexpr uint16_t SEGMENT_COLOUR_TEXT = 0xB800;
constexpr uint16_t SEGMENT_MONO_TEXT = 0xB000;

struct ScreenState {
    ColourScheme colours = COLOUR_SCHEME;
    uint16_t screen_segment = SEGMENT_COLOUR_TEXT;
    uint8_t startup_mode = 3;         // the video mode found at start (0x40: the 43/50-line mode)
    uint8_t startup_text_attr = 0x07; // the console's attribute at start; batch lines are written in it
    bool mode_was_switched = false;   // set-up switched to mode 3; the exit path switches back
    bool screen_active = false;       // the interface owns the screen: reports become dialogs
    uint8_t current_attr = 0x07;      // the attribute last set through set_attr
    uint8_t dialog_shadow_attr = 0;   // 0x90 once the main screen was drawn: the error windows' shadow
    uint16_t text_x = 1;              // where write_text writes next
    uint16_t text_y = 1;
};

}  // namespace vask
