/*
 * Reads the parameter block of a raw boot sector and turns it into the drive parameter block, or
 * refuses the volume. Every check comes before the first write, so a refusal leaves the caller's
 * block as it was. The two smaller readers use the same offsets but check nothing: their caller
 * must supply at least 36 bytes.
 */
#include "dos/boot_sector.h"

#include "dos/drive_param_block.h"
#include "dos/little_endian.h"

namespace vask::dos {

namespace {

// Boot sector fields (offsets of the BIOS parameter block).
constexpr std::size_t BOOT_JUMP = 0;
constexpr std::size_t BOOT_BYTES_PER_SECTOR = 11;
constexpr std::size_t BOOT_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t BOOT_RESERVED_SECTORS = 14;
constexpr std::size_t BOOT_FAT_COUNT = 16;
constexpr std::size_t BOOT_ROOT_ENTRIES = 17;
constexpr std::size_t BOOT_TOTAL_SECTORS_16 = 19;
constexpr std::size_t BOOT_MEDIA = 21;
constexpr std::size_t BOOT_SECTORS_PER_FAT = 22;
constexpr std::size_t BOOT_SECTORS_PER_TRACK = 24;
constexpr std::size_t BOOT_HEADS = 26;
constexpr std::size_t BOOT_TOTAL_SECTORS_32 = 32;
constexpr std::size_t BOOT_FIELDS_END = 36;

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, 6 & 5 is 4. Zero would pass that test too, so
// it is ruled out first.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool build_drive_param_block(const uint8_t* boot, std::size_t length, uint8_t drive_index,
                             bool dos3_layout, DriveParamBlock& block) {
    if (boot == nullptr || length < BOOT_FIELDS_END) return false;
    // E9h is a three-byte jump, while EBh takes two bytes and needs the 90h filler as the third.
    const bool jump = boot[BOOT_JUMP] == 0xE9 || (boot[BOOT_JUMP] == 0xEB && boot[2] == 0x90);
    const uint32_t bytes_per_sector = read_le16(boot, BOOT_BYTES_PER_SECTOR);
    const uint32_t sectors_per_cluster = boot[BOOT_SECTORS_PER_CLUSTER];
    const uint32_t reserved = read_le16(boot, BOOT_RESERVED_SECTORS);
    const uint32_t fat_count = boot[BOOT_FAT_COUNT];
    const uint32_t root_entries = read_le16(boot, BOOT_ROOT_ENTRIES);
    const uint8_t media = boot[BOOT_MEDIA];
    const uint32_t sectors_per_fat = read_le16(boot, BOOT_SECTORS_PER_FAT);
    uint32_t total = read_le16(boot, BOOT_TOTAL_SECTORS_16);
    if (total == 0) total = read_le32(boot, BOOT_TOTAL_SECTORS_32);

    if (!jump || media < 0xF0) return false;
    // Refusing 0 here and for the cluster size also protects the divisions below.
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096)
        return false;
    if (!power_of_two(sectors_per_cluster)) return false;
    // FAT32 volumes leave the 16-bit FAT size and the root entry count at 0, so they are already
    // refused here.
    if (reserved == 0 || fat_count == 0 || sectors_per_fat == 0 || root_entries == 0) return false;

    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries fill 14 sectors of
    // 512 bytes, and 100 entries need 7.
    const uint32_t root_sectors = (root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
    const uint32_t first_root = reserved + fat_count * sectors_per_fat;
    const uint32_t first_data = first_root + root_sectors;
    // The first test keeps the unsigned subtraction below from wrapping; the second is needed
    // because the block stores this sector in 16 bits.
    if (total <= first_data || first_data > 0xFFFF) return false;
    // A 2880-sector floppy with 1 reserved sector, two FATs of 9 and 14 root sectors has its data
    // at 33, so 2847 clusters of one sector. A partial cluster at the end is dropped.
    const uint32_t clusters = (total - first_data) / sectors_per_cluster;
    if (clusters == 0 || clusters >= FAT32_MIN_CLUSTERS) return false;
    // The DOS 3 layout keeps this size in one byte, where 256 would become 0.
    if (dos3_layout && sectors_per_fat > 0xFF) return false;

    // The base-2 logarithm of the cluster size: 8 sectors give 3, and the largest, 128, gives 7.
    uint8_t shift = 0;
    while ((1u << shift) < sectors_per_cluster) ++shift;

    block.fill(0);
    block[DPB_DRIVE] = drive_index;
    block[DPB_UNIT] = 0;
    write_le16(block.data(), DPB_BYTES_PER_SECTOR, static_cast<uint16_t>(bytes_per_sector));
    block[DPB_HIGHEST_SECTOR_IN_CLUSTER] = static_cast<uint8_t>(sectors_per_cluster - 1);
    block[DPB_CLUSTER_SHIFT] = shift;
    write_le16(block.data(), DPB_RESERVED_SECTORS, static_cast<uint16_t>(reserved));
    block[DPB_FAT_COUNT] = static_cast<uint8_t>(fat_count);
    write_le16(block.data(), DPB_ROOT_ENTRIES, static_cast<uint16_t>(root_entries));
    write_le16(block.data(), DPB_FIRST_DATA_SECTOR, static_cast<uint16_t>(first_data));
    // Data clusters are numbered from 2, so 2847 of them end at 2848. The FAT32 limit keeps this
    // at 65525 or less, within 16 bits.
    write_le16(block.data(), DPB_HIGHEST_CLUSTER, static_cast<uint16_t>(clusters + 1));
    if (dos3_layout) {
        block[DPB_SECTORS_PER_FAT] = static_cast<uint8_t>(sectors_per_fat);
        write_le16(block.data(), DPB_FIRST_ROOT_SECTOR_DOS3, static_cast<uint16_t>(first_root));
        block[DPB_MEDIA_DOS3] = media;
    } else {
        write_le16(block.data(), DPB_SECTORS_PER_FAT, static_cast<uint16_t>(sectors_per_fat));
        write_le16(block.data(), DPB_FIRST_ROOT_SECTOR_DOS4, static_cast<uint16_t>(first_root));
        block[DPB_MEDIA_DOS4] = media;
    }
    return true;
}

uint32_t boot_sector_total_sectors(const uint8_t* boot) {
    const uint32_t total = read_le16(boot, BOOT_TOTAL_SECTORS_16);
    return total != 0 ? total : read_le32(boot, BOOT_TOTAL_SECTORS_32);
}

// The braces fill BootGeometry in its member order. Zeros in the sector pass through unchanged, so
// test before dividing by them.
BootGeometry boot_sector_geometry(const uint8_t* boot) {
    return {read_le16(boot, BOOT_SECTORS_PER_TRACK), read_le16(boot, BOOT_HEADS), boot_sector_total_sectors(boot)};
}

}  // namespace vask::dos
