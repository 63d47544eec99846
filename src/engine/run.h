// The copy/compare run.
#pragma once

#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_NO_SPACE = 321;
constexpr uint16_t ERR_LOCK = 322;

// Carries out the current action between the identified source and target.
void run_action(Program& program);

}  // namespace vask
