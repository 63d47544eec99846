// The confirmation before a destructive run.
#pragma once

#include <string>

#include "state/program.h"

namespace vask {

// 1 to go ahead, 0 when the user declines, or after the report of a target
// that is never asked about: a drive that refuses writes ("Target disk write
// error", 1003), a drive or an existing image file that something holds (the
// lock refusal, 322).
int confirm_run(Program& program);

// The lock refusal of drive.
std::string drive_lock_message(DriveCode drive);
// When the machine names what holds the target (volume_holder, file_holder),
// reports the lock refusal with it (322) and returns 1; else 0.
int refuse_held_target(Program& program);

}  // namespace vask
