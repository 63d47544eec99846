// An image file checked on its own, without the volume it was made from:
// its trailer, its FAT copies and its checksum file. The file is read once,
// front to back after its trailer, and nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/failure.h"
#include "state/program.h"

namespace vask {

// The failures, from the least to the worst: a program that checks several
// images ends with the highest code it met (its status is the code's low 8
// bits, so the same order holds for the statuses).
constexpr uint16_t ERR_VERIFY_CHECKSUM_FILE = 171;  // the checksum file beside it cannot be used
constexpr uint16_t ERR_VERIFY_FAT_COPIES = 172;     // the FAT copies differ over the stored range
constexpr uint16_t ERR_VERIFY_DIGEST = 173;         // its SHA-256 is not the checksum file's
constexpr uint16_t ERR_VERIFY_BOOT_SECTOR = 174;    // the trailer's layout is not the boot sector's
constexpr uint16_t ERR_VERIFY_SIZE = 175;           // the file is longer or shorter than the trailer says
constexpr uint16_t ERR_VERIFY_TRAILER = 176;        // no trailer, or one that describes no volume
constexpr uint16_t ERR_VERIFY_READ = 177;           // the file cannot be opened or read through
// The image of a rescue (volume/image_file.h) judged by its map: one that
// ended with sectors it could not read; one that has not read them all yet.
// A rescue whose map cannot be read, or is another's, has the map's codes
// (volume/rescue_map.h).
constexpr uint16_t ERR_VERIFY_RESCUE_INCOMPLETE = 178;
constexpr uint16_t ERR_VERIFY_RESCUE_UNFINISHED = 179;

struct ImageVerdict {
    uint16_t code = 0;             // the worst failure; 0 when every check held
    std::string message;           // when not empty, what is said of the failure in place of verify_message(code)
    bool checksum_checked = false;  // a checksum file was there and agreed
    // The differences of the FAT copies, one run of bytes each, as a compare
    // lists them ("Compare error at offset 1E8h to 1E8h of sector 12": the
    // sector of the second or later copy).
    std::vector<std::string> differences;
};

// Checks the file that name names (dos::Services::open_named_file):
//   - the trailer passes the five tests of an image's header (a length that
//     does not fit the stored range is ERR_VERIFY_SIZE), stores sectors from
//     0 within the volume, and describes a layout identification accepts;
//   - the boot sector (sector 0) is one DOS would mount, with the trailer's
//     layout;
//   - every FAT copy equals the first over the sectors the image stores;
//   - a checksum file beside the image, where there is one, holds the SHA-256
//     of the whole file (sectors and trailer), on every line that names it;
//   - the image of a rescue that is not complete is no image to pass: its map
//     says what it lacks (ERR_VERIFY_RESCUE_INCOMPLETE or _UNFINISHED, the
//     message naming the map), and its sectors are not checked. One whose
//     map shows every sector rescued is checked as any image.
// The trailer is read first; a trailer that fails ends the check there.
// A failure (251) only when the buffers of the check cannot be had.
Result<ImageVerdict> verify_image(Program& program, const std::string& name);

// What the trailer at the end of the file that name names says, read
// quietly and alone (the sectors before it are not read).
struct TrailerSummary {
    uint8_t fat_bits = 0;         // 12 or 16; 0 when the trailer describes no volume identification takes
    uint32_t stored_sectors = 0;  // the sectors the image holds, from its first
    bool size_matches = true;     // the file is as long as its stored sectors and trailer
};
// Nothing when the file cannot be read or its end holds no trailer of an
// image (too short, or no signature).
std::optional<TrailerSummary> read_trailer_summary(Program& program, const std::string& name);

// The message of a verify code ("FAT copies differ").
const char* verify_message(uint16_t code);

}  // namespace vask
