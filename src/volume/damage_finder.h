// What a rescue lost: where the sectors that could not be read fall on the
// volume (boot sector, FAT copies, root directory, data area) and which files
// and directories hold them, by their full DOS path.
//
// The finder reads the rescued copy (an image or the target drive) through a
// reader the caller gives, never the failing source, and only sectors that
// the rescue read: the FAT from the best copy (for each FAT sector the first
// copy whose sector was read), the root directory and every subdirectory it
// reaches, following cluster chains. Every directory cluster that was read
// is walked, once: a directory that holds an unreadable sector is listed
// with the entries it lost, and one whose chain cannot be followed with the
// cluster where it stops, and what was read of each is walked all the same.
// Each chain is followed once (what it holds and where it ends is kept per
// cluster), so the time grows with the volume, not with its chains' lengths
// times their number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "state/sides.h"

namespace vask {

// Reads count sectors from first of the rescued copy into buffer; false when
// they cannot be read.
using RescuedSectorReader = std::function<bool(uint32_t first, uint16_t count, uint8_t* buffer)>;
// True for a sector the rescue could not read (or did not reach).
using UnreadableTest = std::function<bool(uint32_t sector)>;

enum class DamageKind {
    data,           // a cluster of it holds an unreadable sector
    chain_unknown,  // its chain passes a FAT sector that no copy gave
    chain_broken,   // its chain leads out of the volume, to a free or bad cluster, or round in a loop
};

// Entries of a directory, 0-based, first and last.
using EntryRange = std::pair<uint32_t, uint32_t>;

struct DamagedEntry {
    std::string path;  // "A:\DOCS\LETTER.TXT"
    bool directory = false;
    DamageKind kind = DamageKind::data;
    // chain_unknown, chain_broken: the last cluster the chain was followed to
    // (the first cluster itself when it is out of the volume: then first_out).
    uint32_t cluster = 0;
    bool first_out = false;
    // A directory: its entries in sectors that could not be read.
    std::vector<EntryRange> entries_lost;
    bool operator==(const DamagedEntry&) const = default;
};

struct DamageReport {
    uint32_t unreadable_sectors = 0;  // of the volume, wherever they fall
    uint32_t total_sectors = 0;
    bool boot_sector_unreadable = false;
    // Where the layout came from when the boot sector could not give it.
    std::string layout_origin;
    // Per FAT copy, the unreadable sectors (volume sector numbers).
    std::vector<std::vector<uint32_t>> fat_copy_unreadable;
    // FAT sectors (0-based within a FAT) that no copy gave.
    std::vector<uint32_t> fat_sectors_lost;
    std::vector<uint32_t> root_unreadable;  // volume sector numbers
    std::vector<EntryRange> root_entries_lost;
    uint32_t data_unreadable = 0;           // sectors of the data area
    std::vector<DamagedEntry> damaged;      // in the order the walk meets them
    // Unreadable data sectors in no file or directory the walk found (free
    // space, or what a lost FAT sector or directory held).
    uint32_t data_unreadable_outside_files = 0;
    std::vector<uint32_t> all_unreadable;   // every unreadable sector, ascending
};

DamageReport find_damage(const VolumeInfo& volume, char drive_letter, const UnreadableTest& unreadable,
                         const RescuedSectorReader& read);

// The report as the list gives it, one fact a line (the batch run prints it,
// the interface writes it to the list file).
std::string format_damage_report(const DamageReport& report);

}  // namespace vask
