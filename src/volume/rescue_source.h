// The layout of a rescue's source drive. Its boot sector is read as often as
// the rescue reads a failing sector (1 + retries times, from the medium); when
// it stays unreadable, the layout comes from an earlier image of the same disk
// (--layout IMAGE: its trailer) or, for a medium of a standard floppy size,
// from that format's standard parameter block. What was found goes to
// program.rescue.found for the rescue to take over.
#pragma once

#include <optional>

#include "state/failure.h"
#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_RESCUE_NO_LAYOUT = 314;
constexpr uint16_t ERR_RESCUE_LAYOUT_IMAGE = 315;

// Loads the stored fields into source_volume, as decode_dpb leaves them;
// none, or the failure: the boot sector was read and DOS would not mount it
// (identification's "Source drive not recognized."), the layout image cannot
// be used (315), or there is no layout to be had (314).
[[nodiscard]] std::optional<Failure> load_rescue_source_layout(Program& program);

}  // namespace vask
