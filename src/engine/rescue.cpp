/*
 * Copies a drive that has unreadable sectors, keeping in a map file what was read so that a
 * stopped run can go on. prepare starts a new map or checks that an old one fits this source,
 * target and range; claim records the target; start writes an image's trailer; transfer_all runs
 * the copying, trimming, scraping and retry passes; finish closes the map. The passes pick blocks
 * from map_ by status, read them through copy_chunk or read_one_sector, and mark the outcome after
 * write_sectors. Map positions are bytes of the source; a Block's end is one past its last sector.
 * Saves during the passes commit the target first.
 */
#include "engine/rescue.h"

#include <algorithm>
#include <cstring>

#include "dos/little_endian.h"
#include "dos/sector.h"
#include "engine/run_view.h"
#include "ui/draw.h"
#include "ui/interrupt.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "ui/progress_window.h"
#include "ui/screen.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/medium_reads.h"

namespace vask {

namespace {

using dos::byte_of;
using dos::SECTOR_BYTES;

constexpr TransferCodes CHUNK_WRITE{ERR_TARGET_FILE_WRITE, ERR_TARGET_DISK_WRITE};
// The trailer has one code for both kinds of target, since only an image file gets one.
constexpr TransferCodes TRAILER_WRITE{ERR_HEADER_WRITE, ERR_HEADER_WRITE};

bool target_is_image(const Program& program) { return program.sides.target_drive == DRIVE_IMAGE; }

// The tail of a name that fits width columns.
std::string fitted(const std::string& name, std::size_t width) {
    // With a width of 10, a name of 15 characters becomes "..." and its last 7. The width must be
    // at least 3, or the subtraction wraps.
    if (name.size() <= width) return name;
    return "..." + name.substr(name.size() - (width - 3));
}

// What the target image says of itself: its trailer (when, which range, the
// layout) and its boot sector.
struct TargetImage {
    ImageHeader trailer{};
    uint32_t created_time = 0;
    uint32_t first_sector = 0;
    uint32_t last_sector = 0;
    VolumeInfo layout;
    std::array<uint8_t, SECTOR_BYTES> boot{};
};

// The target image, read quietly; none when it cannot be read or is no
// image's.
std::optional<TargetImage> read_target_image(Program& program) {
    FileCloser file(program, program.dos.open_file(program.sides.target_image_path, dos::OpenMode::read_only));
    if (file.handle() == dos::NO_HANDLE) return std::nullopt;
    ImageHeader header{};
    if (test_image_header(program, file.handle(), header) != 0) return std::nullopt;
    TargetImage image;
    image.trailer = header;
    image.created_time = read_le32(header.data(), HDR_CREATED_TIME);
    image.first_sector = read_le32(header.data(), HDR_FIRST_SECTOR);
    image.last_sector = read_le32(header.data(), HDR_LAST_SECTOR);
    decode_dpb_fields(image.layout, header.data(), false);
    derive_layout(image.layout);
    // The boot sector is at the start of the file, the trailer behind the data. A short read
    // counts as a failure, so boot is never handed on half filled.
    if (program.dos.seek_file(file.handle(), 0) != 0 ||
        program.dos.read_file(file.handle(), image.boot.data(), SECTOR_BYTES) != static_cast<int32_t>(SECTOR_BYTES))
        return std::nullopt;
    return image;
}

// True when the not-tried bytes make up the whole domain, that is, when no sector has been given
// another status yet.
bool claims_nothing(const RescueMap& map) {
    return map.bytes_with(BlockStatus::non_tried) == map.domain_end() - map.domain_begin();
}

}  // namespace

// program.rescue.files is dereferenced here, so it must be set before a RescueRun is made.
RescueRun::RescueRun(Program& program, RunState& run)
    : program_(program), run_(run), files_(*program.rescue.files) {}

std::string RescueRun::now_text() {
    const dos::DateTime t = program_.dos.local_time(program_.dos.posix_time());
    return format("%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                  unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
}

// Sectors are numbered from the start of the source, not from the start of the range: with a range
// from sector 63 on, the first sector to ask about is 63.
BlockStatus RescueRun::status_of(uint32_t sector) const { return map_.status_at(byte_of(sector)); }

void RescueRun::mark(uint32_t first, uint32_t count, BlockStatus status) {
    map_.set(byte_of(first), byte_of(count), status);
}

// The first block of this status at or after sector from, cut so that it doesn't begin before it:
// with a block of sectors 100 to 200, from = 150 gives 150 to 200. Nothing is returned when no
// such block follows. The divisions leave no remainder because prepare turns down a map with
// blocks off a sector boundary.
std::optional<RescueRun::Block> RescueRun::block_from(BlockStatus status, uint32_t from) const {
    const std::vector<MapBlock>& blocks = map_.blocks();
    const uint64_t pos = byte_of(from);
    auto it = std::upper_bound(blocks.begin(), blocks.end(), pos, [](uint64_t p, const MapBlock& b) { return p < b.pos; });
    // upper_bound finds the first block that begins after pos; the one before it may still contain
    // pos, so the search starts there.
    if (it != blocks.begin()) --it;
    for (; it != blocks.end(); ++it) {
        if (it->status != status || it->pos + it->size <= pos) continue;
        const uint64_t begin = std::max(it->pos, pos);
        return Block{static_cast<uint32_t>(begin / SECTOR_BYTES), static_cast<uint32_t>((it->pos + it->size) / SECTOR_BYTES)};
    }
    return std::nullopt;
}

// The mirror of block_from: the last block of this status that begins before sector end, cut at
// end. With a block of sectors 100 to 200, end = 150 gives 100 to 150, while end = 100 passes it
// over, because end itself is not included.
std::optional<RescueRun::Block> RescueRun::block_before(BlockStatus status, uint32_t end) const {
    const std::vector<MapBlock>& blocks = map_.blocks();
    const uint64_t pos = byte_of(end);
    auto it = std::lower_bound(blocks.begin(), blocks.end(), pos, [](const MapBlock& b, uint64_t p) { return b.pos < p; });
    while (it != blocks.begin()) {
        --it;
        if (it->status != status) continue;
        const uint64_t stop = std::min(it->pos + it->size, pos);
        return Block{static_cast<uint32_t>(it->pos / SECTOR_BYTES), static_cast<uint32_t>(stop / SECTOR_BYTES)};
    }
    return std::nullopt;
}

// The boundary strictly after the sector: with C sectors to a chunk, 0 and C - 1 both give C, and
// C gives 2C. A chunk that starts on a boundary is therefore a whole one, never empty.
uint32_t RescueRun::next_boundary(uint32_t sector) const {
    return (sector / RESCUE_CHUNK_SECTORS + 1) * RESCUE_CHUNK_SECTORS;
}

// The boundary strictly before the sector: 1 to C give 0, and C + 1 gives C. The sector must not
// be 0, or the subtraction wraps; copy_backwards keeps to this by calling it only while hi is
// above the block's first sector.
uint32_t RescueRun::previous_boundary(uint32_t sector) const {
    return (sector - 1) / RESCUE_CHUNK_SECTORS * RESCUE_CHUNK_SECTORS;
}

// Settles whether this is a new rescue or a resumed one, and writes nothing to the target or the
// map file. A missing map, or one that claims nothing, gives a fresh map over the planned range.
// Any other map must match in layout, volume, range, target and /f option; each mismatch is
// reported and returns 1. Only after the last check are resuming_, map_ and the run's last sector
// set from the old map.
int RescueRun::prepare() {
    if (program_.sides.source_drive == DRIVE_IMAGE) {
        report_error(program_, "Rescue reads a drive: the source is an image file", ERR_RESCUE_SOURCE_IMAGE);
        return 1;
    }
    if (program_.action != ACTION_COPY) {
        report_error(program_, "Rescue copies only: choose COPY", ERR_RESCUE_ACTION);
        return 1;
    }
    const VolumeInfo& source = program_.sides.source_volume;
    const RescueSourceFindings& found = program_.rescue.found;
    info_.program = "VASK " VASK_VERSION;
    info_.command_line = program_.rescue.command_line;
    info_.layout = map_layout_of(source, found.boot_sector ? found.boot_sector->data() : nullptr);
    info_.start_time = now_text();
    const std::string name = files_.map_name();
    const auto new_map = [&] {
        // The last sector is inclusive and the map's end is not, hence the + 1. Widening to 64
        // bits first keeps both the sum and the product from wrapping.
        map_ = RescueMap(byte_of(run_.source_start), (uint64_t{run_.last_source_sector} + 1) * SECTOR_BYTES);
        return 0;
    };

    std::string text;
    switch (files_.read_map(text)) {
        case dos::MapFileRead::absent: return new_map();
        case dos::MapFileRead::failed:
            report_error(program_, format("Can't read rescue map %s", name.c_str()), ERR_RESCUE_MAP_READ);
            return 1;
        case dos::MapFileRead::not_a_file:
            report_error(program_, format("Can't read rescue map %s: not a regular file", name.c_str()),
                         ERR_RESCUE_MAP_READ);
            return 1;
        case dos::MapFileRead::too_large:
            report_error(program_, format("Rescue map %s is not a map: larger than any map", name.c_str()),
                         ERR_RESCUE_MAP_READ);
            return 1;
        case dos::MapFileRead::read: break;
    }
    std::string why;
    std::optional<DecodedMap> decoded = decode_rescue_map(text, why);
    if (decoded) {
        // The rest of the class divides map positions by the sector size, so a block off a
        // boundary would silently lose its remainder. Such a map is treated like one that can't be
        // decoded, with its own reason in why.
        for (const MapBlock& block : decoded->map.blocks()) {
            if (block.pos % SECTOR_BYTES != 0 || block.size % SECTOR_BYTES != 0) {
                why = "a block off a sector boundary";
                decoded.reset();
                break;
            }
        }
    }
    if (!decoded) {
        report_error(program_, format("Rescue map %s is not a map: %s", name.c_str(), why.c_str()), ERR_RESCUE_MAP_READ);
        return 1;
    }
    const std::optional<MapTarget>& made_into = decoded->info.target;
    if (claims_nothing(decoded->map)) {
        // Stopped before it read anything: nothing is lost by starting over.
        // The run that wrote it got past the confirmation for this target.
        confirmed_before_ = made_into && made_into->image == target_is_image(program_) &&
                            made_into->name == (target_is_image(program_) ? program_.sides.target_image_path
                                                                          : std::string(1, drive_letter(program_.sides.target_drive)) + ":");
        return new_map();
    }

    const auto foreign_source = [&](const char* what) {
        report_error(program_, format("Rescue map %s belongs to another source: its %s differs", name.c_str(), what),
                     ERR_RESCUE_MAP_FOREIGN);
        return 1;
    };
    const uint64_t begin = decoded->map.domain_begin();
    const uint64_t end = decoded->map.domain_end();
    const std::optional<MapLayout>& layout = decoded->info.layout;
    // A map without VASK's lines is one GNU ddrescue rewrote: the target
    // image's own trailer and boot sector say what it is of.
    const std::optional<TargetImage> image = target_is_image(program_) && program_.sides.target_image_state == IMAGE_VALID
                                                 ? read_target_image(program_)
                                                 : std::nullopt;
    std::optional<MapLayout> image_layout;
    if (!layout && image) {
        // The image's sector 0 says which volume it is only if it was really read from the source.
        // If the map doesn't show it as finished, it may hold zeros, and the layout is then
        // compared without it.
        const bool boot_rescued = decoded->map.status_at(0) == BlockStatus::finished && begin == 0;
        image_layout = map_layout_of(image->layout, boot_rescued ? image->boot.data() : nullptr);
    }
    const std::optional<MapLayout>& made_of = layout ? layout : image_layout;
    if (!made_of || !made_of->same_geometry(*info_.layout)) return foreign_source("layout");
    if (made_of->other_volume_than(*info_.layout))
        return foreign_source(made_of->id->serial != info_.layout->id->serial ? "serial number" : "label");
    // The range must begin where this run begins. Its end may lie before the end of the volume,
    // since the map's own range is taken over below, but not beyond it.
    if (begin != byte_of(run_.source_start) || end > byte_of(source.total_sectors))
        return foreign_source("size");

    // The target: the image made for this map (its trailer's time and range),
    // or the drive it was made onto.
    bool same_target = false;
    std::optional<MapTarget> target = made_into;
    // Without layout lines in the map, the image's trailer must give exactly the map's first and
    // last sectors, and the target's details are then taken from the trailer. With them, an image
    // is recognised by its creation time and its end, and a drive by its letter.
    if (!layout) {
        same_target = image && byte_of(image->first_sector) == begin &&
                      (uint64_t{image->last_sector} + 1) * SECTOR_BYTES == end;
        if (same_target) target = MapTarget{true, image->created_time, 0, program_.sides.target_image_path, std::nullopt};
    } else if (made_into && made_into->image == target_is_image(program_)) {
        if (target_is_image(program_)) {
            same_target = image && image->created_time == made_into->image_time &&
                          (uint64_t{image->last_sector} + 1) * SECTOR_BYTES == end;
        } else {
            same_target = made_into->drive_letter == drive_letter(program_.sides.target_drive);
        }
    }
    if (!same_target) {
        report_error(program_, format("Rescue map %s belongs to another target", name.c_str()), ERR_RESCUE_MAP_FOREIGN);
        return 1;
    }
    // The option is compared only when the map records it; a target rebuilt from an image's
    // trailer has none.
    if (target->fast && *target->fast != program_.options.fast) {
        const char given = *target->fast ? '+' : '-';
        report_error(program_,
                     format("Rescue map %s covers the range of /f%c: give /f%c as its first run did", name.c_str(),
                            given, given),
                     ERR_RESCUE_MAP_RANGE);
        return 1;
    }
    resuming_ = true;
    if (image) trailer_ = image->trailer;
    map_ = std::move(decoded->map);
    if (!decoded->info.start_time.empty()) info_.start_time = decoded->info.start_time;
    info_.target = target;
    // The old map's range replaces the one just planned, so that a resumed run covers the same
    // sectors as its first run. The end is exclusive and last_source_sector inclusive, hence the -
    // 1.
    run_.last_source_sector = static_cast<uint32_t>(end / SECTOR_BYTES - 1);
    return 0;
}

// Fixes the sector range and, for a new rescue, records the target and writes the first map. That
// map claims no sector, but it names the target, which is what prepare looks at if the run is
// stopped before any read. A resumed run keeps the target it has.
int RescueRun::claim() {
    first_ = run_.source_start;
    end_ = run_.last_source_sector + 1;
    // Signed, because the target may start at a lower sector than the source: a source start of 63
    // and a target start of 0 give -63.
    target_shift_ = int64_t{run_.target_start} - int64_t{run_.source_start};
    if (resuming_) return 0;
    if (target_is_image(program_)) {
        info_.target = MapTarget{true, program_.dos.posix_time(), 0, program_.sides.target_image_path, std::nullopt};
    } else {
        const char letter = drive_letter(program_.sides.target_drive);
        info_.target = MapTarget{false, 0, letter, std::string(1, letter) + ":", std::nullopt};
    }
    info_.target->fast = program_.options.fast;
    map_.current_pos = map_.domain_begin();
    if (!write_map()) {
        report_error(program_, format("Can't write rescue map %s", files_.map_name().c_str()), ERR_RESCUE_MAP_WRITE);
        return 1;
    }
    return 0;
}

// Changes a copy, so that trailer_ can serve again for the other form: marked while the rescue
// goes on, and with everything from the mark to the end zeroed once it is complete. trailer_ must
// hold a value. The write sends exactly one sector, which is why the header's size is asserted.
int RescueRun::write_trailer(bool marked) {
    ImageHeader header = *trailer_;
    if (marked) {
        mark_rescue_image(header, files_.map_location());
    } else {
        std::fill(header.begin() + HDR_RESCUE_MARK, header.end(), uint8_t{0});
    }
    static_assert(IMAGE_HEADER_BYTES == SECTOR_BYTES);
    return run_.target.write(1, run_.last_source_sector + 1, header.data(), TRAILER_WRITE);
}

int RescueRun::start() {
    if (target_is_image(program_)) {
        // The trailer goes to its place first, where a sector after the last
        // would be: the file is then an image of the whole range, the sectors
        // not yet read holding zeros, marked as a rescue's that is not
        // complete and naming its map. A resumed image gets its trailer
        // again, with the map's location as it is now. Committed before
        // anything is claimed, so that the map's target is there whenever
        // the run is stopped.
        if (!resuming_)
            trailer_ = encode_image_header(program_.sides.source_volume,
                                           static_cast<uint8_t>(program_.sides.source_drive & 0xFF),
                                           info_.target->image_time, 0, run_.last_source_sector, 1, 1);
        if (trailer_ && write_trailer(true) != 0) return 1;
        if (!program_.dos.flush_disk_buffers()) {
            report_error_id(program_, MSG_TARGET_FILE_WRITE, ERR_HEADER_WRITE);
            return 1;
        }
    }
    // From here on stopped saves the map and has something to say; before this it returns an empty
    // text.
    started_ = true;
    if (!resuming_) {
        // What identification read as often as the retries allow is bad
        // already: zeros in the target, not read again in this run.
        uint8_t* zeros = chunk_.data();
        for (const uint32_t s : program_.rescue.found.unreadable) {
            if (s < first_ || s >= end_) continue;
            // Cleared for each sector, because write_sectors may patch the target's identity into
            // this same buffer.
            std::memset(zeros, 0, SECTOR_BYTES);
            if (write_sectors(s, 1, zeros) != 0) return 1;
            mark(s, 1, BlockStatus::bad_sector);
            retried_already_.insert(s);
        }
        // What it read whole in vain is a chunk that failed: not read whole again.
        for (const auto& [first, count] : program_.rescue.found.failed_reads) {
            for (uint32_t s = std::max(first, first_); s < std::min(first + count, end_); ++s)
                if (status_of(s) == BlockStatus::non_tried) mark(s, 1, BlockStatus::non_trimmed);
        }
    }
    return save_map_or_report();
}

// --- The passes ------------------------------------------------------------------

void RescueRun::begin_pass(RescuePhase phase, uint32_t pass) {
    map_.phase = phase;
    map_.pass = pass;
}

// Runs the passes in a fixed order, each taking up what the earlier ones left. After a stop in
// pass 2 of copying, pass 1 is left out, pass 2 goes on from the saved position and pass 3 starts
// at the beginning. After a stop in a later phase the copying passes are called again, but they
// read only sectors still marked as not tried.
int RescueRun::transfer_all() {
    // Phase, pass and position are taken before the first pass, because begin_pass and the passes
    // overwrite them in map_.
    const RescuePhase was = map_.phase;
    const uint32_t was_pass = map_.pass;
    const auto clamp = [&](uint64_t pos) {
        return static_cast<uint32_t>(std::clamp<uint64_t>(pos / SECTOR_BYTES, first_, end_));
    };
    const uint32_t was_at = clamp(map_.current_pos);
    // Where a pass begins: where the map stopped it, when it is that pass.
    const auto resumed_at = [&](RescuePhase phase, uint32_t pass) -> std::optional<uint32_t> {
        if (!resuming_ || was != phase || was_pass != pass) return std::nullopt;
        return was_at;
    };
    // A copying pass that an earlier run finished is not run again (passes
    // after 3, ddrescue's, are the third's).
    const auto copy_done = [&](uint32_t pass) { return resuming_ && was == RescuePhase::copying && was_pass > pass; };
    const uint32_t copying_pass = std::min<uint32_t>(was_pass, 3);

    if (!copy_done(1) && copy_forwards(1, resumed_at(RescuePhase::copying, 1), true) != 0) return 1;
    if (!copy_done(2) && copy_backwards(resumed_at(RescuePhase::copying, 2)) != 0) return 1;
    const std::optional<uint32_t> sweep_from =
        resuming_ && was == RescuePhase::copying && copying_pass == 3 ? std::optional(was_at) : std::nullopt;
    if (copy_forwards(3, sweep_from, false) != 0) return 1;
    // Trimming and scraping have one pass each, so the saved pass number is handed back and the
    // phase alone decides whether to resume.
    if (trim(resumed_at(RescuePhase::trimming, was_pass)) != 0) return 1;
    if (scrape(resumed_at(RescuePhase::scraping, was_pass)) != 0) return 1;

    // The retry passes; a finished map taken up again has its bad sectors
    // tried once more at least.
    uint32_t passes = program_.rescue.retries;
    uint32_t first_pass = 1;
    if (resuming_ && was == RescuePhase::retrying) first_pass = was_pass;
    if (resuming_ && was == RescuePhase::finished) passes = std::max<uint32_t>(passes, 1);
    // With 3 retries and a stop in the second, passes 2 and 3 run, and only pass 2 starts from the
    // saved position. A stop in a pass beyond the retries now asked for runs none.
    for (uint32_t pass = first_pass; pass <= passes; ++pass) {
        const std::optional<uint32_t> from = pass == first_pass ? resumed_at(RescuePhase::retrying, pass) : std::nullopt;
        if (retry(pass, from) != 0) return 1;
    }
    run_.source_pos = end_;
    run_.target_pos = static_cast<uint32_t>(int64_t{end_} + target_shift_);
    // Every pass done: the progress ends at the last sector, as a copy's does.
    show_chunk_progress(program_, run_);
    return 0;
}

// Reads the not-tried blocks from low to high in chunks that end on chunk boundaries. A chunk that
// can't be read is marked for trimming and the pass moves on. With skipping it also leaps ahead,
// so that the good areas are read before time goes into a bad one.
int RescueRun::copy_forwards(uint32_t pass, std::optional<uint32_t> from, bool skipping) {
    begin_pass(RescuePhase::copying, pass);
    const uint32_t skip_least = RESCUE_CHUNK_SECTORS;
    // One percent of the range, rounded down to whole chunks, but at least one chunk. Were a chunk
    // 96 sectors, a range of 1,000,000 would give 10,000 / 96 * 96 = 9984.
    const uint32_t skip_most = std::max(skip_least, (end_ - first_) / 100 / skip_least * skip_least);
    uint32_t pos = from.value_or(first_);
    uint32_t skip = 0;
    for (;;) {
        const std::optional<Block> block = block_from(BlockStatus::non_tried, pos);
        if (!block) break;
        // Something already tried lies between the last position and this block, so the failures
        // are no longer in a row.
        if (block->first != pos) skip = 0;
        const uint32_t a = block->first;
        const uint32_t n = std::min(next_boundary(a), block->end) - a;
        // Set before between_reads, which may save the map: a run stopped there starts again with
        // this chunk instead of passing over it.
        map_.current_pos = byte_of(a);
        if (between_reads(a) != 0) return 1;
        bool good = false;
        if (copy_chunk(a, n, BlockStatus::non_trimmed, good) != 0) return 1;
        pos = a + n;
        if (good) {
            skip = 0;
        } else if (skipping) {
            // Away from the bad area, further on each failure in a row; what
            // is skipped stays not tried, for the passes after this one.
            if (skip > 0) pos = std::min(pos + skip, block->end);
            skip = skip == 0 ? skip_least : std::min(2 * skip, skip_most);
        }
    }
    map_.current_pos = byte_of(end_);
    return save_map_or_report();
}

int RescueRun::copy_backwards(std::optional<uint32_t> from) {
    begin_pass(RescuePhase::copying, 2);
    uint32_t end = from.value_or(end_);
    for (;;) {
        const std::optional<Block> block = block_before(BlockStatus::non_tried, end);
        if (!block) break;
        // From the block's end back to its first failure; the rest of it is
        // left to the third pass.
        for (uint32_t hi = block->end; hi > block->first;) {
            const uint32_t lo = std::max(block->first, previous_boundary(hi));
            // The position is the exclusive end of the chunk, the form block_before expects, so a
            // resumed pass reads this chunk again.
            map_.current_pos = byte_of(hi);
            if (between_reads(lo) != 0) return 1;
            bool good = false;
            if (copy_chunk(lo, hi - lo, BlockStatus::non_trimmed, good) != 0) return 1;
            if (!good) break;
            hi = lo;
        }
        end = block->first;
    }
    map_.current_pos = byte_of(first_);
    return save_map_or_report();
}

// Reads single sectors inward from both ends of each failed block, up to the first bad one on each
// side. In a block of sectors 100 to 109 with 103 and 106 bad, 100 to 103 are read forwards and
// 109 down to 106 backwards; 104 and 105 are left for scraping.
int RescueRun::trim(std::optional<uint32_t> from) {
    begin_pass(RescuePhase::trimming, 1);
    const MediumReads medium(program_, drive_index(program_.sides.source_drive));
    // Resumed, from where it stopped to the end, then what lies before.
    const uint32_t start = from.value_or(first_);
    for (int round = 0; round < 2; ++round) {
        uint32_t pos = round == 0 ? start : first_;
        const uint32_t stop = round == 0 ? end_ : start;
        for (;;) {
            const std::optional<Block> block = block_from(BlockStatus::non_trimmed, pos);
            if (!block || block->first >= stop) break;
            const uint32_t a = block->first;
            const uint32_t e = block->end;
            // An edge next to a bad sector counts as trimmed.
            bool good = true;
            if (a == first_ || status_of(a - 1) != BlockStatus::bad_sector) {
                for (uint32_t s = a; s < e && good && status_of(s) == BlockStatus::non_trimmed; ++s) {
                    map_.current_pos = byte_of(s);
                    if (between_reads(s) != 0 || read_one_sector(s, true, good) != 0) return 1;
                }
            }
            // The two ends are independent: a failure at the front must not keep the back from
            // being read. Where the front loop has read the whole block, the status test ends this
            // one at once.
            good = true;
            if (e == end_ || status_of(e) != BlockStatus::bad_sector) {
                for (uint32_t s = e; s > a && good && status_of(s - 1) == BlockStatus::non_trimmed; --s) {
                    map_.current_pos = byte_of(s);
                    if (between_reads(s - 1) != 0 || read_one_sector(s - 1, true, good) != 0) return 1;
                }
            }
            // The middle, for scraping.
            for (std::optional<Block> rest = block_from(BlockStatus::non_trimmed, a); rest && rest->first < e;
                 rest = block_from(BlockStatus::non_trimmed, a))
                mark(rest->first, std::min(rest->end, e) - rest->first, BlockStatus::non_scraped);
            pos = e;
        }
        if (!from) break;
    }
    return save_map_or_report();
}

// Reads the insides of the failed blocks one sector at a time. The block is looked up afresh after
// each read, since read_one_sector gives the sector a new status, finished or bad; that is also
// why good needs no look here.
int RescueRun::scrape(std::optional<uint32_t> from) {
    begin_pass(RescuePhase::scraping, 1);
    const MediumReads medium(program_, drive_index(program_.sides.source_drive));
    const uint32_t start = from.value_or(first_);
    for (int round = 0; round < 2; ++round) {
        uint32_t pos = round == 0 ? start : first_;
        const uint32_t stop = round == 0 ? end_ : start;
        for (;;) {
            const std::optional<Block> block = block_from(BlockStatus::non_scraped, pos);
            if (!block || block->first >= stop) break;
            map_.current_pos = byte_of(block->first);
            bool good = false;
            if (between_reads(block->first) != 0 || read_one_sector(block->first, true, good) != 0) return 1;
            pos = block->first + 1;
        }
        if (!from) break;
    }
    return save_map_or_report();
}

// Tries each bad sector once in this pass. pos moves beyond every sector taken, whether or not it
// could be read, so one that stays bad can't hold up the loop.
int RescueRun::retry(uint32_t pass, std::optional<uint32_t> from) {
    begin_pass(RescuePhase::retrying, pass);
    const MediumReads medium(program_, drive_index(program_.sides.source_drive));
    const bool backwards = map_.backwards();
    uint32_t pos = from.value_or(backwards ? end_ : first_);
    for (;;) {
        uint32_t s = 0;
        if (backwards) {
            const std::optional<Block> block = block_before(BlockStatus::bad_sector, pos);
            if (!block) break;
            // Going backwards, the block's last sector comes first: a bad block of 10 to 12 gives
            // 12, 11, 10. The saved position is s + 1, an exclusive end, so that a resumed pass
            // tries s again.
            s = block->end - 1;
            pos = s;
            map_.current_pos = byte_of(s + 1);
        } else {
            const std::optional<Block> block = block_from(BlockStatus::bad_sector, pos);
            if (!block) break;
            s = block->first;
            pos = s + 1;
            map_.current_pos = byte_of(s);
        }
        // start fills this set in a new rescue only, so a resumed run does try these sectors.
        if (retried_already_.count(s) != 0) continue;
        bool good = false;
        // No zeros this time: start, trim and scrape write them when they mark a sector bad, and a
        // failed retry changes nothing in the target.
        if (between_reads(s) != 0 || read_one_sector(s, false, good) != 0) return 1;
    }
    map_.current_pos = byte_of(backwards ? first_ : end_);
    return save_map_or_report();
}

// The return value says whether the run must end, good whether the source could be read. A chunk
// that can't be read is no error: it gets failed_status and nothing is written for it.
int RescueRun::copy_chunk(uint32_t first, uint32_t count, BlockStatus failed_status, bool& good) {
    uint8_t* data = chunk_.data();
    good = run_.source.read_quietly(static_cast<uint16_t>(count), first, data);
    if (!good) {
        mark(first, count, failed_status);
        return 0;
    }
    if (write_sectors(first, count, data) != 0) return 1;
    // Marked only after the write: when that fails, write_sectors takes back the uncommitted
    // sectors, and this chunk, not yet among them, must not be claimed either.
    mark(first, count, BlockStatus::finished);
    return 0;
}

int RescueRun::read_one_sector(uint32_t sector, bool zeros_when_bad, bool& good) {
    uint8_t* data = chunk_.data();
    good = run_.source.read_quietly(1, sector, data);
    if (!good) {
        // Zeros where nothing was read: the target holds no old data there.
        if (zeros_when_bad) {
            std::memset(data, 0, SECTOR_BYTES);
            if (write_sectors(sector, 1, data) != 0) return 1;
        }
        mark(sector, 1, BlockStatus::bad_sector);
        return 0;
    }
    if (write_sectors(sector, 1, data) != 0) return 1;
    mark(sector, 1, BlockStatus::finished);
    return 0;
}

// Called before each read of a pass: shows the progress, lets the user stop the run, and saves the
// map when RESCUE_MAP_SAVE_TICKS have gone by. A 1 ends the pass, after a stop as well as after a
// failed save.
int RescueRun::between_reads(uint32_t sector) {
    // The progress shows the sector about to be read (the last it reached).
    run_.source_pos = sector;
    run_.target_pos = static_cast<uint32_t>(int64_t{sector} + target_shift_ + 1);
    show_chunk_progress(program_, run_);
    if (poll_user_interrupt(program_) != 0) return 1;
    const int32_t now = program_.dos.ticks();
    // The first call only starts the clock, so the first save comes a full interval later.
    if (!last_save_ticks_) last_save_ticks_ = now;
    if (now - *last_save_ticks_ < RESCUE_MAP_SAVE_TICKS) return 0;
    last_save_ticks_ = now;
    return save_map_or_report();
}

// --- The target and the map --------------------------------------------------------

int RescueRun::write_sectors(uint32_t first, uint32_t count, uint8_t* data) {
    if (run_.identity.patching) {
        // Every write of these sectors gets the identity, a retry's too.
        TargetIdentity identity = run_.identity;
        patch_identity(program_, identity, data, static_cast<uint16_t>(count), first);
    }
    const auto t = static_cast<uint32_t>(int64_t{first} + target_shift_);
    const SideSectors::Outcome written = run_.target.write_unreported(static_cast<uint16_t>(count), t, data);
    if (written != SideSectors::Outcome::done) {
        // A write that fails may take earlier ones with it (what the machine
        // held of them): none is claimed until a commit covers it again.
        disown_uncommitted();
        return run_.target.report_write(written, CHUNK_WRITE);
    }
    // A write that follows directly on the last one extends its entry: 0 to 95 and then 96 to 191
    // become a single entry of 192 sectors.
    if (!uncommitted_.empty() && uncommitted_.back().first + uncommitted_.back().second == first) {
        uncommitted_.back().second += count;
    } else {
        uncommitted_.emplace_back(first, count);
    }
    return 0;
}

// Gives the sectors back as not tried, so that they are read and written again; even those marked
// bad lose that status, since their zeros may not have reached the medium.
void RescueRun::disown_uncommitted() {
    for (const auto& [first, count] : uncommitted_) mark(first, count, BlockStatus::non_tried);
    uncommitted_.clear();
}

bool RescueRun::commit_target() {
    if (!program_.dos.flush_disk_buffers()) {
        disown_uncommitted();
        return false;
    }
    uncommitted_.clear();
    return true;
}

bool RescueRun::save_map() {
    // The target first: the map never claims what is not on the medium.
    commit_target();
    return write_map();
}

bool RescueRun::write_map() {
    info_.current_time = now_text();
    return files_.write_map(encode_rescue_map(map_, info_));
}

int RescueRun::save_map_or_report() {
    if (!commit_target()) {
        // The map says no more than what an earlier commit covered.
        write_map();
        if (target_is_image(program_)) {
            report_error_id(program_, MSG_TARGET_FILE_WRITE, ERR_TARGET_FILE_WRITE);
        } else {
            report_error_id(program_, MSG_TARGET_DISK_WRITE, ERR_TARGET_DISK_COMMIT);
        }
        return 1;
    }
    if (!write_map()) {
        report_error(program_, format("Can't write rescue map %s", files_.map_name().c_str()), ERR_RESCUE_MAP_WRITE);
        return 1;
    }
    return 0;
}

int RescueRun::finish() {
    map_.phase = RescuePhase::finished;
    map_.current_pos = map_.domain_end();
    if (save_map_or_report() != 0) return 1;
    // Every sector read: from now on the image is one like any other. The
    // map says so first, so that a run stopped in between leaves a marked
    // image whose map shows it complete.
    if (trailer_ && unreadable_sectors() == 0) return write_trailer(false);
    return 0;
}

// Counts everything in the range that is not finished, sectors never tried as well as bad ones.
uint32_t RescueRun::unreadable_sectors() const {
    const uint64_t domain = map_.domain_end() - map_.domain_begin();
    return static_cast<uint32_t>((domain - map_.bytes_with(BlockStatus::finished)) / SECTOR_BYTES);
}

bool RescueRun::read_rescued(uint32_t first, uint16_t count, uint8_t* buffer) {
    // Source sector s went to target sector s + (target_start - source_start).
    return run_.target.read_quietly(count, first + run_.target_start - run_.source_start, buffer);
}

void RescueRun::write_list() {
    const uint64_t begin = map_.domain_begin();
    const uint64_t end = map_.domain_end();
    // Sectors outside the map's range don't count as unreadable; the rescue never had to read
    // them.
    const UnreadableTest unreadable = [&](uint32_t sector) {
        const uint64_t pos = byte_of(sector);
        return pos >= begin && pos < end && map_.status_at(pos) != BlockStatus::finished;
    };
    // The image was committed and closed with the run: it is read afresh.
    const bool reopened = unreadable_sectors() != 0 && run_.target.open_quietly();
    const char letter = drive_letter(program_.sides.source_drive);
    damage_ = find_damage(program_.sides.source_volume, letter, unreadable,
                          [this](uint32_t first, uint16_t count, uint8_t* buffer) {
                              return read_rescued(first, count, buffer);
                          });
    damage_->layout_origin = program_.rescue.found.layout_origin;
    if (reopened) run_.target.close();
    list_written_ = files_.write_list(format_damage_report(*damage_));
}

void RescueRun::show_summary() {
    const uint32_t unreadable = unreadable_sectors();
    const std::string list = files_.list_name();
    if (!program_.screen.screen_active) {
        // The console stays silent when everything was read, and also when write_list has not
        // filled damage_.
        if (unreadable == 0 || !damage_) return;
        program_.dos.console_write("\n" + format_damage_report(*damage_));
        program_.dos.console_write(list_written_ ? format("The list is in %s\n", list.c_str())
                                                 : format("The list could not be written to %s\n", list.c_str()));
        return;
    }
    // Above the progress window, which holds the usual report.
    constexpr int LEFT = 5, TOP = 9, RIGHT = 75, BOTTOM = 14;
    // 75 - 5 - 8 is 62 columns for a name after the 6 characters of "Map:  ". The list's name gets
    // 12 fewer, because "List not written: " takes 18: both lines end at 68 characters, inside the
    // right border.
    constexpr std::size_t WIDTH = RIGHT - LEFT - 8;
    const uint8_t title_attr = unreadable == 0 ? colour_or_mono(program_, 0x2F, 0x70) : colour_or_mono(program_, 0xCF, 0x70);
    draw_window(program_, LEFT, TOP, RIGHT, BOTTOM, static_cast<uint8_t>(title_attr >> 4), 15, 0x90);
    write_attr_text_at(program_, LEFT + 1, TOP, title_attr, "Rescue");
    const uint8_t text_attr = progress_text_attr(program_);  // as the report's window below
    const std::string verdict = unreadable == 0 ? std::string("Every sector was read.")
                                                : format("%s sector%s could not be read.", format_thousands(unreadable).c_str(),
                                                         unreadable == 1 ? "" : "s");
    write_attr_text_at(program_, LEFT + 2, TOP + 2, text_attr, verdict);
    write_attr_text_at(program_, LEFT + 2, TOP + 3, text_attr,
                       (list_written_ ? "List: " : "List not written: ") + fitted(list, WIDTH - 12));
    write_attr_text_at(program_, LEFT + 2, TOP + 4, text_attr, "Map:  " + fitted(files_.map_name(), WIDTH));
}

std::string RescueRun::stopped() {
    if (!started_) return {};
    const std::string name = files_.map_name();
    // Saved before the text is made, since the text promises that the same command can go on from
    // the map.
    if (!save_map())
        return format("Rescue stopped at sector %lu; the map %s could not be saved.",
                      static_cast<unsigned long>(run_.source_pos), name.c_str());
    return format("Rescue stopped at sector %lu: %s says what was read, and the same command goes on from there.",
                  static_cast<unsigned long>(run_.source_pos), name.c_str());
}

}  // namespace vask
