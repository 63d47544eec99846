// Real FAT volumes for the volume tests: made with mkfs.fat and mtools in a
// temporary directory, described by fsck.fat, and loaded into the scripted machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/program.h"
#include "support/exit_status.h"
#include "support/scratch.h"
#include "support/scripted_machine.h"

namespace vask::test {

// The layout as fsck.fat -v prints it.
struct FsckLayout {
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t fat_bits = 0;
    uint32_t sectors_per_fat = 0;
    uint32_t first_root_sector = 0;
    uint32_t root_entries = 0;
    uint32_t first_data_sector = 0;
    uint32_t cluster_count = 0;
};
FsckLayout fsck_layout(const std::string& image);

// The clusters mshowfat gives for one file or directory (mtools path "::/A/B"), in chain order.
std::vector<uint32_t> mtools_chain(const std::string& image, const std::string& mtools_path);
// The highest cluster that any file or directory of the volume uses (mdir and
// mshowfat over everything); 1 when none is in use.
uint32_t highest_cluster_in_use(const std::string& image);

// A file of bytes that is written into the volume with mcopy.
void put_host_file(const std::string& path, std::size_t bytes, uint8_t fill);

// The first max_bytes of a host file.
std::vector<uint8_t> read_host_file(const std::string& path, std::size_t max_bytes = SIZE_MAX);

// A batch-mode program on a scripted machine. survey() takes the drive table
// once the test has set up its drives, as start-up does.
struct BatchSession {
    explicit BatchSession(ScriptedMachine& machine) : program(machine) {
        program.options.interactive = false;
        program.options.sound = false;
    }
    void survey();
    Program program;
};

// Little-endian field writers for crafting sectors and headers in tests.
void put16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value);
void put32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value);

// Sets the FAT entry of cluster in every FAT copy of a volume (bytes from sector 0).
void set_fat_entry(std::vector<uint8_t>& volume, uint32_t fat_start_sector, uint32_t sectors_per_fat,
                   uint32_t fat_count, uint8_t fat_bits, uint32_t cluster, uint16_t value);

}  // namespace vask::test

namespace vask::test {

// A scripted machine whose file calls can be made to fail, and which keeps
// count of the files left open and of the sizes of the reads asked for.
class FileFaultMachine : public ScriptedMachine {
public:
    std::optional<int> fail_open_number;      // the n-th open_file from now (0-based) fails
    std::optional<uint32_t> fail_seek_offset;  // a seek to this offset fails
    std::optional<int> short_read_number;     // the n-th read_file (0-based) returns one byte less
    std::vector<uint32_t> read_sizes;         // every read_file count, in order
    int open_files = 0;
    int open_file(const std::string& path, dos::OpenMode mode) override {
        if (fail_open_number && opens_++ == *fail_open_number) return dos::NO_HANDLE;
        const int handle = ScriptedMachine::open_file(path, mode);
        if (handle != dos::NO_HANDLE) ++open_files;
        return handle;
    }
    int create_file(const std::string& path) override {
        const int handle = ScriptedMachine::create_file(path);
        if (handle != dos::NO_HANDLE) ++open_files;
        return handle;
    }
    bool close_file(int handle) override {
        const bool closed = ScriptedMachine::close_file(handle);
        if (closed) --open_files;
        return closed;
    }
    int64_t seek_file(int handle, uint32_t offset) override {
        if (fail_seek_offset && *fail_seek_offset == offset) return -1;
        return ScriptedMachine::seek_file(handle, offset);
    }
    int32_t read_file(int handle, void* buffer, uint32_t count) override {
        read_sizes.push_back(count);
        const int read_number = static_cast<int>(read_sizes.size()) - 1;
        if (short_read_number && *short_read_number == read_number && count > 0) --count;
        return ScriptedMachine::read_file(handle, buffer, count);
    }

private:
    int opens_ = 0;
};

}  // namespace vask::test

namespace vask::test {

// A volume made once per test program by make_command (mkfs.fat on $IMG), filled by fill (shell
// commands on $IMG, with files a.bin 3,000 bytes, b.bin 40,000, c.bin 700 at
// hand), with its fsck.fat layout. head_only keeps only the sectors before the
// data area (enough for identification; for large volumes).
struct CachedVolume {
    std::vector<uint8_t> bytes;
    FsckLayout layout;
    uint32_t highest_used = 1;
    std::string image;  // the host file, for mtools
};
const CachedVolume& cached_volume(const std::string& make_command, const std::string& fill,
                                  bool head_only = false);

// An image file of volume (bytes from sector 0): all its sectors, then a
// trailer with the layout that identification finds in them.
std::vector<uint8_t> image_of(const std::vector<uint8_t>& volume, uint32_t created_time = 1000,
                              uint8_t source_drive = 1);

}  // namespace vask::test
