#include "host/drive_map.h"

#include <sys/stat.h>

#include <filesystem>

namespace vask::host {

namespace {

constexpr const char* FLOPPY_DEVICES[2] = {"/dev/fd0", "/dev/fd1"};
constexpr int DRIVE_C = 2;

int letter_index(char letter) {
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    return -1;
}

std::optional<DriveKind> kind_of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return DriveKind::directory;
    if (S_ISREG(info.st_mode)) return DriveKind::volume_file;
    if (S_ISBLK(info.st_mode)) return DriveKind::block_device;
    return std::nullopt;
}

std::string absolute_path(const std::string& path, const std::string& cwd) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    std::string normal = p.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Applies one "X=PATH" entry; where says where it came from, for the message.
void apply_entry(DriveMap& map, const std::string& entry, const std::string& where,
                 const std::string& cwd) {
    const auto refuse = [&](const std::string& why) {
        throw HostOptionError("vask: bad drive entry '" + entry + "' (" + where + "): " + why);
    };
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) refuse("expected LETTER=PATH");
    const std::string letter = entry.substr(0, equals);
    const bool letter_ok = (letter.size() == 1 || (letter.size() == 2 && letter[1] == ':')) &&
                           letter_index(letter[0]) >= 0;
    if (!letter_ok) refuse("unknown drive letter");
    const std::string path = entry.substr(equals + 1);
    if (path.empty()) refuse("missing path");
    const std::string full = absolute_path(path, cwd);
    const std::optional<DriveKind> kind = kind_of(full);
    if (!kind) {
        struct stat info {};
        refuse(stat(full.c_str(), &info) != 0 ? "no such file or directory"
                                               : "not a directory, volume file or block device");
    }
    map.drives[letter_index(letter[0])] = MappedDrive{full, *kind};
}

// --retries' count: 0 to MAX_RESCUE_RETRIES in decimal.
int retry_count(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw HostOptionError("vask: --retries needs a number from 0 to " + std::to_string(MAX_RESCUE_RETRIES) +
                                       " (got '" + text + "')");
    return std::stoi(text);
}

}  // namespace

HostOptions parse_host_options(const std::vector<std::string>& args, const char* drives_variable,
                               const std::string& cwd) {
    HostOptions options;
    std::vector<std::string> option_entries;
    std::string action_option;  // the action option given, for the refusal of a second one
    bool retries_given = false;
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
            ++i;
            break;
        }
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
            std::string map = arg.size() > 8 ? arg.substr(9) : std::string();
            if (arg.size() == 8) {
                if (i + 1 >= args.size()) throw HostOptionError("vask: --rescue needs MAPFILE");
                map = args[++i];
            }
            if (map.empty()) throw HostOptionError("vask: --rescue needs MAPFILE");
            options.rescue_map_given = map;
            options.rescue_map = absolute_path(map, cwd);
        } else if (arg == "--retries" || arg.rfind("--retries=", 0) == 0) {
            std::string count = arg.size() > 9 ? arg.substr(10) : std::string();
            if (arg.size() == 9) {
                if (i + 1 >= args.size()) throw HostOptionError("vask: --retries needs N");
                count = args[++i];
            }
            retries_given = true;
            options.rescue_retries = retry_count(count);
        } else if (arg == "--drive") {
            if (i + 1 >= args.size()) throw HostOptionError("vask: --drive needs LETTER=PATH");
            option_entries.push_back(args[++i]);
        } else if (arg.rfind("--drive=", 0) == 0) {
            option_entries.push_back(arg.substr(8));
        } else {
            throw HostOptionError("vask: unknown host option '" + arg + "' (see --help)");
        }
    }
    options.dos_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A rescue copies: it reads the source once and never compares.
    if (options.rescue_map && !action_option.empty())
        throw HostOptionError("vask: --rescue and " + action_option + " exclude each other");
    if (retries_given && !options.rescue_map) throw HostOptionError("vask: --retries goes with --rescue");

    DriveMap& map = options.map;
    if (drives_variable != nullptr) {
        const std::string variable = drives_variable;
        std::size_t start = 0;
        while (start <= variable.size()) {
            std::size_t end = variable.find(';', start);
            if (end == std::string::npos) end = variable.size();
            const std::string entry = variable.substr(start, end - start);
            if (!entry.empty()) apply_entry(map, entry, "VASK_DRIVES", cwd);
            start = end + 1;
        }
    }
    for (const std::string& entry : option_entries) apply_entry(map, entry, "--drive", cwd);

    if (options.rescue_map) {
        for (const std::optional<MappedDrive>& drive : map.drives) {
            if (drive && drive->path == *options.rescue_map)
                throw HostOptionError("vask: the rescue map " + options.rescue_map_given + " is a mapped drive");
        }
    }
    if (!map.drives[DRIVE_C]) map.drives[DRIVE_C] = MappedDrive{absolute_path(cwd, "/"), DriveKind::directory};
    for (int unit = 0; unit < 2; ++unit) {
        if (map.drives[unit]) continue;
        const std::optional<DriveKind> kind = kind_of(FLOPPY_DEVICES[unit]);
        if (kind == DriveKind::block_device)
            map.drives[unit] = MappedDrive{FLOPPY_DEVICES[unit], DriveKind::block_device};
    }
    // The current drive holds files: C: unless C: was mapped to a volume, then
    // the first directory drive from C: on.
    map.current_drive = DRIVE_C;
    if (map.drives[DRIVE_C]->kind != DriveKind::directory) {
        for (int d = 0; d < 26; ++d) {
            const int letter = (DRIVE_C + d) % 26;
            if (map.drives[letter] && map.drives[letter]->kind == DriveKind::directory) {
                map.current_drive = static_cast<uint8_t>(letter);
                break;
            }
        }
    }
    return options;
}

std::string host_options_help() {
    return "\nHost options (before the DOS arguments):\n"
           "  --drive X=PATH   map drive X: to PATH: a directory (image files),\n"
           "                   a FAT volume file or a block device\n"
           "  --compare        with /i-: compare source and target instead of copying;\n"
           "                   nothing is written, no question is asked; status 0 when\n"
           "                   equal; else each difference is listed and the status is\n"
           "                   239 (code 1007)\n"
           "  --copy-compare   with /i-: copy onto a drive, reading each chunk back from\n"
           "                   the medium and comparing it\n"
           "  --rescue MAPFILE a copy from a drive that reads past unreadable sectors:\n"
           "                   each is read again sector by sector and retried, its place\n"
           "                   in the target zero-filled; MAPFILE (GNU ddrescue's map\n"
           "                   format) says what was read, and the same command resumes\n"
           "                   it; MAPFILE.txt lists the files hit; status 241 (code 1009)\n"
           "                   when sectors stayed unreadable\n"
           "  --retries N      with --rescue: reads of a failing sector after the first\n"
           "                   (0 to 99, default 2)\n"
           "  --help           show this text (-h as the first argument too)\n"
           "  --version        show the version (-V as the first argument too)\n"
           "  --               end of the host options\n"
           "  VASK_DRIVES      environment: \"A=floppy.img;D=/dev/sdb1\"; --drive wins\n"
           "  NO_COLOR         environment: the interface in monochrome\n"
           "  TERM             environment: the interface needs a terminal type that\n"
           "                   addresses its cursor (xterm and its kind; not dumb);\n"
           "                   one ending in -256color gets the PC's colours\n"
           "  COLORTERM        environment: truecolor or 24bit: the PC's colours exactly\n"
           "Defaults: C: is the current directory; A:, B: are /dev/fd0, /dev/fd1 if present.\n"
           "Batch mode (/i-) answers a question with one key, or one byte of standard\n"
           "input when that is not a terminal (of its first 4096 bytes only: then, as at\n"
           "its end, the answer is Esc, which declines). Ctrl-C ends with status 130 in\n"
           "batch mode and in the middle of a run, else with 0.\n";
}

std::string describe_drive_map(const DriveMap& map) {
    std::string text = "\nDrive map:\n";
    for (int d = 0; d < 26; ++d) {
        if (!map.drives[d]) continue;
        const MappedDrive& drive = *map.drives[d];
        const char* kind = drive.kind == DriveKind::directory      ? "directory"
                           : drive.kind == DriveKind::volume_file ? "volume file"
                                                                   : "block device";
        text += "  ";
        text += static_cast<char>('A' + d);
        text += ": " + drive.path + " (" + kind + ")";
        if (d == map.current_drive) text += " current";
        text += "\n";
    }
    return text;
}

}  // namespace vask::host
