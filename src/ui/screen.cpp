/*
 * Prepares the text screen at start-up, records what it found in program.screen, and puts that
 * back on exit. setup_screen has to run first: clear_screen and restore_screen rely on
 * startup_mode, mode_was_switched and startup_text_attr, which it records. restore_screen acts
 * just while screen_active is set and clears it, so a second call does nothing.
 */
#include "ui/screen.h"

#include <algorithm>

#include "ui/draw.h"
#include "ui/input.h"

namespace vask {

namespace {

constexpr uint8_t CGA_MODE_80X25_VIDEO_ON = 0x09;
constexpr uint8_t CGA_BLINK_BIT = 0x20;
constexpr std::size_t REGEN_MIN_BYTES = 4096;
constexpr std::size_t REGEN_MAX_BYTES = 16384;

bool is_mono(const Program& program) { return program.options.display_mode == DISPLAY_MONO; }

}  // namespace

void setup_screen(Program& program) {
    dos::Services& dos = program.dos;
    ScreenState& screen = program.screen;
    const dos::TextInfo info = dos.screen_text_info();
    screen.startup_text_attr = info.attribute;
    screen.startup_mode = info.mode == dos::TEXT_MODE_43_50_LINES ? STARTUP_MODE_43_50_LINES : dos.video_mode();

    layout_menu(program);

    if (screen.startup_mode == dos::TEXT_MODE_MONO) {
        screen.screen_segment = SEGMENT_MONO_TEXT;
        program.options.display_mode = DISPLAY_MONO;
    } else if (screen.startup_mode != dos::TEXT_MODE_COLOUR_80 && program.options.interactive) {
        // Reached only with the interactive interface; a batch run keeps the mode it found. The
        // flag set below tells restore_screen to undo the switch.
        dos.screen_set_text_mode(dos::TEXT_MODE_COLOUR_80);
        screen.mode_was_switched = true;
    }

    if (is_mono(program))
        screen.colours = MONO_SCHEME;
    else
        set_blink(program, false);
    clear_screen(program, 0);
}

void set_blink(Program& program, bool blink) {
    // Without BIOS video information the CGA mode register is written directly: 0x29 with
    // blinking, 0x09 without.
    if (program.dos.bios_video_info() != 0)
        program.dos.set_blink(blink);
    else
        program.dos.write_cga_mode_port(static_cast<uint8_t>(CGA_MODE_80X25_VIDEO_ON | (blink ? CGA_BLINK_BIT : 0)));
}

void set_attr(Program& program, uint8_t attr) {
    program.dos.screen_set_attr(attr);
    program.screen.current_attr = attr;
}

void clear_screen(Program& program, uint8_t background) {
    if (program.options.interactive || program.screen.startup_mode == dos::TEXT_MODE_COLOUR_80) {
        fill_box(program, 1, 1, dos::SCREEN_COLUMNS, dos::SCREEN_ROWS, background);
        return;
    }
    // Batch mode on a screen in another mode: a mode set clears it, and the
    // user's mode is set back at once.
    program.dos.screen_set_text_mode(dos::TEXT_MODE_COLOUR_80);
    program.dos.screen_set_text_mode(program.screen.startup_mode);
    program.dos.set_cursor_shape(dos::CursorShape::hidden);
}

void restore_screen(Program& program) {
    ScreenState& screen = program.screen;
    if (!screen.screen_active) return;
    hide_pointer(program);
    // The mode goes back before the buffer is filled, so that the length read next and the blank
    // cells belong to the restored mode.
    if (screen.mode_was_switched) program.dos.screen_set_text_mode(screen.startup_mode);
    // The reported length is held between 4,096 and 16,384 bytes, so a reported 0 still blanks
    // 4,096.
    const std::size_t regen = std::clamp<std::size_t>(program.dos.bios_regen_length(), REGEN_MIN_BYTES, REGEN_MAX_BYTES);
    program.dos.fill_video_buffer(dos::Cell{' ', screen.startup_text_attr}, regen);
    program.dos.screen_goto(1, 1);
    set_blink(program, true);
    screen.screen_active = false;
}

uint8_t screen_background(const Program& program) { return is_mono(program) ? 0 : BACKGROUND_LIGHT_BLUE; }

uint8_t colour_or_mono(const Program& program, uint8_t attr, uint8_t mono_attr) {
    return is_mono(program) ? mono_attr : attr;
}

}  // namespace vask
