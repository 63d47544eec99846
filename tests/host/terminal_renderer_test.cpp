#include <string>

#include <gtest/gtest.h>

#include "host/terminal/renderer.h"

namespace vask::host::terminal {
namespace {

constexpr RenderStyle TRUECOLOUR{ColourMode::truecolour, true};
constexpr RenderStyle COLOUR256{ColourMode::colour256, true};
constexpr RenderStyle COLOUR16{ColourMode::colour16, true};
constexpr RenderStyle COLOUR8{ColourMode::colour8, true};
constexpr RenderStyle MONO{ColourMode::mono, true};
constexpr RenderStyle ASCII16{ColourMode::colour16, false};

const std::string CLEAR = "\x1b[?25l\x1b[0m\x1b[2J";

Frame blank_frame(TerminalSize size = {}) {
    Frame frame;
    frame.size = size;
    return frame;
}

void put(Frame& frame, int column, int row, uint8_t attribute, std::string_view text) {
    for (char c : text) frame.cells[dos::cell_index(column++, row)] = dos::Cell{static_cast<uint8_t>(c), attribute};
}

std::string cup(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// What a blank screen's full repaint writes for rows 1..rows, columns wide,
// in attribute 07h drawn with sgr ("" in monochrome).
std::string blank_rows(int rows, int columns, const std::string& sgr) {
    std::string out;
    for (int row = 1; row <= rows; ++row) {
        out += cup(row, 1);
        if (row == 1) out += sgr;
        out += std::string(static_cast<std::size_t>(columns), ' ');
    }
    return out;
}

// The bytes for one cell at (1, 1) changed on a blank screen.
std::string one_cell(uint8_t attribute, uint8_t character, const RenderStyle& style) {
    Frame next = blank_frame();
    next.cells[0] = dos::Cell{character, attribute};
    return render_frame(blank_frame(), next, style);
}

TEST(Renderer, ChangedCellsAreWrittenWithOneMoveAndTheirColours) {
    struct Case {
        const char* name;
        int column;
        int row;
        uint8_t attribute;
        std::string_view text;
        std::string expected;
    };
    const Case cases[] = {
        {"a changed cell", 10, 5, 0x1F, "A", cup(5, 10) + "\x1b[0;97;44mA"},
        {"a changed attribute", 1, 1, 0x70, " ", cup(1, 1) + "\x1b[0;30;47m "},
        {"a run", 34, 2, 0xCF, "GO", cup(2, 34) + "\x1b[0;97;101mGO"},
        {"the last column", 79, 25, 0x07, "OK", cup(25, 79) + "\x1b[0;37;40mOK"},
    };
    for (const Case& c : cases) {
        Frame next = blank_frame();
        put(next, c.column, c.row, c.attribute, c.text);
        EXPECT_EQ(render_frame(blank_frame(), next, COLOUR16), c.expected) << c.name;
    }
}

TEST(Renderer, OnlyChangesOfTheAttributeAreSet) {
    Frame next = blank_frame();
    put(next, 31, 1, 0x1F, "VA");
    put(next, 33, 1, 0x1E, "SK");
    put(next, 35, 1, 0x4E, "!");
    struct Case {
        const char* kind;
        RenderStyle style;
        std::string expected;
    };
    const Case cases[] = {
        {"16 colours", COLOUR16, "\x1b[0;97;44mVA\x1b[93mSK\x1b[41m!"},
        {"256 colours", COLOUR256, "\x1b[0;38;5;231;48;5;19mVA\x1b[38;5;227mSK\x1b[48;5;124m!"},
        {"truecolor", TRUECOLOUR,
         "\x1b[0;38;2;255;255;255;48;2;0;0;170mVA\x1b[38;2;255;255;85mSK\x1b[48;2;170;0;0m!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_frame(blank_frame(), next, c.style), cup(1, 31) + c.expected) << c.kind;
    }
}

// Where the terminal has 24-bit or 256 colours, the adapter's palette: each
// DOS colour as itself, or the nearest entry of the fixed cube and grey ramp
// (16 to 255; never 0 to 15, the terminal's own). Each row draws the colour
// as background under its counterpart (15 - colour) as foreground.
TEST(Renderer, TheAdaptersPaletteWhereTheTerminalCanShowIt) {
    struct Case {
        int colour;
        int index256;
        const char* rgb;
    };
    const Case palette[] = {
        {0, 16, "0;0;0"},       {1, 19, "0;0;170"},     {2, 34, "0;170;0"},      {3, 37, "0;170;170"},
        {4, 124, "170;0;0"},    {5, 127, "170;0;170"},  {6, 130, "170;85;0"},    {7, 248, "170;170;170"},
        {8, 240, "85;85;85"},   {9, 63, "85;85;255"},   {10, 83, "85;255;85"},   {11, 87, "85;255;255"},
        {12, 203, "255;85;85"}, {13, 207, "255;85;255"}, {14, 227, "255;255;85"}, {15, 231, "255;255;255"},
    };
    for (const Case& c : palette) {
        const Case& ink = palette[15 - c.colour];
        const uint8_t attribute = static_cast<uint8_t>(c.colour << 4 | ink.colour);
        EXPECT_EQ(one_cell(attribute, 'x', COLOUR256),
                  cup(1, 1) + "\x1b[0;38;5;" + std::to_string(ink.index256) + ";48;5;" + std::to_string(c.index256) +
                      "mx")
            << "colour " << c.colour;
        EXPECT_EQ(one_cell(attribute, 'x', TRUECOLOUR),
                  cup(1, 1) + "\x1b[0;38;2;" + ink.rgb + ";48;2;" + c.rgb + "mx")
            << "colour " << c.colour;
    }
}

// A dialog's white title on brown, as each kind of terminal is told it.
TEST(Renderer, EachKindOfTerminal) {
    struct Case {
        const char* kind;
        RenderStyle style;
        const char* sgr;
    };
    const Case cases[] = {
        {"truecolor", TRUECOLOUR, "0;38;2;255;255;255;48;2;170;85;0"},
        {"256 colours", COLOUR256, "0;38;5;231;48;5;130"},
        {"16 colours", COLOUR16, "0;97;43"},
        {"8 colours", COLOUR8, "0;37;43;1"},
        {"monochrome", MONO, "0;1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_cell(0x6F, 'x', c.style), cup(1, 1) + "\x1b[" + c.sgr + "mx") << c.kind;
    }
}

TEST(Renderer, AShortGapIsWrittenOverALongOneMovedAcross) {
    Frame next = blank_frame();
    put(next, 10, 3, 0x07, "X");
    put(next, 13, 3, 0x07, "Y");
    put(next, 40, 3, 0x07, "Z");
    put(next, 10, 4, 0x07, "W");
    EXPECT_EQ(render_frame(blank_frame(), next, COLOUR16),
              cup(3, 10) + "\x1b[0;37;40mX  Y" + cup(3, 40) + "Z" + cup(4, 10) + "W");
}

TEST(Renderer, AGapInOtherColoursIsMovedAcrossWhenThatIsShorter) {
    Frame shown = blank_frame();
    put(shown, 11, 3, 0x1F, "ab");
    Frame next = shown;
    put(next, 10, 3, 0x07, "X");
    put(next, 13, 3, 0x07, "Y");
    // "\x1b[97;44mab\x1b[37;40m" would be longer than the move.
    EXPECT_EQ(render_frame(shown, next, COLOUR16), cup(3, 10) + "\x1b[0;37;40mX" + cup(3, 13) + "Y");
}

TEST(Renderer, NothingChangedWritesNothing) {
    Frame frame = blank_frame();
    put(frame, 1, 1, 0x1F, "VASK");
    EXPECT_EQ(render_frame(frame, frame, COLOUR16), "");
    frame.cursor = {true, 5, 5};
    EXPECT_EQ(render_frame(frame, frame, COLOUR16), "");
}

TEST(Renderer, DosColourNumbersSwapRedAndBlue) {
    struct Case {
        uint8_t attribute;
        const char* sgr16;
        const char* sgr8;
    };
    const Case cases[] = {
        {0x01, "0;34;40", "0;34;40"},     // blue
        {0x04, "0;31;40", "0;31;40"},     // red
        {0x03, "0;36;40", "0;36;40"},     // cyan
        {0x06, "0;33;40", "0;33;40"},     // brown
        {0x05, "0;35;40", "0;35;40"},     // magenta
        {0x10, "0;30;44", "0;30;44"},
        {0x40, "0;30;41", "0;30;41"},
        {0x08, "0;90;40", "0;30;40;1"},   // dark grey: bright black, or bold
        {0x09, "0;94;40", "0;34;40;1"},
        {0x0C, "0;91;40", "0;31;40;1"},
        {0x0E, "0;93;40", "0;33;40;1"},
        {0x1F, "0;97;44", "0;37;44;1"},
        {0x78, "0;90;47", "0;30;47;1"},
        {0x9E, "0;93;104", "0;33;44;1"},  // a bright background: plain on eight colours
        {0xF9, "0;94;107", "0;34;47;1"},
        {0xCF, "0;97;101", "0;37;41;1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_cell(c.attribute, 'x', COLOUR16), cup(1, 1) + "\x1b[" + c.sgr16 + "mx") << int(c.attribute);
        EXPECT_EQ(one_cell(c.attribute, 'x', COLOUR8), cup(1, 1) + "\x1b[" + c.sgr8 + "mx") << int(c.attribute);
    }
}

TEST(Renderer, MonochromeShowsAttributesAsTheMonochromeAdapter) {
    struct Case {
        uint8_t attribute;
        const char* sgr;
        char shown;
    };
    const Case cases[] = {
        {0x07, "0", 'x'},   {0x0F, "0;1", 'x'},   {0x70, "0;7", 'x'}, {0x7F, "0;1;7", 'x'},
        {0x01, "0;4", 'x'}, {0x09, "0;1;4", 'x'}, {0x02, "0", 'x'},   {0x17, "0", 'x'},
        {0x1F, "0;1", 'x'}, {0xF0, "0;7", 'x'},   {0x87, "0", 'x'},
        {0x00, "0", ' '},  // not displayed
        {0x80, "0", ' '},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_cell(c.attribute, 'x', MONO), cup(1, 1) + "\x1b[" + c.sgr + "m" + c.shown) << int(c.attribute);
    }
}

TEST(Renderer, AttributesSwitchOffWhatTheyNoLongerHave) {
    Frame next = blank_frame();
    put(next, 1, 1, 0x0F, "a");
    put(next, 2, 1, 0x07, "b");
    put(next, 3, 1, 0x01, "c");
    put(next, 4, 1, 0x70, "d");
    put(next, 5, 1, 0x07, "e");
    EXPECT_EQ(render_frame(blank_frame(), next, MONO), cup(1, 1) + "\x1b[0;1ma\x1b[22mb\x1b[4mc\x1b[24;7md\x1b[27me");

    Frame eight = blank_frame();
    put(eight, 1, 1, 0x1F, "a");
    put(eight, 2, 1, 0x17, "b");
    EXPECT_EQ(render_frame(blank_frame(), eight, COLOUR8), cup(1, 1) + "\x1b[0;37;44;1ma\x1b[22mb");
}

TEST(Renderer, AnUnknownTerminalIsClearedAndPaintedWhole) {
    EXPECT_EQ(render_frame(std::nullopt, blank_frame(), COLOUR16), CLEAR + blank_rows(25, 80, "\x1b[37;40m"));
    // Monochrome keeps the terminal's own colours: no colour is ever set.
    EXPECT_EQ(render_frame(std::nullopt, blank_frame(), MONO), CLEAR + blank_rows(25, 80, ""));
    // A terminal of another size is unknown too, and a larger one shows the
    // screen at its top left.
    EXPECT_EQ(render_frame(blank_frame(), blank_frame({100, 30}), MONO), CLEAR + blank_rows(25, 80, ""));
}

TEST(Renderer, AWholeFrameWithTextAndTheCursor) {
    Frame next = blank_frame();
    put(next, 1, 1, 0x1F, std::string(80, ' '));
    put(next, 37, 1, 0x1F, "VASK");
    next.cursor = {true, 21, 17};
    std::string expected = CLEAR + cup(1, 1) + "\x1b[97;44m" + std::string(36, ' ') + "VASK" + std::string(40, ' ');
    expected += cup(2, 1) + "\x1b[37;40m" + std::string(80, ' ');
    for (int row = 3; row <= 25; ++row) expected += cup(row, 1) + std::string(80, ' ');
    expected += cup(17, 21) + "\x1b[?25h";
    EXPECT_EQ(render_frame(std::nullopt, next, COLOUR16), expected);
}

TEST(Renderer, TheCursor) {
    Frame hidden = blank_frame();
    Frame at_5_5 = blank_frame();
    at_5_5.cursor = {true, 5, 5};
    Frame at_6_5 = at_5_5;
    at_6_5.cursor.column = 6;
    Frame typed = at_6_5;
    put(typed, 5, 5, 0x07, "A");

    EXPECT_EQ(render_frame(hidden, at_5_5, MONO), cup(5, 5) + "\x1b[?25h");
    EXPECT_EQ(render_frame(at_5_5, at_6_5, MONO), cup(5, 6));
    EXPECT_EQ(render_frame(at_6_5, hidden, MONO), "\x1b[?25l");
    // Hidden while cells are drawn, then put back.
    EXPECT_EQ(render_frame(at_6_5, typed, MONO), "\x1b[?25l" + cup(5, 5) + "\x1b[0mA" + cup(5, 6) + "\x1b[?25h");
    // Off the part of the screen that a small terminal shows: hidden.
    Frame small = at_5_5;
    small.size = {4, 25};
    EXPECT_EQ(render_frame(std::nullopt, small, MONO).find("\x1b[?25h"), std::string::npos);
}

TEST(Renderer, CodePage437Cells) {
    Frame next = blank_frame();
    const std::string frame_top = "\xDA\xC4\xBF";  // single corners and line
    put(next, 1, 2, 0x07, frame_top);
    put(next, 1, 3, 0x07, "\xC9\xCD\xBB\x82\x01");  // double, é, the smiling face
    put(next, 1, 4, 0x1F, "\xB3" "A" "\xDB");       // a line, a letter, a full block

    EXPECT_EQ(render_frame(blank_frame(), next, COLOUR16),
              cup(2, 1) + "\x1b[0;37;40m┌─┐" + cup(3, 1) + "╔═╗é☺" + cup(4, 1) + "\x1b[97;44m│A█");
    // Without UTF-8: the line-drawing set for lines, single for double,
    // ASCII for the rest, the block as a blank in exchanged colours; the
    // normal set is selected again at the end.
    EXPECT_EQ(render_frame(blank_frame(), next, ASCII16),
              cup(2, 1) + "\x1b[0;37;40m\x1b(0lqk" + cup(3, 1) + "lqk\x1b(Beo" + cup(4, 1) +
                  "\x1b[97;44m\x1b(0x\x1b(BA\x1b[34;107m ");
    EXPECT_TRUE(render_frame(std::nullopt, blank_frame(), ASCII16).starts_with("\x1b[?25l\x1b[0m\x1b(B\x1b[2J\x1b[1;1H"));
}

TEST(Renderer, ASmallTerminalShowsWhatFitsAndANotice) {
    const std::string notice = " Enlarge the terminal to 80x25 (it is 60x20)";
    EXPECT_EQ(size_notice({60, 20}), notice);
    EXPECT_EQ(size_notice({80, 25}), "");
    EXPECT_EQ(size_notice({200, 60}), "");

    Frame next = blank_frame({60, 20});
    put(next, 1, 1, 0x1F, "VASK");
    put(next, 55, 1, 0x1F, "abcdefgh");  // cut off at column 60
    put(next, 1, 20, 0x1F, "row 20");    // under the notice
    std::string expected = CLEAR + cup(1, 1) + "\x1b[97;44mVASK\x1b[37;40m" + std::string(50, ' ') + "\x1b[97;44mabcdef";
    expected += cup(2, 1) + "\x1b[37;40m" + std::string(60, ' ');
    for (int row = 3; row <= 19; ++row) expected += cup(row, 1) + std::string(60, ' ');
    expected += cup(20, 1) + "\x1b[30;47m" + notice + std::string(60 - notice.size(), ' ');
    EXPECT_EQ(render_frame(std::nullopt, next, COLOUR16), expected);

    // Changes outside the part shown write nothing.
    Frame later = next;
    put(later, 70, 5, 0x1F, "x");
    put(later, 1, 22, 0x1F, "x");
    EXPECT_EQ(render_frame(next, later, COLOUR16), "");

    // Wide enough but too short; and too narrow but tall enough: the notice
    // takes the row below the screen.
    EXPECT_EQ(render_frame(std::nullopt, blank_frame({80, 1}), MONO),
              CLEAR + cup(1, 1) + "\x1b[7m" + size_notice({80, 1}) + std::string(80 - size_notice({80, 1}).size(), ' '));
    const std::string tall = render_frame(std::nullopt, blank_frame({79, 40}), MONO);
    EXPECT_NE(tall.find(cup(25, 1) + std::string(79, ' ') + cup(26, 1) + "\x1b[7m Enlarge"), std::string::npos);
    EXPECT_EQ(render_frame(std::nullopt, blank_frame({0, 0}), MONO), CLEAR);
}

TEST(Renderer, RemembersWhatTheTerminalShows) {
    Renderer renderer(COLOUR16);
    Frame frame = blank_frame();
    EXPECT_EQ(renderer.render(frame).substr(0, CLEAR.size()), CLEAR);
    put(frame, 3, 3, 0x07, "x");
    EXPECT_EQ(renderer.render(frame), cup(3, 3) + "\x1b[0;37;40mx");
    EXPECT_EQ(renderer.render(frame), "");
    renderer.forget();
    EXPECT_EQ(renderer.render(frame).substr(0, CLEAR.size()), CLEAR);
}

TEST(Renderer, OneHighlightMoveIsSmall) {
    // A menu bar, and the highlight moved from one item to the next: the
    // one unchanged cell between them is written over.
    Frame before = blank_frame();
    put(before, 1, 2, 0xF0, std::string(80, ' '));
    put(before, 3, 2, 0x0F, " Source  ");
    put(before, 13, 2, 0xF0, " Target  ");
    Frame after = before;
    put(after, 3, 2, 0xF0, " Source  ");
    put(after, 13, 2, 0x0F, " Target  ");
    put(after, 14, 2, 0x0C, "T");
    const std::string bytes = render_frame(before, after, COLOUR16);
    EXPECT_LT(bytes.size(), 100u) << bytes;
    EXPECT_EQ(bytes, cup(2, 3) + "\x1b[0;30;107m Source   \x1b[97;40m \x1b[91mT\x1b[97marget  ");
    // In the adapter's palette the colours take longer parameters, set as
    // seldom.
    EXPECT_EQ(render_frame(before, after, COLOUR256),
              cup(2, 3) + "\x1b[0;38;5;16;48;5;231m Source   \x1b[38;5;231;48;5;16m \x1b[38;5;203mT\x1b[38;5;231marget  ");
    EXPECT_EQ(render_frame(before, after, TRUECOLOUR),
              cup(2, 3) + "\x1b[0;38;2;0;0;0;48;2;255;255;255m Source   \x1b[38;2;255;255;255;48;2;0;0;0m " +
                  "\x1b[38;2;255;85;85mT\x1b[38;2;255;255;255marget  ");
}

}  // namespace
}  // namespace vask::host::terminal
