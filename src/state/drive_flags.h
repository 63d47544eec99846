// The drive table's flag bits: one byte per drive letter.
#pragma once

#include <array>
#include <cstdint>

namespace vask {

constexpr uint8_t DRIVE_BLOCK_DEVICE = 0x01;
constexpr uint8_t DRIVE_REMOTE = 0x02;
constexpr uint8_t DRIVE_REMOVABLE = 0x04;
constexpr uint8_t DRIVE_FLOPPY = 0x08;
constexpr uint8_t DRIVE_CDROM = 0x10;
constexpr uint8_t DRIVE_NO_IOCTL = 0x20;
constexpr uint8_t DRIVE_CDROM_ENTRY = DRIVE_CDROM | DRIVE_REMOVABLE | DRIVE_REMOTE;  // 0x16

// Entries at or above drive_count are absent.
using DriveTable = std::array<uint8_t, 26>;

}  // namespace vask
