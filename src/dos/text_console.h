// The screen as both machines keep it: the 80x25 text video buffer, the one
// truth of what the screen shows, and the text console that writes on it.
//
// The console works as the DOS console library does for the full-screen
// interface: a cursor, a current attribute, output at the cursor, clear to the
// end of the line, a cell read, save and restore of a rectangle, the cursor
// shape, text information and mode changes. Output is clipped at column 80:
// it never wraps and never scrolls, and every byte is a character (code page
// 437), control bytes included. The video adapter around it (the BIOS video
// mode, the blink bit, the BIOS data bytes) is kept here too, so that the
// screen set-up reads and changes one state on either machine.
//
// Only the 80x25 cells are kept: in the 43/50-line mode the rows beyond 25
// exist for the adapter but not in this model (the interface never draws in
// that mode; it switches to mode 3 first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dos/video_cell.h"

namespace vask::dos {

enum class CursorShape { hidden, normal };

// Console library mode numbers, as text information gives them and
// set_text_mode takes them. 3 and 7 are also the BIOS video mode numbers.
constexpr uint8_t TEXT_MODE_COLOUR_80 = 3;        // 80x25 colour
constexpr uint8_t TEXT_MODE_MONO = 7;             // 80x25 monochrome adapter
constexpr uint8_t TEXT_MODE_43_50_LINES = 64;     // BIOS mode 3 with the 8x8 font: 43 (EGA) or 50 (VGA) rows
constexpr int ROWS_43_50_LINES = 50;              // the model's adapter is a VGA

// BIOS data area (segment 0040h): what the screen set-up and exit read.
constexpr uint8_t BIOS_VIDEO_INFO_VGA = 0x60;     // 0040:0087, non-zero on an EGA or VGA; 0 on a CGA
constexpr uint16_t REGEN_LENGTH_25_ROWS = 0x1000; // 0040:004C after an 80x25 mode set
constexpr uint16_t REGEN_LENGTH_50_ROWS = 0x2000;

// The console library's text information.
struct TextInfo {
    uint8_t attribute = 0x07;               // the current text attribute
    uint8_t mode = TEXT_MODE_COLOUR_80;     // library mode number (64 for the 43/50-line mode)
    int columns = SCREEN_COLUMNS;
    int rows = SCREEN_ROWS;
    int cursor_x = 1;                       // 1-based
    int cursor_y = 1;
};

class TextConsole {
public:
    // --- What the screen shows ------------------------------------------
    const VideoCells& cells() const { return cells_; }
    // A cell off the screen reads as a blank in 0x07.
    Cell cell(int column, int row) const;

    // --- The text console ------------------------------------------------
    TextInfo text_info() const;
    // A library mode number: 64 selects the 43/50-line mode, any other is set
    // as a BIOS video mode (set_video_mode).
    void set_text_mode(uint8_t mode);
    uint8_t attribute() const { return attribute_; }
    void set_attribute(uint8_t attribute) { attribute_ = attribute; }
    // A position off the 80x25 screen is ignored, as the library ignores it.
    void go_to(int column, int row);
    // Writes at the cursor in the current attribute and moves the cursor on;
    // what falls beyond column 80 is dropped. The cursor may then stand in
    // column 81, past the end of the row, where every write is dropped.
    void write(std::string_view text);
    // Blanks in the current attribute from the cursor to column 80; the
    // cursor stays.
    void clear_to_end_of_line();
    // The cells of the rectangle, row by row (the library's gettext and
    // puttext). False, and nothing done, when the rectangle is empty or not
    // inside the screen, or (restore) when saved has not its size.
    bool save(int left, int top, int right, int bottom, std::vector<Cell>& saved) const;
    bool restore(int left, int top, int right, int bottom, const std::vector<Cell>& saved);
    CursorShape cursor_shape() const { return cursor_shape_; }
    void set_cursor_shape(CursorShape shape) { cursor_shape_ = shape; }

    // --- The video adapter ------------------------------------------------
    // INT 10h function 0Fh: the BIOS video mode.
    uint8_t video_mode() const { return video_mode_; }
    // INT 10h function 00h: sets the mode and 25 rows, blanks the screen in
    // 0x07 and puts the cursor at (1, 1). The attribute is left as it is.
    void set_video_mode(uint8_t mode);
    // True: attribute bit 7 blinks; false: it selects a bright background.
    bool blink() const { return blink_; }
    // INT 10h AX=1003h.
    void set_blink(bool blink) { blink_ = blink; }
    // The CGA mode-control port 3D8h: bit 5 is the blink bit.
    void write_cga_mode_port(uint8_t value);
    uint8_t bios_video_info() const { return bios_video_info_; }
    void set_bios_video_info(uint8_t value) { bios_video_info_ = value; }  // 0 makes the adapter a CGA
    uint16_t regen_length() const { return regen_length_; }
    // Fills the video buffer from its start with cell over bytes bytes (two a
    // cell), as a direct write into the buffer does; the cursor stays.
    void fill_buffer(Cell cell, std::size_t bytes);

    // --- The full screen ---------------------------------------------------
    // While set, the interface owns the screen: a machine that shows the
    // cells on a terminal renders them.
    bool full_screen() const { return full_screen_; }
    void set_full_screen(bool on) { full_screen_ = on; }

private:
    void blank(uint8_t attribute);

    VideoCells cells_{};
    int cursor_x_ = 1;
    int cursor_y_ = 1;
    uint8_t attribute_ = 0x07;
    CursorShape cursor_shape_ = CursorShape::normal;
    uint8_t video_mode_ = TEXT_MODE_COLOUR_80;
    int rows_ = SCREEN_ROWS;
    bool blink_ = true;
    uint8_t bios_video_info_ = BIOS_VIDEO_INFO_VGA;
    uint16_t regen_length_ = REGEN_LENGTH_25_ROWS;
    bool full_screen_ = false;
};

}  // namespace vask::dos
