// Small FAT volumes made in memory, and a batch-mode program on a scripted
// machine that runs the engine over them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/program.h"
#include "support/exit_status.h"
#include "support/scripted_machine.h"

namespace vask::test {

constexpr uint32_t SECTOR = 512;

// The parameters of a volume; the default is a 1.44 MB floppy (FAT12).
struct FatLayout {
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved_sectors = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 224;
    uint16_t sectors_per_fat = 9;
    uint32_t cluster_count = 2847;
    uint8_t media = 0xF0;
    uint16_t sectors_per_track = 18;
    uint16_t heads = 2;
    uint32_t hidden_sectors = 0;
    uint8_t drive_number = 0x00;
    uint32_t used_clusters = 10;     // clusters 2 .. used_clusters + 1 form one chain
    uint16_t boot_file_cluster = 0;  // a BOOTSECT.DOS starting there, 0 for none

    uint32_t first_fat_sector() const { return reserved_sectors; }
    uint32_t first_root_sector() const { return reserved_sectors + uint32_t{fat_count} * sectors_per_fat; }
    uint32_t first_data_sector() const { return first_root_sector() + root_entries * 32u / SECTOR; }
    uint32_t total_sectors() const { return first_data_sector() + cluster_count * sectors_per_cluster; }
    uint8_t fat_bits() const { return cluster_count < 4085 ? 12 : 16; }
    uint32_t cluster_sector(uint32_t cluster) const {
        return first_data_sector() + (cluster - 2) * sectors_per_cluster;
    }
};

// A 10 MB FAT16 volume of exactly 20,000 sectors.
FatLayout fat16_20000();

// A formatted volume: boot sector, FATs with their heads and the chain of used
// clusters, a root directory (with BOOTSECT.DOS when asked), and a data area
// whose every byte depends on its position and on seed, so that two volumes
// made with different seeds differ in every data sector.
std::vector<uint8_t> make_volume(const FatLayout& layout, uint8_t seed);

// The byte the data area of make_volume holds at offset of sector.
uint8_t data_byte(uint32_t sector, uint32_t offset, uint8_t seed);

// fsck.fat's verdict (-n: read only) on a volume, and whether it found no files.
struct FsckVerdict {
    bool clean = false;
    std::string output;
};
FsckVerdict fsck_volume(const std::vector<uint8_t>& volume);

// A batch-mode program (sound off) over a scripted machine whose E: is a
// directory drive for image files. The break handler is the program's own.
struct Bench {
    explicit Bench(std::unique_ptr<ScriptedMachine> machine = std::make_unique<ScriptedMachine>());
    RamDisk& add_drive(char letter, const FatLayout& layout, uint8_t seed);
    void source_drive(char letter);
    void source_image(const std::string& path);
    void target_drive(char letter);
    void target_image(const std::string& path);
    // Surveys the drives and identifies both sides, as batch start-up does.
    void identify();
    // run_action; the exit status when the program ended inside it.
    std::optional<uint16_t> run();
    const std::string& out() const { return machine.console_output(); }

    std::unique_ptr<ScriptedMachine> owned_machine;
    ScriptedMachine& machine;
    Program program;
};

// The image file a batch backup of a drive with this volume writes.
std::vector<uint8_t> backup_image(const FatLayout& layout, uint8_t seed);

}  // namespace vask::test
