/*
 * Translates code page 437 bytes to Unicode and back, encodes code points as UTF-8, and gives each
 * byte a substitute glyph for output without Unicode. Both directions of the translation share one
 * table indexed by the byte. The substitutes come from a second table, put together at compile
 * time in layers: ASCII characters first, then the line drawing set over them, then the full
 * block. Nothing here changes at run time, so the functions need no set-up and no order of calls.
 */
#include "host/terminal/code_page_437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vask::host::terminal {

namespace {

// The position is the byte, so entries must not move. Every value fits one char16_t. Bytes 00h and
// 20h both hold U+0020, so the table cannot be inverted one to one.
constexpr std::array<char16_t, 256> UNICODE_OF = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins, one per byte, for the bytes outside 20h-7Eh that the line
// drawing set does not cover: letters lose their accents, arrows and
// triangles point with < > ^ v.
constexpr char ASCII_CONTROL_BYTES[] = " oov*+^*#o#mfdd*><|!PS-|^v><L-^v";
// Bytes that LINE_DRAWING covers have a character here too, which keeps the later ones in place;
// the table builder then replaces it.
constexpr char ASCII_HIGH_BYTES[] =
    "CueaaaaceeeiiiAA"  // 80h
    "EaAooouuyOUcLYPf"  // 90h
    "aiounNao?--%%!<>"  // A0h
    "###|++++++|+++++"  // B0h
    "+++++-+++++++=++"  // C0h
    "+++++++++++#_||-"  // D0h
    "aBGpSsutFOOd8fen"  // E0h
    "=+><||/~o..vn2# "; // F0h
// 32 and 128 characters plus the terminating zero. A character dropped or added by mistake would
// shift the substitutes of all bytes after it.
static_assert(sizeof ASCII_CONTROL_BYTES == 33 && sizeof ASCII_HIGH_BYTES == 129);

// Bytes shown from the DEC special graphics set: every line and corner
// (double lines as the single line of the same shape), the shades as its
// checkerboard, and the few symbols the set has.
constexpr std::pair<uint8_t, char> LINE_DRAWING[] = {
    {0xB3, 'x'}, {0xBA, 'x'},                                            // vertical
    {0xC4, 'q'}, {0xCD, 'q'},                                            // horizontal
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},                  // top left
    {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'},                  // top right
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},                  // bottom left
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},                  // bottom right
    {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},                  // tee right
    {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},                  // tee left
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},                  // tee down
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},                  // tee up
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'},                  // cross
    {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'},                               // shades
    {0x04, '`'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'},     // ♦ ° ± ≤ ≥
    {0xE3, '{'}, {0x9C, '}'}, {0xF9, '~'}, {0xFA, '~'},                  // π £ ∙ ·
};

constexpr uint8_t FULL_BLOCK = 0xDB;

// Later layers overwrite earlier ones, so their order matters: B3h first gets '|' from the ASCII
// string, then 'x' from the line drawing set.
constexpr std::array<FallbackGlyph, 256> make_fallback_table() {
    std::array<FallbackGlyph, 256> table{};
    // An int, because a uint8_t counter would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte) {
        char shown = '?';
        if (byte < 0x20) shown = ASCII_CONTROL_BYTES[byte];
        else if (byte < 0x7F) shown = static_cast<char>(byte);
        else if (byte == 0x7F) shown = '^';  // the house
        else shown = ASCII_HIGH_BYTES[byte - 0x80];
        table[static_cast<std::size_t>(byte)] = FallbackGlyph{shown, false, false};
    }
    // The second field marks the character as one of the DEC set, so 'q' here means a horizontal
    // line and not the letter.
    for (const auto& [byte, dec] : LINE_DRAWING) table[byte] = FallbackGlyph{dec, true, false};
    // DBh had '#' from the ASCII string; it becomes a space and is the one entry with the third
    // field set.
    table[FULL_BLOCK] = FallbackGlyph{' ', false, true};
    return table;
}

// Being constexpr, the table is ready before any code runs, and an index out of range while
// building it would stop compilation.
constexpr std::array<FallbackGlyph, 256> FALLBACK = make_fallback_table();

}  // namespace

char32_t cp437_to_unicode(uint8_t character) {
    // A uint8_t cannot exceed 255, so the 256 entries need no range check.
    return UNICODE_OF[character];
}

// Not a full inverse of cp437_to_unicode: the symbols of bytes 01h-1Fh and of 7Fh are not
// searched. Byte 01h gives U+263A, but U+263A gives nullopt, as do control characters such as a
// newline.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<uint8_t>(code_point);
    // Scans the upper half in byte order: U+00E9 is found at the third entry and gives 82h.
    for (std::size_t byte = 0x80; byte < UNICODE_OF.size(); ++byte) {
        if (UNICODE_OF[byte] == code_point) return static_cast<uint8_t>(byte);
    }
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t code_point) {
    // Surrogates and values past the Unicode range have no valid UTF-8 form. They are replaced
    // before the length is chosen, so U+FFFD goes out through the three-byte branch.
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        // The lead byte carries the top four bits and each following byte six more: U+2500 becomes
        // E2h 94h 80h.
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

FallbackGlyph cp437_fallback(uint8_t character) {
    return FALLBACK[character];
}

}  // namespace vask::host::terminal
