/*
 * Finds out what a disk image or block device holds from its first sector, and lists its
 * partitions when that sector is a partition table. survey_disk opens and measures the disk, has
 * the sector classified, then either decodes the table or reads the facts of a single volume. The
 * decoding reaches the disk only through a sector-reading callback, so it needs no device of its
 * own. A disk that cannot be opened, measured or read at its start throws DiskError; a faulty
 * table is returned with a problem text and the partitions decoded up to that point.
 */
#include "host/disks/partition_table.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "dos/boot_sector.h"
#include "dos/drive_param_block.h"
#include "dos/little_endian.h"
#include "dos/sector.h"
#include "host/base/unique_fd.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

// The master boot record and an extended boot record share one layout.
constexpr std::size_t MBR_ENTRIES = 446;
constexpr std::size_t MBR_ENTRY_BYTES = 16;
// Four entries of 16 bytes fill offsets 446 to 509, so the table ends exactly where the signature
// begins at 510.
constexpr std::size_t MBR_SLOTS = 4;
constexpr std::size_t MBR_SIGNATURE = 510;
constexpr uint8_t SIGNATURE_0 = 0x55;
constexpr uint8_t SIGNATURE_1 = 0xAA;
// Fields of an entry.
constexpr std::size_t ENTRY_STATUS = 0;
constexpr std::size_t ENTRY_TYPE = 4;
constexpr std::size_t ENTRY_FIRST_LBA = 8;
constexpr std::size_t ENTRY_SECTORS = 12;
constexpr uint8_t STATUS_BOOTABLE = 0x80;
constexpr uint8_t STATUS_INACTIVE = 0x00;
// An extended boot record: its logical drive (from the record's own sector)
// and the link to the next record (from the extended partition's start).
constexpr std::size_t EBR_DRIVE = 0;
constexpr std::size_t EBR_LINK = 1;

// Boot sector fields that tell a volume from a master boot record.
constexpr std::size_t BOOT_JUMP = 0;
constexpr std::size_t BOOT_BYTES_PER_SECTOR = 11;
constexpr std::size_t BOOT_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t BOOT_RESERVED_SECTORS = 14;
constexpr std::size_t BOOT_FAT_COUNT = 16;
constexpr std::size_t BOOT_TOTAL_SECTORS_16 = 19;
constexpr std::size_t BOOT_TOTAL_SECTORS_32 = 32;
constexpr std::size_t BOOT_SECTORS_PER_FAT_16 = 22;
constexpr std::size_t BOOT_SIGNATURE_16 = 38;      // extended boot signature of FAT12/FAT16
constexpr std::size_t BOOT_LABEL_16 = 43;
constexpr std::size_t BOOT_SIGNATURE_32 = 66;      // of FAT32
constexpr std::size_t BOOT_LABEL_32 = 71;
constexpr std::size_t BOOT_LABEL_BYTES = 11;
constexpr uint8_t EXTENDED_BOOT_SIGNATURE = 0x29;  // the label field is there (not in DOS 4.0's 28h form)
// FAT12 below this many clusters, as identification decides.
constexpr uint32_t FAT12_CLUSTERS = 4085;

struct TypeName {
    uint8_t type;
    const char* name;
};
constexpr TypeName TYPE_NAMES[] = {
    {0x01, "FAT12"},           {0x04, "FAT16 <32M"},       {0x05, "extended"},
    {0x06, "FAT16"},           {0x07, "NTFS/exFAT/HPFS"},  {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},       {0x0E, "FAT16 LBA"},        {0x0F, "extended LBA"},
    {0x11, "hidden FAT12"},    {0x14, "hidden FAT16 <32M"}, {0x16, "hidden FAT16"},
    {0x17, "hidden NTFS"},     {0x1B, "hidden FAT32"},     {0x1C, "hidden FAT32 LBA"},
    {0x1E, "hidden FAT16 LBA"}, {0x27, "recovery"},        {0x82, "Linux swap"},
    {0x83, "Linux"},           {0x85, "Linux extended"},   {0x8E, "Linux LVM"},
    {0xA5, "FreeBSD"},         {0xA6, "OpenBSD"},          {0xA9, "NetBSD"},
    {0xAF, "HFS"},             {0xEE, "GPT protective"},   {0xEF, "EFI system"},
    {0xFD, "Linux RAID"},
};

bool has_signature(const uint8_t* sector) {
    return sector[MBR_SIGNATURE] == SIGNATURE_0 && sector[MBR_SIGNATURE + 1] == SIGNATURE_1;
}

// v & (v - 1) clears the lowest set bit, so only a power of two leaves 0: 512 & 511 is 0, while
// 768 & 767 is 512. Zero would pass that test too and is ruled out first.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

struct RawEntry {
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t first = 0;  // relative, as stored
    uint32_t count = 0;
    // Either field at zero makes the slot unused, so a leftover type without sectors, or a count
    // without a type, is skipped. Code past this check can rely on count being at least 1.
    bool empty() const { return type == 0 || count == 0; }
};

// Slot 1, for example, starts at 446 + 16 = 462, with its type at 466, first sector at 470 and
// count at 474. The slot is not checked here: it must be below MBR_SLOTS.
RawEntry entry_at(const uint8_t* sector, std::size_t slot) {
    const std::size_t at = MBR_ENTRIES + slot * MBR_ENTRY_BYTES;
    return {sector[at + ENTRY_STATUS], sector[at + ENTRY_TYPE], read_le32(sector, at + ENTRY_FIRST_LBA),
            read_le32(sector, at + ENTRY_SECTORS)};
}

// end is exclusive while the text names the last sector: 63 and 126 give "sectors 63-125". The
// range must not be empty, which callers ensure by skipping empty entries first.
std::string sector_range(uint64_t first, uint64_t end) {
    return "sectors " + std::to_string(first) + "-" + std::to_string(end - 1);
}

std::string describe(const Partition& p) {
    return "partition " + std::to_string(p.number) + " (" + sector_range(p.first_sector, p.end_sector()) + ")";
}

// Both ranges exclude their end, so neighbours that merely touch (0 to 10 and 10 to 20) do not
// overlap.
bool overlap(uint64_t a_first, uint64_t a_end, uint64_t b_first, uint64_t b_end) {
    return a_first < b_end && b_first < a_end;
}

// Follows the chain of the extended partition ext; adds its logical drives
// to table and the sectors of its records to records. False after setting
// table.problem.
bool follow_chain(const DiskSectorReader& read, const Partition& ext, PartitionTable& table,
                  std::vector<uint64_t>& records, unsigned& next_number) {
    // Records already visited; meeting one again means the links form a loop that would otherwise
    // be walked until the limit stopped it.
    std::set<uint64_t> seen;
    std::array<uint8_t, SECTOR_BYTES> sector{};
    uint64_t record = ext.first_sector;
    for (unsigned links = 0;; ++links) {
        // The limit counts records, including those without a drive. It is tested before the next
        // read, so a chain of exactly MAX_LOGICAL_DRIVES records still passes, as it returns at
        // its empty last link.
        if (links == MAX_LOGICAL_DRIVES) {
            table.problem = "the chain of partition " + std::to_string(ext.number) + " holds more than " +
                            std::to_string(MAX_LOGICAL_DRIVES) + " logical drives";
            return false;
        }
        if (!seen.insert(record).second) {
            table.problem = "the chain of partition " + std::to_string(ext.number) +
                            " loops back to its record at sector " + std::to_string(record);
            return false;
        }
        if (!read(record, sector.data())) {
            table.problem = "the extended boot record at sector " + std::to_string(record) + " cannot be read";
            return false;
        }
        if (!has_signature(sector.data())) {
            table.problem = "the extended boot record at sector " + std::to_string(record) +
                            " has no boot signature";
            return false;
        }
        // Kept even when the record describes no drive, because the caller checks the logical
        // drives against every record sector of the chain.
        records.push_back(record);
        const RawEntry drive = entry_at(sector.data(), EBR_DRIVE);
        if (!drive.empty()) {
            // The stored start is relative to this record: a record at sector 2048 with a start of
            // 63 puts the drive at 2111. A number is used up only by a record that has a drive,
            // and next_number is the caller's, so numbering runs on into the next extended
            // partition.
            Partition logical{next_number++, drive.type, drive.status == STATUS_BOOTABLE,
                              record + drive.first, drive.count, ext.number};
            // A start of 0 would lay the drive over its own record. Unlike a faulty primary
            // partition, a drive refused here is not added to the table; it appears only in the
            // problem text.
            if (drive.first == 0 || logical.end_sector() > ext.end_sector()) {
                table.problem = describe(logical) + " lies outside its extended partition " +
                                std::to_string(ext.number) + " (" +
                                sector_range(ext.first_sector, ext.end_sector()) + ")";
                return false;
            }
            table.partitions.push_back(logical);
        }
        const RawEntry link = entry_at(sector.data(), EBR_LINK);
        // An empty link is the regular end of the chain.
        if (link.empty()) return true;
        if (!is_extended_partition_type(link.type)) {
            table.problem = "the extended boot record at sector " + std::to_string(record) +
                            " links to a record of type " + partition_type_name(link.type);
            return false;
        }
        // Links count from the start of the extended partition, not from the current record: with
        // the partition at 2048, a link of 10000 leads to 12048 from whichever record holds it. A
        // link of 0 leads back to the first record, which the loop check catches on the next
        // round.
        const uint64_t next = ext.first_sector + link.first;
        if (next >= ext.end_sector()) {
            table.problem = "the chain of partition " + std::to_string(ext.number) +
                            " links to sector " + std::to_string(next) + ", outside the partition";
            return false;
        }
        record = next;
    }
}

}  // namespace

// Covers the FAT12 and FAT16 types together with their hidden forms; the FAT32 types are not among
// them.
bool is_fat_partition_type(uint8_t type) {
    switch (type) {
        case 0x01: case 0x04: case 0x06: case 0x0E:
        case 0x11: case 0x14: case 0x16: case 0x1E:
            return true;
        default:
            return false;
    }
}

// Differs from is_fat_partition_type in both directions: the hidden types are left out and the two
// FAT32 types are included.
bool is_lettered_partition_type(uint8_t type) {
    switch (type) {
        case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
            return true;
        default:
            return false;
    }
}

// Type 0x85 uses the same chain of records, so its logical drives are decoded and numbered as
// well; callers that want only the types DOS follows use is_dos_extended_partition_type.
bool is_extended_partition_type(uint8_t type) { return is_dos_extended_partition_type(type) || type == 0x85; }

bool is_dos_extended_partition_type(uint8_t type) { return type == 0x05 || type == 0x0F; }

std::string partition_type_name(uint8_t type) {
    for (const TypeName& entry : TYPE_NAMES)
        if (entry.type == type) return entry.name;
    return "unknown";
}

// The result points into partitions, so it holds only while the table exists and that list is
// unchanged. Null when no partition has the number.
const Partition* PartitionTable::find(unsigned number) const {
    for (const Partition& p : partitions)
        if (p.number == number) return &p;
    return nullptr;
}

DiskContent classify_first_sector(const uint8_t* sector) {
    // A boot sector with a parameter block is a volume, whatever else it
    // holds (a FAT boot sector carries the MBR's signature too).
    const bool jump = sector[BOOT_JUMP] == 0xE9 || (sector[BOOT_JUMP] == 0xEB && sector[2] == 0x90);
    const uint32_t bytes_per_sector = read_le16(sector, BOOT_BYTES_PER_SECTOR);
    // A jump alone proves little, since a master boot record's code may begin with one too. The
    // parameter block fields must also be plausible: 512, 1024, 2048 or 4096 bytes per sector, a
    // power of two of sectors per cluster, and at least one reserved sector and one FAT.
    if (jump && power_of_two(bytes_per_sector) && bytes_per_sector >= 512 && bytes_per_sector <= 4096 &&
        power_of_two(sector[BOOT_SECTORS_PER_CLUSTER]) && read_le16(sector, BOOT_RESERVED_SECTORS) != 0 &&
        sector[BOOT_FAT_COUNT] != 0)
        return DiskContent::volume;
    if (!has_signature(sector)) return DiskContent::unknown;
    for (std::size_t slot = 0; slot < MBR_SLOTS; ++slot) {
        const uint8_t status = entry_at(sector, slot).status;
        // Empty slots are tested as well, since other values here mean the bytes are not a table.
        // A signed sector with four zeroed slots still counts as a partition table, one without
        // partitions.
        if (status != STATUS_INACTIVE && status != STATUS_BOOTABLE) return DiskContent::unknown;
    }
    return DiskContent::partition_table;
}

PartitionTable decode_partition_table(const DiskSectorReader& read, uint64_t disk_sectors) {
    PartitionTable table;
    std::array<uint8_t, SECTOR_BYTES> mbr{};
    if (!read(0, mbr.data())) {
        table.problem = "its first sector cannot be read";
        return table;
    }
    std::vector<Partition> primaries;
    for (std::size_t slot = 0; slot < MBR_SLOTS; ++slot) {
        const RawEntry raw = entry_at(mbr.data(), slot);
        if (raw.empty()) continue;
        const Partition p{static_cast<unsigned>(slot + 1), raw.type, raw.status == STATUS_BOOTABLE, raw.first,
                          raw.count};
        // Added before the checks, so the partition that a problem text names can still be found
        // in the table.
        table.partitions.push_back(p);
        if (p.first_sector == 0) {
            table.problem = describe(p) + " starts at the partition table itself";
            return table;
        }
        // The end is exclusive, so a partition may end exactly at disk_sectors.
        if (p.end_sector() > disk_sectors) {
            table.problem = describe(p) + " runs past the disk's end (" + std::to_string(disk_sectors) +
                            " sectors)";
            return table;
        }
        // Extended partitions are among the primaries, so a primary partition lying inside one is
        // reported as an overlap.
        for (const Partition& other : primaries) {
            if (overlap(p.first_sector, p.end_sector(), other.first_sector, other.end_sector())) {
                table.problem = describe(other) + " and " + describe(p) + " overlap";
                return table;
            }
        }
        primaries.push_back(p);
    }
    unsigned next_number = FIRST_LOGICAL_NUMBER;
    // Walks the separate list of primaries because follow_chain appends to table.partitions, which
    // could move its elements during the loop.
    for (const Partition& p : primaries) {
        if (!is_extended_partition_type(p.type)) continue;
        std::vector<uint64_t> records;
        // Comparisons start at this chain's first drive. Drives of different chains cannot meet:
        // each lies within its extended partition, and those were found not to overlap.
        const std::size_t first_logical = table.partitions.size();
        if (!follow_chain(read, p, table, records, next_number)) return table;
        // The logical drives of one chain against each other and against
        // every record of the chain.
        for (std::size_t i = first_logical; i < table.partitions.size(); ++i) {
            const Partition& a = table.partitions[i];
            for (std::size_t j = first_logical; j < i; ++j) {
                const Partition& b = table.partitions[j];
                if (overlap(a.first_sector, a.end_sector(), b.first_sector, b.end_sector())) {
                    table.problem = describe(b) + " and " + describe(a) + " overlap";
                    return table;
                }
            }
            for (const uint64_t record : records) {
                if (overlap(a.first_sector, a.end_sector(), record, record + 1)) {
                    table.problem = describe(a) + " overlaps the extended boot record at sector " +
                                    std::to_string(record);
                    return table;
                }
            }
        }
    }
    return table;
}

BootSectorFacts read_boot_sector_facts(const uint8_t* sector) {
    BootSectorFacts facts;
    if (classify_first_sector(sector) != DiskContent::volume) return facts;
    // The field is padded to 11 bytes, so trailing spaces and NULs go first; only then can the
    // placeholder "NO NAME" be recognised and turned into no label.
    const auto label_at = [&](std::size_t offset) {
        std::string label(reinterpret_cast<const char*>(sector + offset), BOOT_LABEL_BYTES);
        while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
        if (label == "NO NAME") label.clear();
        return label;
    };
    const uint32_t total_16 = read_le16(sector, BOOT_TOTAL_SECTORS_16);
    // The 16-bit count holds unless it is 0, which refers to the 32-bit field. Widening before the
    // multiplication keeps large volumes from overflowing; 2880 sectors of 512 bytes give 1474560.
    facts.volume_bytes = uint64_t{total_16 != 0 ? total_16 : read_le32(sector, BOOT_TOTAL_SECTORS_32)} *
                         read_le16(sector, BOOT_BYTES_PER_SECTOR);
    dos::DriveParamBlock block{};
    if (dos::build_drive_param_block(sector, SECTOR_BYTES, 0, false, block)) {
        facts.dos_mounts = true;
        // Clusters are numbered from 2, so the count is the highest number less 1: a highest
        // cluster of 4085 means 4084 clusters and FAT12, 4086 means 4085 and FAT16.
        const uint32_t clusters = read_le16(block.data(), dos::DPB_HIGHEST_CLUSTER) - 1u;
        facts.fat_kind = clusters < FAT12_CLUSTERS ? "FAT12" : "FAT16";
        if (sector[BOOT_SIGNATURE_16] == EXTENDED_BOOT_SIGNATURE) facts.label = label_at(BOOT_LABEL_16);
        return facts;
    }
    // A 16-bit FAT size of 0 marks FAT32, which keeps its size in a wider field and its label at
    // another offset.
    if (read_le16(sector, BOOT_SECTORS_PER_FAT_16) == 0) {
        facts.fat_kind = "FAT32";
        if (sector[BOOT_SIGNATURE_32] == EXTENDED_BOOT_SIGNATURE) facts.label = label_at(BOOT_LABEL_32);
    }
    return facts;
}

// Returns 0 or an errno. An EIO gets a second attempt past the page cache; if that fails in
// whatever way, the first error is the one returned.
int read_disk_sector(const std::string& path, uint64_t sector, uint8_t* buffer) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return errno;
    AlignedBuffer bounce;
    const int failure = read_all_at(fd.get(), buffer, SECTOR_BYTES, sector * SECTOR_BYTES, bounce);
    if (failure != EIO) return failure;
    // The page cache reads the whole page: an unreadable sector beside this
    // one fails it too. The sector alone, from the medium:
    UniqueFd direct(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECT | O_CLOEXEC));
    if (!direct.valid()) return failure;
    // O_DIRECT needs an aligned buffer, which the caller's need not be, so the sector is read here
    // and copied.
    AlignedBuffer aligned(SECTOR_BYTES);
    if (read_at_least(direct.get(), aligned.get(), SECTOR_BYTES, SECTOR_BYTES, sector * SECTOR_BYTES) != 0)
        return failure;
    std::copy(aligned.get(), aligned.get() + SECTOR_BYTES, buffer);
    return 0;
}

DiskSurvey survey_disk(const std::string& path) {
    DiskSurvey survey;
    survey.path = path;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw DiskError(path + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) throw DiskError(path + ": " + std::strerror(errno));
    uint64_t bytes = 0;
    // fstat gives no usable size for a block device, so the driver is asked instead.
    if (S_ISBLK(info.st_mode)) {
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) throw DiskError(path + ": " + std::strerror(errno));
    } else if (S_ISREG(info.st_mode)) {
        bytes = static_cast<uint64_t>(info.st_size);
    } else {
        throw DiskError(path + ": not a disk image file or a block device");
    }
    // Rounds down: a trailing part of a sector is not counted and cannot be read through the
    // callback below.
    survey.disk_sectors = bytes / SECTOR_BYTES;
    AlignedBuffer bounce;
    const auto read = [&](uint64_t sector, uint8_t* buffer) {
        return sector < survey.disk_sectors &&
               read_all_at(fd.get(), buffer, SECTOR_BYTES, sector * SECTOR_BYTES, bounce) == 0;
    };
    std::array<uint8_t, SECTOR_BYTES> first{};
    // Tested before the read, whose bounds check would otherwise refuse sector 0 and report an
    // empty file as unreadable.
    if (survey.disk_sectors == 0) throw DiskError(path + ": holds less than one sector");
    if (!read(0, first.data())) throw DiskError(path + ": its first sector cannot be read");
    survey.content = classify_first_sector(first.data());
    // For unknown content neither the table nor the volume facts are filled in.
    if (survey.content == DiskContent::partition_table) survey.table = decode_partition_table(read, survey.disk_sectors);
    if (survey.content == DiskContent::volume) survey.volume = read_boot_sector_facts(first.data());
    return survey;
}

}  // namespace vask::host
