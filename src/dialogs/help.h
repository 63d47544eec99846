// On-line help: a full-screen menu of topics, each a page of fixed text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "state/program.h"

namespace vask {

// One help topic; the Quit entry of the menu is a topic without lines.
struct HelpTopic {
    std::string_view title;
    std::span<const std::string_view> lines;  // each at most 55 characters; "" is an empty line
};

// The menu in order, the Quit entry last.
std::span<const HelpTopic> help_topics();

// The most lines a topic page's window holds: rows 3 to 23, the window on
// rows 1 to 24 and its shadow on 25.
constexpr std::size_t HELP_PAGE_ROWS = 21;

// The help menu until the user leaves it (Quit, F, Esc or a right click);
// a topic page stays until any key or click (read_help_page). The caller
// redraws its screen.
void show_help(Program& program);
// One topic page in a window centred on a cyan screen. A page of more lines
// than HELP_PAGE_ROWS shows them from first_line on, with an arrow on the
// window's right edge where more lie above or below.
void show_help_topic(Program& program, std::string_view title, std::span<const std::string_view> lines,
                     std::size_t first_line = 0);
// Shows a topic page until any key or click; the mouse wheel scrolls a page
// of more lines than its window holds, and does nothing on another.
void read_help_page(Program& program, std::string_view title, std::span<const std::string_view> lines);

}  // namespace vask
