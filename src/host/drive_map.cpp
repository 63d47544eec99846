/*
 * Turns the command line, the drives variable and the current directory into one HostOptions: host
 * options are parsed off the front, the remaining arguments are kept for DOS, and drive letters
 * are mapped to directories, files, devices or partitions. The map is filled in layers whose order
 * matters: the variable's entries, then --drive entries that overwrite them, then --disk
 * partitions on free letters, then defaults for C:, A: and B:, and last the current drive. A bad
 * option or entry throws HostOptionError, so no half-built result comes back. Separate functions
 * give the help text and describe a finished map.
 */
#include "host/drive_map.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "host/disk_drives.h"

namespace vask::host {

namespace {

constexpr const char* FLOPPY_DEVICES[2] = {"/dev/fd0", "/dev/fd1"};
constexpr int DRIVE_C = 2;

// Gives 0 to 25 for a letter of either case and -1 for anything else; the result is used as an
// index into the map's drives, so callers must rule out -1 first.
int letter_index(char letter) {
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    return -1;
}

std::optional<DriveKind> kind_of(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a device counts as the device. nullopt stands both
    // for a path that cannot be examined and for a kind no drive can be, such as a character
    // device; apply_entry looks again to tell the two apart in its message.
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return DriveKind::directory;
    if (S_ISREG(info.st_mode)) return DriveKind::volume_file;
    if (S_ISBLK(info.st_mode)) return DriveKind::block_device;
    return std::nullopt;
}

std::string absolute_path(const std::string& path, const std::string& cwd) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    // The path is normalized as text only, so it need not exist and links are not resolved:
    // "../x/" under /home/u becomes /home/x. The trailing slash goes so that one path has one
    // spelling, as the rescue map is later compared with the drives by text; "/" itself stays.
    std::string normal = p.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A partition suffix ":N" (N decimal, up to PARTITION_DIGITS digits; 0 too,
// to be refused by name) at the end of path: the position of its colon, or npos.
constexpr std::size_t PARTITION_DIGITS = 6;
std::size_t partition_suffix(const std::string& path) {
    const std::size_t colon = path.rfind(':');
    // "disk.img:5" gives 8, while ":5", "disk.img:" and "a:1234567" give npos: something must
    // stand on both sides of the colon, and at most six digits may follow. That limit also keeps
    // the number small enough for the conversion in apply_entry.
    if (colon == std::string::npos || colon == 0 || colon + 1 == path.size() ||
        path.size() - colon > PARTITION_DIGITS + 1)
        return std::string::npos;
    for (std::size_t i = colon + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9') return std::string::npos;
    return colon;
}

// The usage of --rescue, after a refusal that shows the map was left out.
constexpr const char* RESCUE_USAGE =
    "usage: vask [--drive X=PATH]... --rescue MAPFILE [--retries N] [/i-] [/options] drive target";

// What the DOS command line would take map for, when it is no map's name:
// "a DOS option" (/x, /x-, /x+, several in one word) or "a DOS drive" (X:);
// null otherwise. An absolute host path (/var/r.map) is a name.
const char* dos_argument_kind(const std::string& map) {
    if (map.size() == 2 && map[1] == ':' && std::isalpha(static_cast<unsigned char>(map[0]))) return "a DOS drive";
    std::size_t i = 0;
    // Each turn takes a slash, one letter or '?', and an optional sign. "/i-/x+" is used up to its
    // end and is an option; "/var/r.map" stops after "/v", where no slash follows, and is a name.
    while (i < map.size() && map[i] == '/' && i + 1 < map.size() &&
           (std::isalpha(static_cast<unsigned char>(map[i + 1])) || map[i + 1] == '?')) {
        i += 2;
        if (i < map.size() && (map[i] == '+' || map[i] == '-')) ++i;
    }
    return i != 0 && i == map.size() ? "a DOS option" : nullptr;
}

// Applies one "X=PATH" entry; where says where it came from, for the
// message. create: the path is a new volume file (--create).
void apply_entry(DriveMap& map, const std::string& entry, const std::string& where, const std::string& cwd,
                bool create = false) {
    // refuse always throws, so each check below can rely on those before it having passed, and no
    // entry that was refused reaches the map.
    const auto refuse = [&](const std::string& why) {
        throw HostOptionError("vask: bad drive entry '" + entry + "' (" + where + "): " + why);
    };
    // The first '=' splits the entry, so the path itself may contain others.
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) refuse("expected LETTER=PATH");
    const std::string letter = entry.substr(0, equals);
    // Both "A" and "A:" are taken as the letter. The size is tested before letter[0] is looked at,
    // so an entry such as "=x" is refused here.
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
        struct stat info {};
        // lstat, not stat: a symbolic link whose target is missing still occupies the name and
        // must be refused too.
        if (lstat(full.c_str(), &info) == 0) refuse("--create makes a new file, and this path exists");
        const std::optional<DriveKind> parent = kind_of(std::filesystem::path(full).parent_path().string());
        if (parent != DriveKind::directory) refuse("--create: no such directory for the new file");
        // Nothing is created at this point; the entry only records the path with the kind
        // new_volume_file.
        map.drives[index] = MappedDrive{full, DriveKind::new_volume_file, std::nullopt};
        return;
    }
    std::optional<DriveKind> kind = kind_of(full);
    std::optional<Partition> partition;
    // DISK:N is partition N of DISK, unless DISK:N is itself a path.
    if (const std::size_t colon = partition_suffix(path); !kind && colon != std::string::npos) {
        const std::string disk = absolute_path(path.substr(0, colon), cwd);
        // When the part before the colon does not exist either, kind stays empty and control falls
        // through to the refusal below, which judges the whole path as it was typed.
        kind = kind_of(disk);
        if (kind == DriveKind::directory) refuse(disk + " is a directory, not a disk");
        if (kind) {
            const auto number = static_cast<unsigned>(std::stoul(path.substr(colon + 1)));
            if (number == 0)
                refuse("partitions are numbered from 1, as fdisk numbers them: 1-4 the slots of the MBR, 5 and up "
                       "the logical drives");
            try {
                // Failures to read the partition table, or to find the partition in it, come back
                // as refusals of this entry, so the user sees which entry and which source (the
                // variable or --drive) was at fault.
                partition = partition_of(survey_disk(disk), number);
            } catch (const DiskError& error) {
                refuse(error.what());
            } catch (const DiskDriveError& error) {
                refuse(error.what());
            }
            // The stored path is the disk's, without the ":N"; the partition beside it says which
            // part of the disk the drive is.
            map.drives[index] = MappedDrive{disk, *kind, partition};
            return;
        }
    }
    if (!kind) {
        struct stat info {};
        refuse(stat(full.c_str(), &info) != 0 ? "no such file or directory"
                                               : "not a directory, volume file or block device");
    }
    // An earlier mapping of the same letter is overwritten. That is how --drive wins over the
    // variable, and a later --drive over an earlier one.
    map.drives[index] = MappedDrive{full, *kind, std::nullopt};
}

// The letters of --disk, after the entries: each disk's FAT partitions in
// DOS's order, the letters already mapped skipped.
void apply_disks(DriveMap& map, const std::vector<std::string>& disks, const std::string& cwd) {
    // Every disk is surveyed and checked before any letter is given out, because
    // assign_disk_letters takes all the surveys together, and a refused disk must stop the run
    // before the map is touched.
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
            // A block device is known by its device number, so two nodes of one device are the
            // same disk; a file is known by file system and inode, so a hard or symbolic link to
            // it is found as well.
            const auto identity = kind == DriveKind::block_device ? std::make_pair(dev_t{0}, static_cast<ino_t>(info.st_rdev))
                                                                  : std::make_pair(info.st_dev, info.st_ino);
            // emplace leaves an existing entry alone, so on a repeat earlier still holds the name
            // typed the first time, for the message.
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
    std::array<bool, 26> taken{};
    // The letters are taken from the map as the entries left it. The defaults come later in
    // parse_host_options, so C: is still free for a partition here unless an entry mapped it.
    for (std::size_t d = 0; d < taken.size(); ++d) taken[d] = map.drives[d].has_value();
    for (const DiskLetter& given : assign_disk_letters(surveys, taken)) {
        const DiskSurvey& disk = surveys[given.disk];
        const DriveKind kind = *kind_of(disk.path);
        std::optional<Partition> partition;
        // given.disk is an index into surveys, in the order of the --disk options. With partition
        // number 0 the drive is mapped to the disk's path without a partition.
        if (given.partition != 0) partition = *disk.table.find(given.partition);
        map.drives[static_cast<std::size_t>(given.letter)] = MappedDrive{disk.path, kind, partition};
    }
}

// --retries' count: 0 to MAX_RESCUE_RETRIES in decimal.
int retry_count(const std::string& text) {
    // The limit of two characters bounds the count at 99 and keeps stoi from overflowing; "", "-1"
    // and "100" are all refused.
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw HostOptionError("vask: --retries needs a number from 0 to " + std::to_string(MAX_RESCUE_RETRIES) +
                                       " (got '" + text + "')");
    return std::stoi(text);
}

}  // namespace

// Works in two stages: the loop only collects options and entries, and the map is built
// afterwards, since the variable's entries must be applied before those of --drive.
// drives_variable may be null, which means no variable. Relative paths are resolved against cwd.
HostOptions parse_host_options(const std::vector<std::string>& args, const char* drives_variable,
                               const std::string& cwd) {
    HostOptions options;
    struct OptionEntry {
        std::string entry;
        bool create = false;  // --create follows this --drive
    };
    std::vector<OptionEntry> option_entries;
    bool created = false;
    std::vector<std::string> disks;
    std::string action_option;  // the action option given, for the refusal of a second one
    bool retries_given = false;
    // The same action may be repeated, but a second, different one is refused: --compare --compare
    // passes, --compare --copy-compare does not.
    const auto choose_action = [&](const std::string& arg, BatchAction action) {
        if (!action_option.empty() && action_option != arg)
            throw HostOptionError("vask: " + action_option + " and " + arg + " exclude each other");
        action_option = arg;
        options.batch_action = action;
    };
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        // A Linux user's first try: -h and -V, as the first argument, are
        // --help and --version. A DOS path never starts with '-' in practice;
        // anywhere else they are DOS arguments as before.
        if (i == 0 && arg == "-h") arg = "--help";
        if (i == 0 && arg == "-V") arg = "--version";
        if (arg == "--") {
            // The "--" itself is stepped over, so what follows goes to DOS even when it begins
            // with two dashes.
            ++i;
            break;
        }
        // The first argument without "--" ends the host options. i still points at it, so it
        // becomes the first DOS argument, and a host option written after it is not recognized as
        // one.
        if (arg.rfind("--", 0) != 0) break;
        if (arg == "--help") {
            options.show_help = true;
        } else if (arg == "--version") {
            options.show_version = true;
        } else if (arg == "--compare") {
            choose_action(arg, BatchAction::compare);
        } else if (arg == "--copy-compare") {
            choose_action(arg, BatchAction::copy_compare);
        } else if (arg == "--rescue" || arg.rfind("--rescue=", 0) == 0) {
            // "--rescue" has 8 characters and "--rescue=" 9, so the joined value starts at 9.
            // Exactly 8 means that the value is the next argument, which ++i consumes; "--rescue="
            // alone gives an empty name and is refused below.
            std::string map = arg.size() > 8 ? arg.substr(9) : std::string();
            if (arg.size() == 8) {
                if (i + 1 >= args.size()) throw HostOptionError("vask: --rescue needs MAPFILE");
                map = args[++i];
            }
            if (map.empty()) throw HostOptionError("vask: --rescue needs MAPFILE");
            // When the map was left out, the next argument is a DOS one: in "--rescue /i- A: ..."
            // the "/i-" would otherwise become the map's name and be lost as an option.
            if (const char* kind = dos_argument_kind(map))
                throw HostOptionError("vask: --rescue MAPFILE: '" + map + "' is " + kind + ", not a map file\n" +
                                      RESCUE_USAGE);
            // The name is kept twice: as typed for messages, and as an absolute path for use and
            // for the comparison with the mapped drives.
            options.rescue_map_given = map;
            options.rescue_map = absolute_path(map, cwd);
        } else if (arg == "--layout" || arg.rfind("--layout=", 0) == 0) {
            std::string image = arg.size() > 8 ? arg.substr(9) : std::string();
            if (arg.size() == 8) {
                if (i + 1 >= args.size()) throw HostOptionError("vask: --layout needs IMAGE");
                image = args[++i];
            }
            if (image.empty()) throw HostOptionError("vask: --layout needs IMAGE");
            options.layout_image_given = image;
            options.layout_image = absolute_path(image, cwd);
        } else if (arg == "--retries" || arg.rfind("--retries=", 0) == 0) {
            // "--retries" is one character longer than "--rescue", hence 9 and 10 here.
            std::string count = arg.size() > 9 ? arg.substr(10) : std::string();
            if (arg.size() == 9) {
                if (i + 1 >= args.size()) throw HostOptionError("vask: --retries needs N");
                count = args[++i];
            }
            // The count alone cannot show whether the option was given, as its default may be
            // typed too; the flag lets --retries without --rescue be refused after the loop.
            retries_given = true;
            options.rescue_retries = retry_count(count);
        } else if (arg == "--verify" || arg.rfind("--verify=", 0) == 0) {
            // Every argument after it names an image: a shell's *.IMG can follow.
            if (!action_option.empty())
                throw HostOptionError("vask: " + action_option + " and --verify exclude each other");
            options.verify = true;
            if (arg.size() > 9) options.verify_names.push_back(arg.substr(9));
            // A name joined with '=' comes first, then everything after this argument, even words
            // that look like host options. Setting i to the end below leaves dos_args empty.
            options.verify_names.insert(options.verify_names.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        args.end());
            if (options.verify_names.empty()) throw HostOptionError("vask: --verify needs the name of an image file");
            i = args.size();
            break;
        } else if (arg == "--drive") {
            if (i + 1 >= args.size()) throw HostOptionError("vask: --drive needs LETTER=PATH");
            option_entries.push_back({args[++i]});
        } else if (arg.rfind("--drive=", 0) == 0) {
            option_entries.push_back({arg.substr(8)});
        } else if (arg == "--create") {
            // The one target of a run: one new volume file at most.
            if (option_entries.empty()) throw HostOptionError("vask: --create follows the --drive of the new volume file");
            if (created) throw HostOptionError("vask: --create is given once, for one new volume file");
            // The mark goes on the latest --drive so far; other options may stand between the two.
            option_entries.back().create = created = true;
        } else if (arg == "--disk") {
            if (i + 1 >= args.size()) throw HostOptionError("vask: --disk needs a disk image or device");
            disks.push_back(args[++i]);
        } else if (arg.rfind("--disk=", 0) == 0) {
            disks.push_back(arg.substr(7));
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--no-hash") {
            options.hash_copies = false;
        } else {
            throw HostOptionError("vask: unknown host option '" + arg + "' (see --help)");
        }
    }
    options.dos_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A rescue copies: it reads the source once and never compares.
    if (options.rescue_map && !action_option.empty())
        throw HostOptionError("vask: --rescue and " + action_option + " exclude each other");
    // Checks of options against each other wait until after the loop, so that their order on the
    // command line does not matter: --retries may come before --rescue.
    if (retries_given && !options.rescue_map) throw HostOptionError("vask: --retries goes with --rescue");
    if (options.layout_image && !options.rescue_map) throw HostOptionError("vask: --layout goes with --rescue");
    // A new volume file exists under its name only once a copy completed; a
    // rescue's target must be there as it goes, to be resumed.
    if (options.rescue_map && created) throw HostOptionError("vask: --rescue and --create exclude each other");
    // --verify is nothing but hashes and checks.
    if (options.verify && !options.hash_copies) throw HostOptionError("vask: --no-hash and --verify exclude each other");

    DriveMap& map = options.map;
    if (drives_variable != nullptr) {
        const std::string variable = drives_variable;
        std::size_t start = 0;
        // "A=x;D=y" gives the pieces at 0 to 3 and 4 to 7; start then becomes 8, past the size of
        // 7, and the loop ends. Empty pieces are skipped, so doubled or trailing semicolons and an
        // empty variable do no harm.
        while (start <= variable.size()) {
            std::size_t end = variable.find(';', start);
            if (end == std::string::npos) end = variable.size();
            const std::string entry = variable.substr(start, end - start);
            if (!entry.empty()) apply_entry(map, entry, "VASK_DRIVES", cwd);
            start = end + 1;
        }
    }
    for (const OptionEntry& option : option_entries)
        apply_entry(map, option.entry, option.create ? "--drive, --create" : "--drive", cwd, option.create);
    // Taken after the entries but before --disk and the defaults, so it marks just the letters
    // that the variable or --drive named.
    for (std::size_t d = 0; d < map.drives.size(); ++d) options.letters_given[d] = map.drives[d].has_value();
    // Nothing can be compared on a volume that does not exist yet.
    if (created && options.batch_action == BatchAction::compare)
        throw HostOptionError("vask: --create and --compare exclude each other");
    // --verify reads images, and only those it names.
    if (options.verify && (options.list || created || options.rescue_map))
        throw HostOptionError(std::string("vask: ") +
                              (options.list ? "--list" : created ? "--create" : "--rescue") +
                              " and --verify exclude each other");
    if (options.list) {
        // For --list the disks are not mapped but put before the DOS arguments: "--disk x --list
        // y" leaves x, y as the disks to show.
        options.dos_args.insert(options.dos_args.begin(), disks.begin(), disks.end());
    } else {
        apply_disks(map, disks, cwd);
    }

    // This runs before the defaults are filled in, so only drives that were asked for are
    // compared. A mapped partition carries its disk's path, so an image whose partition is a drive
    // is refused as the map too.
    if (options.rescue_map) {
        for (const std::optional<MappedDrive>& drive : map.drives) {
            if (drive && drive->path == *options.rescue_map)
                throw HostOptionError("vask: the rescue map " + options.rescue_map_given + " is a mapped drive");
        }
    }
    // From here on C: has a mapping in every case, which the test of its kind below relies on.
    if (!map.drives[DRIVE_C]) map.drives[DRIVE_C] = MappedDrive{absolute_path(cwd, "/"), DriveKind::directory};
    for (int unit = 0; unit < 2; ++unit) {
        if (map.drives[unit]) continue;
        const std::optional<DriveKind> kind = kind_of(FLOPPY_DEVICES[unit]);
        // A missing floppy device is no error: the letter just stays unmapped, as it does when the
        // path is something other than a block device.
        if (kind == DriveKind::block_device)
            map.drives[unit] = MappedDrive{FLOPPY_DEVICES[unit], DriveKind::block_device};
    }
    // The current drive holds files: C: unless C: was mapped to a volume, then
    // the first directory drive from C: on.
    map.current_drive = DRIVE_C;
    if (map.drives[DRIVE_C]->kind != DriveKind::directory) {
        for (int d = 0; d < 26; ++d) {
            // The search wraps round, so A: (d = 24) and B: (d = 25) are tried last. When no drive
            // is a directory, C: stays current although it is a volume.
            const int letter = (DRIVE_C + d) % 26;
            if (map.drives[letter] && map.drives[letter]->kind == DriveKind::directory) {
                map.current_drive = static_cast<uint8_t>(letter);
                break;
            }
        }
    }
    return options;
}

std::vector<std::string> host_usage_examples() {
    return {
        "Examples:  vask --drive A=/dev/fd0 /i- A: 'C:\\A.IMG'     # back A: up into ./a.img",
        "           vask --verify a.img                         # check that image alone",
        "           vask --drive A=/dev/fd0 /i- 'C:\\A.IMG' A:     # restore it (asks first)",
        "           vask --drive A=/dev/fd0 --drive I=/srv/images  # the interface, A: and I:",
    };
}

// Each option parse_host_options accepts is described here by hand, as are limits such as "0 to
// 99"; a change to the parser or to MAX_RESCUE_RETRIES does not reach this text by itself.
std::string host_options_help() {
    return "\nHost options (before the DOS arguments):\n"
           "  --drive X=PATH   map drive X: to PATH: a directory (image files),\n"
           "                   a FAT volume file or a block device; a volume larger\n"
           "                   than its file, device or partition is refused (code 332);\n"
           "                   a floppy device (/dev/fdN) is given each disk's format\n"
           "                   from its boot sector (160 KB to 2.88 MB, DMF), or the disk\n"
           "                   is refused (codes 330, 331, 333)\n"
           "  --compare        with /i-: compare source and target instead of copying;\n"
           "                   nothing is written, no question is asked; status 0 when\n"
           "                   equal; else each difference is listed and the status is\n"
           "                   239 (code 1007)\n"
           "  --copy-compare   with /i-: copy onto a drive, reading each chunk back from\n"
           "                   the medium and comparing it\n"
           // A rescue.
           "  --rescue MAPFILE a copy from a drive that reads past unreadable sectors,\n"
           "                   in GNU ddrescue's passes: the readable data first, then\n"
           "                   the edges of the failed areas, the rest sector by sector,\n"
           "                   the retries; a bad sector's place in the target is\n"
           "                   zero-filled; MAPFILE (ddrescue's map format) says what was\n"
           "                   read, and the same command (or ddrescue) resumes it;\n"
           "                   MAPFILE.txt lists the files hit; status 241 (code 1009)\n"
           "                   when sectors stayed unreadable\n"
           "  --retries N      with --rescue: retry passes over the bad sectors (0 to 99,\n"
           "                   default 2)\n"
           "  --layout IMAGE   with --rescue: when the drive's boot sector cannot be read,\n"
           "                   its layout from IMAGE, an earlier image of the same disk\n"
           // Disks and partitions.
           "  --drive X=DISK:N map drive X: to partition N of DISK, a disk image file or a\n"
           "                   whole-disk device (fdisk's numbers: 1-4 primary, 5 and up\n"
           "                   logical); read so only when DISK:N is not itself a path\n"
           "  --create         after --drive X=NEW.IMG: NEW.IMG is a new raw volume file,\n"
           "                   made at the source's full size by a copy onto X: (a\n"
           "                   restore); an existing file is never replaced\n"
           "  --disk DISK      DOS 7.1's letters from C: for the partitions of DISK (first\n"
           "                   primaries, then logical drives, then the other primaries;\n"
           "                   FAT32 takes a letter but is not copied; hidden types and\n"
           "                   type 85 chains get none; letters mapped are skipped)\n"
           "  --list [DISK...] show the partition table of each DISK, or without DISK\n"
           "                   this machine's block devices with FAT12/FAT16 volumes;\n"
           "                   reads only, maps nothing\n"
           "  --verify NAME... check image files on their own, reading each once and\n"
           "                   writing nothing: the trailer, the FAT copies and the\n"
           "                   checksum file NAME.sha256 beside it; NAME is a host path\n"
           "                   or a DOS path on a mapped drive (*.IMG finds a.img too);\n"
           "                   one line each; status 0, else the worst code (171-177)\n"
           "  --no-hash        copies make no SHA-256: no hash in the report and no\n"
           "                   checksum file beside an image (one of the image it\n"
           "                   replaces is still deleted); for the disk's own speed\n"
           "  --help           show this text (-h as the first argument too)\n"
           "  --version        show the version (-V as the first argument too)\n"
           "  --               end of the host options\n"
           "  VASK_DRIVES      environment: \"A=floppy.img;D=/dev/sdb1\"; --drive wins\n"
           "  NO_COLOR         environment: the interface in monochrome\n"
           "  TERM             environment: the interface needs a terminal type that\n"
           "                   addresses its cursor (xterm and its kind; not dumb);\n"
           "                   one ending in -256color gets the PC's colours\n"
           "  COLORTERM        environment: truecolor or 24bit: the PC's colours exactly\n"
           "  VASK_IO_URING    environment: off: a copy with compare reads its chunks\n"
           "                   back through a pool of threads instead of io_uring\n"
           "Defaults: C: is the current directory; A:, B: are /dev/fd0, /dev/fd1 if present.\n"
           "Batch mode (/i-) answers a question with one key, or one byte of standard\n"
           "input when that is not a terminal (of its first 4096 bytes only: then, as at\n"
           "its end, the answer is Esc, which declines). Ctrl-C ends with status 130 in\n"
           "batch mode and in the middle of a run, else with 0.\n"
           "A backup into NAME writes NAME.sha256 beside it (sha256sum -c checks it), and\n"
           "the report gives the SHA-256 of the sectors a copy wrote.\n"
           "man vask tells the rest: the kinds of drive, the keys, every error code.\n";
}

// Unmapped letters are left out, and a drive reads as "  C: /home/u (directory) current"; a
// partition's number, place, size and type come before the "current" mark.
std::string describe_drive_map(const DriveMap& map) {
    std::string text = "\nDrive map:\n";
    for (int d = 0; d < 26; ++d) {
        if (!map.drives[d]) continue;
        const MappedDrive& drive = *map.drives[d];
        // The last branch takes whatever the three tests before it did not match, so a kind added
        // to DriveKind would be shown as a new volume file until it gets a test of its own.
        const char* kind = drive.kind == DriveKind::directory        ? "directory"
                           : drive.kind == DriveKind::volume_file     ? "volume file"
                           : drive.kind == DriveKind::block_device    ? "block device"
                                                                       : "new volume file, made by the run";
        text += "  ";
        text += static_cast<char>('A' + d);
        text += ": " + drive.path + " (" + kind + ")";
        if (const std::optional<Partition>& p = drive.partition) {
            char type[8];
            // Two hexadecimal digits with a leading zero, the usual way to write partition types:
            // 6 is shown as 06.
            std::snprintf(type, sizeof type, "%02X", unsigned{p->type});
            text += " partition " + std::to_string(p->number) + ": start " + std::to_string(p->first_sector) +
                    ", " + std::to_string(p->sector_count) + " sectors (" +
                    size_text(p->sector_count * DISK_SECTOR_BYTES) + "), type " + type + " " +
                    partition_type_name(p->type);
        }
        if (d == map.current_drive) text += " current";
        text += "\n";
    }
    return text;
}

}  // namespace vask::host
