// The confirmation before a destructive run, and number formatting.
#pragma once

#include <cstdint>
#include <string>

#include "state/program.h"

namespace vask {

// 1 to go ahead, 0 when the user declines, or after the report of a target
// drive that refuses writes ("Target disk write error", 1003), which is
// never asked about.
int confirm_run(Program& program);
// The decimal form with a comma between groups of three digits: 1234567 -> "1,234,567".
std::string format_thousands(uint32_t value);

}  // namespace vask
