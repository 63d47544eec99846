// The copy/compare run.
#pragma once

#include "engine/chunk.h"
#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_NO_SPACE = 321;
constexpr uint16_t ERR_LOCK = 322;

// Carries out the current action between the identified source and target.
void run_action(Program& program);
// Empty FATs and root directory on the target drive, with run.transfer_buffer; 0 or 1.
int quick_format_target(Program& program, RunState& run);

}  // namespace vask
