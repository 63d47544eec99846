// What the host tests share: a scratch directory under /tmp, small file
// helpers and the FAT tools that make real volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/drive_map.h"

namespace vask::host::test {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        path_ = fs::path("/tmp") / ("vask-host-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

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
inline int run(const std::string& command, std::string* output = nullptr, const ScratchDir* scratch = nullptr) {
    if (output == nullptr) return std::system((command + " >/dev/null 2>&1").c_str());
    const std::string capture = scratch != nullptr ? *scratch / "command-output" : "/tmp/vask-host-command-output";
    const int status = std::system((command + " >" + capture + " 2>&1").c_str());
    *output = read_text(capture);
    return status;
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
