/*
 * Builds a text log from three sources: events, console text and changes of the screen. Events and
 * console lines pass through put, which holds one pending line and counts its repeats before it
 * reaches out_; block and screen write to out_ directly. The order of entries depends on draining
 * first: flush_console has to run before flush_repeats, because it feeds its lines to put and
 * leaves the last of them pending. Reading the text drains both too, and recording can go on
 * afterwards.
 */
#include "support/transcript.h"

#include <cstdio>

#include "host/terminal/code_page_437.h"

namespace vask::test {

namespace {

std::string hex2(unsigned value) {
    // Two digits and the terminating zero; the mask keeps a value above 255 from needing a third
    // digit.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// A row's characters as the screen shows them, in UTF-8.
std::string row_glyphs(const dos::VideoCells& cells, int row) {
    std::string text;
    for (int column = 1; column <= dos::SCREEN_COLUMNS; ++column)
        host::terminal::append_utf8(text, host::terminal::cp437_to_unicode(cells[dos::cell_index(column, row)].character));
    return text;
}

// A row's attributes as runs: "1F*80", "70*2 1F*78".
std::string row_attributes(const dos::VideoCells& cells, int row) {
    std::string text;
    int column = 1;
    while (column <= dos::SCREEN_COLUMNS) {
        const uint8_t attribute = cells[dos::cell_index(column, row)].attribute;
        // One past the run's last column, so end - column is its length: 70h in columns 1 and 2
        // leaves end at 3, gives "70*2", and the next run starts at 3.
        int end = column + 1;
        while (end <= dos::SCREEN_COLUMNS && cells[dos::cell_index(end, row)].attribute == attribute) ++end;
        if (!text.empty()) text += ' ';
        text += hex2(attribute) + "*" + std::to_string(end - column);
        column = end;
    }
    return text;
}

bool row_differs(const dos::VideoCells& a, const dos::VideoCells& b, int row) {
    for (int column = 1; column <= dos::SCREEN_COLUMNS; ++column)
        if (!(a[dos::cell_index(column, row)] == b[dos::cell_index(column, row)])) return true;
    return false;
}

}  // namespace

std::string bytes_hash(const void* data, std::size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        // FNV-1a mixes the byte in before multiplying. With a size of 0 the loop does not run and
        // the result is the starting value, cbf29ce484222325.
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\x1b': out += "\\e"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (byte < 0x20 || byte >= 0x7F) out += "\\x" + hex2(byte);
                else out += c;
        }
    }
    return out + "\"";
}

void Transcript::put(std::string line) {
    // A count of 0 means that no line is pending. Three equal lines leave the count at 3 and out_
    // untouched; the next different line, or a flush, writes the line with " (x3)".
    if (repeats_ > 0 && line == last_line_) {
        ++repeats_;
        return;
    }
    flush_repeats();
    last_line_ = std::move(line);
    repeats_ = 1;
}

void Transcript::flush_repeats() {
    if (repeats_ == 0) return;
    out_ += last_line_;
    if (repeats_ > 1) out_ += " (x" + std::to_string(repeats_) + ")";
    out_ += '\n';
    repeats_ = 0;
    last_line_.clear();
}

void Transcript::flush_console() {
    if (console_.empty()) return;
    std::size_t start = 0;
    while (start < console_.size()) {
        std::size_t end = console_.find('\n', start);
        // The newline stays with its line: "a\nb" becomes "a\n" and "b", which shows that the
        // second line was not ended.
        end = end == std::string::npos ? console_.size() : end + 1;
        put("console " + quoted(std::string_view(console_).substr(start, end - start)));
        start = end;
    }
    console_.clear();
}

void Transcript::event(std::string line) {
    flush_console();
    put(std::move(line));
}

void Transcript::console(std::string_view text) { console_.append(text); }

void Transcript::block(std::string_view text) {
    flush_console();
    // The text goes straight to out_, so the pending event must be written first or it would land
    // below its own content. An empty text still closes that event: an equal one afterwards starts
    // a new line and count.
    flush_repeats();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out_ += "  | ";
        out_ += text.substr(start, end - start);
        out_ += '\n';
        start = end + 1;
    }
}

void Transcript::screen(const dos::TextConsole& console, bool pointer_visible) {
    const dos::VideoCells& cells = console.cells();
    const dos::TextInfo info = console.text_info();
    const bool moved = info.cursor_x != shown_cursor_x_ || info.cursor_y != shown_cursor_y_;
    // Returns before the flushes, so an unchanged screen neither breaks a run of equal lines nor
    // splits the console text being gathered.
    if (shown_ && *shown_ == cells && !moved && pointer_visible == shown_pointer_) return;
    flush_console();
    flush_repeats();
    out_ += "screen cursor " + std::to_string(info.cursor_x) + "," + std::to_string(info.cursor_y) +
            (pointer_visible ? " pointer shown" : "") + "\n";
    for (int row = 1; row <= dos::SCREEN_ROWS; ++row) {
        // A move of the cursor or a change of the pointer alone writes the heading without rows.
        // After forget_screen there is nothing to compare with, and each row is written.
        if (shown_ && !row_differs(*shown_, cells, row)) continue;
        const std::string number = (row < 10 ? " " : "") + std::to_string(row);
        out_ += "  " + number + " |" + row_glyphs(cells, row) + "|\n";
        out_ += "     " + row_attributes(cells, row) + "\n";
    }
    shown_ = cells;
    shown_cursor_x_ = info.cursor_x;
    shown_cursor_y_ = info.cursor_y;
    shown_pointer_ = pointer_visible;
}

std::string Transcript::text() {
    flush_console();
    flush_repeats();
    return out_;
}

}  // namespace vask::test
