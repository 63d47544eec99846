// Volume description: the layout of the source and the target.
#pragma once

#include <cstdint>

#include "startup/program.h"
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

// FAT12 is used below this many clusters, as DOS, mkfs.fat and fsck.fat do.
constexpr uint32_t FAT12_CLUSTER_LIMIT = 4085;

void identify_source(Program& program);
void identify_target(Program& program);
// Copies the nine stored fields of a DOS drive parameter block (or of an image
// header, always in the DOS 4 layout) into the side's VolumeInfo.
void decode_dpb(Program& program, Side side, const uint8_t* block, bool dos3_layout);
// Reads the volume label; for the source also the BOOTSECT.DOS position.
void scan_root_directory(Program& program, Side side);
void adopt_source_layout(Program& program);

}  // namespace vask
