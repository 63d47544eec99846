// A rescue (--rescue MAPFILE): the copy reads past unreadable sectors,
// retrying each, and keeps a map of what it read so that it can be resumed.
#pragma once

#include <cstdint>
#include <string>

#include "dos/rescue_files.h"

namespace vask {

constexpr uint8_t DEFAULT_RESCUE_RETRIES = 2;

struct RescueRequest {
    // The map and the list; null when the run is no rescue. Owned by the
    // entry point, which outlives the program.
    dos::RescueFiles* files = nullptr;
    // How many times a sector that fails is read again (each from the medium).
    uint8_t retries = DEFAULT_RESCUE_RETRIES;
    // The command line as given, for the map's header.
    std::string command_line;
    bool on() const { return files != nullptr; }
};

}  // namespace vask
