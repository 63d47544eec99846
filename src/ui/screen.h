// Screen set-up, the colour scheme and what the exit path undoes.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

constexpr uint8_t STARTUP_MODE_43_50_LINES = 0x40;  // the console library's 43/50-line mode (64)
constexpr uint8_t BACKGROUND_LIGHT_BLUE = 9;         // the screen's background in colour

// Once at start-up, after the command line: the mode found, the menu layout,
// the scheme (monochrome on a mode-7 adapter or with /o), bright backgrounds
// instead of blinking, and a cleared screen.
void setup_screen(Program& program);
// false: attribute bit 7 selects a bright background; true: blinking.
void set_blink(Program& program, bool blink);
// Makes attr the console's attribute and remembers it as current_attr.
void set_attr(Program& program, uint8_t attr);
// The whole screen in background colour (0-15).
void clear_screen(Program& program, uint8_t background);
// The exit path's undo list while the interface owns the screen: the
// pointer hidden, the start-up mode back, the video buffer blanked in the
// start-up attribute, the cursor home, blinking back; screen_active cleared.
void restore_screen(Program& program);
// The screen's background colour where a screen is cleared to it: light blue
// in colour, black in monochrome.
uint8_t screen_background(const Program& program);
// attr in colour, mono_attr on a monochrome display.
uint8_t colour_or_mono(const Program& program, uint8_t attr, uint8_t mono_attr);

}  // namespace vask
