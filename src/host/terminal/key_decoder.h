// Terminal input as DOS sees it: the bytes a terminal sends for keys and
// mouse reports, turned into DOS key codes and mouse reports. Pure: the
// caller reads the bytes and keeps the time (see pending_timeout_ms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/video_cell.h"

namespace vask::host::terminal {

// The scan codes of the extended keys (DOS gives 0, then the scan code).
namespace scan {
constexpr uint8_t SHIFT_TAB = 0x0F;
constexpr uint8_t F1 = 0x3B;  // F1-F10: 3Bh-44h
constexpr uint8_t F10 = 0x44;
constexpr uint8_t HOME = 0x47;
constexpr uint8_t UP = 0x48;
constexpr uint8_t PAGE_UP = 0x49;
constexpr uint8_t LEFT = 0x4B;
constexpr uint8_t RIGHT = 0x4D;
constexpr uint8_t END = 0x4F;
constexpr uint8_t DOWN = 0x50;
constexpr uint8_t PAGE_DOWN = 0x51;
constexpr uint8_t INSERT = 0x52;
constexpr uint8_t DELETE = 0x53;
constexpr uint8_t CTRL_AT = 0x03;  // Ctrl-@ (Ctrl-Space): the NUL key
}  // namespace scan

// One thing the user did. key: an ordinary key, code is its character
// (code page 437); extended_key: code is the scan code; mouse: a report;
// break_request: Ctrl-C, which DOS treats as a break and not as a key.
struct InputEvent {
    enum class Kind : uint8_t { key, extended_key, mouse, break_request };
    Kind kind = Kind::key;
    uint8_t code = 0;
    dos::MouseReport mouse{};

    static InputEvent key(uint8_t character) { return {Kind::key, character, {}}; }
    static InputEvent extended_key(uint8_t scan_code) { return {Kind::extended_key, scan_code, {}}; }
    static InputEvent mouse_report(dos::MouseReport report) { return {Kind::mouse, 0, report}; }
    static InputEvent break_key() { return {Kind::break_request, 0, {}}; }
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// For test messages: "key 41h", "extended 48h", "mouse press left 3,4", "break".
std::string describe(const InputEvent& event);

// Decodes the input of xterm and its relatives, tmux and screen, rxvt and
// the Linux console:
// - printable characters as they are (UTF-8 ones turned into code page 437,
//   when the input is UTF-8; a character the code page lacks is dropped);
//   7Fh and 08h give Backspace 08h, 0Ah gives Enter 0Dh, 03h a break;
// - cursor and editing keys, Shift-Tab and F1-F10 in their CSI (ESC [) and
//   SS3 (ESC O) forms and the Linux console's ESC [ [ A-E, modifiers (as in
//   ESC [ 1 ; 2 A) accepted and ignored; the application keypad as its keys;
// - Esc followed at once by a letter or digit as that Alt key (0 and its
//   scan code); Esc by itself once pending_timeout_ms has passed without
//   more input;
// - mouse reports of the SGR form (ESC [ < b ; x ; y M or m) and the old
//   form (ESC [ M and three bytes): presses, releases and moves with a button
//   held, and the wheel's notches up and down (buttons 64 and 65; never a
//   press or a release), at the 1-based cell the terminal reports (which may
//   lie beyond 80x25 on a larger terminal); the sideways wheel and the
//   buttons beyond it are ignored.
// Any other sequence is dropped whole, and so is one cut off by the timeout.
class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8_input) : utf8_input_(utf8_input) {}

    // How long the reader should wait for the rest of the input held back
    // (an Esc or a sequence begun) before calling timeout_passed; nothing
    // when nothing is held back.
    static constexpr int ESCAPE_TIMEOUT_MS = 50;

    // Decodes bytes as they were read; a sequence may be split across
    // calls. What they complete is appended to events.
    void feed(std::string_view bytes, std::vector<InputEvent>& events);
    std::optional<int> pending_timeout_ms() const;
    // No more input came within the timeout: a held-back Esc is the Esc key,
    // a begun sequence is dropped.
    void timeout_passed(std::vector<InputEvent>& events);

private:
    // Decodes what starts held_; the number of bytes used, 0 when the bytes
    // there may be the start of something longer.
    std::size_t decode_one(std::vector<InputEvent>& events);
    std::size_t decode_control_sequence(std::vector<InputEvent>& events);
    std::size_t decode_single_shift(std::vector<InputEvent>& events);
    std::size_t decode_old_mouse(std::vector<InputEvent>& events);
    std::size_t decode_sgr_mouse(std::vector<InputEvent>& events);
    std::size_t decode_utf8(std::vector<InputEvent>& events);
    // Drops used bytes of an overlong sequence, and the rest of it as it comes.
    std::size_t skip_runaway(std::size_t used);
    void report_mouse(dos::MouseAction action, dos::MouseButton button, int column, int row,
                      std::vector<InputEvent>& events);

    bool utf8_input_;
    std::string held_;              // bytes read and not yet decoded
    bool skipping_runaway_ = false;
    uint8_t buttons_down_ = 0;      // bit per dos::MouseButton: the old form's release names no button
};

}  // namespace vask::host::terminal
