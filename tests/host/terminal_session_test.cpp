/*
 * Checks the terminal layer's two screen sequences, its raw settings and size query, and the
 * answers it derives from environment strings. The sequence tests reduce both constants to lists
 * of private modes, so that leaving can be compared with entering as data. Each test that needs a
 * PseudoTerminal opens its own, so no terminal state passes between tests. The environment tests
 * are tables whose values go in as arguments, without setting any variable.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/unique_fd.h"
#include "host/terminal/capabilities.h"
#include "host/terminal/session.h"

namespace vask::host::terminal {
namespace {

// The private modes a sequence sets ('h') or resets ('l'), in order.
std::vector<std::string> private_modes(std::string_view sequence) {
    std::vector<std::string> modes;
    // The regex iterator walks std::string iterators and keeps a pointer to the regex, so the
    // copied text and the regex must both be locals that outlive the loop.
    const std::string text(sequence);
    // Takes one number per sequence: a combined form such as \x1b[?1000;1006h would not match and
    // would be missing from the list.
    const std::regex mode("\x1b\\[\\?([0-9]+)([hl])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mode); it != std::sregex_iterator(); ++it) {
        modes.push_back((*it)[1].str() + (*it)[2].str());
    }
    return modes;
}

TEST(TerminalModes, EnteringSetsTheScreenUp) {
    EXPECT_EQ(private_modes(ENTER_SEQUENCE),
              (std::vector<std::string>{"1049h", "7l", "25l", "1000h", "1002h", "1006h"}));
}

TEST(TerminalModes, LeavingUndoesEnteringInReverse) {
    std::vector<std::string> undone = private_modes(ENTER_SEQUENCE);
    std::reverse(undone.begin(), undone.end());
    // Reversed, the list starts at 1006h, which flips to 1006l, and ends with 25h, 7h, 1049l: a
    // mode that entering resets has to be set again on leaving.
    for (std::string& mode : undone) mode.back() = mode.back() == 'h' ? 'l' : 'h';
    EXPECT_EQ(private_modes(LEAVE_SEQUENCE), undone);
    // The attributes and the character set are reset on the alternate screen,
    // before the main screen comes back.
    const std::size_t reset = LEAVE_SEQUENCE.find("\x1b[0m\x1b(B");
    ASSERT_NE(reset, std::string_view::npos);
    EXPECT_LT(reset, LEAVE_SEQUENCE.find("\x1b[?1049l"));
}

// A pseudo-terminal: the program's side (the terminal the session holds)
// and the terminal emulator's side, where what the program writes arrives.
struct PseudoTerminal {
    UniqueFd emulator;
    UniqueFd terminal;

    PseudoTerminal() {
        emulator.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        // The terminal side can be opened only after grantpt and unlockpt. Throwing from the
        // constructor makes GoogleTest report the failure instead of running the test on an
        // invalid descriptor.
        if (!emulator.valid() || grantpt(emulator.get()) != 0 || unlockpt(emulator.get()) != 0) {
            throw std::system_error(errno, std::generic_category(), "posix_openpt");
        }
        terminal.reset(open(ptsname(emulator.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!terminal.valid()) throw std::system_error(errno, std::generic_category(), "ptsname");
    }

    termios settings() const {
        termios now{};
        // ASSERT_EQ would not compile here, since it returns without a value; a failure is
        // recorded and the caller still gets a struct.
        EXPECT_EQ(tcgetattr(terminal.get(), &now), 0);
        return now;
    }
};

// The interface's raw mode, as the signal layer's registry sets it while the
// screen holds the terminal.
TEST(TerminalModes, RawModeKeepsSignalsAndDisablesQuit) {
    PseudoTerminal pty;
    const termios found = pty.settings();
    ASSERT_TRUE(found.c_lflag & ECHO);  // a pseudo-terminal starts cooked
    termios raw = found;
    make_raw(raw);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
    EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C and Ctrl-Z reach the signal layer
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    // tcsetattr reports success when it could make any of the changes, so this shows that the
    // settings are accepted, not that each took effect.
    ASSERT_EQ(tcsetattr(pty.terminal.get(), TCSANOW, &raw), 0) << "the terminal takes the settings";
}

TEST(TerminalModes, ANonTerminalHasNoSize) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    EXPECT_EQ(query_terminal_size(write_end.get()), std::nullopt);
}

TEST(TerminalModes, TheTerminalsSize) {
    PseudoTerminal pty;
    winsize size{};
    // Unequal values expose swapped dimensions: winsize declares rows first, while the
    // TerminalSize compared below is written columns first.
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(pty.terminal.get(), TIOCSWINSZ, &size), 0);
    EXPECT_EQ(query_terminal_size(pty.terminal.get()), (TerminalSize{100, 30}));
}

TEST(TerminalCapabilities, ColourMode) {
    struct Case {
        std::optional<std::string_view> term, colorterm, no_color;
        ColourMode expected;
    };
    const auto unset = std::nullopt;
    // The rows fix an order of precedence. A non-empty NO_COLOR beats everything, and an unset,
    // empty, dumb or vt TERM stays mono even with COLORTERM=truecolor. Next come truecolor and
    // 24bit in COLORTERM, then a 256color TERM. Another COLORTERM value only lifts the lowest
    // colour level: "1" takes linux from colour8 to colour16, while "yes" leaves screen-256color
    // at colour256.
    const Case cases[] = {
        {"xterm", "truecolor", unset, ColourMode::truecolour},
        {"xterm-256color", "24bit", unset, ColourMode::truecolour},
        {"linux", "TrueColor", unset, ColourMode::truecolour},
        {"xterm-256color", unset, unset, ColourMode::colour256},
        {"tmux-256color", unset, unset, ColourMode::colour256},
        {"screen-256color", "yes", unset, ColourMode::colour256},
        {"xterm", unset, unset, ColourMode::colour16},
        {"xterm", "yes", unset, ColourMode::colour16},
        {"xterm-direct", unset, unset, ColourMode::colour16},
        {"screen", unset, unset, ColourMode::colour16},
        {"rxvt-unicode", unset, unset, ColourMode::colour16},
        {"alacritty", unset, unset, ColourMode::colour16},
        {"linux", unset, unset, ColourMode::colour8},
        {"ansi", unset, unset, ColourMode::colour8},
        {"linux", "1", unset, ColourMode::colour16},
        {"vt100", unset, unset, ColourMode::mono},
        {"vt220", "truecolor", unset, ColourMode::mono},
        {"xterm-mono", unset, unset, ColourMode::mono},
        {"dumb", "truecolor", unset, ColourMode::mono},
        {"", unset, unset, ColourMode::mono},
        {unset, "truecolor", unset, ColourMode::mono},
        {"xterm-256color", "truecolor", "1", ColourMode::mono},
        {"xterm-256color", unset, "", ColourMode::colour256},  // NO_COLOR set but empty counts as unset
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_colour_mode(c.term, c.colorterm, c.no_color), c.expected)
            << "TERM=" << c.term.value_or("(unset)") << " COLORTERM=" << c.colorterm.value_or("(unset)")
            << " NO_COLOR=" << c.no_color.value_or("(unset)");
    }
}

TEST(TerminalCapabilities, OnlyATerminalThatAddressesItsCursorHoldsTheFullScreen) {
    struct Case {
        std::optional<std::string_view> term;
        bool expected;
    };
    // The refused names include near misses, so a bare prefix test is not enough: st-256color
    // passes but sterm does not, and vt520 passes but vt52 does not. Case is ignored, as
    // XTERM-kitty shows. The answer is separate from the colour mode: ansi has colour8 above and
    // is refused here.
    const Case cases[] = {
        // The xterm family and the terminals that follow it.
        {"xterm", true}, {"xterm-256color", true}, {"XTERM-kitty", true}, {"screen", true},
        {"screen.xterm-256color", true}, {"tmux-256color", true}, {"rxvt-unicode-256color", true},
        {"linux", true}, {"vt100", true}, {"vt220-8bit", true}, {"vt520", true}, {"putty-256color", true},
        {"konsole", true}, {"gnome-256color", true}, {"alacritty", true}, {"kitty", true}, {"foot-extra", true},
        {"st", true}, {"st-256color", true}, {"wezterm", true}, {"iterm2", true}, {"mintty", true},
        {"Eterm", true}, {"ms-terminal", true},
        // No cursor addressing, or not known to have it.
        {std::nullopt, false}, {"", false}, {"dumb", false}, {"vt52", false}, {"ansi", false}, {"emacs", false},
        {"unknown", false}, {"sterm", false}, {"xter", false}, {"lin", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addresses_cursor(c.term), c.expected) << "TERM=" << c.term.value_or("(unset)");
    }
}

TEST(TerminalCapabilities, Utf8Locale) {
    struct Case {
        std::optional<std::string_view> lc_all, lc_ctype, lang;
        bool expected;
    };
    const auto unset = std::nullopt;
    // The first non-empty value decides alone, in the order of the fields: with "", "en_US.UTF-8",
    // "C" the second gives true and LANG is not consulted. The character set may be spelt UTF-8 or
    // utf8 and be followed by a modifier such as @euro.
    const Case cases[] = {
        {unset, unset, "en_US.UTF-8", true},
        {unset, unset, "de_DE.utf8", true},
        {unset, unset, "C.UTF-8", true},
        {unset, unset, "de_DE.UTF-8@euro", true},
        {unset, unset, "de_DE.ISO-8859-1", false},
        {unset, unset, "C", false},
        {unset, unset, "POSIX", false},
        {unset, unset, unset, false},
        {"C", unset, "en_US.UTF-8", false},       // LC_ALL wins
        {"", "en_US.UTF-8", "C", true},           // an empty one counts as unset
        {unset, "C", "en_US.UTF-8", false},       // LC_CTYPE before LANG
        {unset, unset, "en_US.UTF-16", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.expected)
            << "LC_ALL=" << c.lc_all.value_or("(unset)") << " LC_CTYPE=" << c.lc_ctype.value_or("(unset)")
            << " LANG=" << c.lang.value_or("(unset)");
    }
}

}  // namespace
}  // namespace vask::host::terminal
