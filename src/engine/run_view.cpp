/*
 * Shows how far a run has got and its closing figures, in windows while screen_active is set and
 * as console lines otherwise. On the console the functions share run.progress_x and
 * run.progress_y: show_progress must come first, because it records where the number goes, and
 * show_chunk_progress then rewrites the number at that spot. The report is worked out from the
 * run's start and end positions and its elapsed ticks.
 */
#include "engine/run_view.h"

#include "engine/checksums.h"
#include "ui/messages.h"
#include "dos/text_format.h"
#include "ui/progress_window.h"
#include "ui/screen.h"

namespace vask {

uint8_t progress_title_attr(const Program& program) {
    return program.action == ACTION_COMPARE ? colour_or_mono(program, 0x2F, 0x07) : colour_or_mono(program, 0xCF, 0x70);
}

namespace {

// The progress number: the last sector the run has reached, in the progress
// window or after "Sector " on the console.
void show_progress_number(Program& program, const RunState& run) {
    // target_pos is one past the last sector reached, hence the - 1 in both branches; it must be
    // at least 1 here.
    if (program.screen.screen_active) {
        show_progress_counter(program, run.target_pos - 1);
        return;
    }
    program.dos.console_goto(run.progress_x, run.progress_y);
    program.dos.console_write(format_thousands(run.target_pos - 1));
}

}  // namespace

void show_progress(Program& program, RunState& run, const std::string& last_text) {
    if (program.screen.screen_active) {
        draw_progress_window(program, progress_title_attr(program),
                             format("Progress (sector %u to %s)", unsigned{run.target_start}, last_text.c_str()));
        return;
    }
    const char* verb = program.action == ACTION_COMPARE ? "Comparing" : "Copying";
    program.dos.console_write(format("\n%s sectors %u to %s\n", verb, unsigned{run.target_start}, last_text.c_str()));
    program.dos.console_set_text_attr(program.screen.startup_text_attr);
    program.dos.console_write("Sector ");
    program.dos.console_cursor(run.progress_x, run.progress_y);
}

void show_chunk_progress(Program& program, RunState& run) {
    if (!run.differences_to_show.empty()) {
        for (const std::string& text : run.differences_to_show) program.dos.console_write("\n" + text);
        run.differences_to_show.clear();
        // The difference lines have moved the output down, so the label is written again and its
        // new position recorded; otherwise the next number would land at the old place.
        program.dos.console_write("\nSector ");
        program.dos.console_cursor(run.progress_x, run.progress_y);
    }
    show_progress_number(program, run);
}

void show_report(Program& program, const RunState& run) {
    // Two 512-byte sectors make one KB: 0 to 2880 gives 1440, and an odd last sector is dropped by
    // the division.
    const uint32_t kb = (run.target_pos - run.target_start) / 2;
    const char* verb = run.is_copy ? "copied" : "compared";
    if (program.screen.screen_active) {
        show_sectors_digest(program, run);  // a window of its own, below the one that waits for the key
        show_progress_report(program, kb, verb, run.elapsed_ticks);
        return;
    }
    const ReportFigures figures = report_figures(kb, run.elapsed_ticks);
    program.dos.console_write("\n" + amount_and_time_text(kb, verb, figures.hundredths));
    // With zero ticks elapsed there is no time to derive a rate from, so the sentence ends after
    // the amount and time.
    program.dos.console_write(run.elapsed_ticks == 0
                                  ? std::string(".\n")
                                  : format(", or %s KB per second.\n", format_thousands(figures.kb_per_second).c_str()));
    show_sectors_digest(program, run);
}

}  // namespace vask
