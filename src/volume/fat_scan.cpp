#include "volume/fat_scan.h"

#include <algorithm>
#include <cassert>

#include "dos/little_endian.h"
#include "volume/medium_reads.h"
#include "volume/paths.h"
#include "volume/side_sectors.h"

namespace vask {

namespace {

constexpr char CANT_OPEN_FILE[] = "Can't open file.";
constexpr char FAT_ERROR_MESSAGE[] = "Error found in FAT.";

enum class EntryClass { passed_over, in_use, fat_error };

// Free and bad clusters are passed over; a link inside the volume, or an end
// of chain or reserved value, is in use; anything else cannot be in a sound FAT.
EntryClass classify_entry(uint16_t entry, uint8_t fat_bits, uint32_t highest_cluster) {
    const uint16_t bad = fat_bits == 12 ? FAT12_BAD_CLUSTER : FAT16_BAD_CLUSTER;
    const uint16_t reserved_first = fat_bits == 12 ? FAT12_RESERVED_FIRST : FAT16_RESERVED_FIRST;
    if (entry == FAT_FREE || entry == bad) return EntryClass::passed_over;
    if (entry >= 2 && entry <= highest_cluster) return EntryClass::in_use;
    if (entry >= reserved_first) return EntryClass::in_use;
    return EntryClass::fat_error;
}

// A rescue reads a FAT piece that failed sector by sector, each sector from
// the first copy that gives it (each copy tried 1 + retries times, from the
// medium). False when a sector came from no copy (it is left as zeros).
bool read_fat_piece_from_any_copy(Program& program, SideSectors& sectors, uint32_t first, uint32_t count,
                                  uint8_t* destination) {
    const VolumeInfo& volume = program.sides.source_volume;
    const uint8_t source = drive_index(program.sides.source_drive);
    const MediumReads medium(program, source);
    bool complete = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* place = destination + i * volume.bytes_per_sector;
        bool read = false;
        for (uint32_t copy = 0; copy < volume.fat_count && !read; ++copy) {
            const uint32_t sector = volume.reserved_sectors + copy * uint32_t{volume.sectors_per_fat} + first + i;
            for (uint32_t attempt = 0; attempt <= program.rescue.retries && !read; ++attempt)
                read = sectors.read_quietly(1, sector, place);
            // Read as often as the rescue itself would read it: it is marked bad.
            if (!read) program.rescue.found.unreadable.insert(sector);
        }
        if (!read) {
            std::fill_n(place, volume.bytes_per_sector, uint8_t{0});
            complete = false;
        }
    }
    return complete;
}

// Reads the first FAT copy into fat (fat_bytes long) in pieces of
// FAT_PIECE_BYTES, from the sector the side is at; none, or the failure
// (164 image, 163 drive, or the seek's). A rescue reads a drive's failing piece from any
// copy instead, and clears complete when a sector came from none.
std::optional<Failure> read_first_fat(Program& program, SideSectors& sectors, uint8_t* fat, bool& complete) {
    constexpr TransferCodes FAT_READ{ERR_SCAN_FILE_READ, ERR_SCAN_DISK_READ};
    const VolumeInfo& volume = program.sides.source_volume;
    const bool rescue = program.rescue.on() && !sectors.is_image();
    const uint32_t sectors_per_piece = FAT_PIECE_BYTES / volume.bytes_per_sector;
    uint32_t sectors_read = 0;
    while (sectors_read < volume.sectors_per_fat) {
        const uint32_t count = std::min(sectors_per_piece, volume.sectors_per_fat - sectors_read);
        uint8_t* destination = fat + sectors_read * volume.bytes_per_sector;
        const uint32_t first = volume.reserved_sectors + sectors_read;
        if (rescue) {
            if (!sectors.read_quietly(static_cast<uint16_t>(count), first, destination) &&
                !read_fat_piece_from_any_copy(program, sectors, sectors_read, count, destination))
                complete = false;
        } else if (const std::optional<Failure> failure = sectors.transfer_failure(
                       sectors.read_unreported(static_cast<uint16_t>(count), first, destination), false, FAT_READ)) {
            return failure;
        }
        sectors_read += count;
    }
    return std::nullopt;
}

}  // namespace

uint32_t fat_bytes_for_entry(uint8_t fat_bits, uint32_t cluster) {
    return fat_bits == 12 ? cluster + cluster / 2 + 2 : 2 * cluster + 2;
}

uint16_t fat_entry(const uint8_t* fat, std::size_t fat_bytes, uint8_t fat_bits, uint32_t cluster) {
    assert(fat_bytes_for_entry(fat_bits, cluster) <= fat_bytes);
    (void)fat_bytes;
    if (fat_bits != 12) return read_le16(fat, 2 * std::size_t{cluster});
    const std::size_t o = cluster + cluster / 2;
    if (cluster % 2 == 1) return static_cast<uint16_t>((fat[o + 1] << 4) | (fat[o] >> 4));
    return static_cast<uint16_t>(((fat[o + 1] & 0x0F) << 8) | fat[o]);
}

std::optional<Failure> scan_fat(Program& program) {
    VolumeInfo& volume = program.sides.source_volume;
    SourceDetails& source = program.sides.source;

    // A source image is opened for the scan alone and closed on every way out.
    SideSectors sectors(program, SIDE_SOURCE);
    if (!sectors.open_quietly()) return failure_of(CANT_OPEN_FILE, ERR_SCAN_OPEN);
    if (!sectors.seek_quietly(volume.reserved_sectors))
        return sectors.transfer_failure(SideSectors::Outcome::seek_failed, false, {});

    const uint32_t fat_bytes = uint32_t{volume.sectors_per_fat} * volume.bytes_per_sector;
    const Result<dos::Block> fat = allocate_block(program, fat_bytes);
    if (!fat) return fat.failure();
    bool complete = true;
    if (std::optional<Failure> failure = read_first_fat(program, sectors, fat->get(), complete)) return failure;
    if (!complete) {
        // Where the clusters in use end cannot be known: the whole volume is active.
        source.max_active_cluster = static_cast<uint16_t>(uint32_t{volume.cluster_count} + 1);
        source.active_end = volume.total_sectors - 1;
        return std::nullopt;
    }

    source.max_active_cluster = 1;
    const uint8_t fat_bits = volume.fat_bits;
    const uint16_t fat_error_code = fat_bits == 12 ? ERR_FAT12_ENTRY : ERR_FAT16_ENTRY;
    const uint32_t highest_cluster = uint32_t{volume.cluster_count} + 1;
    for (uint32_t cluster = highest_cluster; cluster >= 2; --cluster) {
        // A FAT too short for the clusters claimed (a damaged header or boot
        // sector) is damage at the top of the used area like any other.
        if (fat_bytes_for_entry(fat_bits, cluster) > fat_bytes) return failure_of(FAT_ERROR_MESSAGE, fat_error_code);
        const uint16_t entry = fat_entry(fat->get(), fat_bytes, fat_bits, cluster);
        const EntryClass kind = classify_entry(entry, fat_bits, highest_cluster);
        if (kind == EntryClass::passed_over) continue;
        if (kind == EntryClass::fat_error) return failure_of(FAT_ERROR_MESSAGE, fat_error_code);
        source.max_active_cluster = static_cast<uint16_t>(cluster);
        break;
    }

    source.active_end = (uint32_t{source.max_active_cluster} - 1) * volume.sectors_per_cluster +
                        volume.first_data_sector - 1;
    return std::nullopt;
}

}  // namespace vask
