// Code page 437, the character set of the video buffer, as a terminal shows
// it: through Unicode in UTF-8 where the locale allows, else through ASCII
// and the terminal's line-drawing set (DEC special graphics).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vask::host::terminal {

// The glyph of a code page 437 byte, with the picture glyphs that the video
// adapter shows for 01h-1Fh and 7Fh; 00h is a blank.
char32_t cp437_to_unicode(uint8_t character);

// The code page 437 byte that shows code_point (80h-FFh and the printable
// ASCII range only: the picture glyphs of the control bytes are never typed);
// nothing when the code page has no such character.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point);

// Appends code_point in UTF-8 (a code point that is no character becomes
// U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// How a byte shows on a terminal that is not in UTF-8: one ASCII character,
// either from the normal set or, for line_drawing_set, from the DEC special
// graphics set (selected by ESC ( 0, left by ESC ( B); a double line shows
// as the single line of the same shape. reversed: the cell is a full block,
// shown as a blank with foreground and background exchanged.
struct FallbackGlyph {
    char character = ' ';
    bool line_drawing_set = false;
    bool reversed = false;
    friend bool operator==(const FallbackGlyph&, const FallbackGlyph&) = default;
};

FallbackGlyph cp437_fallback(uint8_t character);

}  // namespace vask::host::terminal
