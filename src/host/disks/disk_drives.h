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

#include "host/disks/partition_table.h"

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

// Whether DOS 7.1 gives partition p of table a letter: a lettered type
// (FAT32 too, which VASK then refuses as a source or target, as it refuses
// every FAT32 volume), and for a logical drive a chain DOS follows (not 85h).
bool dos_gives_letter(const PartitionTable& table, const Partition& p);

// DOS 7.1's letters for the partitions of disks, in its order: the first
// primary partition that gets a letter of each disk in turn from C:, then
// the logical drives that get one of each disk, then the remaining primary
// ones; a bare FAT12/FAT16 volume counts as its disk's first primary.
// Letters taken are skipped; partitions left when Z: is given get none.
// Types decide, as they do for DOS (a FAT type with an unformatted volume
// still gets its letter; a hidden one never does).
std::vector<DiskLetter> assign_disk_letters(const std::vector<DiskSurvey>& disks,
                                            const std::array<bool, 26>& taken);

// Sizes for people: "1440 KB" below 10 MB, "20.0 MB", "14.9 GB" from 10 GB (1 KB = 1024 bytes, as DOS counts).
std::string size_text(uint64_t bytes);

}  // namespace vask::host
