/*
 * Checks the conversions between code page 437 bytes and what a terminal shows or sends: byte to
 * Unicode, Unicode back to byte, code point to UTF-8, and byte to a one-character fallback. Tables
 * pin chosen values, while loops over the byte range check rules for a whole set, such as no two
 * glyphs being alike. The tests keep no state between them, so their order does not matter.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/terminal/code_page_437.h"

namespace vask::host::terminal {
namespace {

// Chains both conversions, so a mismatch can come from either: 0x82 becomes U+00E9, then the bytes
// C3 A9.
std::string utf8_of(uint8_t byte) {
    std::string out;
    append_utf8(out, cp437_to_unicode(byte));
    return out;
}

TEST(CodePage437, GlyphsInUtf8) {
    struct Case {
        uint8_t byte;
        const char* utf8;
    };
    // Bytes 0x00 and 0x20 share the plain blank, but 0xFF is the no-break space, a code point of
    // its own.
    const Case cases[] = {
        {0x00, " "},      {0x01, "☺"}, {0x03, "♥"}, {0x0F, "☼"}, {0x10, "►"}, {0x1F, "▼"},
        {0x20, " "},      {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x82, "é"},
        {0x9E, "₧"},      {0xB0, "░"}, {0xB3, "│"}, {0xBA, "║"}, {0xC4, "─"}, {0xC9, "╔"},
        {0xCD, "═"},      {0xD9, "┘"}, {0xDA, "┌"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"},
        {0xE1, "ß"},      {0xE3, "π"}, {0xF8, "°"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_of(c.byte), c.utf8) << "byte " << int(c.byte);
}

TEST(CodePage437, EveryByteButNulHasAGlyphOfItsOwn) {
    std::set<char32_t> seen;
    // Starts at 1 because NUL has the space's glyph, and the insert at 0x20 would then report a
    // repeat.
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(byte));
        // Anything lower is a control character, which a terminal obeys instead of drawing.
        EXPECT_GE(glyph, 0x20u) << "byte " << byte;
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats U+" << std::hex << static_cast<uint32_t>(glyph);
    }
}

TEST(CodePage437, TypedCharactersMapBack) {
    // Starts at 0x20 because the pictures of lower bytes have no way back, as the smiley below
    // shows.
    for (int byte = 0x20; byte < 256; ++byte) {
        if (byte == 0x7F) continue;  // the house is never typed
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(byte))), byte) << "byte " << byte;
    }
    EXPECT_EQ(unicode_to_cp437(U'☺'), std::nullopt);  // a picture of a control byte
    EXPECT_EQ(unicode_to_cp437(U'€'), std::nullopt);
    EXPECT_EQ(unicode_to_cp437(U'\n'), std::nullopt);
}

TEST(CodePage437, Utf8Encoding) {
    struct Case {
        char32_t code_point;
        const char* bytes;
    };
    // The pair 0x07FF and 0x0800 straddles the step from two bytes to three. U+2502 splits into 2,
    // 0x14 and 0x02, giving E2 94 82. What cannot be encoded becomes U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {U'A', "A"},
        {0x00E9, "\xC3\xA9"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0x2502, "\xE2\x94\x82"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},     // a surrogate is no character
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, c.bytes) << "U+" << std::hex << static_cast<uint32_t>(c.code_point);
    }
}

TEST(CodePage437, FallbackGlyphs) {
    struct Case {
        uint8_t byte;
        FallbackGlyph glyph;
    };
    const Case cases[] = {
        {0x41, {'A', false, false}}, {0x00, {' ', false, false}}, {0x82, {'e', false, false}},
        {0x8E, {'A', false, false}}, {0x10, {'>', false, false}}, {0x18, {'^', false, false}},
        {0xE1, {'B', false, false}}, {0xFF, {' ', false, false}}, {0xDC, {'_', false, false}},
        // Lines and corners through the line-drawing set, double as single.
        {0xC4, {'q', true, false}}, {0xCD, {'q', true, false}}, {0xB3, {'x', true, false}},
        {0xBA, {'x', true, false}}, {0xDA, {'l', true, false}}, {0xC9, {'l', true, false}},
        {0xBF, {'k', true, false}}, {0xBB, {'k', true, false}}, {0xC0, {'m', true, false}},
        {0xC8, {'m', true, false}}, {0xD9, {'j', true, false}}, {0xBC, {'j', true, false}},
        {0xC3, {'t', true, false}}, {0xB4, {'u', true, false}}, {0xC2, {'w', true, false}},
        {0xC1, {'v', true, false}}, {0xC5, {'n', true, false}}, {0xCE, {'n', true, false}},
        {0xB0, {'a', true, false}}, {0xB2, {'a', true, false}}, {0xF8, {'f', true, false}},
        // The full block: a blank in exchanged colours.
        {0xDB, {' ', false, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437_fallback(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(CodePage437, EveryFallbackIsOnePrintableCharacterAndEveryBoxPieceALine) {
    const std::string line_drawing_set = "`afgjklmnqtuvwxyz{|}~";
    for (int byte = 0; byte < 256; ++byte) {
        const FallbackGlyph glyph = cp437_fallback(static_cast<uint8_t>(byte));
        EXPECT_TRUE(glyph.character >= 0x20 && glyph.character < 0x7F) << "byte " << byte;
        if (glyph.line_drawing_set) {
            EXPECT_NE(line_drawing_set.find(glyph.character), std::string::npos) << "byte " << byte;
        }
        // 0xB3 to 0xDA is the unbroken run of line and corner pieces; the full block 0xDB follows
        // it and falls back to a blank instead.
        const bool box_piece = byte >= 0xB3 && byte <= 0xDA;
        if (box_piece) {
            EXPECT_TRUE(glyph.line_drawing_set) << "byte " << byte;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            EXPECT_EQ(glyph, (FallbackGlyph{static_cast<char>(byte), false, false}));
        }
    }
}

}  // namespace
}  // namespace vask::host::terminal
