// On-line help: a full-screen menu of topics, each a page of fixed text.
#pragma once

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

// The help menu until the user leaves it (Quit, F, Esc or a right click);
// a topic page stays until any key or click. The caller redraws its screen.
void show_help(Program& program);
// One topic page in a window centred on a cyan screen.
void show_help_topic(Program& program, std::string_view title, std::span<const std::string_view> lines);

}  // namespace vask
