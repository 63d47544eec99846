// What the user's terminal can show, decided from the environment: whether
// it can hold the full screen at all (TERM), its colours (TERM, COLORTERM,
// NO_COLOR) and whether it takes UTF-8 (the locale's character type). Pure
// functions over the variables' values, with a convenience reading of the
// real environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vask::host::terminal {

// truecolour and colour256: the video adapter's 16 colours drawn in its own
// palette, as 24-bit colours or as the nearest of the 256-colour palette's
// fixed cube and grey ramp (never its first 16, which are the terminal's
// own); colour16: the terminal's 16 colours, bright ones included; colour8:
// eight colours, bright foreground as bold; mono: no colour at all, the
// attributes shown as a monochrome adapter shows them.
enum class ColourMode : uint8_t { truecolour, colour256, colour16, colour8, mono };

// An unset variable is nullopt. NO_COLOR set to anything but the empty
// string, TERM unset, empty or "dumb", and terminal types without colour
// (vt100 and the like, "-mono" and "-m" variants) give mono; COLORTERM
// "truecolor" or "24bit" gives truecolour; a TERM ending in "-256color" gives
// colour256; a TERM known for bright colours (xterm, tmux, screen, rxvt, ...)
// or any other set COLORTERM gives colour16; the Linux console and any other
// TERM give colour8.
ColourMode detect_colour_mode(std::optional<std::string_view> term, std::optional<std::string_view> colorterm,
                              std::optional<std::string_view> no_color);

// Whether a terminal of this type can hold the full screen: move its cursor
// to any cell, switch to the alternate screen and report the mouse, as the
// xterm family does. Without terminfo the answer comes from the type's name
// (compared without regard to case): xterm*, screen*, tmux*, rxvt*, linux*,
// vt100 and its successors (vt102, vt220, vt320, vt340, vt420, vt510, vt520,
// vt525, each with any suffix), putty*, konsole*, gnome*, vte*, alacritty*,
// kitty*, foot*, st and st-*, stterm*, wezterm*, iterm*, mintty*, contour*,
// ghostty*, eterm*, cygwin*, mlterm*, rio*, terminology* and ms-terminal.
// Unset, empty, "dumb" and every other type cannot.
bool addresses_cursor(std::optional<std::string_view> term);

// Whether the locale in force (the first non-empty of LC_ALL, LC_CTYPE,
// LANG; "C" when all are unset) names the UTF-8 character set.
bool locale_is_utf8(std::optional<std::string_view> lc_all, std::optional<std::string_view> lc_ctype,
                    std::optional<std::string_view> lang);

// The decisions from this process's environment.
bool addresses_cursor_from_environment();
ColourMode colour_mode_from_environment();
bool utf8_from_environment();

}  // namespace vask::host::terminal
