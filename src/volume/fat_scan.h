// The active-region scan of the source's first FAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "state/failure.h"
#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_SCAN_OPEN = 161;
constexpr uint16_t ERR_SCAN_DISK_READ = 163;
constexpr uint16_t ERR_SCAN_FILE_READ = 164;
constexpr uint16_t ERR_FAT12_ENTRY = 165;
constexpr uint16_t ERR_FAT16_ENTRY = 166;
constexpr uint32_t FAT_PIECE_BYTES = 0x4800;  // the FAT is read 18,432 bytes at a time

// FAT entry values.
constexpr uint16_t FAT_FREE = 0;
constexpr uint16_t FAT12_BAD_CLUSTER = 0xFF7;
constexpr uint16_t FAT16_BAD_CLUSTER = 0xFFF7;
constexpr uint16_t FAT12_RESERVED_FIRST = 0xFF0;  // 0xFF0..0xFFF: end of chain or reserved
constexpr uint16_t FAT16_RESERVED_FIRST = 0xFFF0;

// The FAT bytes that must be present to decode the entry of cluster.
uint32_t fat_bytes_for_entry(uint8_t fat_bits, uint32_t cluster);

// The one decoder of FAT entries, both widths: the entry of cluster in fat
// (fat_bytes long). The caller guarantees fat_bytes_for_entry(fat_bits, cluster) <= fat_bytes.
uint16_t fat_entry(const uint8_t* fat, std::size_t fat_bytes, uint8_t fat_bits, uint32_t cluster);

// Finds max_active_cluster and active_end of the source from its first FAT
// copy (a rescue takes a FAT sector that fails from any copy that gives it,
// and the whole volume as active when no copy does). Runs on a source layout
// that passed the consistency tests (512-byte sectors, fat_bits derived);
// none, or the failure (161-166, 162 for a seek, 251). A FAT too short to
// hold the entries of the clusters claimed is a FAT error like any other.
[[nodiscard]] std::optional<Failure> scan_fat(Program& program);

}  // namespace vask
