/*
 * Settles colour, cursor and UTF-8 support by comparing the values of a few environment variables
 * with fixed names. The functions that read the environment pass what they find to the deciding
 * ones, which take optional views and so work on any values. An unset and an empty variable count
 * the same throughout. No state is kept, so each call decides anew.
 */
#include "host/terminal/capabilities.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vask::host::terminal {

namespace {

std::string lower_case(std::string_view text) {
    std::string lowered(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 7Fh can be.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool set_and_not_empty(std::optional<std::string_view> value) {
    return value.has_value() && !value->empty();
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    // A string_view must not be built from a null pointer. The view returned below points into the
    // environment itself, so it holds only until the variable is changed.
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

ColourMode detect_colour_mode(std::optional<std::string_view> term, std::optional<std::string_view> colorterm,
                              std::optional<std::string_view> no_color) {
    if (set_and_not_empty(no_color)) return ColourMode::mono;
    if (!set_and_not_empty(term)) return ColourMode::mono;
    const std::string type = lower_case(*term);
    // Tested before COLORTERM, so a vt100 stays mono even with COLORTERM=truecolor.
    if (type == "dumb" || type.ends_with("-mono") || type.ends_with("-m") ||
        starts_with_any(type, {"vt52", "vt100", "vt102", "vt220", "vt320", "vt420"})) {
        return ColourMode::mono;
    }
    if (set_and_not_empty(colorterm)) {
        const std::string depth = lower_case(*colorterm);
        if (depth == "truecolor" || depth == "24bit") return ColourMode::truecolour;
    }
    // Must come before the next line: with COLORTERM=yes, xterm-256color would otherwise drop to
    // colour16.
    if (type.ends_with("-256color")) return ColourMode::colour256;
    if (set_and_not_empty(colorterm)) return ColourMode::colour16;
    // Names with more after the colour count, such as screen-256color-bce, miss the suffix test
    // above and end here as colour16.
    if (type.find("256col") != std::string::npos || type.find("16color") != std::string::npos ||
        type.find("direct") != std::string::npos ||
        starts_with_any(type, {"xterm", "tmux", "screen", "rxvt", "konsole", "gnome", "vte", "alacritty", "kitty",
                               "foot", "wezterm", "putty", "st-", "iterm", "mintty", "contour", "ghostty"})) {
        return ColourMode::colour16;
    }
    return ColourMode::colour8;
}

bool addresses_cursor(std::optional<std::string_view> term) {
    if (!set_and_not_empty(term)) return false;
    const std::string type = lower_case(*term);
    // Compared whole, since "st" as a prefix would accept every type that begins with those
    // letters.
    if (type == "st" || type == "ms-terminal") return true;
    return starts_with_any(type, {"xterm", "screen", "tmux", "rxvt", "linux", "vt100", "vt102", "vt220", "vt320",
                                  "vt340", "vt420", "vt510", "vt520", "vt525", "putty", "konsole", "gnome", "vte",
                                  "alacritty", "kitty", "foot", "st-", "stterm", "wezterm", "iterm", "mintty",
                                  "contour", "ghostty", "eterm", "cygwin", "mlterm", "rio", "terminology"});
}

bool locale_is_utf8(std::optional<std::string_view> lc_all, std::optional<std::string_view> lc_ctype,
                    std::optional<std::string_view> lang) {
    std::string_view locale = "C";
    // The first non-empty value decides alone: LC_ALL=C with LANG=de_DE.UTF-8 stops at "C", which
    // has no dot, and gives false.
    for (const auto& candidate : {lc_all, lc_ctype, lang}) {
        if (set_and_not_empty(candidate)) {
            locale = *candidate;
            break;
        }
    }
    // The character set follows the dot and ends at a modifier: "de_DE.UTF-8@euro".
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    const std::string name = lower_case(codeset);
    return name == "utf-8" || name == "utf8";
}

bool addresses_cursor_from_environment() { return addresses_cursor(environment("TERM")); }

ColourMode colour_mode_from_environment() {
    return detect_colour_mode(environment("TERM"), environment("COLORTERM"), environment("NO_COLOR"));
}

bool utf8_from_environment() {
    return locale_is_utf8(environment("LC_ALL"), environment("LC_CTYPE"), environment("LANG"));
}

}  // namespace vask::host::terminal
