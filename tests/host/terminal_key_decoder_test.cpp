/*
 * Feeds terminal input bytes to a KeyDecoder and compares the events it appends with the DOS keys,
 * breaks and mouse reports expected. Most tests are tables run through check_cases, which decodes
 * each entry whole and in pieces, because a read from a terminal may end anywhere inside a
 * sequence. Such entries must leave the decoder with nothing held back. Input that does stay
 * incomplete, a lone Esc above all, is tested separately by calling timeout_passed by hand, so no
 * test waits for real time.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/terminal/key_decoder.h"

namespace vask::host::terminal {

// GoogleTest finds this overload through the event's namespace, so it stands outside the unnamed
// one; failed comparisons then print readable events.
void PrintTo(const InputEvent& event, std::ostream* out) {
    *out << describe(event);
}

namespace {

using Events = std::vector<InputEvent>;
using dos::MouseAction;
using dos::MouseButton;

// These short builders keep the tables readable. A key carries a code page 437 character, an
// extended key a scan code for keys that have no character, such as the arrows.
InputEvent key(uint8_t c) { return InputEvent::key(c); }
InputEvent ext(uint8_t scan_code) { return InputEvent::extended_key(scan_code); }
InputEvent mouse(MouseAction action, MouseButton button, int column, int row) {
    return InputEvent::mouse_report(dos::MouseReport{action, button, column, row});
}
const InputEvent ESC_KEY = InputEvent::key(0x1B);

// An old-form mouse report: ESC [ M and the three values, each plus 32.
std::string old_mouse(int code, int column, int row) {
    // Each sum must fit one byte: column 200 becomes 232, or E8h, while 224 would wrap to 0. The
    // largest value that can be sent is therefore 223.
    return std::string("\x1b[M") + static_cast<char>(code + 32) + static_cast<char>(column + 32) +
           static_cast<char>(row + 32);
}

// The bytes are a std::string because some cases contain a NUL, at which a C string would end.
struct Case {
    const char* name;
    std::string bytes;
    Events expected;
};

std::string show(const std::string& bytes) {
    std::string out;
    // Taken as unsigned so that bytes from 80h up compare as large values and are escaped, whether
    // or not plain char is signed.
    for (unsigned char c : bytes) {
        if (c == 0x1B) out += "ESC";
        else if (c < 0x20 || c >= 0x7F) out += "\\x" + std::to_string(c);
        else out += static_cast<char>(c);
    }
    return out;
}

// Feeds bytes in the given pieces and checks that all of it was decoded
// without a timeout.
Events decode(const std::vector<std::string>& pieces, bool utf8 = true) {
    // One decoder takes all the pieces, since the start of a sequence has to be remembered from
    // one feed to the next.
    KeyDecoder decoder(utf8);
    Events events;
    for (const std::string& piece : pieces) decoder.feed(piece, events);
    // No timeout pending means no bytes are held back. A case ending in a lone Esc or half a
    // sequence would fail here.
    EXPECT_EQ(decoder.pending_timeout_ms(), std::nullopt);
    return events;
}

// Every case gives the same events whole, split in two at every byte
// boundary, and byte by byte.
void check_cases(const std::vector<Case>& cases) {
    // For the three bytes of ESC [ A this makes four runs: whole, split after ESC, split after the
    // bracket, and one byte at a time. Each run gets a fresh decoder, so buttons held or bytes
    // pending never leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + show(c.bytes));
        EXPECT_EQ(decode({c.bytes}), c.expected);
        for (std::size_t split = 1; split < c.bytes.size(); ++split) {
            EXPECT_EQ(decode({c.bytes.substr(0, split), c.bytes.substr(split)}), c.expected) << "split at " << split;
        }
        std::vector<std::string> bytes;
        // Built with a length of one, so a NUL byte still makes a piece of its own.
        for (char b : c.bytes) bytes.emplace_back(1, b);
        EXPECT_EQ(decode(bytes), c.expected) << "byte by byte";
    }
}

// Literals are split where the next letter would be read as a further hex digit, as in "\x03" "b".
// Both overlong forms spell 41h, the letter A, in too many bytes and must yield no key. In the
// broken case the x after the lone lead byte survives, and only the stray bytes are lost.
TEST(KeyDecoder, OrdinaryKeys) {
    check_cases({
        {"letters", "aZ9 ~", {key('a'), key('Z'), key('9'), key(' '), key('~')}},
        {"Enter", "\r", {key(0x0D)}},
        {"line feed as Enter", "\n", {key(0x0D)}},
        {"Backspace as DEL", "\x7f", {key(0x08)}},
        {"Backspace as BS", "\x08", {key(0x08)}},
        {"Tab", "\t", {key(0x09)}},
        {"a control key", "\x01", {key(0x01)}},
        {"Ctrl-C is a break", "a\x03" "b", {key('a'), InputEvent::break_key(), key('b')}},
        {"Ctrl-Space", std::string(1, '\0'), {ext(scan::CTRL_AT)}},
        {"UTF-8 letters to code page 437", "\xC3\xA9\xC3\x84", {key(0x82), key(0x8E)}},
        {"UTF-8 line and block", "\xE2\x94\x82\xE2\x96\x88", {key(0xB3), key(0xDB)}},
        {"a character the code page lacks", "\xE2\x82\xAC" "x", {key('x')}},
        {"broken UTF-8", "\xC3" "x\xA9y", {key('x'), key('y')}},
        {"an overlong encoding", "\xC1\x81\xE0\x81\x81z", {key('z')}},
    });
}

// F1 to F10 are scan codes 3Bh to 44h, but the numbers sent for them skip 16: F5 is 15 and F6 is
// 17. A modifier is the second parameter, so ESC [ 1 ; 5 D is still Left. ESC before a letter or
// digit means Alt, yet before another ESC or Enter it is the Esc key itself, followed by whatever
// comes next.
TEST(KeyDecoder, XtermKeys) {
    check_cases({
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(scan::UP), ext(scan::DOWN), ext(scan::RIGHT), ext(scan::LEFT)}},
        {"application cursor arrows", "\x1bOA\x1bOB\x1bOC\x1bOD",
         {ext(scan::UP), ext(scan::DOWN), ext(scan::RIGHT), ext(scan::LEFT)}},
        {"Home and End", "\x1b[H\x1b[F\x1bOH\x1bOF", {ext(scan::HOME), ext(scan::END), ext(scan::HOME), ext(scan::END)}},
        {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {ext(scan::INSERT), ext(scan::DELETE), ext(scan::PAGE_UP), ext(scan::PAGE_DOWN)}},
        {"Shift-Tab", "\x1b[Z", {ext(scan::SHIFT_TAB)}},
        {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
        {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {ext(0x3F), ext(0x40), ext(0x41), ext(0x42), ext(0x43), ext(0x44)}},
        {"modifiers are ignored", "\x1b[1;2A\x1b[1;5D\x1b[3;5~\x1b[1;2P\x1b[15;2~\x1b[1;3H",
         {ext(scan::UP), ext(scan::LEFT), ext(scan::DELETE), ext(0x3B), ext(0x3F), ext(scan::HOME)}},
        {"F11 and F12 are no DOS keys", "\x1b[23~\x1b[24~x", {key('x')}},
        {"keys between characters", "ab\x1b[Ac", {key('a'), key('b'), ext(scan::UP), key('c')}},
        {"the application keypad", "\x1bOM\x1bOp\x1bOy\x1bOk", {key(0x0D), key('0'), key('9'), key('+')}},
        {"Alt and a letter or digit", "\x1bx\x1bQ\x1b" "1\x1b" "0",
         {ext(0x2D), ext(0x10), ext(0x78), ext(0x81)}},
        {"Esc before a sequence", "\x1b\x1b[A", {ESC_KEY, ext(scan::UP)}},
        {"Esc before Enter", "\x1b\r", {ESC_KEY, key(0x0D)}},
    });
}

// The Linux console sends F1 to F5 with a second bracket, which must not be taken as the end of
// the sequence, or the letter after it would appear as typed. Home and End arrive as numbers 1 and
// 4 or as 7 and 8, depending on the terminal, and rxvt may end a sequence with ^ in place of the
// tilde.
TEST(KeyDecoder, TmuxAndTheLinuxConsole) {
    check_cases({
        {"tmux Home and End", "\x1b[1~\x1b[4~", {ext(scan::HOME), ext(scan::END)}},
        {"tmux F1 and F5", "\x1bOP\x1b[15~", {ext(0x3B), ext(0x3F)}},
        {"console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E), ext(0x3F)}},
        {"console F6 and F10", "\x1b[17~\x1b[21~", {ext(0x40), ext(0x44)}},
        {"console editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
         {ext(scan::HOME), ext(scan::INSERT), ext(scan::DELETE), ext(scan::END), ext(scan::PAGE_UP),
          ext(scan::PAGE_DOWN)}},
        {"console keypad centre", "\x1b[Gx", {key('x')}},
        {"an unknown console key", "\x1b[[Zx", {key('x')}},
        {"rxvt Home, End and F1", "\x1b[7~\x1b[8~\x1b[11~", {ext(scan::HOME), ext(scan::END), ext(0x3B)}},
        {"rxvt with Shift and Ctrl", "\x1b[a\x1b[2^", {ext(scan::UP), ext(scan::INSERT)}},
    });
}

// The ordinary key after a sequence proves that none of its bytes leaked out as typing and that
// decoding goes on. An ESC or Enter inside an unfinished sequence ends it and still counts itself.
// After forty digits the x is the final byte, so it goes with the runaway and only y remains.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
    check_cases({
        {"device attributes", "\x1b[?1;2cq", {key('q')}},
        {"a paste bracket", "\x1b[200~hi\x1b[201~", {key('h'), key('i')}},
        {"focus reports", "\x1b[I\x1b[Ox", {key('x')}},
        {"an unknown number", "\x1b[99~a", {key('a')}},
        {"intermediate bytes", "\x1b[1 qa", {key('a')}},
        {"an unknown SS3 key", "\x1bOzb", {key('b')}},
        {"cut off by another sequence", "\x1b[1\x1b[B", {ext(scan::DOWN)}},
        {"cut off by a key", "\x1b[1\rx", {key(0x0D), key('x')}},
        {"a runaway", "\x1b[" + std::string(40, '1') + "xy", {key('y')}},
        {"a runaway mouse report", "\x1b[<" + std::string(40, ';') + "My", {key('y')}},
    });
}

// The first number is a sum: the low two bits name the button, 4 and 16 are modifier keys, 32
// marks a move and 64 the wheel. So 34 is a move with the right button, 35 a move with none, and
// 81 is 64 + 16 + 1, wheel down with a modifier. A final M is a press and m a release. Cells past
// 80x25 are reported unclamped, and a report without exactly three numbers is dropped.
TEST(KeyDecoder, SgrMouseReports) {
    check_cases({
        {"press and release", "\x1b[<0;10;5M\x1b[<0;10;5m",
         {mouse(MouseAction::press, MouseButton::left, 10, 5), mouse(MouseAction::release, MouseButton::left, 10, 5)}},
        {"a drag", "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<32;12;6M\x1b[<0;12;6m",
         {mouse(MouseAction::press, MouseButton::left, 10, 5), mouse(MouseAction::move, MouseButton::left, 11, 5),
          mouse(MouseAction::move, MouseButton::left, 12, 6), mouse(MouseAction::release, MouseButton::left, 12, 6)}},
        {"the right and middle buttons", "\x1b[<2;80;25M\x1b[<34;79;25M\x1b[<2;79;25m\x1b[<1;3;4M",
         {mouse(MouseAction::press, MouseButton::right, 80, 25), mouse(MouseAction::move, MouseButton::right, 79, 25),
          mouse(MouseAction::release, MouseButton::right, 79, 25),
          mouse(MouseAction::press, MouseButton::middle, 3, 4)}},
        {"a move without a button", "\x1b[<35;7;8M", {mouse(MouseAction::move, MouseButton::none, 7, 8)}},
        {"modifier keys", "\x1b[<4;1;1M\x1b[<16;1;1m",
         {mouse(MouseAction::press, MouseButton::left, 1, 1), mouse(MouseAction::release, MouseButton::left, 1, 1)}},
        {"beyond 80x25", "\x1b[<0;300;60M", {mouse(MouseAction::press, MouseButton::left, 300, 60)}},
        {"the wheel, up and down", "\x1b[<64;10;5M\x1b[<65;11;6M",
         {mouse(MouseAction::wheel_up, MouseButton::none, 10, 5),
          mouse(MouseAction::wheel_down, MouseButton::none, 11, 6)}},
        {"the wheel with modifier keys", "\x1b[<68;1;1M\x1b[<81;2;2M",
         {mouse(MouseAction::wheel_up, MouseButton::none, 1, 1),
          mouse(MouseAction::wheel_down, MouseButton::none, 2, 2)}},
        {"a wheel release is no second notch", "\x1b[<65;3;3M\x1b[<65;3;3mx",
         {mouse(MouseAction::wheel_down, MouseButton::none, 3, 3), key('x')}},
        {"the sideways wheel", "\x1b[<66;1;1M\x1b[<67;1;1Mx", {key('x')}},
        {"a notch while a button is held is no click", "\x1b[<0;4;4M\x1b[<64;5;5M\x1b[<0;5;5m",
         {mouse(MouseAction::press, MouseButton::left, 4, 4), mouse(MouseAction::wheel_up, MouseButton::none, 5, 5),
          mouse(MouseAction::release, MouseButton::left, 5, 5)}},
        {"extra buttons", "\x1b[<128;10;5Mx", {key('x')}},
        {"malformed", "\x1b[<0;10Mx\x1b[<0;1;1;1Mx", {key('x'), key('x')}},
        {"between keys", "a\x1b[<0;2;3Mb",
         {key('a'), mouse(MouseAction::press, MouseButton::left, 2, 3), key('b')}},
    });
}

// Code 3 says only that a release happened, not of which button, so the decoder has to remember
// the presses: left and middle held give two releases, in that order, and with nothing held there
// is no event. In the last case the column byte is 0, below the 33 that stands for column 1, so
// the whole report is dropped.
TEST(KeyDecoder, OldMouseReports) {
    check_cases({
        {"press and release", old_mouse(0, 10, 5) + old_mouse(3, 10, 5),
         {mouse(MouseAction::press, MouseButton::left, 10, 5), mouse(MouseAction::release, MouseButton::left, 10, 5)}},
        {"a right drag", old_mouse(2, 1, 1) + old_mouse(34, 2, 1) + old_mouse(3, 2, 1),
         {mouse(MouseAction::press, MouseButton::right, 1, 1), mouse(MouseAction::move, MouseButton::right, 2, 1),
          mouse(MouseAction::release, MouseButton::right, 2, 1)}},
        {"a release releases every button held", old_mouse(0, 4, 4) + old_mouse(1, 4, 4) + old_mouse(3, 5, 5),
         {mouse(MouseAction::press, MouseButton::left, 4, 4), mouse(MouseAction::press, MouseButton::middle, 4, 4),
          mouse(MouseAction::release, MouseButton::left, 5, 5),
          mouse(MouseAction::release, MouseButton::middle, 5, 5)}},
        {"a release with no button held", old_mouse(3, 4, 4) + "x", {key('x')}},
        {"the wheel (bytes 96 and 97)", old_mouse(64, 4, 4) + old_mouse(65, 5, 6),
         {mouse(MouseAction::wheel_up, MouseButton::none, 4, 4),
          mouse(MouseAction::wheel_down, MouseButton::none, 5, 6)}},
        {"the sideways wheel", old_mouse(66, 4, 4) + old_mouse(67, 4, 4) + "x", {key('x')}},
        {"a notch neither holds nor releases a button", old_mouse(64, 4, 4) + old_mouse(3, 4, 4) + "x",
         {mouse(MouseAction::wheel_up, MouseButton::none, 4, 4), key('x')}},
        // Coordinates past 95 are bytes past 7Fh, which are not UTF-8.
        {"a far column", old_mouse(0, 200, 5), {mouse(MouseAction::press, MouseButton::left, 200, 5)}},
        {"no cell", std::string("\x1b[M ") + '\0' + "!x", {key('x')}},
    });
}

TEST(KeyDecoder, ALoneEscIsTheEscKeyOnceTheTimeoutHasPassed) {
    KeyDecoder decoder(true);
    Events events;
    EXPECT_EQ(decoder.pending_timeout_ms(), std::nullopt);
    // The q is delivered at once; only the ESC waits, since it may be the start of a sequence.
    decoder.feed("q\x1b", events);
    EXPECT_EQ(events, Events{key('q')});
    EXPECT_EQ(decoder.pending_timeout_ms(), KeyDecoder::ESCAPE_TIMEOUT_MS);
    decoder.timeout_passed(events);
    EXPECT_EQ(events, (Events{key('q'), ESC_KEY}));
    EXPECT_EQ(decoder.pending_timeout_ms(), std::nullopt);

    // Two presses, each waited out.
    events.clear();
    // The timeout between the presses settles the first ESC before the second arrives, so each is
    // decoded alone.
    decoder.feed("\x1b", events);
    decoder.timeout_passed(events);
    decoder.feed("\x1b", events);
    decoder.timeout_passed(events);
    EXPECT_EQ(events, (Events{ESC_KEY, ESC_KEY}));

    // Nothing held back: the timeout changes nothing.
    events.clear();
    decoder.timeout_passed(events);
    EXPECT_TRUE(events.empty());
}

TEST(KeyDecoder, ASequenceCutOffByTheTimeoutIsDropped) {
    // Each entry stops in a different place: after the introducer, within the numbers, inside
    // either form of mouse report, after the console's second bracket, or inside a UTF-8
    // character.
    for (const std::string held : {"\x1b[", "\x1b[1;", "\x1bO", "\x1b[<0;10", "\x1b[M ", "\x1b[[", "\xE2\x94"}) {
        SCOPED_TRACE(show(held));
        KeyDecoder decoder(true);
        Events events;
        decoder.feed(held, events);
        EXPECT_EQ(decoder.pending_timeout_ms(), KeyDecoder::ESCAPE_TIMEOUT_MS);
        decoder.timeout_passed(events);
        // The letter is chosen to expose leftovers: after ESC [ or ESC O it would complete the Up
        // arrow, and after ESC [ [ it would complete F1. Getting a plain A shows that the timeout
        // cleared the held bytes.
        decoder.feed("A", events);
        EXPECT_EQ(events, Events{key('A')});
    }
}

TEST(KeyDecoder, WithoutUtf8BytesAreTakenAsTheyAre) {
    // With UTF-8 on, C3 A9 would be the single key 82h; here each byte is a key by itself, and E9h
    // does not wait for continuation bytes.
    EXPECT_EQ(decode({"\xE9\x82\xC3\xA9"}, false), (Events{key(0xE9), key(0x82), key(0xC3), key(0xA9)}));
    // Escape sequences are recognised in this mode too.
    EXPECT_EQ(decode({"\x1b[A"}, false), Events{ext(scan::UP)});
}

}  // namespace
}  // namespace vask::host::terminal
