/*
 * Produces the two texts behind the listing option: sections for disks named by path, and one
 * table of the machine's block devices. For named disks, each path is surveyed, all letters are
 * assigned in one call, and one section per surveyed disk follows; the index into the surveys ties
 * letters and images to their disk. For the machine, the nodes are scanned first, then the mounts,
 * then the system disks, which need both. After that the first sector of a node decides whether it
 * gets a row. Rows are sorted and laid out last, because a column's width depends on all its
 * cells.
 */
#include "host/disks/disk_listing.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "dos/boot_sector.h"
#include "dos/sector.h"
#include "host/base/unique_fd.h"
#include "host/disks/disk_drives.h"
#include "host/disks/partition_table.h"
#include "host/files/directory_drive.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

namespace fs = std::filesystem;

// Two digits and the terminating null fit in the buffer: type 0x0B gives "0B", padded so that the
// column stays two wide.
std::string hex_type(uint8_t type) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", unsigned{type});
    return text;
}

// letter_notes clears this bit to look up the type beneath: 0x16 becomes 0x06, which is a lettered
// type.
constexpr uint8_t HIDDEN_TYPE_BIT = 0x10;

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// Letters count from 0, so 2 gives "C:"; the sum is a letter only for 0 to 25.
std::string letter_text(int letter) { return std::string(1, static_cast<char>('A' + letter)) + ":"; }

// Ends without a line break or punctuation, because list_disks continues the same line with what
// the disk holds.
std::string disk_heading(const DiskSurvey& disk) {
    return "Disk " + disk.path + ": " + std::to_string(disk.disk_sectors) + " sectors (" +
           size_text(disk.disk_sectors * SECTOR_BYTES) + ")";
}

// Numbers joined for a note: "3", "3 and 5", "3, 5 and 6".
std::string numbers_text(const std::vector<unsigned>& numbers) {
    // The separator is chosen before each number, so an empty list gives an empty text, and of two
    // numbers the second is already the last and gets "and" without a comma.
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    return text;
}

// Why FAT partitions have no letter, or one VASK cannot use: the lines under
// a table where DOS 7.1's letters differ from what the types suggest.
std::string letter_notes(const PartitionTable& table) {
    // A partition lands in at most one of these three groups; a lettered FAT12 or FAT16 one lands
    // in none and needs no note.
    std::vector<unsigned> hidden;
    std::map<unsigned, std::vector<unsigned>> unfollowed;  // by the extended partition DOS does not follow
    std::vector<unsigned> fat32;
    for (const Partition& p : table.partitions) {
        // A partition manager hides a partition from DOS by setting bit 4 of its type.
        const bool hidden_type = (p.type & HIDDEN_TYPE_BIT) != 0 && is_lettered_partition_type(p.type & ~HIDDEN_TYPE_BIT);
        // The extended partition whose chain holds this logical drive; null for a primary
        // partition, which then cannot count as unfollowed.
        const Partition* chain = p.logical() ? table.find(p.extended) : nullptr;
        if (dos_gives_letter(table, p)) {
            if (!is_fat_partition_type(p.type)) fat32.push_back(p.number);
        } else if (chain != nullptr && !is_dos_extended_partition_type(chain->type) &&
                   (is_lettered_partition_type(p.type) || hidden_type)) {
            // Tested before the plain hidden case, so a hidden logical drive in such a chain is
            // explained once, by its chain: unhiding it alone would not bring it a letter.
            unfollowed[p.extended].push_back(p.number);
        } else if (hidden_type) {
            hidden.push_back(p.number);
        }
    }
    std::string text;
    if (!hidden.empty())
        text += "  No letter for " + numbers_text(hidden) + ": a hidden type, which DOS gives none\n";
    for (const auto& [extended, numbers] : unfollowed)
        text += "  No letter for " + numbers_text(numbers) + ": in extended partition " + std::to_string(extended) +
                " of type 85, whose chain DOS does not follow\n";
    if (!fat32.empty())
        text += "  FAT32: " + numbers_text(fat32) + (fat32.size() == 1 ? " takes its" : " take their") +
                " DOS 7.1 letter, but VASK copies FAT12 and FAT16 only\n";
    return text;
}

// The map goes from partition number to letter, and a partition missing from it shows "-". A
// refused table still gets its rows, so that the reader sees what the refusal is about.
std::string partition_rows(const DiskSurvey& disk, const std::map<unsigned, int>& letters) {
    char heading[160];
    // The Type heading is 21 wide because the rows fill it with two cells: two hex digits, a blank
    // and a name padded to 18.
    std::snprintf(heading, sizeof heading, "  %3s %10s %10s %10s  %-4s  %-21s %-6s  %-11s  %s\n", "No.", "Start",
                  "Sectors", "Size", "Boot", "Type", "Volume", "Label", "Letter");
    std::string text = heading;
    bool fat_partition = false;
    for (const Partition& p : disk.table.partitions) {
        std::string volume = "-";
        std::string label = "-";
        // The first sector of an extended partition holds a table of its chain and no boot sector,
        // so it is not read and both cells keep their dash.
        if (!is_extended_partition_type(p.type)) {
            std::array<uint8_t, SECTOR_BYTES> sector{};
            // Zero means the sector was read. A failure shows "?", which keeps an unreadable
            // partition apart from one that merely holds no FAT volume.
            if (read_disk_sector(disk.path, p.first_sector, sector.data()) == 0) {
                const BootSectorFacts facts = read_boot_sector_facts(sector.data());
                volume = or_dash(facts.fat_kind);
                if (!facts.fat_kind.empty()) label = or_dash(facts.label);
            } else {
                volume = "?";
            }
        }
        const auto letter = letters.find(p.number);
        fat_partition = fat_partition || is_fat_partition_type(p.type);
        // At the given widths a row takes about 92 characters, which leaves room for a longer type
        // name before snprintf would cut the row and its line break.
        char row[160];
        std::snprintf(row, sizeof row, "  %3u %10llu %10llu %10s  %-4s  %s %-18s %-6s  %-11s  %s\n", p.number,
                      static_cast<unsigned long long>(p.first_sector), static_cast<unsigned long long>(p.sector_count),
                      size_text(p.sector_count * SECTOR_BYTES).c_str(), p.bootable ? "*" : "",
                      hex_type(p.type).c_str(), partition_type_name(p.type).c_str(), volume.c_str(), label.c_str(),
                      letter == letters.end() ? "-" : letter_text(letter->second).c_str());
        text += row;
    }
    if (disk.table.partitions.empty()) text += "  (no partitions)\n";
    // Returns before the notes and the hints below, which would speak of letters and mappings that
    // a refused disk does not get.
    if (!disk.table.problem.empty()) {
        text += "  Refused: " + disk.table.problem + "; no partition of this disk is mapped.\n";
        return text;
    }
    text += letter_notes(disk.table);
    const bool gpt = std::any_of(disk.table.partitions.begin(), disk.table.partitions.end(),
                                 [](const Partition& p) { return p.type == 0xEE; });
    if (gpt) text += "  A GPT disk: only its protective entry is read; its partitions are not mapped.\n";
    if (fat_partition)
        text += "  Map one with --drive X=" + disk.path + ":N, or every FAT partition with --disk " + disk.path + "\n";
    return text;
}

// The overload with an error code answers false for a missing or unreachable path, where the other
// one could throw and end the listing.
bool is_regular_file(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// How a DOS path names the file at path: its name in its directory as the
// drive of that directory shows it (the host name, or its alias).
std::string dos_name_of(const std::string& path) {
    // A bare "a.img" has no parent path; made absolute and normalized first, it has a directory to
    // list and a file name to compare.
    const fs::path absolute = fs::absolute(path).lexically_normal();
    const std::string directory = absolute.parent_path().string();
    for (const ListedEntry& entry : list_directory(directory, directory))
        if (entry.host_name == absolute.filename().string()) return entry.dos_name;
    // Reached when the directory listing does not show the file: the upper-case host name stands
    // in, without the shortening an alias might need.
    std::string name = absolute.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// An image of a volume, whose trailer read_trailer found: how to use it.
std::string image_text(const std::string& path, const ImageTrailer& trailer) {
    const std::string volume = trailer.fat_kind.empty() ? "volume" : trailer.fat_kind + " volume";
    // An image of the wrong length gets the advice to verify it in place of a mapping.
    if (!trailer.size_matches)
        return "a VASK image of a " + volume + ", but not as long as its trailer says (cut short or grown): "
               "vask --verify " + path + " tells more\n";
    // The mapped drive is the image's directory, not the image: /img/disk.img, shown there as
    // DISK.IMG, gives C:\DISK.IMG with --drive C=/img. Both halves must name the same letter.
    return "a VASK image of a " + volume + ": use it as C:\\" + dos_name_of(path) + " with --drive C=" +
           fs::absolute(path).lexically_normal().parent_path().string() + "\n";
}

// The first line without its trailing blanks, with which sysfs pads vendor and model names. A file
// that cannot be opened gives an empty text, so callers can probe for attributes that a device may
// lack.
std::string read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

// A missing, empty or non-numeric file gives 0, because stoull throws on it. For a size that reads
// as no medium, which is how the listing treats it.
uint64_t read_number(const fs::path& path) {
    try {
        return std::stoull(read_line(path));
    } catch (const std::exception&) {
        return 0;
    }
}

// A path as /proc/self/mountinfo and /proc/swaps write it: spaces and the
// like as three octal digits after a backslash.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure that three characters follow the backslash. In "a\040b" the digits
        // are octal 40, that is 32, a blank; a backslash without three octal digits after it is
        // copied as it stands.
        const bool escape = text[i] == '\\' && i + 3 < text.size() &&
                            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                        text.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                        [](char c) { return c >= '0' && c <= '7'; });
        if (escape) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            // Together with the loop's own step this passes over all four characters of the
            // escape.
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// One block device of the machine: a whole disk or a partition of one.
struct Node {
    std::string name;          // "sdb", "sdb1"
    std::string disk;          // the whole disk's name (its own for a disk)
    std::string numbers;       // "8:17"
    // Zero when sysfs states no size, as for a drive without a medium.
    uint64_t bytes = 0;
    bool removable = false;    // the disk's
    std::string model;         // the disk's
    // Names of the devices a mapped device is built on; filled for a whole disk's node and empty
    // for a partition's.
    std::vector<std::string> slaves;
};

// Tries the sources in turn: the backing file of a loop device, vendor and product joined by a
// blank if both exist, then the card's name. A device with none of them gives an empty text.
std::string model_of(const fs::path& disk_dir, const std::string& name) {
    if (name.rfind("loop", 0) == 0) {
        const std::string backing = read_line(disk_dir / "loop" / "backing_file");
        return backing.empty() ? "loop" : "loop of " + backing;
    }
    std::string model = read_line(disk_dir / "device" / "vendor");
    const std::string product = read_line(disk_dir / "device" / "model");
    if (!product.empty()) model += (model.empty() ? "" : " ") + product;
    if (model.empty()) model = read_line(disk_dir / "device" / "name");  // an SD or MMC card
    return model;
}

// Each disk comes directly before its own partitions, an order that the final listing keeps within
// its groups. A sysfs directory that cannot be opened gives an empty result.
std::vector<Node> scan_block_devices(const std::string& sysfs_block) {
    std::vector<Node> nodes;
    std::error_code error;
    std::vector<fs::path> disks;
    for (const fs::directory_entry& entry : fs::directory_iterator(sysfs_block, error)) disks.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the listing the same on each run.
    std::sort(disks.begin(), disks.end());
    for (const fs::path& dir : disks) {
        Node disk;
        disk.name = disk.disk = dir.filename().string();
        disk.numbers = read_line(dir / "dev");
        // Sysfs counts sizes in units of 512 bytes whatever the device's own sector size: 2880
        // stands for 1474560 bytes.
        disk.bytes = read_number(dir / "size") * SECTOR_BYTES;
        disk.removable = read_line(dir / "removable") == "1";
        disk.model = model_of(dir, disk.name);
        for (const fs::directory_entry& slave : fs::directory_iterator(dir / "slaves", error))
            disk.slaves.push_back(slave.path().filename().string());
        nodes.push_back(disk);
        std::vector<fs::path> parts;
        // A disk's directory also holds entries such as its queue settings; only a partition's
        // subdirectory contains a file named "partition".
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
            if (fs::exists(entry.path() / "partition")) parts.push_back(entry.path());
        // Compared as numbers, so that sda10 follows sda2 and not sda1.
        std::sort(parts.begin(), parts.end(), [](const fs::path& a, const fs::path& b) {
            return read_number(a / "partition") < read_number(b / "partition");
        });
        for (const fs::path& part : parts) {
            // The copy passes on the disk's name, removable flag and model; what belongs to the
            // partition itself is then replaced. The slaves are cleared because system_disks looks
            // for them at the whole disk.
            Node node = disk;
            node.name = part.filename().string();
            node.numbers = read_line(part / "dev");
            node.bytes = read_number(part / "size") * SECTOR_BYTES;
            node.slaves.clear();
            nodes.push_back(node);
        }
    }
    return nodes;
}

// Mount points by device number ("8:17").
std::map<std::string, std::vector<std::string>> read_mounts(const std::string& mountinfo) {
    std::map<std::string, std::vector<std::string>> mounts;
    std::ifstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mount_point;
        // The third field is the device number and the fifth the mount point. A device mounted in
        // several places collects them all, and a line with fewer fields is passed over.
        if (fields >> id >> parent >> numbers >> root >> mount_point) mounts[numbers].push_back(unescape(mount_point));
    }
    return mounts;
}

// stat follows symbolic links, so a swap area named through /dev/mapper gives the number of the
// device behind it. A swap file, or a path that cannot be examined, gives an empty text.
std::string numbers_of_path(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return "";
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// The disks that hold the running system: those under the root file system,
// /boot, /usr, /var and the swap areas, through partitions and the devices a
// mapped device (LVM, RAID, crypt) is made of.
std::set<std::string> system_disks(const std::vector<Node>& nodes,
                                   const std::map<std::string, std::vector<std::string>>& mounts,
                                   const std::string& swaps) {
    static const std::set<std::string> SYSTEM_MOUNTS = {"/", "/boot", "/boot/efi", "/usr", "/var"};
    std::vector<std::string> numbers;
    for (const auto& [device, points] : mounts)
        for (const std::string& point : points)
            if (SYSTEM_MOUNTS.count(point) != 0) numbers.push_back(device);
    std::ifstream in(swaps);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path;
        if (fields >> path) numbers.push_back(numbers_of_path(unescape(path)));
    }
    // These maps point into nodes, which must stay unchanged while they are in use.
    std::map<std::string, const Node*> by_numbers;
    std::map<std::string, const Node*> by_name;
    for (const Node& node : nodes) {
        by_numbers[node.numbers] = &node;
        by_name[node.name] = &node;
    }
    std::set<std::string> disks;
    std::vector<const Node*> pending;
    // A mount without a block device in the scan, such as tmpfs, finds no node and drops out here.
    for (const std::string& n : numbers)
        if (const auto it = by_numbers.find(n); it != by_numbers.end()) pending.push_back(it->second);
    std::set<std::string> seen;
    // Walks from each system device down to the disks below it. With root on dm-0 built on sda2,
    // dm-0 adds sda2, whose disk sda has no slaves and is the one recorded; dm-0 itself is not.
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        // A device reached by several ways, such as root and swap on one partition, is followed
        // once, which also guarantees that the walk ends.
        if (!seen.insert(node->name).second) continue;
        // Only a whole disk's node carries slaves, so a partition is replaced by its disk before
        // they are looked at.
        const Node* disk = by_name.count(node->disk) != 0 ? by_name[node->disk] : node;
        if (disk->slaves.empty()) {
            disks.insert(disk->name);
            continue;
        }
        for (const std::string& slave : disk->slaves)
            if (const auto it = by_name.find(slave); it != by_name.end()) pending.push_back(it->second);
    }
    return disks;
}

// One column of a listing: its width is that of its widest cell, and at
// least min_width, so that a long label or model widens its column and
// never pushes the next one out of line.
struct Column {
    std::size_t min_width = 0;
    bool right_aligned = false;
    std::size_t gap = 2;  // blanks before it (before the first: the indent)
};

// Measures all rows first and writes them second. Widths count bytes, cells beyond the last column
// are dropped, and a left-aligned last cell gets no padding, so that lines do not end in blanks.
std::string lay_out(const std::vector<std::vector<std::string>>& rows, const std::vector<Column>& columns) {
    std::vector<std::size_t> widths;
    for (const Column& column : columns) widths.push_back(column.min_width);
    for (const std::vector<std::string>& row : rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size() && c < columns.size(); ++c) {
            // Cannot go below zero, since the width is the maximum over these same cells: "20.0
            // MB" in a column 9 wide gets 2 blanks.
            const std::string padding(widths[c] - row[c].size(), ' ');
            line += std::string(columns[c].gap, ' ');
            line += columns[c].right_aligned ? padding + row[c] : row[c] + (c + 1 == row.size() ? "" : padding);
        }
        text += line + "\n";
    }
    return text;
}

// The texts are ready to print, with "-" for an empty cell; the flag is also the sort key.
struct Row {
    bool removable = false;
    std::string device, size, volume, label, model, state;
};

// Prefixes of a device number; the colon belongs to them, since a bare "2" would also match 259:0.
constexpr const char* FLOPPY_MAJOR = "2:";
constexpr const char* CDROM_MAJOR = "11:";

// What a removable drive holds, learnt without waiting for a medium (a
// CD-ROM drive would close its tray): the medium's size and first sector,
// none, or the errno of an open or a read that failed for another reason.
struct DriveContent {
    // False together with error 0 is what the listing shows as an empty drive.
    bool medium = false;
    // Counts only when medium is true.
    uint64_t bytes = 0;
    int error = 0;
};

// A floppy drive's size means nothing until a disk is read (sysfs gives 0
// until the device is opened, and then the size the driver last guessed),
// so its sector 0 is read: not through the page cache, which would read
// ahead with the driver's guess. Another drive has no medium while its
// size is 0. The floppy driver takes a disk in (senses its format) only at
// an open that may wait: through a non-blocking one its sector 0 of a disk
// never opened before fails (EIO), and an empty drive's open fails at once
// either way (ENXIO).
DriveContent look_into_drive(const std::string& device, bool floppy, uint8_t* first_sector) {
    // The caller's sector buffer is written only when a medium is reported; otherwise it keeps
    // what it held.
    DriveContent content;
    const int wait = floppy ? 0 : O_NONBLOCK;
    UniqueFd fd(open(device.c_str(), O_RDONLY | wait | O_CLOEXEC));
    if (!fd.valid()) {
        // These two codes mean that the drive has no medium, which is an answer and not an error.
        if (errno != ENOMEDIUM && errno != ENXIO) content.error = errno;
        return content;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return content;
    if (S_ISBLK(info.st_mode)) {
        // Without a size, a drive other than a floppy is taken as having no medium just below.
        if (ioctl(fd.get(), BLKGETSIZE64, &content.bytes) != 0) content.bytes = 0;
    } else {
        content.bytes = static_cast<uint64_t>(info.st_size);  // a test's stand-in
    }
    if (!floppy && content.bytes == 0) return content;
    // Direct reads need a buffer aligned for the device, which a plain array does not promise.
    AlignedBuffer sector(SECTOR_BYTES);
    UniqueFd direct(open(device.c_str(), O_RDONLY | wait | O_DIRECT | O_CLOEXEC));
    // Some file systems refuse direct access; the read then goes through the first descriptor,
    // which is still open.
    const int reader = direct.valid() ? direct.get() : fd.get();
    if (read_at_least(reader, sector.get(), SECTOR_BYTES, SECTOR_BYTES, 0) != 0) return content;
    std::copy(sector.get(), sector.get() + SECTOR_BYTES, first_sector);
    content.medium = true;
    // The disk's own size, which the driver may not know yet.
    const BootSectorFacts facts = read_boot_sector_facts(first_sector);
    // Replaces the size only for a FAT volume that DOS mounts. If the driver still assumes 1440 KB
    // and the boot sector counts 1440 sectors, the disk is listed with 720 KB.
    if (floppy && facts.dos_mounts)
        content.bytes = uint64_t{dos::boot_sector_total_sectors(first_sector)} * SECTOR_BYTES;
    return content;
}

}  // namespace

// A path that cannot be surveyed adds an error line and no entry to the disks, so it uses up no
// letter and the next path moves up.
DiskListing list_disks(const std::vector<std::string>& paths, const std::array<bool, 26>& letters_taken,
                       const ImageTrailerReader& read_trailer) {
    DiskListing listing;
    std::vector<DiskSurvey> disks;
    std::map<std::size_t, ImageTrailer> images;  // by index into disks
    for (const std::string& path : paths) {
        try {
            disks.push_back(survey_disk(path));
        } catch (const DiskError& error) {
            listing.errors.push_back(std::string("vask: --list: ") + error.what());
            continue;
        }
        // An image is no disk: --disk gives it no letter.
        if (!read_trailer || !is_regular_file(path)) continue;
        if (std::optional<ImageTrailer> trailer = read_trailer(path)) {
            // The survey was just appended, so its index is the last one.
            images[disks.size() - 1] = *trailer;
            // Must happen before the letters are assigned, or the image could take one and shift
            // those of the disks after it.
            disks.back().content = DiskContent::unknown;
        }
    }
    std::vector<std::map<unsigned, int>> letters(disks.size());
    // One call for all disks, because the order runs across them: two disks with a primary and a
    // logical drive each give C: and D: to the primaries, then E: and F: to the logical drives.
    for (const DiskLetter& given : assign_disk_letters(disks, letters_taken))
        letters[given.disk][given.partition] = given.letter;
    for (std::size_t d = 0; d < disks.size(); ++d) {
        const DiskSurvey& disk = disks[d];
        if (d != 0) listing.text += "\n";
        // Comes before the switch, where the content set above would report the image as neither a
        // table nor a volume.
        if (const auto image = images.find(d); image != images.end()) {
            listing.text += disk_heading(disk) + ": " + image_text(disk.path, image->second);
            continue;
        }
        switch (disk.content) {
            case DiskContent::partition_table:
                listing.text += disk_heading(disk) + ", partition table (MBR)\n";
                listing.text += partition_rows(disk, letters[d]);
                break;
            case DiskContent::volume: {
                listing.text += disk_heading(disk) + ", no partition table: ";
                if (disk.volume.fat_kind.empty()) {
                    listing.text += "a boot sector of a volume that is not FAT\n";
                    break;
                }
                listing.text += "a " + disk.volume.fat_kind + " volume, label " + or_dash(disk.volume.label);
                // Number 0 stands for a bare volume. No entry means that the letters ran out or
                // that it gets none.
                const auto letter = letters[d].find(0);
                if (letter != letters[d].end()) listing.text += ", letter " + letter_text(letter->second) + " with --disk";
                const uint64_t file_bytes = disk.disk_sectors * SECTOR_BYTES;
                // A boot sector that counts 2880 sectors in a file of 2000 ends here with both
                // numbers, and without the hint to map it.
                if (disk.volume.volume_bytes > file_bytes) {
                    listing.text += ", cut short: its boot sector says " + size_text(disk.volume.volume_bytes) +
                                    " (" + std::to_string(disk.volume.volume_bytes / SECTOR_BYTES) +
                                    " sectors), the file holds " + std::to_string(disk.disk_sectors) + "\n";
                    break;
                }
                listing.text += disk.volume.dos_mounts ? "\n  Map it with --drive X=" + disk.path + "\n"
                                                       : " (VASK copies FAT12 and FAT16 volumes only)\n";
                break;
            }
            case DiskContent::unknown:
                listing.text += disk_heading(disk) + ": neither a partition table nor a FAT volume\n";
                break;
        }
    }
    return listing;
}

// Each node is either turned into a row or left out by a continue; of those left out, only the
// ones refused for lack of permission are counted and mentioned at the end.
std::string list_machine_devices(const MachineFiles& where) {
    const std::vector<Node> nodes = scan_block_devices(where.sysfs_block);
    const std::map<std::string, std::vector<std::string>> mounts = read_mounts(where.mountinfo);
    const std::set<std::string> system = system_disks(nodes, mounts, where.swaps);
    std::vector<Row> rows;
    int unreadable = 0;
    for (const Node& node : nodes) {
        const std::string device = where.dev + "/" + node.name;
        const bool floppy = node.numbers.rfind(FLOPPY_MAJOR, 0) == 0;
        // A floppy drive counts as removable whatever sysfs says of it.
        const bool removable = node.removable || floppy;
        std::array<uint8_t, SECTOR_BYTES> sector{};
        uint64_t bytes = node.bytes;
        // Opens a drive to look for a medium only where sysfs cannot tell: a floppy drive, or a
        // removable one of size 0. CD-ROM drives are kept out and fall to the size test below.
        if (floppy || (removable && node.bytes == 0 && node.numbers.rfind(CDROM_MAJOR, 0) != 0)) {
            const DriveContent content = look_into_drive(device, floppy, sector.data());
            if (content.error == EACCES || content.error == EPERM) ++unreadable;
            if (content.error != 0) continue;
            if (!content.medium) {
                rows.push_back({true, device, "-", "-", "-", or_dash(node.model), "empty drive"});
                continue;
            }
            // The size found in the drive replaces that of sysfs, which may still be 0.
            bytes = content.bytes;
        } else {
            if (node.bytes == 0) continue;  // no medium, or a loop device with no file
            if (const int failure = read_disk_sector(device, 0, sector.data()); failure != 0) {
                if (failure == EACCES || failure == EPERM) ++unreadable;
                continue;
            }
        }
        Row row;
        const BootSectorFacts facts = read_boot_sector_facts(sector.data());
        if (facts.dos_mounts) {
            row.volume = facts.fat_kind;
            row.label = or_dash(facts.label);
        } else if (node.name == node.disk && classify_first_sector(sector.data()) == DiskContent::partition_table) {
            // A disk whose table holds FAT partitions, exposed as devices or not.
            const PartitionTable table = decode_partition_table(
                [&](uint64_t at, uint8_t* buffer) {
                    // A table entry that points past the end counts as a failed read, without
                    // touching the device.
                    return at < bytes / SECTOR_BYTES && read_disk_sector(device, at, buffer) == 0;
                },
                bytes / SECTOR_BYTES);
            std::string numbers;
            for (const Partition& p : table.partitions)
                if (is_fat_partition_type(p.type)) numbers += (numbers.empty() ? "" : ",") + std::to_string(p.number);
            // A disk without FAT partitions gives nothing to map and gets no row.
            if (numbers.empty()) continue;
            row.volume = "MBR";
            // The label column names the partitions, as in "FAT 1,5", or "refused 1,5" when the
            // table has a problem.
            row.label = (table.problem.empty() ? "FAT " : "refused ") + numbers;
        } else {
            continue;
        }
        row.removable = removable;
        row.device = device;
        row.size = size_text(bytes);
        row.model = or_dash(node.model);
        std::vector<std::string> state;
        if (system.count(node.disk) != 0) state.push_back(node.name == node.disk ? "system disk" : "on the system disk");
        // A disk is in use when one of its partitions is: its state says which.
        for (const Node& part : nodes) {
            // A disk's row looks at the disk and all its partitions, a partition's row at itself
            // alone.
            if (part.disk != node.disk || (node.name != node.disk && part.name != node.name)) continue;
            // Names the partition in its disk's row, as in "sdb1 mounted on /mnt"; a node's own
            // state needs no name.
            const std::string whose = part.name == node.name ? "" : part.name + " ";
            if (const auto it = mounts.find(part.numbers); it != mounts.end())
                for (const std::string& point : it->second) state.push_back(whose + "mounted on " + point);
            fs::path node_dir = fs::path(where.sysfs_block) / part.disk;
            // Sysfs keeps a partition's directory inside that of its disk: sdb/sdb1.
            if (part.name != part.disk) node_dir /= part.name;
            std::error_code error;
            // An entry under holders is a device built on this one, such as a RAID or LVM volume.
            // is_empty also answers false when it fails, so the error is tested after it to keep a
            // missing directory from counting as held.
            if (!fs::is_empty(node_dir / "holders", error) && !error) state.push_back(whose + "held");
        }
        for (const std::string& s : state) row.state += (row.state.empty() ? "" : ", ") + s;
        if (row.state.empty()) row.state = "-";
        rows.push_back(row);
    }
    // Stable, so that within each group the disks stay in scan order, each before its partitions.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.removable && !b.removable; });

    std::string text = "Block devices with FAT12/FAT16 volumes, and empty removable drives, removable first:\n";
    // The headings are laid out as the first row, so they widen and align with the cells below
    // them.
    std::vector<std::vector<std::string>> cells{{"Device", "Size", "Media", "Volume", "Label", "Model", "State"}};
    for (const Row& row : rows)
        cells.push_back({row.device, row.size, row.removable ? "removable" : "fixed", row.volume, row.label, row.model,
                         row.state});
    // Minimum width, right alignment and gap of each column. The state comes last with no minimum,
    // since nothing follows it.
    text += lay_out(cells, {{18, false, 2}, {9, true, 1}, {9, false, 2}, {6, false, 2}, {11, false, 2},
                            {28, false, 2}, {0, false, 2}});
    if (rows.empty()) text += "  (none found)\n";
    if (unreadable != 0)
        text += "  " + std::to_string(unreadable) + " block device" + (unreadable == 1 ? "" : "s") +
                " could not be opened for reading (no permission) and " + (unreadable == 1 ? "is" : "are") +
                " not listed.\n";
    text += "Map a volume with --drive X=DEVICE, a disk's FAT partitions with --disk DEVICE; vask --list DEVICE "
            "shows a disk's partitions.\n";
    return text;
}

}  // namespace vask::host
