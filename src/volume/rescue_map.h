// The rescue map: which bytes of the source volume a rescue has read, which
// stayed unreadable and which it has not tried yet, in GNU ddrescue's map
// file format, so that a rescue can be resumed and ddrescuelog can show it.
//
// The text, as written:
//   # Mapfile. Created by VASK 1.0.0          comment lines ('#'), free form;
//   # VASK layout: sectors=2880 ... serial=...  VASK's own say what the map
//   # VASK target: image made=1766612345 ...   belongs to (read back on resume)
//   # current_pos  current_status  current_pass
//   0x00000000     ?               1          the status line
//   #      pos        size  status
//   0x00000000  0x00168000  ?                  blocks: contiguous, in bytes
// Blocks are byte ranges of the source volume (sector n at n x 512); the map
// covers the rescue's domain, from its first sector to the end of its last,
// without a gap. Block status characters are ddrescue's: '?' not tried, '*'
// failed and not trimmed, '/' failed and not yet read sector by sector, '-'
// bad sector (read and retried sector by sector, never read), '+' rescued.
// The encoding and decoding are pure: the map file itself is written by the
// machine (dos/rescue_files.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/sides.h"

namespace vask {

// A map that cannot be read or is no map; one that belongs to another source
// or target (a rescue reports them, and so does the check of a rescue's image).
constexpr uint16_t ERR_RESCUE_MAP_READ = 1010;
constexpr uint16_t ERR_RESCUE_MAP_FOREIGN = 1011;

enum class BlockStatus : char {
    non_tried = '?',
    non_trimmed = '*',
    non_scraped = '/',
    bad_sector = '-',
    finished = '+',
};

// What the rescue is doing, as the status line says it (ddrescue's phases,
// in the order a rescue takes them; the pass is counted within a phase).
enum class RescuePhase : char {
    copying = '?',   // reading what was not tried in chunks (passes 1 to 3)
    trimming = '*',  // reading the edges of the failed chunks sector by sector
    scraping = '/',  // reading the rest of them sector by sector
    retrying = '-',  // reading the bad sectors again (pass N: the Nth retry)
    finished = '+',
};

struct MapBlock {
    uint64_t pos = 0;   // first byte
    uint64_t size = 0;  // > 0
    BlockStatus status = BlockStatus::non_tried;
    bool operator==(const MapBlock&) const = default;
};

// The volume's own name, from its boot sector's extended parameter block: a
// disk swapped for another of the same format has another.
struct VolumeId {
    bool present = false;  // the boot sector has an extended block
    uint32_t serial = 0;
    std::string label;     // its trailing blanks removed; empty when the block has none
    bool operator==(const VolumeId&) const = default;
};
// The id in a boot sector (512 bytes).
VolumeId volume_id_of_boot_sector(const uint8_t* boot);

// The layout of the source a map was made of: a resume is refused when the
// source's differs in any field, or in its id where both are known.
struct MapLayout {
    uint32_t total_sectors = 0;
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t sectors_per_fat = 0;
    uint16_t root_entries = 0;
    uint16_t cluster_count = 0;
    std::optional<VolumeId> id;  // none: the boot sector could not be read
    bool operator==(const MapLayout&) const = default;
    bool same_geometry(const MapLayout& other) const;
    // The ids differ (both known).
    bool other_volume_than(const MapLayout& other) const { return id && other.id && *id != *other.id; }
};
// boot: the source's boot sector as read, or null when it could not be.
MapLayout map_layout_of(const VolumeInfo& volume, const uint8_t* boot);

// The target a map was made into. An image is known by the creation time in
// its trailer (its path may change between runs); a drive by its letter.
struct MapTarget {
    bool image = false;
    uint32_t image_time = 0;  // image: the trailer's creation time
    char drive_letter = 0;    // drive: 'A'..'Z'
    std::string name;         // as the run named it (C:\A.IMG, D:), for people
    // The fast option of the run that made it: the range it covers (the
    // active region, or the whole volume). None in an older map.
    std::optional<bool> fast;
};

// The map of one rescue. Invariant: blocks are sorted, contiguous, cover
// [domain_begin, domain_end) exactly, have sizes > 0, and no two neighbours
// share a status.
class RescueMap {
public:
    RescueMap() = default;
    // Every byte of [begin, end) not tried.
    RescueMap(uint64_t begin, uint64_t end);

    uint64_t domain_begin() const { return begin_; }
    uint64_t domain_end() const { return end_; }
    const std::vector<MapBlock>& blocks() const { return blocks_; }

    // Gives [pos, pos + size) the status; the part outside the domain is ignored.
    void set(uint64_t pos, uint64_t size, BlockStatus status);
    BlockStatus status_at(uint64_t pos) const;
    // The status of every byte of [pos, pos + size) when they share one
    // (the range lies in one block); none otherwise.
    std::optional<BlockStatus> uniform_status(uint64_t pos, uint64_t size) const;
    // The bytes of the domain with the status.
    uint64_t bytes_with(BlockStatus status) const;
    // The first block at or after pos whose status is not finished; none when
    // everything from pos on is rescued.
    std::optional<MapBlock> next_unfinished(uint64_t pos) const;

    // The status line: the position being tried (the start of the block in a
    // forward pass, its end in a backward one), the phase and its pass.
    uint64_t current_pos = 0;
    RescuePhase phase = RescuePhase::copying;
    uint32_t pass = 1;
    // The second copying pass and every second retry run backwards.
    bool backwards() const {
        return (phase == RescuePhase::copying && pass == 2) || (phase == RescuePhase::retrying && pass % 2 == 0);
    }

    // Built from parsed blocks; false when they break the invariant (a gap,
    // an overlap, a zero size). Neighbours of one status are joined.
    bool assign(std::vector<MapBlock> blocks);

private:
    void join_neighbours();

    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    std::vector<MapBlock> blocks_;
};

// What a map file says besides its blocks.
struct MapFileInfo {
    std::string program;        // "VASK 1.0.0"
    std::string command_line;   // as given, for people
    std::string start_time;     // "2026-12-24 21:30:00"
    std::string current_time;
    std::optional<MapLayout> layout;  // none in a map VASK did not write
    std::optional<MapTarget> target;
};

std::string encode_rescue_map(const RescueMap& map, const MapFileInfo& info);

struct DecodedMap {
    RescueMap map;
    MapFileInfo info;
};
// The map and what VASK's comment lines say; none when the text is no map
// (error then holds "line N: why").
std::optional<DecodedMap> decode_rescue_map(std::string_view text, std::string& error);

}  // namespace vask
