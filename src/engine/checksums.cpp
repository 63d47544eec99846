#include "engine/checksums.h"

#include "engine/chunk.h"
#include "engine/run_view.h"
#include "ui/draw.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "ui/progress_window.h"
#include "ui/screen.h"

namespace vask {

namespace {

// The digest's window: right below the progress window (rows 16 to 21),
// over its shadow, wide enough for the 64 digits, in the progress window's
// colours for a writing action. Its own shadow (its frame, in monochrome)
// takes row 24, so that the status line on row 25 stays whole.
constexpr int DIGEST_WINDOW_LEFT = 5;
constexpr int DIGEST_WINDOW_TOP = 22;
constexpr int DIGEST_WINDOW_RIGHT = 70;
constexpr int DIGEST_WINDOW_BOTTOM = 23;

// The window's title writes the numbers as the progress window's title does;
// the console line keeps plain digits, for the scripts that read it.
std::string range_text(const RunState& run, bool in_window) {
    const uint32_t last = run.target_pos - 1;
    if (in_window) return "SHA-256 of sectors " + format_thousands(run.target_start) + " to " + format_thousands(last);
    return format("SHA-256 of sectors %lu to %lu", static_cast<unsigned long>(run.target_start),
                  static_cast<unsigned long>(last));
}

}  // namespace

void start_run_hashes(Program& program, RunState& run) {
    if (run.is_copy && run.rescue == nullptr && program.hash_copies) run.hashes.written = program.dos.start_sha256();
}

int drop_stale_checksum_file(Program& program) {
    if (program.dos.delete_checksum_file(program.sides.target_image_path)) return 0;
    report_error_id(program, MSG_TARGET_FILE_WRITE, ERR_CHECKSUM_WRITE);
    return 1;
}

int write_checksum_file_of_image(Program& program, RunState& run, const ImageHeader& trailer) {
    if (!run.hashes.written) return 0;  // a rescue's
    // The order matters: this digest must be taken before the trailer is added, so that it covers
    // the sectors alone. The stream then goes on, and its second digest covers the whole file.
    run.hashes.sectors = run.hashes.written->digest();
    run.hashes.written->add(trailer.data(), trailer.size());
    if (program.dos.write_checksum_file(program.sides.target_image_path, run.hashes.written->digest())) return 0;
    // Without this, show_sectors_digest would still give a digest after the failure.
    run.hashes.sectors.reset();
    report_error_id(program, MSG_TARGET_FILE_WRITE, ERR_CHECKSUM_WRITE);
    return 1;
}

void take_sectors_digest(RunState& run) {
    if (run.hashes.written) run.hashes.sectors = run.hashes.written->digest();
}

void show_sectors_digest(Program& program, const RunState& run) {
    if (!run.hashes.sectors || run.target_pos <= run.target_start) return;
    const std::string digest = dos::hex_digest(*run.hashes.sectors);
    if (!program.screen.screen_active) {
        program.dos.console_write(format("%s: %s\n", range_text(run, false).c_str(), digest.c_str()));
        return;
    }
    const uint8_t title_attr = progress_title_attr(program);  // a writing action's
    const uint8_t text_attr = progress_text_attr(program);
    draw_window(program, DIGEST_WINDOW_LEFT, DIGEST_WINDOW_TOP, DIGEST_WINDOW_RIGHT, DIGEST_WINDOW_BOTTOM,
                static_cast<uint8_t>(title_attr >> 4), 15, 0x90);
    write_attr_text_at(program, DIGEST_WINDOW_LEFT + 1, DIGEST_WINDOW_TOP, title_attr, range_text(run, true));
    write_attr_text_at(program, DIGEST_WINDOW_LEFT + 1, DIGEST_WINDOW_BOTTOM, text_attr, digest);
}

}  // namespace vask
