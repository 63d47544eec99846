// Keyboard and mouse polling.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

constexpr int32_t CLICK_INTERVAL = 5;  // ticks: debounce time and double-click window

// wait false and no key: 0. Otherwise one key: its character, or 1 for an
// extended key (whose scan code is read and dropped).
uint8_t read_key(Program& program, bool wait);
// Accepted releases of button (0 left, 1 right): 0, the count, or 2 for a double click.
int button_clicked(Program& program, int button);
// A key without waiting; else a left click as Enter (0x0D), a right click as Esc (0x1B); else 0.
uint8_t poll_key_or_click(Program& program);
// Drops pending keys and button releases.
void flush_input(Program& program);

// The mouse pointer, shown and hidden without nesting; nothing without a mouse.
void show_pointer(Program& program);
void hide_pointer(Program& program);

}  // namespace vask
