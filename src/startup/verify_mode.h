// vask --verify: image files checked on their own, as a nightly check of an
// archive does.
#pragma once

#include <string>
#include <vector>

#include "dos/services.h"

namespace vask {

// Checks each named image (volume/image_verify.h) in turn and prints one line
// for it, "NAME: OK", "NAME: OK, no checksum file" or "NAME: MESSAGE (error
// code N)" (the verdict's own message where it has one), after a line "NAME: Compare error at ..." for each difference of
// its FAT copies. Writes nothing. Returns the highest status of the images
// (the low 8 bits of the worst code; 0 when every image passed); a break ends
// the checks with the break's status.
int run_verify(dos::Services& services, const std::vector<std::string>& names);

}  // namespace vask
