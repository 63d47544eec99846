#pragma once

#include "state/program.h"

namespace vask {

// Called between chunks of a long operation: 1 when the user asked to
// interrupt (Esc or a right click) and chose Abort, else 0. Batch mode: 0.
int poll_user_interrupt(Program& program);

}  // namespace vask
