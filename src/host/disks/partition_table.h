// A disk's partition table: the master boot record and the logical drives of
// its extended partitions, numbered as fdisk numbers them (1 to 4 the four
// slots of the MBR, 5 and up the logical drives in the order of the chain).
//
// Decoding never trusts the disk: every entry must lie inside the disk, the
// logical drives inside their extended partition, no two entries may
// overlap, and the chain of extended boot records is followed at most
// MAX_LOGICAL_DRIVES links and never to a record it has seen. A table that
// breaks one of these rules is refused as a whole (problem says why); the
// entries decoded before the fault are kept for a listing to show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vask::host {

// More logical drives than letters: a longer chain is refused, not followed.
constexpr unsigned MAX_LOGICAL_DRIVES = 64;
constexpr unsigned FIRST_LOGICAL_NUMBER = 5;

// FAT12 and FAT16 types (below and above 32 MB, LBA) and their hidden forms:
// partitions VASK can copy, named with --drive X=DISK:N.
bool is_fat_partition_type(uint8_t type);
// Types DOS 7.1 gives a letter: FAT12, FAT16 and FAT32 (CHS and LBA). The
// hidden forms get none: hiding a partition from DOS is what they are for.
bool is_lettered_partition_type(uint8_t type);
// The extended types whose chain is followed (and numbered, as fdisk numbers
// it): 05h and 0Fh, DOS's, whose logical drives get letters, and 85h,
// Linux's, which DOS does not follow.
bool is_extended_partition_type(uint8_t type);
bool is_dos_extended_partition_type(uint8_t type);
// "FAT16", "Linux", "extended LBA", ... ; "unknown" for a type without a name.
std::string partition_type_name(uint8_t type);

struct Partition {
    unsigned number = 0;         // 1-4 a slot of the MBR, 5 and up a logical drive
    uint8_t type = 0;
    bool bootable = false;       // status byte 80h
    uint64_t first_sector = 0;   // from the start of the disk
    uint64_t sector_count = 0;
    unsigned extended = 0;       // a logical drive: the number of the extended partition holding its chain
    bool logical() const { return number >= FIRST_LOGICAL_NUMBER; }
    uint64_t end_sector() const { return first_sector + sector_count; }  // one past the last
};

struct PartitionTable {
    std::vector<Partition> partitions;  // by number; empty slots are left out
    std::string problem;                // empty when the table is sound
    const Partition* find(unsigned number) const;
};

// What sector 0 of a disk holds.
enum class DiskContent {
    partition_table,  // an MBR: boot signature, status bytes 00h or 80h, no parameter block
    volume,           // a boot sector with a parameter block: a bare volume (a superfloppy)
    unknown,          // neither
};
DiskContent classify_first_sector(const uint8_t* sector);

// Reads the 512-byte sector at sector (from the disk's start) into buffer;
// false when it cannot.
using DiskSectorReader = std::function<bool(uint64_t sector, uint8_t* buffer)>;

// The table of a disk of disk_sectors sectors whose sector 0 is an MBR.
PartitionTable decode_partition_table(const DiskSectorReader& read, uint64_t disk_sectors);

// A disk (image file or block device) opened read-only for its table.
struct DiskError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a FAT boot sector says about its volume, for listings.
struct BootSectorFacts {
    std::string fat_kind;   // "FAT12", "FAT16", "FAT32", or empty when not a FAT volume
    std::string label;      // the boot sector's volume label, trailing blanks removed; may be empty
    bool dos_mounts = false;  // DOS gives it a drive (FAT12 or FAT16 with a parameter block DOS takes)
    uint64_t volume_bytes = 0;  // the volume's size as its total sectors give it
};
BootSectorFacts read_boot_sector_facts(const uint8_t* sector);

struct DiskSurvey {
    std::string path;
    uint64_t disk_sectors = 0;
    DiskContent content = DiskContent::unknown;
    PartitionTable table;     // for content == partition_table
    BootSectorFacts volume;   // for content == volume: the bare volume's boot sector
};

// Reads the disk at path (a regular file or a block device) read-only.
// Throws DiskError when it cannot be opened or its first sector read.
DiskSurvey survey_disk(const std::string& path);

// Reads one sector of the file or device at path (opened read-only and
// non-blocking, so a drive without its medium fails at once): 0, or the
// errno of the failure (the end of the file first is EIO).
int read_disk_sector(const std::string& path, uint64_t sector, uint8_t* buffer);

}  // namespace vask::host
