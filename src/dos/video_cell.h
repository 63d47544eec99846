// The text video buffer's cells: what the screen shows, as both machines
// keep it. Cell (column x, row y), both 1-based, is at index
// (y - 1) * SCREEN_COLUMNS + (x - 1): the character byte (code page 437),
// then the attribute byte (high nibble background, low nibble foreground).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vask::dos {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr std::size_t SCREEN_CELLS = std::size_t{SCREEN_COLUMNS} * SCREEN_ROWS;

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

using VideoCells = std::array<Cell, SCREEN_CELLS>;

constexpr std::size_t cell_index(int column, int row) {
    return static_cast<std::size_t>(row - 1) * SCREEN_COLUMNS + static_cast<std::size_t>(column - 1);
}

// One change of the mouse as a terminal reports it or a test script gives it:
// a button pressed or released, the pointer moved, or the wheel turned one
// notch (up: away from the user; down: towards), at a 1-based text cell. A
// wheel notch names no button.
enum class MouseButton : uint8_t { left = 0, right = 1, middle = 2, none = 3 };
enum class MouseAction : uint8_t { press, release, move, wheel_up, wheel_down };

struct MouseReport {
    MouseAction action = MouseAction::move;
    MouseButton button = MouseButton::none;
    int column = 1;
    int row = 1;
    friend bool operator==(const MouseReport&, const MouseReport&) = default;
};

}  // namespace vask::dos
