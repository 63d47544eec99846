// The command line's on/off options.
#pragma once

#include <cstdint>

namespace vask {

// Holds the settings that steer a run: action codes and display modes, each with a plain constant
// as a second spelling, and a record of switches whose defaults stand until something overwrites
// them.
enum class ActionCode : int {
    copy = 6,
    compare = 26,
    copy_compare = 30,
};
constexpr ActionCode ACTION_COPY = ActionCode::copy;
constexpr ActionCode ACTION_COMPARE = ActionCode::compare;
constexpr ActionCode ACTION_COPY_COMPARE = ActionCode::copy_compare;

enum class DisplayMode : uint8_t {
    colour = 3,  // 80x25 colour text
    mono = 7,    // the monochrome adapter
};
constexpr DisplayMode DISPLAY_COLOUR = DisplayMode::colour;
constexpr DisplayMode DISPLAY_MONO = DisplayMode::mono;

// run_verify clears interactive itself, since it parses no command line.
struct RunOptions {
    bool boot = true;
    bool fast = true;
    bool interactive = true;
    DisplayMode display_mode = DisplayMode::colour;
    bool sound = true;
};

}  // namespace vask
