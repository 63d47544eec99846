// The confirmation before a destructive run.
#pragma once

#include "state/program.h"

namespace vask {

// 1 to go ahead, 0 when the user declines, or after the report of a target
// drive that refuses writes ("Target disk write error", 1003), which is
// never asked about.
int confirm_run(Program& program);

}  // namespace vask
