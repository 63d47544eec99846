/*
 * Fills the 26 slots of a DriveMap, one per letter, from LETTER=PATH entries, from whole disks and
 * from defaults, and prints the result as text. What a path is gets decided by looking at the file
 * system, and an input that cannot be used ends in a HostOptionError naming it. An entry
 * overwrites its slot, while the defaults fill only empty ones, so add_default_drives belongs
 * after the others: it also picks the current drive from the map as it then stands.
 */
#include "host/options/drive_map.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "dos/sector.h"
#include "host/disks/disk_drives.h"

namespace vask::host {

using dos::SECTOR_BYTES;

namespace {

// Indexed by drive index: 0 is A:, 1 is B:.
constexpr const char* FLOPPY_DEVICES[2] = {"/dev/fd0", "/dev/fd1"};
constexpr int DRIVE_C = 2;

// Gives 0 to 25 for A to Z in either case, and -1 for any other character, so callers test the
// sign before they index with it.
int letter_index(char letter) {
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    return -1;
}

// stat follows symbolic links, so a link to a directory is a directory. A path that cannot be
// examined and one of another type, such as a pipe or a character device, both give nothing;
// apply_entry looks again to tell them apart.
std::optional<DriveKind> kind_of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return DriveKind::directory;
    if (S_ISREG(info.st_mode)) return DriveKind::volume_file;
    if (S_ISBLK(info.st_mode)) return DriveKind::block_device;
    return std::nullopt;
}

// A partition suffix ":N" (N decimal, up to PARTITION_DIGITS digits; 0 too,
// to be refused by name) at the end of path: the position of its colon, or npos.
constexpr std::size_t PARTITION_DIGITS = 6;
// "/dev/sda:5" gives 8, the place of its colon; "disk:1234567" gives npos, as seven digits are too
// many. The limit also keeps the number within what std::stoul can convert.
std::size_t partition_suffix(const std::string& path) {
    const std::size_t colon = path.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == path.size() ||
        path.size() - colon > PARTITION_DIGITS + 1)
        return std::string::npos;
    for (std::size_t i = colon + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9') return std::string::npos;
    return colon;
}

}  // namespace

// Works on the text alone: the path need not exist and symbolic links are not resolved. With cwd
// "/home/u", "../img/" becomes "/home/img/" and then "/home/img"; the root keeps its slash. The
// result is absolute only if cwd is.
std::string absolute_path(const std::string& path, const std::string& cwd) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    std::string normal = p.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The map is written only after every check has passed, so a refused entry leaves it as it was. A
// later entry for the same letter replaces the earlier one.
void apply_entry(DriveMap& map, const std::string& entry, const std::string& where, const std::string& cwd,
                 bool create) {
    // Always throws; the code after each check relies on not being reached when the check fails.
    const auto refuse = [&](const std::string& why) {
        throw HostOptionError("vask: bad drive entry '" + entry + "' (" + where + "): " + why);
    };
    // The first equals sign splits the entry, so the path may hold more of them: "D=/a=b" maps D:
    // to "/a=b".
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) refuse("expected LETTER=PATH");
    const std::string letter = entry.substr(0, equals);
    // Takes "d" as well as "D:". The size tests come first, so the empty letter of "=/path" is
    // refused before it is looked up.
    const bool letter_ok = (letter.size() == 1 || (letter.size() == 2 && letter[1] == ':')) &&
                           letter_index(letter[0]) >= 0;
    if (!letter_ok) refuse("unknown drive letter");
    const std::string path = entry.substr(equals + 1);
    if (path.empty()) refuse("missing path");
    const std::string full = absolute_path(path, cwd);
    const int index = letter_index(letter[0]);
    if (create) {
        // A new file, and only that: an existing one is never replaced, and
        // a partition is never made.
        if (partition_suffix(path) != std::string::npos)
            refuse("--create makes a new volume file, not a partition (DISK:N is partition N of DISK)");
        // lstat, not stat: a symbolic link whose target is missing counts as an existing path too.
        struct stat info {};
        if (lstat(full.c_str(), &info) == 0) refuse("--create makes a new file, and this path exists");
        const std::optional<DriveKind> parent = kind_of(std::filesystem::path(full).parent_path().string());
        if (parent != DriveKind::directory) refuse("--create: no such directory for the new file");
        map.drives[index] = MappedDrive{full, DriveKind::new_volume_file, std::nullopt};
        return;
    }
    // The whole path is tried first, so an existing file named "disk:1" is mapped as itself, not
    // as partition 1 of "disk".
    std::optional<DriveKind> kind = kind_of(full);
    std::optional<Partition> partition;
    // DISK:N is partition N of DISK, unless DISK:N is itself a path.
    if (const std::size_t colon = partition_suffix(path); !kind && colon != std::string::npos) {
        const std::string disk = absolute_path(path.substr(0, colon), cwd);
        kind = kind_of(disk);
        if (kind == DriveKind::directory) refuse(disk + " is a directory, not a disk");
        // When the part before the colon does not exist either, control falls through to the
        // refusal below, which speaks of the path as typed.
        if (kind) {
            const auto number = static_cast<unsigned>(std::stoul(path.substr(colon + 1)));
            if (number == 0)
                refuse("partitions are numbered from 1, as fdisk numbers them: 1-4 the slots of the MBR, 5 and up "
                       "the logical drives");
            // Both error types become a HostOptionError, which carries the entry and where it came
            // from.
            try {
                partition = partition_of(survey_disk(disk), number);
            } catch (const DiskError& error) {
                refuse(error.what());
            } catch (const DiskDriveError& error) {
                refuse(error.what());
            }
            map.drives[index] = MappedDrive{disk, *kind, partition};
            return;
        }
    }
    if (!kind) {
        struct stat info {};
        refuse(stat(full.c_str(), &info) != 0 ? "no such file or directory"
                                               : "not a directory, volume file or block device");
    }
    map.drives[index] = MappedDrive{full, *kind, std::nullopt};
}

// Works in two passes: all disks are surveyed and checked before any letter is given out, so a
// refusal leaves the map unchanged and the letters are assigned with all the disks known.
void apply_disks(DriveMap& map, const std::vector<std::string>& disks, const std::string& cwd) {
    std::vector<DiskSurvey> surveys;
    // Each disk once: a second --disk would map all its partitions again.
    std::map<std::pair<dev_t, ino_t>, std::string> given;
    for (const std::string& disk : disks) {
        const std::string full = absolute_path(disk, cwd);
        const auto refuse = [&](const std::string& why) { throw HostOptionError("vask: --disk " + disk + ": " + why); };
        const std::optional<DriveKind> kind = kind_of(full);
        if (kind != DriveKind::volume_file && kind != DriveKind::block_device)
            refuse(kind ? "not a disk image file or a block device" : "no such file");
        struct stat info {};
        if (stat(full.c_str(), &info) == 0) {
            // A block device is known by its device number, since two nodes with different inodes
            // can name the same device. An image file is known by file system and inode, which
            // also finds a second name made by a hard or symbolic link.
            const auto identity = kind == DriveKind::block_device ? std::make_pair(dev_t{0}, static_cast<ino_t>(info.st_rdev))
                                                                  : std::make_pair(info.st_dev, info.st_ino);
            const auto [earlier, first] = given.emplace(identity, disk);
            if (!first) refuse("the disk is given twice (as " + earlier->second + " too)");
        }
        try {
            surveys.push_back(survey_disk(full));
            check_disk(surveys.back());
        } catch (const DiskError& error) {
            refuse(error.what());
        } catch (const DiskDriveError& error) {
            refuse(error.what());
        }
    }
    // Letters mapped before this call are passed on as taken.
    std::array<bool, 26> taken{};
    for (std::size_t d = 0; d < taken.size(); ++d) taken[d] = map.drives[d].has_value();
    for (const DiskLetter& given : assign_disk_letters(surveys, taken)) {
        const DiskSurvey& disk = surveys[given.disk];
        const DriveKind kind = *kind_of(disk.path);
        std::optional<Partition> partition;
        // Partition 0 stands for the disk as a whole, and the drive is then mapped without a
        // partition.
        if (given.partition != 0) partition = *disk.table.find(given.partition);
        map.drives[static_cast<std::size_t>(given.letter)] = MappedDrive{disk.path, kind, partition};
    }
}

// A null variable adds nothing.
void apply_drives_variable(DriveMap& map, const char* drives_variable, const std::string& cwd) {
    if (drives_variable == nullptr) return;
    const std::string variable = drives_variable;
    std::size_t start = 0;
    // Empty entries are skipped: "C=/a;;D=/b" gives "C=/a", an empty one and "D=/b", and start
    // then passes the size, 10. After a closing semicolon start equals the size, where substr
    // still gives an empty string.
    while (start <= variable.size()) {
        std::size_t end = variable.find(';', start);
        if (end == std::string::npos) end = variable.size();
        const std::string entry = variable.substr(start, end - start);
        if (!entry.empty()) apply_entry(map, entry, "VASK_DRIVES", cwd);
        start = end + 1;
    }
}

void add_default_drives(DriveMap& map, const std::string& cwd) {
    if (!map.drives[DRIVE_C]) map.drives[DRIVE_C] = MappedDrive{absolute_path(cwd, "/"), DriveKind::directory};
    for (int unit = 0; unit < 2; ++unit) {
        if (map.drives[unit]) continue;
        const std::optional<DriveKind> kind = kind_of(FLOPPY_DEVICES[unit]);
        // Without a block device at that path the letter stays unmapped.
        if (kind == DriveKind::block_device)
            map.drives[unit] = MappedDrive{FLOPPY_DEVICES[unit], DriveKind::block_device};
    }
    // The current drive holds files: C: unless C: was mapped to a volume, then
    // the first directory drive from C: on.
    map.current_drive = DRIVE_C;
    // C: is mapped by now, by an entry or by the default above, so its slot can be read.
    if (map.drives[DRIVE_C]->kind != DriveKind::directory) {
        for (int d = 0; d < 26; ++d) {
            // Goes from C: to Z: and then round to A: and B: (d = 24 gives 0). If no drive is a
            // directory, C: stays current.
            const int letter = (DRIVE_C + d) % 26;
            if (map.drives[letter] && map.drives[letter]->kind == DriveKind::directory) {
                map.current_drive = static_cast<uint8_t>(letter);
                break;
            }
        }
    }
}

// Lists mapped letters only, in order from A:, each on a line of its own with any partition's
// start and size.
std::string describe_drive_map(const DriveMap& map) {
    std::string text = "\nDrive map:\n";
    for (int d = 0; d < 26; ++d) {
        if (!map.drives[d]) continue;
        const MappedDrive& drive = *map.drives[d];
        const char* kind = drive.kind == DriveKind::directory        ? "directory"
                           : drive.kind == DriveKind::volume_file     ? "volume file"
                           : drive.kind == DriveKind::block_device    ? "block device"
                                                                       : "new volume file, made by the run";
        text += "  ";
        text += static_cast<char>('A' + d);
        text += ": " + drive.path + " (" + kind + ")";
        if (const std::optional<Partition>& p = drive.partition) {
            char type[8];
            std::snprintf(type, sizeof type, "%02X", unsigned{p->type});
            text += " partition " + std::to_string(p->number) + ": start " + std::to_string(p->first_sector) +
                    ", " + std::to_string(p->sector_count) + " sectors (" +
                    size_text(p->sector_count * SECTOR_BYTES) + "), type " + type + " " +
                    partition_type_name(p->type);
        }
        if (d == map.current_drive) text += " current";
        text += "\n";
    }
    return text;
}

}  // namespace vask::host
