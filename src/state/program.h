// Program-wide state: the plain records that live for the whole program.
//
// One Program is made by the entry point (or by a test) over a machine that
// gives the DOS services; every operation takes it by reference. Nothing here
// is global, so a test can start a fresh program on a fresh machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dos/services.h"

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

enum ActionCode : int {
    ACTION_COPY = 6,
    ACTION_COMPARE = 26,
    ACTION_COPY_COMPARE = 30,
};

constexpr uint8_t DISPLAY_COLOUR = 3;
constexpr uint8_t DISPLAY_MONO = 7;

struct RunOptions {
    bool boot = true;
    bool fast = true;
    bool interactive = true;
    uint8_t display_mode = DISPLAY_COLOUR;
    bool sound = true;
};

// Drive table flag bits, one byte per drive letter.
constexpr uint8_t DRIVE_BLOCK_DEVICE = 0x01;
constexpr uint8_t DRIVE_REMOTE = 0x02;
constexpr uint8_t DRIVE_REMOVABLE = 0x04;
constexpr uint8_t DRIVE_FLOPPY = 0x08;
constexpr uint8_t DRIVE_CDROM = 0x10;
constexpr uint8_t DRIVE_NO_IOCTL = 0x20;
constexpr uint8_t DRIVE_CDROM_ENTRY = DRIVE_CDROM | DRIVE_REMOVABLE | DRIVE_REMOTE;  // 0x16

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

enum TargetImageState : int {
    IMAGE_NOT_FOUND = 0,
    IMAGE_FOREIGN = 1,
    IMAGE_VALID = 2,
};

struct Program {
    explicit Program(dos::Services& services) : dos(services) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    dos::Services& dos;

    RunOptions options;

    // Start-up.
    std::string startup_dir;  // "C:\\" or "C:\\DIR\\SUB"
    bool critical_handler_installed = false;
    bool screen_active = false;
    // The console's text attribute at start; batch progress lines are written in it.
    uint8_t startup_text_attr = 0x07;

    // Drive table: entries at or above drive_count are absent.
    std::array<uint8_t, 26> drive_table{};
    uint16_t drive_count = 0;

    // The two sides.
    DriveCode source_drive = DRIVE_NONE;
    DriveCode target_drive = DRIVE_NONE;
    std::string source_image_path;  // full upper-case DOS path when the side is DRIVE_IMAGE
    std::string target_image_path;
    VolumeInfo source_volume;
    VolumeInfo target_volume;
    SourceDetails source;
    TargetImageState target_image_state = IMAGE_NOT_FOUND;

    ActionCode action = ACTION_COPY;
    bool reserved_not_one = false;  // set by validation

    // The labels of menu items 12 and 13; their sixth character mirrors the option.
    std::string fast_label = "Fast + ";
    std::string boot_label = "Boot + ";

    // Messages: the text reported with message id 0.
    std::string current_message;

    // Image files open for a run or the FAT scan; dos::NO_HANDLE when closed.
    int source_handle = dos::NO_HANDLE;
    int target_handle = dos::NO_HANDLE;

    // Mouse and click state (the interactive interface; batch mode has no mouse).
    bool has_mouse = false;
    bool pointer_shown = false;
    int32_t last_left_release_time = 0;
    int32_t last_right_release_time = 0;
    int last_click_x = 0;
    int last_click_y = 0;

    // The answer of the most recent error dialog.
    int last_dialog_answer = 0;
};

}  // namespace vask
