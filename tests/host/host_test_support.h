// What the host tests share: a scratch directory under /tmp, small file
// helpers and the FAT tools that make real volumes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/little_endian.h"
#include "host/options/drive_map.h"
#include "support/scratch.h"

namespace vask::host::test {

namespace fs = std::filesystem;

using ScratchDir = vask::test::TempDir;

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its output goes to output when given. The status
// as std::system gives it (0 for success).
inline int run(const std::string& command, std::string* output = nullptr) {
    return vask::test::run_command(command, output);
}

inline std::string mkfs_fat() {
    for (const char* candidate : {"/sbin/mkfs.fat", "/usr/sbin/mkfs.fat", "/usr/bin/mkfs.fat"})
        if (fs::exists(candidate)) return candidate;
    return "";
}

// A partition table record (MBR or EBR) at sector at of disk: its slots, then the signature.
struct Slot {
    uint8_t type = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

inline void put_record(std::vector<uint8_t>& disk, uint64_t at, const std::vector<Slot>& slots) {
    uint8_t* sector = disk.data() + at * 512;
    std::size_t i = 0;
    for (const Slot& slot : slots) {
        uint8_t* entry = sector + 446 + 16 * i++;
        entry[4] = slot.type;
        write_le32(entry, 8, slot.first);
        write_le32(entry, 12, slot.count);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// A boot sector DOS mounts: a FAT12 volume (4-sector clusters) of count sectors labelled label.
inline void put_fat12_boot(std::vector<uint8_t>& disk, uint64_t at, uint32_t count, const char* label) {
    uint8_t* boot = disk.data() + at * 512;
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    write_le16(boot, 11, 512);
    boot[13] = 4;
    write_le16(boot, 14, 1);
    boot[16] = 2;
    write_le16(boot, 17, 512);
    write_le16(boot, 19, static_cast<uint16_t>(count));
    boot[21] = 0xF8;
    write_le16(boot, 22, 20);
    boot[38] = 0x29;
    std::memcpy(boot + 43, label, std::strlen(label));
    std::memset(boot + 43 + std::strlen(label), ' ', 11 - std::strlen(label));
}

// A map with only the given letters mapped (no defaults).
inline DriveMap map_of(std::initializer_list<std::pair<char, MappedDrive>> drives, char current = 'C') {
    DriveMap map;
    for (const auto& [letter, drive] : drives) map.drives[letter - 'A'] = drive;
    map.current_drive = static_cast<uint8_t>(current - 'A');
    return map;
}

}  // namespace vask::host::test
