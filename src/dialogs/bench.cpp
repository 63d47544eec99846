#include "dialogs/bench.h"

#include "dialogs/drive_dialog.h"
#include "dos/drive_param_block.h"
#include "dos/little_endian.h"
#include "dos/sector.h"
#include "ui/error_dialog.h"
#include "ui/interrupt.h"
#include "dos/text_format.h"
#include "ui/progress_window.h"
#include "ui/screen.h"
#include "volume/paths.h"

namespace vask {

namespace {


// The volume's size in sectors as DOS's parameter block gives it:
// (highest cluster - 1) x sectors per cluster + the first data sector.
uint32_t total_sectors(const dos::DriveParamBlock& block) {
    const uint32_t sectors_per_cluster = uint32_t{block[dos::DPB_HIGHEST_SECTOR_IN_CLUSTER]} + 1;
    const uint32_t first_data = read_le16(block.data(), dos::DPB_FIRST_DATA_SECTOR);
    const uint32_t highest_cluster = read_le16(block.data(), dos::DPB_HIGHEST_CLUSTER);
    return (highest_cluster - 1) * sectors_per_cluster + first_data;
}

// Reads position to last in chunks, the counter updated after each; position
// ends behind the last sector read. False when the user aborted or a read
// failed (reported). Tested before the first chunk too: a block whose total
// leaves last below position reads nothing rather than a chunk of 0 sectors.
bool read_range(Program& program, DriveCode drive, uint32_t& position, uint32_t last, uint8_t* buffer) {
    while (position <= last) {
        if (poll_user_interrupt(program) == 1) return false;
        uint32_t count = BENCH_CHUNK_SECTORS;
        if (position + count > last + 1) count = last + 1 - position;
        if (program.dos.read_sectors(drive_index(drive), static_cast<uint16_t>(count), position, buffer) != 0) {
            error_dialog(program, CHOICES_ACKNOWLEDGE, MSG_SOURCE_DISK_READ, ERR_BENCH_READ);
            return false;
        }
        position += count;
        show_progress_counter(program, position - 1);
    }
    return true;
}

}  // namespace

void run_benchmark(Program& program) {
    program.dos.flush_disk_buffers();
    DriveCode drive = DRIVE_NONE;
    if (select_drive_letter(program, drive) != DRIVE_CHOSEN) return;

    // The benchmark counts 512-byte sectors, 96 to the buffer. A drive with
    // larger sectors would put more than the buffer holds into it with one
    // read of 96, and its figures would not be KB: it is not recognized.
    dos::DriveParamBlock block{};
    if (!program.dos.drive_param_block(static_cast<uint8_t>(drive), block) ||
        read_le16(block.data(), dos::DPB_BYTES_PER_SECTOR) != dos::SECTOR_BYTES) {
        program.current_message = "Drive not recognized.";
        error_dialog(program, CHOICES_ACKNOWLEDGE, MSG_CURRENT, 0);
        return;
    }
    const uint32_t total = total_sectors(block);
    const uint32_t first = BENCH_FIRST_SECTOR;
    const uint32_t last = BENCH_MAX_LAST_SECTOR + 1 > total ? total - 1 : BENCH_MAX_LAST_SECTOR;

    draw_progress_window(program, colour_or_mono(program, 0x2F, 0x07),
                         format("Bench %c: (sector %lu to %s)", drive_letter(drive), static_cast<unsigned long>(first),
                                format_thousands(last).c_str()));

    const dos::Block buffer = value_or_report(program, allocate_block(program, BENCH_BUFFER_BYTES));
    if (!buffer) return;
    // What the drive does, not what a cache holds, is what is measured; the
    // drive gets its ordinary reads back afterwards, so later copies from it
    // keep the cache. (Leaving by an exception ends the program, and the
    // setting with it.)
    program.dos.set_medium_reads(drive_index(drive), true);
    const int32_t start = program.dos.ticks();
    uint32_t position = first;
    const bool completed = read_range(program, drive, position, last, buffer.get());
    const int32_t elapsed = program.dos.ticks() - start;
    program.dos.set_medium_reads(drive_index(drive), false);
    if (!completed || !program.screen.screen_active) return;
    show_progress_report(program, (position - first) / 2, "read", elapsed);
}

}  // namespace vask
