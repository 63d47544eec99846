#include "engine/run_recovery.h"

#include <algorithm>

#include "engine/rescue.h"
#include "ui/messages.h"

namespace vask {

namespace {

constexpr std::size_t FAT_HEAD_KEPT_BYTES = 4;

std::string quick_format_message(const RunState& run, uint32_t overwritten_end) {
    return format("Sector %u - %lu overwritten. Target quick fortmatted.", unsigned{run.target_start},
                  static_cast<unsigned long>(overwritten_end));
}

std::string danger_message(const RunState& run, uint32_t overwritten_end) {
    return format("Danger! Sector %u - %lu overwritten. Target has invalid data and needs to be "
                  "formatted under DOS!",
                  unsigned{run.target_start}, static_cast<unsigned long>(overwritten_end));
}

std::string unchanged_message(DriveCode drive) {
    return format("Drive %c: is unchanged: no write reached it.", drive_letter(drive));
}

// Runs one step of the closing on the way out of an ending program. A step
// that throws (a second Ctrl-C makes the next service call throw) is skipped,
// so that the remaining steps still run and nothing escapes a destructor.
template <typename Step>
void attempt(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

RunCloser::RunCloser(Program& program, RunState& run)
    : program_(program), run_(run), target_(program.sides.target_drive) {
    program_.run_under_way = true;
    // The account of what reaches the target starts with the run.
    if (is_drive_letter(target_)) program_.dos.take_written_span(drive_index(target_));
}

RunCloser::~RunCloser() {
    program_.run_under_way = false;
    if (closed_) return;
    if (!recovered_) {
        attempt([this] {
            const bool may_write = ending_cause_ == EndCause::report;
            const std::string text = recover_target(may_write);
            if (!text.empty()) program_.dos.console_write(format("\n%s\n", text.c_str()));
        });
    }
    attempt([this] { close_files(); });
    attempt([this] { finish(); });
    attempt([this] { program_.dos.console_flush(); });
}

void RunCloser::fail() {
    const std::string text = recover_target(true);
    if (!text.empty()) report_error(program_, text, 0);
}

void RunCloser::end() {
    close_files();
    finish();
    closed_ = true;
    program_.run_under_way = false;
}

void RunCloser::close_files() {
    run_.source.close();
    run_.target.close();
}

// END after the files: flush, buffers, the target's root, the lock.
void RunCloser::finish() {
    if (run_.is_copy) program_.dos.flush_disk_buffers();
    run_.transfer_buffer.reset();
    run_.compare_buffer.reset();
    run_.flight_buffers.clear();
    if (is_drive_letter(target_)) {
        // The directory that was current there may be gone.
        program_.dos.change_directory(format("%c:\\", drive_letter(target_)));
    }
    if (run_.locked) {
        program_.dos.unlock_volume(static_cast<uint8_t>(target_));
        run_.locked = false;
    }
    if (volume_created_ && !volume_kept_) {
        program_.dos.discard_created_volume(static_cast<uint8_t>(target_));
        volume_created_ = false;
    }
}

// The recovery policy: deals with what a stopped copy left on its target
// and returns the message that says what is left there (empty when there
// is nothing to say). may_write allows the quick format.
std::string RunCloser::recover_target(bool may_write) {
    recovered_ = true;
    if (run_.completed || !run_.is_copy) return {};
    // A rescue keeps what it wrote, whatever stopped it, once its map says
    // what the target holds; before that a new image goes as any other.
    if (run_.rescue != nullptr && run_.rescue->started()) return run_.rescue->stopped();
    if (target_ == DRIVE_IMAGE) {
        if (!run_.target.made_image()) return {};
        program_.sides.target_volume.volume_label.clear();
        run_.target.discard_made_image();
        return {};
    }
    if (!is_drive_letter(target_)) return {};
    if (volume_created_) return {};  // discarded by finish(): there is no old volume to speak of
    // Where the machine keeps an account of what reached the medium (writes
    // held back can fail after their calls), the warning and the quick
    // format follow it: a target that no write reached is left alone, and
    // the user is told so.
    uint32_t overwritten_end = run_.target_pos;
    if (const std::optional<dos::SectorSpan> reached = program_.dos.take_written_span(drive_index(target_))) {
        if (reached->empty()) {
            const bool believed_written = run_.target_write_tried || run_.target_pos > run_.target_start;
            return believed_written ? unchanged_message(target_) : std::string();
        }
        overwritten_end = std::max(reached->end, uint32_t{run_.target_start});
    }
    if (overwritten_end <= run_.target_start) return {};
    program_.sides.target_volume.volume_label.clear();
    const bool formatted = may_write && overwritten_end >= program_.sides.target_volume.first_data_sector &&
                           quick_format_target(program_, run_) == 0;
    return formatted ? quick_format_message(run_, overwritten_end) : danger_message(run_, overwritten_end);
}

int quick_format_target(Program& program, RunState& run) {
    const VolumeInfo& target = program.sides.target_volume;
    const uint8_t drive = drive_index(program.sides.target_drive);
    uint8_t* buffer = run.transfer_buffer.get();
    const uint32_t piece_limit = run.chunk_sectors;
    if (buffer == nullptr || piece_limit == 0) return 1;

    if (program.dos.read_sectors(drive, 1, target.reserved_sectors, buffer) != 0) return 1;
    if (target.fat_bits == 12) buffer[3] = 0;  // in a FAT12 table byte 3 belongs to cluster 2
    uint8_t fat_head[FAT_HEAD_KEPT_BYTES];
    std::copy_n(buffer, FAT_HEAD_KEPT_BYTES, fat_head);
    std::fill_n(buffer, CHUNK_BYTES, uint8_t{0});

    // The rest of the first FAT, the other copies and the root directory.
    for (uint32_t sector = target.reserved_sectors + 1u; sector < target.first_data_sector;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(piece_limit, target.first_data_sector - sector));
        if (program.dos.write_sectors(drive, piece, sector, buffer) != 0) return 1;
        sector += piece;
    }
    std::copy_n(fat_head, FAT_HEAD_KEPT_BYTES, buffer);
    for (uint32_t i = 0; i < target.fat_count; ++i) {
        const uint32_t first_fat_sector = target.reserved_sectors + i * uint32_t{target.sectors_per_fat};
        if (program.dos.write_sectors(drive, 1, first_fat_sector, buffer) != 0) return 1;
    }
    return 0;
}

}  // namespace vask
