// The progress window that a run and the benchmark share: a window over
// columns 5 to 43 and rows 16 to 21, its title on the top row, the sector
// counter on row 19, and the report that takes the counter's place when the
// work is done. Only while the interface owns the screen.
#pragma once

#include <cstdint>
#include <string>

#include "state/program.h"

namespace vask {

// The window's text: light blue on white (grey on black in monochrome).
uint8_t progress_text_attr(const Program& program);
// The window with title in title_attr, and "Sector" before the counter's place.
void draw_progress_window(Program& program, uint8_t title_attr, const std::string& title);
// The counter: the last sector reached.
void show_progress_counter(Program& program, uint32_t sector);
// The report of kb KB moved in ticks: "N KB <verb> in S.HH seconds", "or R KB
// per second" when a tick passed, "Press any key to continue : ", then waits
// for a key or a click.
void show_progress_report(Program& program, uint32_t kb, const char* verb, int32_t ticks);

}  // namespace vask
