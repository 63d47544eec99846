// Keyboard and mouse polling.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

constexpr int32_t CLICK_INTERVAL = 5;  // ticks: debounce time and double-click window

// Function 0, then the wheel API's check: has_mouse, and has_wheel when the
// driver gives the wheel. Called once, as the interface starts.
void detect_mouse(Program& program);

// wait false and no key: 0. Otherwise one key: its character, or 1 for an
// extended key (whose scan code is read and dropped).
uint8_t read_key(Program& program, bool wait);
// Accepted releases of button (0 left, 1 right): 0, the count, or 2 for a double click.
int button_clicked(Program& program, int button);
// The buttons down now (bit 0 left, bit 1 right) and the pointer's cell;
// without a mouse driver 0, and the cell is left as it was. The wheel's
// notches that the call brings are kept for wheel_notches.
uint16_t query_buttons(Program& program, int& column, int& row);
// The wheel's notches since the last call, gathered by every query of the
// buttons meanwhile and this one's (positive towards the user: scroll down),
// and the pointer's cell; 0 without a wheel.
int wheel_notches(Program& program, int& column, int& row);
// The left button is down now and the last left release lies at least
// CLICK_INTERVAL ticks back; column and row are the pointer's.
bool left_button_held(Program& program, int& column, int& row);
// A key without waiting; else a left click as Enter (0x0D), a right click as Esc (0x1B); else 0.
uint8_t poll_key_or_click(Program& program);
// Drops pending keys, button releases and wheel notches.
void flush_input(Program& program);

// The mouse pointer, shown and hidden without nesting; nothing without a mouse.
void show_pointer(Program& program);
void hide_pointer(Program& program);

}  // namespace vask
