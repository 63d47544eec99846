// A rescue (--rescue MAPFILE): the copy reads past unreadable sectors,
// retrying each, and keeps a map of what it read so that it can be resumed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/rescue_files.h"

namespace vask {

constexpr uint8_t DEFAULT_RESCUE_RETRIES = 2;

// What identification of a rescue's source found, for the rescue to take
// over: it read each of these sectors 1 + retries times, from the medium.
struct RescueSourceFindings {
    // The boot sector as read; none when it stayed unreadable.
    std::optional<std::array<uint8_t, 512>> boot_sector;
    // Where the layout came from when the boot sector could not give it
    // ("the image /srv/a.img", "the standard 1.44M floppy format"); empty
    // when the boot sector gave it.
    std::string layout_origin;
    // Sectors that gave nothing however often they were read (the boot
    // sector, FAT sectors): a new map marks them bad at once.
    std::set<uint32_t> unreadable;
    // Ranges (first, count) read whole in vain (the root directory): to the
    // rescue, chunks that failed.
    std::vector<std::pair<uint32_t, uint32_t>> failed_reads;
};

struct RescueRequest {
    // The map and the list; null when the run is no rescue. Owned by the
    // entry point, which outlives the program.
    dos::RescueFiles* files = nullptr;
    // How many times a sector that fails is read again (each from the medium).
    uint8_t retries = DEFAULT_RESCUE_RETRIES;
    // The command line as given, for the map's header.
    std::string command_line;
    RescueSourceFindings found;
    bool on() const { return files != nullptr; }
};

}  // namespace vask
