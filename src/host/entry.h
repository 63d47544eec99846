// What every entry point on Linux does around its own work: the host options
// and the drive map first, and one place where any way out becomes the exit
// status.
#pragma once

#include <functional>

#include "host/options/host_options.h"

namespace vask::host {

// The status of a run that ended on an unexpected failure of the host (EX_SOFTWARE).
constexpr int EXIT_INTERNAL_ERROR = 70;

// Parses the host options of argv (and VASK_DRIVES), then returns body's
// status. A bad host option prints one line and gives EXIT_HOST_OPTION_ERROR;
// a ProgramExit that escapes body gives its status's low 8 bits; any other
// exception is reported as "NAME: what" with EXIT_INTERNAL_ERROR.
int run_entry_point(int argc, char** argv, const char* name,
                    const std::function<int(const HostOptions&)>& body);

}  // namespace vask::host
