#include "dialogs/bench.h"

#include "dialogs/drive_dialog.h"
#include "dos/drive_param_block.h"
#include "dos/little_endian.h"
#include "ui/draw.h"
#include "ui/error_dialog.h"
#include "ui/input.h"
#include "ui/interrupt.h"
#include "ui/number_text.h"
#include "ui/screen.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr int WINDOW_LEFT = 5;
constexpr int WINDOW_TOP = 16;
constexpr int WINDOW_RIGHT = 43;
constexpr int WINDOW_BOTTOM = 21;
constexpr int TEXT_COLUMN = 6;
constexpr int COUNTER_LABEL_COLUMN = 15;
constexpr int COUNTER_COLUMN = 22;
constexpr int COUNTER_ROW = 19;
constexpr int REPORT_ROW = 18;
constexpr int RATE_ROW = 19;
constexpr int PROMPT_ROW = 21;
constexpr uint8_t BACKGROUND_BRIGHT_WHITE = 15;
constexpr uint8_t SHADOW_ATTR = 0x90;
constexpr uint16_t BENCH_SECTOR_BYTES = 512;

// The volume's size in sectors as DOS's parameter block gives it:
// (highest cluster - 1) x sectors per cluster + the first data sector.
uint32_t total_sectors(const dos::DriveParamBlock& block) {
    const uint32_t sectors_per_cluster = uint32_t{block[dos::DPB_HIGHEST_SECTOR_IN_CLUSTER]} + 1;
    const uint32_t first_data = read_le16(block.data(), dos::DPB_FIRST_DATA_SECTOR);
    const uint32_t highest_cluster = read_le16(block.data(), dos::DPB_HIGHEST_CLUSTER);
    return (highest_cluster - 1) * sectors_per_cluster + first_data;
}

void show_report(Program& program, uint32_t kb, int32_t elapsed, uint8_t text_attr) {
    fill_box(program, WINDOW_LEFT, COUNTER_ROW, WINDOW_RIGHT, WINDOW_BOTTOM, static_cast<uint8_t>(text_attr >> 4));
    set_attr(program, text_attr);
    // Hundredths of a second at 18.2 ticks a second, to the nearest one; the
    // product in 64 bits, so that a run of more than 32 hours cannot wrap.
    const auto hundredths = static_cast<unsigned long>(static_cast<int32_t>((int64_t{elapsed} * 1000 + 91) / 182));
    write_text_at(program, TEXT_COLUMN, REPORT_ROW,
                  format("%s KB read in %lu.%02lu seconds", format_thousands(kb).c_str(), hundredths / 100,
                         hundredths % 100));
    if (elapsed != 0) {
        // kb x 18.2 / ticks, to the nearest KB per second.
        const auto ticks = static_cast<uint32_t>(elapsed);
        const uint32_t rate = (kb * 18 + kb / 5 + ticks / 2) / ticks;
        write_text_at(program, TEXT_COLUMN, RATE_ROW, format("or %s KB per second", format_thousands(rate).c_str()));
    }
    write_text_at(program, TEXT_COLUMN, PROMPT_ROW, "Press any key to continue : ");
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    flush_input(program);
    while (poll_key_or_click(program) == 0) {
    }
    program.dos.set_cursor_shape(dos::CursorShape::hidden);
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
        write_text_at(program, COUNTER_COLUMN, COUNTER_ROW, format_thousands(position - 1));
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
        read_le16(block.data(), dos::DPB_BYTES_PER_SECTOR) != BENCH_SECTOR_BYTES) {
        program.current_message = "Drive not recognized.";
        error_dialog(program, CHOICES_ACKNOWLEDGE, MSG_CURRENT, 0);
        return;
    }
    const uint32_t total = total_sectors(block);
    const uint32_t first = BENCH_FIRST_SECTOR;
    const uint32_t last = BENCH_MAX_LAST_SECTOR + 1 > total ? total - 1 : BENCH_MAX_LAST_SECTOR;

    const uint8_t title_attr = colour_or_mono(program, 0x2F, 0x07);
    const uint8_t text_attr = colour_or_mono(program, 0xF9, 0x07);
    draw_window(program, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, static_cast<uint8_t>(title_attr >> 4),
                BACKGROUND_BRIGHT_WHITE, SHADOW_ATTR);
    write_attr_text_at(program, TEXT_COLUMN, WINDOW_TOP, title_attr,
                       format("Bench %c: (sector %lu to %s)", drive_letter(drive), static_cast<unsigned long>(first),
                              format_thousands(last).c_str()));
    write_attr_text_at(program, COUNTER_LABEL_COLUMN, COUNTER_ROW, text_attr, "Sector");

    const dos::Block buffer = alloc_or_report(program, BENCH_BUFFER_BYTES);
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
    show_report(program, (position - first) / 2, elapsed, text_attr);
}

}  // namespace vask
