#include "engine/run.h"

#include <algorithm>
#include <optional>

#include "engine/checksums.h"
#include "engine/confirm.h"
#include "engine/identification.h"
#include "engine/rescue.h"
#include "engine/run_recovery.h"
#include "engine/run_view.h"
#include "ui/error_dialog.h"
#include "ui/exit.h"
#include "ui/interrupt.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/paths.h"
#include "volume/validate.h"

namespace vask {

namespace {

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

// The DOS 7 volume lock on the target drive. 0 to go on (locked, or DOS holds
// no lock state for us to take, or the user chose Ignore), 1 to abandon. A
// volume that the machine names as held is never written: its lock window
// says what holds it and offers no Ignore.
int lock_target(Program& program, RunState& run) {
    const auto drive = static_cast<uint8_t>(program.sides.target_drive);
    if (program.dos.query_lock_state(drive) == dos::LockResult::succeeded) return 0;
    if (program.dos.lock_volume(drive) == dos::LockResult::succeeded) {
        run.locked = true;
        return 0;
    }
    const std::string text = drive_lock_message(program.sides.target_drive);
    const std::string holder = program.dos.volume_holder(drive);
    if (!program.options.interactive) {
        report_error(program, text, ERR_LOCK, holder);
        return 1;
    }
    program.current_message = text;
    if (!holder.empty()) {
        error_dialog(program, CHOICE_ABORT, MSG_CURRENT, 0, holder);
        return 1;
    }
    return error_dialog(program, CHOICES_ABORT_IGNORE, MSG_CURRENT, 0) == ANSWER_ABORT ? 1 : 0;
}

// The chunk plan: an alignment chunk, so that every later chunk starts one
// past a multiple of chunk_sectors on the aligned side (the source drive, or
// the target when the source is an image), then full chunks with a check for
// the user's interrupt before each, each chunk through the flow (which may
// keep chunks of a copy with compare on their way). 0 when every sector was
// transferred; last_chunk_target is the target sector the last chunk began at.
int transfer_all_chunks(Program& program, RunState& run, uint32_t& last_chunk_target) {
    ChunkFlow flow(program, run);
    const uint32_t last = run.last_source_sector;
    const auto limited = [&](uint32_t n) {
        const uint64_t remaining = uint64_t{last} + 1 - flow.next_source();
        return static_cast<uint16_t>(std::min<uint64_t>(n, remaining));
    };
    const auto ended = [&](int result) {
        last_chunk_target = flow.last_chunk_target();
        return result;
    };
    if (run.source_pos > last) return 0;

    const uint32_t aligned_pos = run.source.is_image() ? run.target_pos : run.source_pos;
    const uint32_t r = aligned_pos % run.chunk_sectors;
    if (r != 1) {
        const uint32_t n = r == 0 ? 1 : run.chunk_sectors + 1 - r;
        if (flow.add(limited(n)) != 0) return ended(1);
    }
    while (flow.next_source() <= last) {
        if (poll_user_interrupt(program) != 0) {
            flow.abandon();
            return ended(1);
        }
        if (flow.add(limited(run.chunk_sectors)) != 0) return ended(1);
    }
    return ended(flow.finish_all());
}

// Steps from opening the files to the report.
Outcome transfer_volume(Program& program, RunState& run, RunCloser& closer) {
    dos::Services& dos = program.dos;
    const bool target_image = program.sides.target_drive == DRIVE_IMAGE;

    if (run.source.open(IMAGE_INPUT) != 0) {
        program.sides.source_drive = DRIVE_NONE;
        return Outcome::stopped;
    }
    // An image source is read from the run's first sector on.
    if (run.source_start != 0 && run.source.seek(run.source_start) != 0) return Outcome::stopped;
    // A rescue's first map names the target before the target is made; a
    // resumed one goes on in the image of its earlier run: opened as it is,
    // never truncated.
    if (run.rescue != nullptr && run.rescue->claim() != 0) return Outcome::stopped;
    const bool resumed = run.rescue != nullptr && run.rescue->resuming();
    if (run.target.open(resumed ? IMAGE_UPDATE : run.is_copy ? IMAGE_OUTPUT : IMAGE_INPUT) != 0) {
        program.sides.target_drive = DRIVE_NONE;
        return Outcome::stopped;
    }
    if ((run.target.made_image() || resumed) && drop_stale_checksum_file(program) != 0) return Outcome::stopped;

    // A copy into an image file stores the source's sectors as they are;
    // every other run gives the target back its own identity.
    run.identity = TargetIdentity{};
    // A volume the run makes has no identity of its own: it gets the source's sectors as they are.
    const bool create = !target_image && run.is_copy && target_volume_to_create(program);
    const bool keeps_identity = (!target_image || program.action == ACTION_COMPARE) && !create;
    if (keeps_identity) {
        if (save_target_identity(program, run) != 0) return Outcome::stopped;
        run.identity.boot_pending = program.options.boot;
        run.identity.fat_heads_pending = program.sides.target_volume.fat_count;
        run.identity.boot_file_pending = program.sides.source.boot_file_cluster != 0;
        run.identity.patching = true;
        // The identity reads moved an image; position it at the run's first sector.
        if (run.target.seek(run.target_start) != 0) return Outcome::stopped;
    }

    dos.set_cursor_shape(dos::CursorShape::hidden);
    show_progress(program, run, format_thousands(run.last_source_sector));

    run.transfer_buffer = value_or_report(program, allocate_block(program, CHUNK_BYTES));
    if (!run.transfer_buffer) return Outcome::abandoned;
    if (program.action != ACTION_COPY) {
        run.compare_buffer = value_or_report(program, allocate_block(program, CHUNK_BYTES));
        if (!run.compare_buffer) return Outcome::abandoned;
    }
    run.chunk_sectors = static_cast<uint16_t>(CHUNK_BYTES / program.sides.source_volume.bytes_per_sector);
    run.source_pos = run.source_start;
    run.target_pos = run.target_start;

    if (create) {
        if (!dos.create_volume(static_cast<uint8_t>(program.sides.target_drive),
                               program.sides.source_volume.total_sectors)) {
            report_error_id(program, MSG_TARGET_DISK_WRITE, ERR_TARGET_DISK_WRITE);
            return Outcome::stopped;
        }
        closer.target_volume_created();
    }
    if (!target_image && dos.version().major == 7 && lock_target(program, run) != 0) return Outcome::abandoned;

    if (run.rescue != nullptr && run.rescue->start() != 0) return Outcome::stopped;

    start_run_hashes(program, run);
    run.start_ticks = dos.ticks();
    uint32_t last_chunk_target = run.target_pos;
    // A rescue takes the map's phases and passes; every other run the chunk plan.
    const int transferred = run.rescue != nullptr ? run.rescue->transfer_all()
                                                  : transfer_all_chunks(program, run, last_chunk_target);
    if (transferred != 0) return Outcome::stopped;

    if (run.rescue != nullptr && run.rescue->finish() != 0) return Outcome::stopped;
    if (run.is_copy && target_image) {
        // An image without its trailer is no backup: a trailer that was not
        // written (reported there) stops the run like a failed chunk. A
        // rescue's image got its trailer when it was made.
        ImageHeader trailer{};
        if (run.rescue == nullptr && run.target.write_trailer(0, run.target_pos - 1, 1, 1, &trailer) != 0)
            return Outcome::stopped;
        // The image is written in full: its checksum file goes with it. The
        // close commits both to the medium; an image that did not reach it
        // is no backup, so it goes the way of a failed write.
        if (write_checksum_file_of_image(program, run, trailer) != 0) return Outcome::stopped;
        if (!run.target.close()) {
            run.hashes.sectors.reset();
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
        // A volume the run made takes its name once it is committed.
        const bool committed = dos.flush_disk_buffers() || target_image;
        if (!committed || (create && !dos.keep_created_volume(static_cast<uint8_t>(program.sides.target_drive)))) {
            run.completed = false;
            run.target_pos = last_chunk_target;
            report_error_id(program, MSG_TARGET_DISK_WRITE, ERR_TARGET_DISK_COMMIT);
            return Outcome::stopped;
        }
        if (create) closer.target_volume_kept();
        if (!target_image) take_sectors_digest(run);
        identify_target_or_report(program);  // the target is now described by what it holds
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
    if (check_run(program) != 0) return;

    RunState run(program);
    run.is_copy = program.action == ACTION_COPY || program.action == ACTION_COPY_COMPARE;
    if (run.is_copy) program.dos.flush_disk_buffers();

    const bool target_image = program.sides.target_drive == DRIVE_IMAGE;
    // A new image, and a new volume, start at the boot sector whatever /b says.
    const bool new_target = target_image || target_volume_to_create(program);
    if ((program.options.boot && !program.sides.reserved_not_one) || (run.is_copy && new_target)) {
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
    // A rescue into an image whose earlier run was confirmed for it and
    // stopped before it claimed anything starts over without asking again.
    const bool confirmed = resumed_image || (rescue && rescue->confirmed_before() && target_image);

    if (run.is_copy && target_image && !resumed_image && !image_fits(program, run)) {
        const auto drive = static_cast<uint8_t>(drive_of_path(program.sides.target_image_path));
        report_error(program, "Not enough free disk space to write image file", ERR_NO_SPACE,
                     program.dos.drive_note(drive, dos::DriveUse::files));
        program.sides.target_drive = DRIVE_NONE;
        return;
    }
    if (run.is_copy && !confirmed && confirm_run(program) == 0) return;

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

}  // namespace vask
