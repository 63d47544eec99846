// DOS's own reading of a boot sector: the drive parameter block it builds
// when it mounts a FAT volume. Both machines (Linux and the scripted one)
// give the block through this one function, so they refuse the same volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/services.h"

namespace vask::dos {

// Clusters at which a volume is FAT32, which DOS does not mount.
constexpr uint32_t FAT32_MIN_CLUSTERS = 65525;

// Builds the block of drive_index (0 = A:) from boot (length bytes, at least
// the first sector) as DOS does, in the DOS 3 layout when dos3_layout. False
// when DOS would refuse to mount the volume: no jump (E9h, or EBh ?? 90h),
// media byte below F0h, bytes per sector not a power of two from 512 to 4096,
// sectors per cluster not a power of two, no reserved sectors, no FAT, no
// 16-bit sectors per FAT, no root entries, no data sectors, or FAT32 size.
bool build_drive_param_block(const uint8_t* boot, std::size_t length, uint8_t drive_index,
                             bool dos3_layout, DriveParamBlock& block);

// The volume's size in sectors as its boot sector gives it (the 16-bit
// field, or the 32-bit one when that is 0). The sectors past the last whole
// cluster count too: a raw volume file is this long.
uint32_t boot_sector_total_sectors(const uint8_t* boot);

// The geometry a boot sector's parameter block states, as a floppy's driver
// needs it: sectors per track, heads, and the volume's size in sectors.
struct BootGeometry {
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    uint32_t total_sectors = 0;
};
BootGeometry boot_sector_geometry(const uint8_t* boot);

}  // namespace vask::dos
