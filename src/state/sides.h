// The two sides of an operation: which drive or image file each is, and the
// layout identification found on it.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

// A side of an operation: 0 not specified, 1..26 the drive letters A: to Z:,
// 99 an image file. The command line may store any other value (a non-letter
// before a colon); every reader treats such a value as an unusable drive.
using DriveCode = int;
constexpr DriveCode DRIVE_NONE = 0;
constexpr DriveCode DRIVE_IMAGE = 99;

// A code that names a drive letter, A: (1) to Z: (26).
constexpr bool is_drive_letter(DriveCode drive) { return drive >= 1 && drive <= 26; }
// The letter of a drive code 1..26.
constexpr char drive_letter(DriveCode drive) { return static_cast<char>('A' + drive - 1); }
// The 0-based drive index the sector services take (0 = A:).
constexpr uint8_t drive_index(DriveCode drive) { return static_cast<uint8_t>(drive - 1); }
// The drive (1 = A:) of a full DOS path: its first character less 64.
inline DriveCode drive_of_path(const std::string& path) {
    return path.empty() ? DRIVE_NONE : static_cast<unsigned char>(path[0]) - 64;
}

constexpr std::size_t PATH_CAPACITY = 80;  // image path buffers; paths hold at most 79 characters

// The layout of one volume. Invariants once identified:
// fat_count * sectors_per_fat + reserved_sectors == first_root_sector,
// first_root_sector + root_dir_sectors == first_data_sector, bytes_per_sector == 512.
struct VolumeInfo {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t root_entries = 0;       // rounded up to fill whole sectors
    uint16_t first_data_sector = 0;  // cluster 2
    uint16_t cluster_count = 0;      // highest valid cluster is cluster_count + 1
    uint16_t sectors_per_fat = 0;
    uint16_t first_root_sector = 0;
    uint16_t root_dir_sectors = 0;   // derived
    uint8_t fat_bits = 0;            // derived: 12 or 16
    uint32_t total_sectors = 0;      // derived: cluster_count * sectors_per_cluster + first_data_sector
    std::string volume_label;        // at most 11 characters; empty when there is none
};

// What the source alone keeps beside its VolumeInfo.
struct SourceDetails {
    uint32_t active_end = 0;          // last sector of the active region
    uint16_t max_active_cluster = 1;  // 1 when no cluster is in use
    uint16_t boot_file_cluster = 0;   // first cluster of BOOTSECT.DOS, 0 when none
    uint32_t boot_file_sector = 0;    // its first sector, 0 when none
    uint32_t image_time = 0;          // an image source: when it was made (POSIX time)
    uint8_t image_source_drive = 0;   // an image source: the drive it was made from (1 = A:)
};

enum class TargetImageState {
    not_found,  // no such file: the normal case for a new backup
    foreign,    // a file that is not an image of this program's
    valid,      // an image whose trailer passed every test
};
constexpr TargetImageState IMAGE_NOT_FOUND = TargetImageState::not_found;
constexpr TargetImageState IMAGE_FOREIGN = TargetImageState::foreign;
constexpr TargetImageState IMAGE_VALID = TargetImageState::valid;

struct Sides {
    DriveCode source_drive = DRIVE_NONE;
    DriveCode target_drive = DRIVE_NONE;
    std::string source_image_path;  // full upper-case DOS path when the side is DRIVE_IMAGE
    std::string target_image_path;
    VolumeInfo source_volume;
    VolumeInfo target_volume;
    SourceDetails source;
    TargetImageState target_image_state = TargetImageState::not_found;
    bool reserved_not_one = false;  // set by validation: a side has other than one reserved sector
};

}  // namespace vask
