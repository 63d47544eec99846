// A transcript of what crosses between the program and a scripted machine,
// as deterministic text: two runs of the same scenario on the same tree give
// the same bytes, and a restructuring that changes no behaviour gives the
// same bytes before and after it.
//
// It records what the program does to the machine and what the user meets,
// not the shape of the service interface: a sector transfer is one line
// whether a plain read, a chunk's start or its finish made it, and a call
// that only reads the machine's configuration (the version, the drive
// survey's answers, the clock) is left out, since what the program makes of
// the answer shows in what it does next. What goes in:
//   - sector reads and writes per drive: first sector, count, outcome, and a
//     hash of the bytes (read: what the machine gave; write: what it took);
//   - file creates, opens, reads, writes, seeks, closes, deletes and
//     searches on directory drives, checksum files, the rescue's map and
//     list (their text in full), volumes created, kept and discarded, locks,
//     commits (flushes), medium reads turned on and off;
//   - the console's text, gathered until something else happens and then
//     written a line at a time (so one write or three of the same text read
//     the same), the bell included as \a; the console cursor moved and its
//     colour changed;
//   - the 80x25 video buffer at every key poll: the rows whose characters or
//     colours changed since it was last written, with the cursor and whether
//     the mouse pointer shows; the full screen taken and given back, the
//     video mode, the blink bit, the cursor shape;
//   - the input as the script gives it, the keys the program reads, each key
//     poll (a run of equal lines is one line with its count), a break;
//   - what the scenario adds (its title, the exit status, the end state).
// Memory allocations are left out: where a run keeps its buffers is no
// behaviour, and their failures have tests of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/text_console.h"
#include "dos/video_cell.h"

namespace vask::test {

// FNV-1a (64 bits) of the bytes, as 16 hex digits: enough to tell two
// transfers apart, and the same on every machine.
std::string bytes_hash(const void* data, std::size_t size);
// text in double quotes, with \n, \r, \t, \a, \b, \e, \\, \" and \xHH for
// the other control bytes and for bytes from 7Fh on.
std::string quoted(std::string_view text);

class Transcript {
public:
    // One event on a line of its own. A line equal to the one before it
    // adds to that line's count instead ("... (x3)").
    void event(std::string line);
    // Text the program wrote to the console.
    void console(std::string_view text);
    // Lines of text (a file's content) under the last event, each "  | ".
    void block(std::string_view text);
    // The screen as the program left it at a key poll: the rows changed
    // since the last call, nothing when nothing changed.
    void screen(const dos::TextConsole& console, bool pointer_visible);
    // Forgets the screen last written: the next call writes every row.
    void forget_screen() { shown_.reset(); }
    // Everything recorded so far.
    std::string text();

private:
    void flush_console();
    void flush_repeats();
    void put(std::string line);

    std::string out_;
    std::string last_line_;
    int repeats_ = 0;
    std::string console_;
    // The screen last written; at first a new machine's blank one.
    std::optional<dos::VideoCells> shown_ = dos::VideoCells{};
    int shown_cursor_x_ = 1;
    int shown_cursor_y_ = 1;
    bool shown_pointer_ = false;
};

// A small file's read or write, its text in full, when there is a transcript.
inline void note_file(Transcript* transcript, std::string line, std::string_view text = {}) {
    if (!transcript) return;
    transcript->event(std::move(line));
    transcript->block(text);
}

}  // namespace vask::test
