#include "engine/rescue.h"

#include <algorithm>
#include <cstring>

#include "dos/little_endian.h"
#include "ui/draw.h"
#include "ui/messages.h"
#include "ui/number_text.h"
#include "ui/progress_window.h"
#include "ui/screen.h"
#include "volume/image_file.h"
#include "volume/medium_reads.h"

namespace vask {

namespace {

constexpr uint64_t SECTOR_BYTES = 512;

constexpr TransferCodes CHUNK_WRITE{ERR_TARGET_FILE_WRITE, ERR_TARGET_DISK_WRITE};
constexpr TransferCodes TRAILER_WRITE{ERR_HEADER_WRITE, ERR_HEADER_WRITE};

bool target_is_image(const Program& program) { return program.sides.target_drive == DRIVE_IMAGE; }

// The tail of a name that fits width columns.
std::string fitted(const std::string& name, std::size_t width) {
    if (name.size() <= width) return name;
    return "..." + name.substr(name.size() - (width - 3));
}

struct Trailer {
    uint32_t created_time = 0;
    uint32_t last_sector = 0;
    ImageHeader header{};
};

// The trailer of the target image, read quietly; none when it cannot be read
// or is no image's.
std::optional<Trailer> read_target_trailer(Program& program) {
    FileCloser file(program, program.dos.open_file(program.sides.target_image_path, dos::OpenMode::read_only));
    if (file.handle() == dos::NO_HANDLE) return std::nullopt;
    ImageHeader header{};
    if (test_image_header(program, file.handle(), header) != 0) return std::nullopt;
    return Trailer{read_le32(header.data(), HDR_CREATED_TIME), read_le32(header.data(), HDR_LAST_SECTOR), header};
}

}  // namespace

RescueRun::RescueRun(Program& program, RunState& run)
    : program_(program), run_(run), files_(*program.rescue.files) {}

std::string RescueRun::now_text() {
    const dos::DateTime t = program_.dos.local_time(program_.dos.posix_time());
    return format("%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                  unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
}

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
    info_.program = "VASK " VASK_VERSION;
    info_.command_line = program_.rescue.command_line;
    info_.layout = map_layout_of(source);
    info_.start_time = now_text();
    const std::string name = files_.map_name();

    std::string text;
    switch (files_.read_map(text)) {
        case dos::MapFileRead::absent:
            map_ = RescueMap(uint64_t{run_.source_start} * SECTOR_BYTES,
                             (uint64_t{run_.last_source_sector} + 1) * SECTOR_BYTES);
            return 0;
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
        case dos::MapFileRead::read:
            break;
    }
    std::string why;
    std::optional<DecodedMap> decoded = decode_rescue_map(text, why);
    if (decoded) {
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
    const auto foreign_source = [&](const char* what) {
        report_error(program_, format("Rescue map %s belongs to another source: its %s differs", name.c_str(), what),
                     ERR_RESCUE_MAP_FOREIGN);
        return 1;
    };
    if (!decoded->info.layout || *decoded->info.layout != *info_.layout) return foreign_source("layout");
    const uint64_t begin = decoded->map.domain_begin();
    const uint64_t end = decoded->map.domain_end();
    if (begin != uint64_t{run_.source_start} * SECTOR_BYTES || end > uint64_t{source.total_sectors} * SECTOR_BYTES)
        return foreign_source("size");

    // The target: the image made for this map (its trailer's time and range),
    // or the drive it was made onto.
    bool same_target = false;
    const std::optional<MapTarget>& made_into = decoded->info.target;
    if (made_into && made_into->image == target_is_image(program_)) {
        if (target_is_image(program_)) {
            const std::optional<Trailer> trailer =
                program_.sides.target_image_state == IMAGE_VALID ? read_target_trailer(program_) : std::nullopt;
            same_target = trailer && trailer->created_time == made_into->image_time &&
                          (uint64_t{trailer->last_sector} + 1) * SECTOR_BYTES == end;
        } else {
            same_target = made_into->drive_letter == drive_letter(program_.sides.target_drive);
        }
    }
    if (!same_target) {
        report_error(program_, format("Rescue map %s belongs to another target", name.c_str()), ERR_RESCUE_MAP_FOREIGN);
        return 1;
    }
    resuming_ = true;
    map_ = std::move(decoded->map);
    if (!decoded->info.start_time.empty()) info_.start_time = decoded->info.start_time;
    info_.target = made_into;
    run_.last_source_sector = static_cast<uint32_t>(end / SECTOR_BYTES - 1);
    return 0;
}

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
        // would be: the file is then an image of the whole range, the
        // sectors not yet read holding zeros, marked as a rescue's that is
        // not complete and naming its map. A resumed image gets its trailer
        // again, with the map's location as it is now.
        if (!resuming_) {
            const uint32_t created = program_.dos.posix_time();
            trailer_ = encode_image_header(program_.sides.source_volume,
                                           static_cast<uint8_t>(program_.sides.source_drive & 0xFF), created, 0,
                                           run_.last_source_sector, 1, 1);
            info_.target = MapTarget{true, created, 0, {}};
        } else if (const std::optional<Trailer> trailer = read_target_trailer(program_)) {
            trailer_ = trailer->header;
        }
        if (trailer_ && write_trailer(true) != 0) return 1;
        info_.target->name = program_.sides.target_image_path;
    } else {
        const char letter = drive_letter(program_.sides.target_drive);
        info_.target = MapTarget{false, 0, letter, std::string(1, letter) + ":"};
    }
    started_ = true;
    // This run has written nothing the map claims (a new map claims
    // nothing, a resumed one what earlier runs committed): no commit first.
    return save_map_or_report(false);
}

bool RescueRun::save_map() {
    // The target first: the map never claims what is not on the medium.
    return program_.dos.flush_disk_buffers() && write_map();
}

bool RescueRun::write_map() {
    info_.current_time = now_text();
    return files_.write_map(encode_rescue_map(map_, info_));
}

int RescueRun::save_map_or_report(bool commit_target) {
    if (commit_target && !program_.dos.flush_disk_buffers()) {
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

void RescueRun::read_sector_by_sector(uint32_t s, const std::vector<uint32_t>& offsets, uint8_t* data,
                                      std::vector<bool>& good) {
    const uint8_t source = drive_index(program_.sides.source_drive);
    MediumReads medium(program_, source);
    for (uint32_t k : offsets) {
        map_.current_pos = (uint64_t{s} + k) * SECTOR_BYTES;
        uint8_t* place = data + std::size_t{k} * SECTOR_BYTES;
        for (uint32_t attempt = 0; attempt <= program_.rescue.retries && !good[k]; ++attempt)
            good[k] = run_.source.read_quietly(1, s + k, place);
        if (!good[k]) std::memset(place, 0, SECTOR_BYTES);
    }
}

int RescueRun::write_runs(uint32_t t, uint16_t n, const uint8_t* data, const std::vector<bool>& write) {
    for (uint32_t a = 0; a < n;) {
        if (!write[a]) {
            ++a;
            continue;
        }
        uint32_t b = a;
        while (b < n && write[b]) ++b;
        const auto count = static_cast<uint16_t>(b - a);
        if (run_.target.write(count, t + a, data + std::size_t{a} * SECTOR_BYTES, CHUNK_WRITE) != 0) return 1;
        a = b;
    }
    return 0;
}

int RescueRun::transfer_chunk(uint16_t n) {
    const uint32_t s = run_.source_pos;
    const uint32_t t = run_.target_pos;
    uint8_t* data = run_.transfer_buffer.get();
    const uint64_t pos = uint64_t{s} * SECTOR_BYTES;
    const uint64_t bytes = uint64_t{n} * SECTOR_BYTES;
    const std::optional<BlockStatus> uniform = map_.uniform_status(pos, bytes);
    if (uniform == BlockStatus::finished) {
        // Rescued by an earlier run: nothing to read, write or save.
        run_.source_pos = s + n;
        run_.target_pos = t + n;
        return 0;
    }
    // The usual chunk of a sound disk: not tried, read whole, written whole.
    if (uniform == BlockStatus::non_tried && run_.source.read_quietly(n, s, data)) {
        if (run_.identity.patching) patch_identity(program_, run_.identity, data, n, s);
        if (run_.target.write(n, t, data, CHUNK_WRITE) != 0) return 1;
        map_.set(pos, bytes, BlockStatus::finished);
        return chunk_done(s, t, n, false);
    }

    std::vector<BlockStatus> before(n);
    for (uint32_t k = 0; k < n; ++k) before[k] = map_.status_at((uint64_t{s} + k) * SECTOR_BYTES);
    const auto finished = [&](uint32_t k) { return before[k] == BlockStatus::finished; };
    // A chunk read that just failed is not tried again whole.
    const bool chunk_failed = uniform == BlockStatus::non_tried;

    // What the map has not tried is read in runs, as a copy reads its chunks;
    // what failed before, and every run that fails now, sector by sector.
    std::vector<bool> good(n, false);
    std::vector<uint32_t> one_by_one;
    for (uint32_t a = 0; a < n;) {
        if (finished(a)) {
            ++a;
            continue;
        }
        uint32_t b = a + 1;
        const bool untried = before[a] == BlockStatus::non_tried;
        if (untried)
            while (b < n && before[b] == BlockStatus::non_tried) ++b;
        if (untried && !chunk_failed &&
            run_.source.read_quietly(static_cast<uint16_t>(b - a), s + a, data + std::size_t{a} * SECTOR_BYTES)) {
            std::fill(good.begin() + a, good.begin() + b, true);
        } else {
            for (uint32_t k = a; k < b; ++k) one_by_one.push_back(k);
            // Until they are read one by one, failed and not scraped: the
            // target holds nothing of them yet.
            if (untried)
                map_.set((uint64_t{s} + a) * SECTOR_BYTES, uint64_t{b - a} * SECTOR_BYTES, BlockStatus::non_scraped);
        }
        a = b;
    }
    if (!one_by_one.empty()) {
        const bool retrying = std::all_of(one_by_one.begin(), one_by_one.end(),
                                          [&](uint32_t k) { return before[k] == BlockStatus::bad_sector; });
        map_.phase = retrying ? RescuePhase::retrying : RescuePhase::scraping;
        read_sector_by_sector(s, one_by_one, data, good);
    }

    if (run_.identity.patching) patch_identity(program_, run_.identity, data, n, s);

    // A sector read is written; one that stays unreadable gets zeros, unless
    // an earlier run gave it its zeros already.
    std::vector<bool> write(n, false);
    bool met_bad = false;
    for (uint32_t k = 0; k < n; ++k) {
        if (finished(k)) continue;
        write[k] = good[k] || before[k] != BlockStatus::bad_sector;
        if (!good[k]) met_bad = true;
    }
    if (write_runs(t, n, data, write) != 0) return 1;

    for (uint32_t a = 0; a < n;) {
        uint32_t b = a + 1;
        const auto result = [&](uint32_t k) {
            return finished(k) || good[k] ? BlockStatus::finished : BlockStatus::bad_sector;
        };
        while (b < n && result(b) == result(a)) ++b;
        map_.set((uint64_t{s} + a) * SECTOR_BYTES, uint64_t{b - a} * SECTOR_BYTES, result(a));
        a = b;
    }
    return chunk_done(s, t, n, met_bad);
}

int RescueRun::chunk_done(uint32_t s, uint32_t t, uint16_t n, bool met_bad) {
    map_.phase = RescuePhase::copying;
    map_.current_pos = (uint64_t{s} + n) * SECTOR_BYTES;
    run_.source_pos = s + n;
    run_.target_pos = t + n;
    const int32_t now = program_.dos.ticks();
    if (!last_save_ticks_) last_save_ticks_ = now;  // the first map was saved as the run began
    if (!met_bad && now - *last_save_ticks_ < RESCUE_MAP_SAVE_TICKS) return 0;
    last_save_ticks_ = now;
    return save_map_or_report();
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
    const UnreadableTest unreadable = [&](uint32_t sector) {
        const uint64_t pos = uint64_t{sector} * SECTOR_BYTES;
        return pos >= begin && pos < end && map_.status_at(pos) != BlockStatus::finished;
    };
    // The image was committed and closed with the run: it is read afresh.
    const bool reopened = unreadable_sectors() != 0 && run_.target.open_quietly();
    const char letter = drive_letter(program_.sides.source_drive);
    damage_ = find_damage(program_.sides.source_volume, letter, unreadable,
                          [this](uint32_t first, uint16_t count, uint8_t* buffer) {
                              return read_rescued(first, count, buffer);
                          });
    if (reopened) run_.target.close();
    list_written_ = files_.write_list(format_damage_report(*damage_));
}

void RescueRun::show_summary() {
    const uint32_t unreadable = unreadable_sectors();
    const std::string list = files_.list_name();
    if (!program_.screen.screen_active) {
        if (unreadable == 0 || !damage_) return;
        program_.dos.console_write("\n" + format_damage_report(*damage_));
        program_.dos.console_write(list_written_ ? format("The list is in %s\n", list.c_str())
                                                 : format("The list could not be written to %s\n", list.c_str()));
        return;
    }
    // Above the progress window, which holds the usual report.
    constexpr int LEFT = 5, TOP = 9, RIGHT = 75, BOTTOM = 14;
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
    if (!save_map())
        return format("Rescue stopped at sector %lu; the map %s could not be saved.",
                      static_cast<unsigned long>(run_.source_pos), name.c_str());
    return format("Rescue stopped at sector %lu: %s says what was read, and the same command goes on from there.",
                  static_cast<unsigned long>(run_.source_pos), name.c_str());
}

}  // namespace vask
