// Drives on the partitions of whole disks (image files with a partition
// table, or whole-disk devices): one partition named by its number, and the
// letters DOS gives every FAT partition of the disks it boots with.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/partition_table.h"

namespace vask::host {

// A refused partition or disk; what() says why, naming the disk.
struct DiskDriveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The partition that is drive's volume: number as fdisk numbers it. Throws
// DiskDriveError when the disk has no sound partition table or no such data
// partition (an extended partition holds drives, it is none).
Partition partition_of(const DiskSurvey& disk, unsigned number);

// A disk that --disk may give letters: a sound table, or a bare volume.
// Throws DiskDriveError otherwise.
void check_disk(const DiskSurvey& disk);

struct DiskLetter {
    int letter = 0;             // 0 = A:
    std::size_t disk = 0;       // index into the disks
    unsigned partition = 0;     // its number; 0 for a disk that is a bare volume
};

// DOS's letters for the FAT partitions of disks, in its order: the first
// primary FAT partition of each disk in turn from C:, then the logical FAT
// drives of each disk, then the remaining primary FAT partitions; a bare
// FAT12/FAT16 volume counts as its disk's first primary. Letters taken are
// skipped; partitions left when Z: is given get none. Types decide, as they
// do for DOS (a FAT type with an unformatted volume still gets its letter).
std::vector<DiskLetter> assign_disk_letters(const std::vector<DiskSurvey>& disks,
                                            const std::array<bool, 26>& taken);

// Sizes for people: "1440 KB" below 10 MB, "20.0 MB", "14.9 GB" from 10 GB (1 KB = 1024 bytes, as DOS counts).
std::string size_text(uint64_t bytes);

}  // namespace vask::host
