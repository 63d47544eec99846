// Volume description: the layout of the source and the target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/failure.h"
#include "state/program.h"
#include "volume/drive_table.h"

namespace vask {

constexpr uint16_t ERR_SOURCE_NO_DPB = 101;
constexpr uint16_t ERR_SOURCE_FAT_AREA = 103;
constexpr uint16_t ERR_SOURCE_ROOT_AREA = 104;
constexpr uint16_t ERR_SOURCE_SECTOR_SIZE = 105;
constexpr uint16_t ERR_TARGET_NO_DPB = 1;
constexpr uint16_t ERR_TARGET_FAT_AREA = 3;
constexpr uint16_t ERR_TARGET_ROOT_AREA = 4;
constexpr uint16_t ERR_TARGET_SECTOR_SIZE = 5;
// The platform refuses a floppy's format (dos::MediumRefusal), and a volume
// whose boot sector counts more sectors than its device holds.
constexpr uint16_t ERR_FLOPPY_FORMAT_UNKNOWN = 330;
constexpr uint16_t ERR_FLOPPY_FORMAT_NOT_FOR_DRIVE = 331;
constexpr uint16_t ERR_VOLUME_LARGER_THAN_DEVICE = 332;
constexpr uint16_t ERR_FLOPPY_FORMAT_REFUSED = 333;

// FAT12 is used below this many clusters, as DOS, mkfs.fat and fsck.fat do.
constexpr uint32_t FAT12_CLUSTER_LIMIT = 4085;

// Directory entries.
constexpr std::size_t DIR_ENTRY_BYTES = 32;
constexpr std::size_t DIR_NAME_BYTES = 11;
constexpr std::size_t DIR_ATTRIBUTES = 11;
constexpr std::size_t DIR_FIRST_CLUSTER = 26;
constexpr uint8_t DIR_END_MARK = 0x00;
constexpr uint8_t DIR_DELETED_MARK = 0xE5;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;
constexpr char BOOT_FILE_DIR_NAME[] = "BOOTSECTDOS";  // BOOTSECT.DOS as the directory holds it

// "Source drive not recognized." (101), "Target drive not recognized." (1):
// the side's drive has no layout to be read.
Failure side_not_recognized(Side side, std::string note = {});

// Identification gives the failure to report, or none; whether the side was
// identified is in the sides: a failure of the root directory's allocation
// leaves it identified, and a prompt the user cancelled (or that told of a
// drive it could not ready) leaves it unidentified with nothing to report.
//
// Fills source_volume and the source-only fields; when it is not identified
// source_drive is 0.
[[nodiscard]] std::optional<Failure> identify_source(Program& program, DiskPrompt& prompt);
// Fills target_volume and target_image_state; when it is not identified a
// target drive becomes 0, an image stays 99 with its state lowered below
// IMAGE_VALID. A file that is no image is a foreign target: no failure.
[[nodiscard]] std::optional<Failure> identify_target(Program& program, DiskPrompt& prompt);
// Copies the nine stored fields of a DOS drive parameter block (or of an image
// header, always in the DOS 4 layout) into the side's VolumeInfo.
void decode_dpb(Program& program, Side side, const uint8_t* block, bool dos3_layout);
// The same into any VolumeInfo.
void decode_dpb_fields(VolumeInfo& volume, const uint8_t* block, bool dos3_layout);
// root_dir_sectors (root_entries raised to whole sectors), fat_bits and total_sectors.
void derive_layout(VolumeInfo& volume);
// The consistency tests of identification, silent: true when a derived
// layout passes them all (FAT area, root area, 512-byte sectors).
bool layout_is_consistent(const VolumeInfo& volume);
// Reads the volume label; for the source also the BOOTSECT.DOS position.
// A root directory that cannot be read leaves them unknown; the failure is
// the allocator's alone.
[[nodiscard]] std::optional<Failure> scan_root_directory(Program& program, Side side);
// The source's layout for a target image that is about to be written.
void adopt_source_layout(Program& program);
// The target is a drive whose volume a copy onto it creates (on Linux,
// --create): it has no layout of its own, it takes the source's.
bool target_volume_to_create(Program& program);

}  // namespace vask
