// What the host tests share: a scratch directory under /tmp, small file
// helpers and the FAT tools that make real volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/drive_map.h"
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

// A map with only the given letters mapped (no defaults).
inline DriveMap map_of(std::initializer_list<std::pair<char, MappedDrive>> drives, char current = 'C') {
    DriveMap map;
    for (const auto& [letter, drive] : drives) map.drives[letter - 'A'] = drive;
    map.current_drive = static_cast<uint8_t>(current - 'A');
    return map;
}

}  // namespace vask::host::test
