/*
 * Draws the window, updates its sector counter in place and finally writes a report over it that
 * waits for the user. draw_progress_window comes first, since the counter call writes just the
 * number and relies on the frame and the label being there. The report blocks in a polling loop
 * until a key or a click arrives.
 */
#include "ui/progress_window.h"

#include "ui/draw.h"
#include "ui/input.h"
#include "dos/text_format.h"
#include "ui/screen.h"

namespace vask {

namespace {

constexpr int WINDOW_LEFT = 5;
constexpr int WINDOW_TOP = 16;
constexpr int WINDOW_RIGHT = 43;
constexpr int WINDOW_BOTTOM = 21;
constexpr int TEXT_COLUMN = 6;
constexpr int COUNTER_LABEL_COLUMN = 15;
// The label at column 15 is six characters long, so the number follows after one blank.
constexpr int COUNTER_COLUMN = 22;
constexpr int COUNTER_ROW = 19;
constexpr int REPORT_ROW = 18;
constexpr int RATE_ROW = 19;
constexpr int PROMPT_ROW = 21;
constexpr uint8_t BACKGROUND_BRIGHT_WHITE = 15;
constexpr uint8_t SHADOW_ATTR = 0x90;

}  // namespace

uint8_t progress_text_attr(const Program& program) { return colour_or_mono(program, 0xF9, 0x07); }

void draw_progress_window(Program& program, uint8_t title_attr, const std::string& title) {
    draw_window(program, WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, static_cast<uint8_t>(title_attr >> 4),
                BACKGROUND_BRIGHT_WHITE, SHADOW_ATTR);
    write_attr_text_at(program, TEXT_COLUMN, WINDOW_TOP, title_attr, title);
    write_attr_text_at(program, COUNTER_LABEL_COLUMN, COUNTER_ROW, progress_text_attr(program), "Sector");
}

void show_progress_counter(Program& program, uint32_t sector) {
    write_text_at(program, COUNTER_COLUMN, COUNTER_ROW, format_thousands(sector));
}

void show_progress_report(Program& program, uint32_t kb, const char* verb, int32_t ticks) {
    const uint8_t text_attr = progress_text_attr(program);
    // Clears from row 19 down, which wipes the counter so that the rate line can use its row.
    fill_box(program, WINDOW_LEFT, COUNTER_ROW, WINDOW_RIGHT, WINDOW_BOTTOM, static_cast<uint8_t>(text_attr >> 4));
    set_attr(program, text_attr);
    const ReportFigures figures = report_figures(kb, ticks);
    write_text_at(program, TEXT_COLUMN, REPORT_ROW, amount_and_time_text(kb, verb, figures.hundredths));
    // Zero ticks give no measurable rate, so the line is left out.
    if (ticks != 0)
        write_text_at(program, TEXT_COLUMN, RATE_ROW,
                      "or " + format_thousands(figures.kb_per_second) + " KB per second");
    write_text_at(program, TEXT_COLUMN, PROMPT_ROW, "Press any key to continue : ");
    program.dos.set_cursor_shape(dos::CursorShape::normal);
    // Keys and clicks made during the run are dropped first; otherwise one of them would dismiss
    // the report at once.
    flush_input(program);
    while (poll_key_or_click(program) == 0) {
    }
    program.dos.set_cursor_shape(dos::CursorShape::hidden);
}

}  // namespace vask
