// The run's progress and report: in the progress window while the interface
// owns the screen, else as lines on the console.
#pragma once

#include <string>

#include "engine/chunk.h"
#include "state/program.h"

namespace vask {

// The progress window's title colour: red for a writing action, green for a compare.
uint8_t progress_title_attr(const Program& program);
// The progress window titled with the run's range, or the console's header
// line ("Copying sectors 0 to 2,879") and "Sector ", the cursor kept after it
// for the number. last_text: the last sector as the title writes it.
void show_progress(Program& program, RunState& run, const std::string& last_text);
// The differences a batch compare found in the last chunk, on lines of their
// own, and the progress line started again below them; then the last sector
// the run has reached.
void show_chunk_progress(Program& program, RunState& run);
// The amount, the time and the rate of a completed run; the window waits for a key.
void show_report(Program& program, const RunState& run);

}  // namespace vask
