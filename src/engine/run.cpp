#include "engine/run.h"

#include <algorithm>
#include <optional>

#include "engine/confirm.h"
#include "engine/rescue.h"
#include "engine/sectors.h"
#include "ui/draw.h"
#include "ui/error_dialog.h"
#include "ui/exit.h"
#include "ui/input.h"
#include "ui/interrupt.h"
#include "ui/messages.h"
#include "ui/number_text.h"
#include "ui/screen.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/paths.h"
#include "volume/validate.h"

namespace vask {

namespace {

constexpr std::size_t FAT_HEAD_KEPT_BYTES = 4;
// Where the progress number goes in the progress window.
constexpr int PROGRESS_WINDOW_COLUMN = 22;
constexpr int PROGRESS_WINDOW_ROW = 19;


std::string quick_format_message(const RunState& run) {
    return format("Sector %u - %lu overwritten. Target quick fortmatted.", unsigned{run.target_start},
                  static_cast<unsigned long>(run.target_pos));
}

std::string danger_message(const RunState& run) {
    return format("Danger! Sector %u - %lu overwritten. Target has invalid data and needs to be "
                  "formatted under DOS!",
                  unsigned{run.target_start}, static_cast<unsigned long>(run.target_pos));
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

// The closing sequences of a run: FAIL (deal with a partly written target)
// and END (files, buffers, current directory, lock), on every way out.
//
// One recovery policy serves both ways out of a run that stopped:
//   - a copy into an image file that did not complete deletes the file: the
//     run created or truncated it, so it holds no valid image;
//   - a drive written part-way is quick-formatted when the system area was
//     rewritten as a whole and the program may still write, else it is left
//     with the Danger warning. The program may not write when the user (or
//     the system, by a termination signal) asked it to stop, nor after an
//     internal error: the warning then says what is left.
// A run that returns normally calls fail() when it stopped and then end(): a
// report there is a window that returns, and the program may write. A report
// on the console (batch mode), the break handler and a termination signal end
// the program by throwing ProgramExit through run_action; the destructor then
// closes, deciding from the exit's cause, never from its status. Each step of
// the destructor is guarded (attempt), and its message goes straight to the
// console: a report would throw again while the first exception is in flight.
class RunCloser {
public:
    RunCloser(Program& program, RunState& run) : program_(program), run_(run), target_(program.sides.target_drive) {
        program_.run_under_way = true;
    }
    RunCloser(const RunCloser&) = delete;
    RunCloser& operator=(const RunCloser&) = delete;

    ~RunCloser() {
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

    // A ProgramExit is passing through the run.
    void ending_by(const ProgramExit& exit) { ending_cause_ = exit.cause; }
    void target_image_opened_for_output() { image_written_ = true; }

    // FAIL: a run that stopped before it completed, on its normal way out.
    void fail() {
        const std::string text = recover_target(true);
        if (!text.empty()) report_error(program_, text, 0);
    }

    // END.
    void end() {
        close_files();
        finish();
        closed_ = true;
        program_.run_under_way = false;
    }

    void close_files() {
        if (program_.source_handle != dos::NO_HANDLE) {
            program_.dos.close_file(program_.source_handle);
            program_.source_handle = dos::NO_HANDLE;
        }
        close_target_file();
    }

private:
    void close_target_file() {
        if (program_.target_handle != dos::NO_HANDLE) {
            program_.dos.close_file(program_.target_handle);
            program_.target_handle = dos::NO_HANDLE;
        }
    }

    // END after the files: flush, buffers, the target's root, the lock.
    void finish() {
        if (run_.is_copy) program_.dos.flush_disk_buffers();
        run_.transfer_buffer.reset();
        run_.compare_buffer.reset();
        if (is_drive_letter(target_)) {
            // The directory that was current there may be gone.
            program_.dos.change_directory(format("%c:\\", drive_letter(target_)));
        }
        if (run_.locked) {
            program_.dos.unlock_volume(static_cast<uint8_t>(target_));
            run_.locked = false;
        }
    }

    // The recovery policy: deals with what a stopped copy left on its target
    // and returns the message that says what is left there (empty when there
    // is nothing to say). may_write allows the quick format.
    std::string recover_target(bool may_write) {
        recovered_ = true;
        if (run_.completed || !run_.is_copy) return {};
        // A rescue keeps what it wrote, whatever stopped it: its map says what
        // the target holds.
        if (run_.rescue != nullptr) return run_.rescue->stopped();
        if (target_ == DRIVE_IMAGE) {
            if (!image_written_) return {};
            program_.sides.target_volume.volume_label.clear();
            close_target_file();
            program_.dos.delete_file(program_.sides.target_image_path);
            return {};
        }
        if (!is_drive_letter(target_) || run_.target_pos <= run_.target_start) return {};
        program_.sides.target_volume.volume_label.clear();
        const bool formatted = may_write && run_.target_pos >= program_.sides.target_volume.first_data_sector &&
                               quick_format_target(program_, run_) == 0;
        return formatted ? quick_format_message(run_) : danger_message(run_);
    }

    Program& program_;
    RunState& run_;
    const DriveCode target_;                // the target as the run began
    std::optional<EndCause> ending_cause_;  // why the program is ending through the run; none: an internal error
    bool image_written_ = false;            // the run created or truncated the target image
    bool recovered_ = false;                // the recovery policy has acted
    bool closed_ = false;                   // END has run on the normal way out
};

enum class Outcome {
    completed,  // reported; END
    stopped,    // FAIL, then END
    abandoned,  // END only (no buffer, Abort at the lock message)
};

// Room for the new image on the drive that will hold it. The old file of the
// same name counts as free: it will be overwritten. Computed in 64 bits so that
// a large free space never wraps into a refusal.
bool image_fits(Program& program, const RunState& run) {
    const std::string& path = program.sides.target_image_path;
    const uint8_t drive = static_cast<uint8_t>(drive_of_path(path));
    const dos::FreeSpace space = program.dos.free_space(drive);
    uint64_t free_bytes = uint64_t{space.free_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
    dos::DirSearch search;
    dos::DirEntry existing;
    constexpr uint8_t FILE_ATTRIBUTES = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;
    if (program.dos.find_first(path, FILE_ATTRIBUTES, search) && program.dos.find_next(search, existing))
        free_bytes += existing.size;
    const uint64_t needed =
        (uint64_t{run.last_source_sector} - run.source_start + 1) * program.sides.source_volume.bytes_per_sector;
    return needed <= free_bytes;
}

// The progress window's attributes: the title red for a writing action, green
// for a compare; the text light blue on white.
uint8_t progress_title_attr(const Program& program) {
    return program.action == ACTION_COMPARE ? colour_or_mono(program, 0x2F, 0x07) : colour_or_mono(program, 0xCF, 0x70);
}
uint8_t progress_text_attr(const Program& program) { return colour_or_mono(program, 0xF9, 0x07); }

void show_progress(Program& program, RunState& run, const std::string& last_text) {
    if (program.screen.screen_active) {
        const uint8_t title_attr = progress_title_attr(program);
        draw_window(program, 5, 16, 43, 21, static_cast<uint8_t>(title_attr >> 4), 15, 0x90);
        write_attr_text_at(program, 6, 16, title_attr,
                           format("Progress (sector %u to %s)", unsigned{run.target_start}, last_text.c_str()));
        write_attr_text_at(program, 15, 19, progress_text_attr(program), "Sector");
        return;
    }
    const char* verb = program.action == ACTION_COMPARE ? "Comparing" : "Copying";
    program.dos.console_write(format("\n%s sectors %u to %s\n", verb, unsigned{run.target_start}, last_text.c_str()));
    program.dos.console_set_text_attr(program.screen.startup_text_attr);
    program.dos.console_write("Sector ");
    program.dos.console_cursor(run.progress_x, run.progress_y);
}

void show_report(Program& program, const RunState& run) {
    const uint32_t kb = (run.target_pos - run.target_start) / 2;
    const auto hundredths =
        static_cast<unsigned long>(static_cast<int32_t>((int64_t{run.elapsed_ticks} * 1000 + 91) / 182));
    const char* word = run.is_copy ? "copied" : "compared";
    const auto ticks = static_cast<uint32_t>(run.elapsed_ticks);
    const uint32_t rate = ticks == 0 ? 0 : (kb * 18 + kb / 5 + ticks / 2) / ticks;
    if (program.screen.screen_active) {
        const uint8_t text_attr = progress_text_attr(program);
        fill_box(program, 5, 19, 43, 21, static_cast<uint8_t>(text_attr >> 4));
        set_attr(program, text_attr);
        write_text_at(program, 6, 18,
                      format("%s KB %s in %lu.%02lu seconds", format_thousands(kb).c_str(), word, hundredths / 100,
                             hundredths % 100));
        if (ticks != 0) write_text_at(program, 6, 19, format("or %s KB per second", format_thousands(rate).c_str()));
        write_text_at(program, 6, 21, "Press any key to continue : ");
        program.dos.set_cursor_shape(dos::CursorShape::normal);
        flush_input(program);
        while (poll_key_or_click(program) == 0) {
        }
        program.dos.set_cursor_shape(dos::CursorShape::hidden);
        return;
    }
    program.dos.console_write(format("\n%s KB %s in %lu.%02lu seconds", format_thousands(kb).c_str(), word,
                                     hundredths / 100, hundredths % 100));
    if (ticks == 0) {
        program.dos.console_write(".\n");
        return;
    }
    program.dos.console_write(format(", or %s KB per second.\n", format_thousands(rate).c_str()));
}

// The progress number: the last sector the run has reached, in the progress
// window or after "Sector " on the console.
void show_progress_number(Program& program, const RunState& run) {
    const std::string number = format_thousands(run.target_pos - 1);
    if (program.screen.screen_active) {
        write_text_at(program, PROGRESS_WINDOW_COLUMN, PROGRESS_WINDOW_ROW, number);
        return;
    }
    program.dos.console_goto(run.progress_x, run.progress_y);
    program.dos.console_write(number);
}

// One chunk of the plan and the progress it makes; 0, or 1 after a report.
// The differences a batch compare found in it go on lines of their own, and
// the progress line starts again below them.
int transfer_and_show(Program& program, RunState& run, uint16_t n) {
    const int failed = run.rescue != nullptr ? run.rescue->transfer_chunk(n)
                                             : transfer_chunk(program, run, n, run.source_pos, run.target_pos);
    if (failed != 0) return 1;
    if (!run.differences_to_show.empty()) {
        for (const std::string& text : run.differences_to_show) program.dos.console_write("\n" + text);
        run.differences_to_show.clear();
        program.dos.console_write("\nSector ");
        program.dos.console_cursor(run.progress_x, run.progress_y);
    }
    show_progress_number(program, run);
    return 0;
}

// The DOS 7 volume lock on the target drive. 0 to go on (locked, or DOS holds
// no lock state for us to take, or the user chose Ignore), 1 to abandon.
int lock_target(Program& program, RunState& run) {
    const auto drive = static_cast<uint8_t>(program.sides.target_drive);
    if (program.dos.query_lock_state(drive) == dos::LockResult::succeeded) return 0;
    if (program.dos.lock_volume(drive) == dos::LockResult::succeeded) {
        run.locked = true;
        return 0;
    }
    const std::string text = format("Can't lock drive %c:. Reboot with Win95/DOS start-up disk and run VASK again.",
                                    drive_letter(program.sides.target_drive));
    if (!program.options.interactive) {
        report_error(program, text, ERR_LOCK);
        return 1;
    }
    program.current_message = text;
    return error_dialog(program, CHOICES_ABORT_IGNORE, MSG_CURRENT, 0) == ANSWER_ABORT ? 1 : 0;
}

// The chunk plan: an alignment chunk, so that every later chunk starts one
// past a multiple of chunk_sectors on the aligned side (the source drive, or
// the target when the source is an image), then full chunks with a check for
// the user's interrupt before each. 0 when every sector was transferred;
// last_chunk_target is the target sector the last chunk began at.
int transfer_all_chunks(Program& program, RunState& run, uint32_t& last_chunk_target) {
    const uint32_t last = run.last_source_sector;
    const auto limited = [&](uint32_t n) {
        const uint64_t remaining = uint64_t{last} + 1 - run.source_pos;
        return static_cast<uint16_t>(std::min<uint64_t>(n, remaining));
    };
    if (run.source_pos > last) return 0;

    const uint32_t aligned_pos = program.sides.source_drive == DRIVE_IMAGE ? run.target_pos : run.source_pos;
    const uint32_t r = aligned_pos % run.chunk_sectors;
    if (r != 1) {
        const uint32_t n = r == 0 ? 1 : run.chunk_sectors + 1 - r;
        last_chunk_target = run.target_pos;
        if (transfer_and_show(program, run, limited(n)) != 0) return 1;
        if (run.source_pos > last) return 0;
    }
    do {
        if (poll_user_interrupt(program) != 0) return 1;
        last_chunk_target = run.target_pos;
        if (transfer_and_show(program, run, limited(run.chunk_sectors)) != 0) return 1;
    } while (run.source_pos <= last);
    return 0;
}

// Steps from opening the files to the report.
Outcome transfer_volume(Program& program, RunState& run, RunCloser& closer) {
    dos::Services& dos = program.dos;
    const bool target_image = program.sides.target_drive == DRIVE_IMAGE;

    if (program.sides.source_drive == DRIVE_IMAGE) {
        program.source_handle = open_image_file(program, program.sides.source_image_path, IMAGE_INPUT);
        if (program.source_handle == dos::NO_HANDLE) {
            program.sides.source_drive = DRIVE_NONE;
            return Outcome::stopped;
        }
        if (run.source_start != 0 && seek_source_image(program, run.source_start) != 0) return Outcome::stopped;
    }
    if (target_image) {
        if (run.rescue != nullptr && run.rescue->resuming()) {
            // The image of an earlier run goes on: opened as it is, never truncated.
            program.target_handle = program.dos.open_file(program.sides.target_image_path, dos::OpenMode::read_write);
            if (program.target_handle == dos::NO_HANDLE)
                report_error(program, format("Can not open output file %s", program.sides.target_image_path.c_str()),
                             ERR_IMAGE_OPEN);
        } else {
            program.target_handle =
                open_image_file(program, program.sides.target_image_path, run.is_copy ? IMAGE_OUTPUT : IMAGE_INPUT);
        }
        if (program.target_handle == dos::NO_HANDLE) {
            program.sides.target_drive = DRIVE_NONE;
            return Outcome::stopped;
        }
        if (run.is_copy) closer.target_image_opened_for_output();
    }

    run.identity = TargetIdentity{};
    if (!target_image || program.action == ACTION_COMPARE) {
        if (save_target_identity(program, run) != 0) return Outcome::stopped;
        run.identity.boot_pending = program.options.boot;
        run.identity.fat_heads_pending = program.sides.target_volume.fat_count;
        run.identity.boot_file_pending = program.sides.source.boot_file_cluster != 0;
        run.identity.patching = true;
    }
    // The identity reads moved the file; position it at the run's first sector.
    if (target_image && program.action == ACTION_COMPARE && seek_target_image(program, run.target_start) != 0)
        return Outcome::stopped;

    dos.set_cursor_shape(dos::CursorShape::hidden);
    show_progress(program, run, format_thousands(run.last_source_sector));

    run.transfer_buffer = alloc_or_report(program, CHUNK_BYTES);
    if (!run.transfer_buffer) return Outcome::abandoned;
    if (program.action != ACTION_COPY) {
        run.compare_buffer = alloc_or_report(program, CHUNK_BYTES);
        if (!run.compare_buffer) return Outcome::abandoned;
    }
    run.chunk_sectors = static_cast<uint16_t>(CHUNK_BYTES / program.sides.source_volume.bytes_per_sector);
    run.source_pos = run.source_start;
    run.target_pos = run.target_start;

    if (!target_image && dos.version().major == 7 && lock_target(program, run) != 0) return Outcome::abandoned;

    if (run.rescue != nullptr && run.rescue->start() != 0) return Outcome::stopped;

    run.start_ticks = dos.ticks();
    uint32_t last_chunk_target = run.target_pos;
    if (transfer_all_chunks(program, run, last_chunk_target) != 0) return Outcome::stopped;

    if (run.rescue != nullptr && run.rescue->finish() != 0) return Outcome::stopped;
    if (run.is_copy && target_image) {
        // A rescue's image got its trailer when it was made.
        if (run.rescue == nullptr) write_image_header(program, program.target_handle, 0, run.target_pos - 1, 1, 1);
        // The close commits the image to the medium; an image that did not
        // reach it is no backup, so it goes the way of a failed write.
        const bool committed = dos.close_file(program.target_handle);
        program.target_handle = dos::NO_HANDLE;
        if (!committed) {
            report_error_id(program, MSG_TARGET_FILE_WRITE, ERR_HEADER_WRITE);
            return Outcome::stopped;
        }
    }
    run.elapsed_ticks =
        static_cast<int32_t>(static_cast<uint32_t>(dos.ticks()) - static_cast<uint32_t>(run.start_ticks));
    run.completed = true;
    if (!program.screen.screen_active) dos.console_write("\n");
    closer.close_files();
    if (run.is_copy) {
        // The flush commits a drive copy. Data that did not reach the medium
        // is no copy: the run ends as a write error in its last chunk ends.
        if (!dos.flush_disk_buffers() && !target_image) {
            run.completed = false;
            run.target_pos = last_chunk_target;
            report_error_id(program, MSG_TARGET_DISK_WRITE, ERR_TARGET_DISK_COMMIT);
            return Outcome::stopped;
        }
        identify_target(program);  // the target is now described by what it holds
    }
    program.run_under_way = false;  // complete and committed: a break at the report stops nothing
    if (run.rescue != nullptr) {
        run.rescue->write_list();
        if (program.screen.screen_active) run.rescue->show_summary();
    }
    show_report(program, run);
    if (run.rescue != nullptr && !program.screen.screen_active) run.rescue->show_summary();
    return Outcome::completed;
}

}  // namespace

void run_action(Program& program) {
    if (validate_operation(program) != 0) return;

    RunState run;
    run.is_copy = program.action == ACTION_COPY || program.action == ACTION_COPY_COMPARE;
    if (run.is_copy) program.dos.flush_disk_buffers();

    const bool target_image = program.sides.target_drive == DRIVE_IMAGE;
    if ((program.options.boot && !program.sides.reserved_not_one) || (run.is_copy && target_image)) {
        run.source_start = 0;
        run.target_start = 0;
    } else {
        // The boot sector and any other reserved sectors stay each volume's own.
        run.source_start = program.sides.source_volume.reserved_sectors;
        run.target_start = program.sides.target_volume.reserved_sectors;
    }
    run.last_source_sector =
        program.options.fast ? program.sides.source.active_end : program.sides.source_volume.total_sectors - 1;

    // A rescue checks its map before anything is read or written; resumed,
    // its image is there already, at its size, and is not asked about.
    std::optional<RescueRun> rescue;
    if (program.rescue.on()) {
        rescue.emplace(program, run);
        if (rescue->prepare() != 0) return;
        run.rescue = &*rescue;
    }
    const bool resumed_image = rescue && rescue->resuming() && target_image;

    if (run.is_copy && target_image && !resumed_image && !image_fits(program, run)) {
        report_error(program, "Not enough free disk space to write image file", ERR_NO_SPACE);
        program.sides.target_drive = DRIVE_NONE;
        return;
    }
    if (run.is_copy && !resumed_image && confirm_run(program) == 0) return;

    program.source_handle = dos::NO_HANDLE;
    program.target_handle = dos::NO_HANDLE;

    RunCloser closer(program, run);
    try {
        if (transfer_volume(program, run, closer) == Outcome::stopped) closer.fail();
        closer.end();
    } catch (const ProgramExit& exit) {
        closer.ending_by(exit);
        throw;
    }
    // A batch compare that found differences has listed them; after its
    // report it ends with the compare error.
    if (run.difference_count != 0) end_with_reported_error(program, ERR_COMPARE);
    // A batch rescue that could not read everything ends with a status of its
    // own: the image is incomplete.
    if (rescue && run.completed && !program.options.interactive && rescue->unreadable_sectors() != 0) {
        program.dos.console_write(format("\nSectors that could not be read: %s\n",
                                         format_thousands(rescue->unreadable_sectors()).c_str()));
        end_with_reported_error(program, ERR_RESCUE_INCOMPLETE);
    }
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
