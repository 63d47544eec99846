/*
 * Makes FAT volumes on the host with shell tools and parses the text those tools print, which
 * gives the tests a reading of each volume that does not come from the program under test.
 * cached_volume ties the parts together: it writes the input files, runs the make and fill
 * commands, then collects layout, highest cluster and bytes in a static map that later calls
 * share. image_of takes such bytes on to a complete image by letting the program identify them and
 * encode the trailer. The remaining helpers patch bytes in place, low byte first.
 */
#include "volume/fat_volumes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "engine/identification.h"
#include "ui/messages.h"
#include "volume/drive_table.h"

namespace vask::test {

namespace fs = std::filesystem;

namespace {

// Returns the first capture group of the first match, so a pattern needs exactly the wanted number
// in parentheses. A missing line throws with the whole tool output, which shows at once when the
// tool words something differently.
uint32_t match_number(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        throw std::runtime_error("fsck.fat output lacks " + pattern + "\n" + text);
    return static_cast<uint32_t>(std::stoul(match[1].str()));
}

}  // namespace

FsckLayout fsck_layout(const std::string& image) {
    // With -n fsck.fat answers no to every repair, so the image stays as it was made.
    const std::string text = shell("fsck.fat -v -n " + image);
    FsckLayout layout;
    layout.bytes_per_sector = match_number(text, R"((\d+) bytes per logical sector)");
    // fsck.fat gives bytes per cluster, so bytes_per_sector must be filled in first: 2048 / 512
    // makes 4 sectors per cluster.
    layout.sectors_per_cluster =
        match_number(text, R"((\d+) bytes per cluster)") / layout.bytes_per_sector;
    layout.reserved_sectors = match_number(text, R"((\d+) reserved sectors?)");
    layout.fat_count = match_number(text, R"((\d+) FATs?,)");
    layout.fat_bits = match_number(text, R"((\d+) bit entries)");
    layout.sectors_per_fat = match_number(text, R"(bytes per FAT \(= (\d+) sectors\))");
    layout.first_root_sector = match_number(text, R"(Root directory starts at byte \d+ \(sector (\d+)\))");
    layout.root_entries = match_number(text, R"((\d+) root directory entries)");
    layout.first_data_sector = match_number(text, R"(Data area starts at byte \d+ \(sector (\d+)\))");
    layout.cluster_count = match_number(text, R"((\d+) data clusters)");
    return layout;
}

std::vector<uint32_t> mtools_chain(const std::string& image, const std::string& mtools_path) {
    // The || true makes the command line succeed even if mshowfat fails; the chain is then
    // whatever was printed in angle brackets, possibly nothing.
    const std::string text = shell("mshowfat -i " + image + " '" + mtools_path + "' || true");
    std::vector<uint32_t> chain;
    for (std::size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
        const auto close = text.find('>', open);
        if (close == std::string::npos) break;
        std::istringstream ranges(text.substr(open + 1, close - open - 1));
        std::string range;
        // Ranges are inclusive and separated by blanks: "<2-4 9>" gives 2, 3, 4, 9. A number
        // without a dash is a range of one.
        while (ranges >> range) {
            const auto dash = range.find('-');
            const uint32_t first = static_cast<uint32_t>(std::stoul(range.substr(0, dash)));
            const uint32_t last = dash == std::string::npos
                                      ? first
                                      : static_cast<uint32_t>(std::stoul(range.substr(dash + 1)));
            for (uint32_t c = first; c <= last; ++c) chain.push_back(c);
        }
    }
    return chain;
}

uint32_t highest_cluster_in_use(const std::string& image) {
    std::istringstream listing(shell("mdir -i " + image + " -/ -b -a :: || true"));
    // Data clusters are numbered from 2, so 1 can't be mistaken for a cluster in use.
    uint32_t highest = 1;
    std::string line;
    while (std::getline(listing, line)) {
        // Skips lines that are no path; it also keeps back() below from being called on an empty
        // line.
        if (line.rfind("::/", 0) != 0) continue;
        // A directory is listed with a closing slash. It is dropped for mshowfat, and the
        // directory's own clusters count like a file's.
        if (line.back() == '/') line.pop_back();
        for (uint32_t c : mtools_chain(image, line)) highest = std::max(highest, c);
    }
    return highest;
}

void put_host_file(const std::string& path, std::size_t bytes, uint8_t fill) {
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> data(bytes, static_cast<char>(fill));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> read_host_file(const std::string& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    // Sizes the buffer by the shorter of file and limit, so the default SIZE_MAX reads the whole
    // file.
    const std::size_t size = std::min<std::size_t>(fs::file_size(path), max_bytes);
    bytes.resize(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

void BatchSession::survey() {
    program.drive_count = query_drive_count(program);
    // A failure goes to report instead of back to the caller, so survey() has no result to check.
    if (const std::optional<Failure> failure = survey_drives(program)) report(program, *failure);
}

void put16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value) {
    // at() throws for an offset beyond the vector, so a wrong offset in a test shows up instead of
    // writing elsewhere.
    bytes.at(offset) = static_cast<uint8_t>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void set_fat_entry(std::vector<uint8_t>& volume, uint32_t fat_start_sector, uint32_t sectors_per_fat,
                   uint32_t fat_count, uint8_t fat_bits, uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < fat_count; ++copy) {
        // Sectors are taken as 512 bytes. With the FAT at sector 1 and 9 sectors per copy, the
        // copies start at bytes 512 and 5120.
        const std::size_t fat = (std::size_t{fat_start_sector} + copy * sectors_per_fat) * 512;
        if (fat_bits == 16) {
            put16(volume, fat + 2 * std::size_t{cluster}, value);
            continue;
        }
        // A 12-bit entry takes one and a half bytes, so neighbours share one: cluster 4 has byte 6
        // and the low half of byte 7, cluster 5 the high half of byte 7 and byte 8. The masks keep
        // the neighbour's half.
        const std::size_t o = fat + cluster + cluster / 2;
        if (cluster % 2 == 1) {
            volume.at(o) = static_cast<uint8_t>((volume.at(o) & 0x0F) | ((value & 0x0F) << 4));
            volume.at(o + 1) = static_cast<uint8_t>(value >> 4);
        } else {
            volume.at(o) = static_cast<uint8_t>(value & 0xFF);
            volume.at(o + 1) = static_cast<uint8_t>((volume.at(o + 1) & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

}  // namespace vask::test

#include <map>
#include <memory>

#include "volume/identify.h"
#include "volume/image_file.h"

namespace vask::test {

const CachedVolume& cached_volume(const std::string& make_command, const std::string& fill,
                                  bool head_only) {
    static TempDir dir;
    static std::map<std::string, std::unique_ptr<CachedVolume>> made;
    // head_only is part of the key because the same commands then yield fewer bytes.
    const std::string key = make_command + "|" + fill + (head_only ? "|head" : "");
    auto& slot = made[key];
    if (slot) return *slot;
    slot = std::make_unique<CachedVolume>();
    // The slot is already in the map here, so the size grows with each new volume and the file
    // names differ: cached1.img, cached2.img.
    slot->image = dir.file("cached" + std::to_string(made.size()) + ".img");
    put_host_file(dir.file("a.bin"), 3000, 0xA1);
    put_host_file(dir.file("b.bin"), 40000, 0xB2);
    put_host_file(dir.file("c.bin"), 700, 0xC3);
    shell("cd " + dir.file("") + " && IMG=" + slot->image + " && " + make_command + " && " + fill);
    slot->layout = fsck_layout(slot->image);
    slot->highest_used = highest_cluster_in_use(slot->image);
    // For a 1.44 MB floppy the data starts at sector 33, so the head is 33 * 512 = 16,896 bytes.
    const std::size_t head = std::size_t{slot->layout.first_data_sector} * slot->layout.bytes_per_sector;
    slot->bytes = read_host_file(slot->image, head_only ? head : SIZE_MAX);
    return *slot;
}

std::vector<uint8_t> image_of(const std::vector<uint8_t>& volume, uint32_t created_time,
                              uint8_t source_drive) {
    ScriptedMachine machine;
    machine.add_volume('D', volume);
    BatchSession session(machine);
    session.survey();
    Program& p = session.program;
    // Drive 4 is D:, where the volume was put. The source_drive parameter plays no part in
    // identification and goes into the trailer alone.
    p.sides.source_drive = 4;
    identify_source_or_report(p);
    const ImageHeader header = encode_image_header(
        p.sides.source_volume, source_drive, created_time, 0, static_cast<uint32_t>(volume.size() / 512 - 1), 1, 1);
    std::vector<uint8_t> image = volume;
    image.insert(image.end(), header.begin(), header.end());
    return image;
}

}  // namespace vask::test
