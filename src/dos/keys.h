// Key codes as the DOS key read gives them: an ordinary key is its
// character; an extended key comes as KEY_EXTENDED_PREFIX, then its BIOS scan
// code. Mouse buttons as the mouse driver numbers them.
#pragma once

#include <cstdint>

namespace vask::dos {

constexpr uint8_t KEY_EXTENDED_PREFIX = 0x00;
constexpr uint8_t KEY_CTRL_C = 0x03;
constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_TAB = 0x09;
constexpr uint8_t KEY_ENTER = 0x0D;
constexpr uint8_t KEY_ESC = 0x1B;
constexpr uint8_t KEY_DELETE_CHAR = 0x7F;  // what many terminals send for Backspace

constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;
constexpr uint8_t SCAN_F1 = 0x3B;   // F1..F10 are 3Bh..44h
constexpr uint8_t SCAN_F6 = 0x40;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PAGE_UP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PAGE_DOWN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;

constexpr int LEFT_BUTTON = 0;
constexpr int RIGHT_BUTTON = 1;

}  // namespace vask::dos
