/*
 * Builds FAT12 and FAT16 volumes byte by byte in memory and runs the copy engine over them on a
 * scripted machine. A FatLayout drives the whole construction: its derived sector positions decide
 * where the boot sector, FATs, root directory and data pattern go. A Bench then holds the machine
 * and the program together; drives are added and both sides named first, then identify fills in
 * the program's state, then run performs the action. backup_image walks that full path once and
 * hands back the resulting file.
 */
#include "support/engine_bench.h"

#include "engine/identification.h"
#include "support/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "dos/little_endian.h"
#include "engine/run.h"
#include "ui/exit.h"
#include "ui/messages.h"
#include "volume/drive_table.h"
#include "volume/identify.h"

namespace vask::test {

// 78 sectors per FAT is the smallest size that fits: 78 * 256 = 19,968 entries cover the 19,813
// needed (clusters plus two reserved), while 77 would give 19,712.
FatLayout fat16_20000() {
    FatLayout layout;
    layout.root_entries = 512;
    layout.sectors_per_fat = 78;
    layout.cluster_count = 19811;  // 1 + 2 * 78 + 32 + 19811 = 20,000 sectors
    layout.media = 0xF8;
    layout.sectors_per_track = 63;
    layout.heads = 16;
    layout.hidden_sectors = 63;
    layout.drive_number = 0x80;
    return layout;
}

// The sum wraps modulo 256. Since 101 is odd, two different seeds never give the same byte at one
// position. The offset >> 8 term keeps the halves of a sector apart: with sector 33 and seed 1,
// offset 0 gives 76 and offset 256 gives 77.
uint8_t data_byte(uint32_t sector, uint32_t offset, uint8_t seed) {
    return static_cast<uint8_t>(sector * 7 + offset * 13 + seed * 101 + (offset >> 8));
}

namespace {

void set_fat_entry(uint8_t* fat, uint8_t fat_bits, uint32_t cluster, uint16_t value) {
    if (fat_bits == 16) {
        write_le16(fat, cluster * 2, value);
        return;
    }
    // FAT12 packs two entries into three bytes, so the neighbour's four bits in the pair must
    // survive. Linking 2 to 3 and 3 to 4 writes at bytes 3 and 4 and leaves 03 40 00.
    const uint32_t at = cluster * 3 / 2;
    uint16_t pair = read_le16(fat, at);
    pair = cluster & 1 ? static_cast<uint16_t>((pair & 0x000F) | (value << 4))
                       : static_cast<uint16_t>((pair & 0xF000) | (value & 0x0FFF));
    write_le16(fat, at, pair);
}

void write_boot_sector(uint8_t* boot, const FatLayout& layout) {
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::copy_n("VASKTEST", 8, boot + 3);
    write_le16(boot, 11, static_cast<uint16_t>(SECTOR));
    boot[13] = layout.sectors_per_cluster;
    write_le16(boot, 14, layout.reserved_sectors);
    boot[16] = layout.fat_count;
    write_le16(boot, 17, layout.root_entries);
    const uint32_t total = layout.total_sectors();
    // The sector count goes in the 16-bit field when it fits, otherwise that field is zero and the
    // 32-bit one at offset 32 holds it.
    write_le16(boot, 19, total < 0x10000 ? static_cast<uint16_t>(total) : 0);
    boot[21] = layout.media;
    write_le16(boot, 22, layout.sectors_per_fat);
    write_le16(boot, 24, layout.sectors_per_track);
    write_le16(boot, 26, layout.heads);
    write_le32(boot, 28, layout.hidden_sectors);
    write_le32(boot, 32, total < 0x10000 ? 0 : total);
    boot[36] = layout.drive_number;
    boot[38] = 0x29;
    write_le32(boot, 39, 0x1234ABCD);
    std::copy_n("NO NAME    ", 11, boot + 43);
    std::copy_n(layout.fat_bits() == 12 ? "FAT12   " : "FAT16   ", 8, boot + 54);
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

}  // namespace

std::vector<uint8_t> make_volume(const FatLayout& layout, uint8_t seed) {
    std::vector<uint8_t> volume(std::size_t{layout.total_sectors()} * SECTOR, 0);
    // Clusters the FAT leaves free get the pattern too, so a copy that skips them can be told from
    // one that doesn't.
    for (uint32_t sector = layout.first_data_sector(); sector < layout.total_sectors(); ++sector)
        for (uint32_t offset = 0; offset < SECTOR; ++offset)
            volume[std::size_t{sector} * SECTOR + offset] = data_byte(sector, offset, seed);
    write_boot_sector(volume.data(), layout);

    const uint16_t end_of_chain = layout.fat_bits() == 12 ? 0x0FFF : 0xFFFF;
    for (uint32_t copy = 0; copy < layout.fat_count; ++copy) {
        uint8_t* fat = volume.data() + std::size_t{layout.first_fat_sector() + copy * layout.sectors_per_fat} * SECTOR;
        // Entry 0 carries the media byte. For media F0 on FAT12 the value is cut to FF0, and with
        // entry 1 the table starts F0 FF FF.
        set_fat_entry(fat, layout.fat_bits(), 0, static_cast<uint16_t>(0xFF00 | layout.media));
        set_fat_entry(fat, layout.fat_bits(), 1, end_of_chain);
        for (uint32_t c = 2; c < layout.used_clusters + 2; ++c)
            set_fat_entry(fat, layout.fat_bits(), c,
                          c + 1 < layout.used_clusters + 2 ? static_cast<uint16_t>(c + 1) : end_of_chain);
        // Written after the chain, so a boot file cluster within 2 .. used_clusters + 1 would cut
        // the chain there; choose one beyond it.
        if (layout.boot_file_cluster != 0) set_fat_entry(fat, layout.fat_bits(), layout.boot_file_cluster, end_of_chain);
    }

    uint8_t* root = volume.data() + std::size_t{layout.first_root_sector()} * SECTOR;
    std::copy_n("DATA    BIN", 11, root);
    root[11] = 0x20;
    write_le16(root, 26, 2);
    write_le32(root, 28, layout.used_clusters * layout.sectors_per_cluster * SECTOR);
    if (layout.boot_file_cluster != 0) {
        uint8_t* entry = root + 32;
        std::copy_n("BOOTSECTDOS", 11, entry);
        entry[11] = 0x27;
        write_le16(entry, 26, layout.boot_file_cluster);
        write_le32(entry, 28, SECTOR);
        // The loader's copy of the boot sector carries the volume's own block.
        uint8_t* copy = volume.data() + std::size_t{layout.cluster_sector(layout.boot_file_cluster)} * SECTOR;
        // Must follow write_boot_sector and the data fill, or the copy would be blank or
        // overwritten.
        std::copy_n(volume.data(), SECTOR, copy);
    }
    return volume;
}

FsckVerdict fsck_volume(const std::vector<uint8_t>& volume) {
    TempDir dir;
    const std::string file = dir.file("volume.img");
    {
        // The inner block closes the stream, so the whole image is on disk before fsck.fat opens
        // it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
    }
    FsckVerdict verdict;
    verdict.clean = run_command("fsck.fat -n " + file, &verdict.output) == 0;
    return verdict;
}

// The parameter is moved from and hides the member of the same name, hence this->machine in the
// body. The break handler captures this, so a Bench must stay at its address.
Bench::Bench(std::unique_ptr<ScriptedMachine> machine)
    : owned_machine(std::move(machine)), machine(*owned_machine), program(*owned_machine) {
    program.options.interactive = false;
    program.options.sound = false;
    program.options.fast = false;
    this->machine.add_directory_drive('E');
    this->machine.set_break_handler([this] { on_break(program); });
}

RamDisk& Bench::add_drive(char letter, const FatLayout& layout, uint8_t seed) {
    return machine.add_volume(letter, make_volume(layout, seed));
}

// Drives are numbered from 1 for A, so 'C' gives 3; the letter must be upper case.
void Bench::source_drive(char letter) { program.sides.source_drive = letter - 'A' + 1; }
void Bench::target_drive(char letter) { program.sides.target_drive = letter - 'A' + 1; }
void Bench::source_image(const std::string& path) {
    program.sides.source_drive = DRIVE_IMAGE;
    program.sides.source_image_path = path;
}
void Bench::target_image(const std::string& path) {
    program.sides.target_drive = DRIVE_IMAGE;
    program.sides.target_image_path = path;
}

// Unlike run, this doesn't catch a program exit, so one raised by a report passes to the caller.
void Bench::identify() {
    program.drive_count = query_drive_count(program);
    if (const std::optional<Failure> failure = survey_drives(program)) report(program, *failure);
    identify_source_or_report(program);
    identify_target_or_report(program);
}

std::optional<uint16_t> Bench::run() {
    return exit_status([this] { run_action(program); });
}

std::vector<uint8_t> backup_image(const FatLayout& layout, uint8_t seed) {
    Bench backup;
    backup.add_drive('C', layout, seed);
    backup.source_drive('C');
    backup.target_image("E:\\C.IMG");
    backup.identify();
    // An empty result means run_action returned; any exit status, even 0, counts as a failed
    // backup here.
    if (backup.run().has_value()) throw std::runtime_error("the backup failed:\n" + backup.out());
    return backup.machine.file("E:\\C.IMG");
}

}  // namespace vask::test
