#include "host/options/host_options.h"

#include <cctype>
#include <cstddef>
#include <iterator>

namespace vask::host {

namespace {

// The usage of --rescue, after a refusal that shows the map was left out.
constexpr const char* RESCUE_USAGE =
    "usage: vask [--drive X=PATH]... --rescue MAPFILE [--retries N] [/i-] [/options] drive target";

// What the DOS command line would take map for, when it is no map's name:
// "a DOS option" (/x, /x-, /x+, several in one word) or "a DOS drive" (X:);
// null otherwise. An absolute host path (/var/r.map) is a name.
const char* dos_argument_kind(const std::string& map) {
    if (map.size() == 2 && map[1] == ':' && std::isalpha(static_cast<unsigned char>(map[0]))) return "a DOS drive";
    std::size_t i = 0;
    while (i < map.size() && map[i] == '/' && i + 1 < map.size() &&
           (std::isalpha(static_cast<unsigned char>(map[i + 1])) || map[i + 1] == '?')) {
        i += 2;
        if (i < map.size() && (map[i] == '+' || map[i] == '-')) ++i;
    }
    return i != 0 && i == map.size() ? "a DOS option" : nullptr;
}

// --retries' count: 0 to MAX_RESCUE_RETRIES in decimal.
int retry_count(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw HostOptionError("vask: --retries needs a number from 0 to " + std::to_string(MAX_RESCUE_RETRIES) +
                                       " (got '" + text + "')");
    return std::stoi(text);
}

// What an option takes after its name, as the next argument or joined by '='.
enum class Value {
    none,      // --list; "--list=x" is no option
    text,      // --retries N, --drive X=PATH: as given, empty too when joined ("--retries=")
    file_name,  // --rescue MAPFILE: an empty one is missing too
    the_rest,  // --verify: its joined value, then every argument after it
};

struct DriveEntry {
    std::string entry;
    bool create = false;  // --create follows this --drive
};

// One parse: the options as they are set, and what the map is made of after
// the last option.
struct Parse {
    HostOptions& options;
    const std::string& cwd;
    std::vector<DriveEntry> entries;  // --drive, in their order
    std::vector<std::string> disks;   // --disk
    std::vector<std::string> rest;    // Value::the_rest: the arguments after the option
};

struct HostOptionSpec {
    std::string_view name;
    Value value;
    std::string_view missing;  // the refusal's "needs ..." of a value left out
    void (*apply)(Parse&, const std::string& value);
};

void apply_rescue(Parse& parse, const std::string& map) {
    if (const char* kind = dos_argument_kind(map))
        throw HostOptionError("vask: --rescue MAPFILE: '" + map + "' is " + kind + ", not a map file\n" + RESCUE_USAGE);
    parse.options.rescue_map_given = map;
    parse.options.rescue_map = absolute_path(map, parse.cwd);
}

void apply_layout(Parse& parse, const std::string& image) {
    parse.options.layout_image_given = image;
    parse.options.layout_image = absolute_path(image, parse.cwd);
}

// Every argument after --verify names an image: a shell's *.IMG can follow.
void apply_verify(Parse& parse, const std::string& joined) {
    HostOptions& options = parse.options;
    options.verify = true;
    if (!joined.empty()) options.verify_names.push_back(joined);
    options.verify_names.insert(options.verify_names.end(), parse.rest.begin(), parse.rest.end());
    if (options.verify_names.empty()) throw HostOptionError("vask: --verify needs the name of an image file");
}

// The one target of a run: one new volume file at most.
void apply_create(Parse& parse, const std::string&) {
    if (parse.entries.empty()) throw HostOptionError("vask: --create follows the --drive of the new volume file");
    for (const DriveEntry& entry : parse.entries)
        if (entry.create) throw HostOptionError("vask: --create is given once, for one new volume file");
    parse.entries.back().create = true;
}

constexpr HostOptionSpec HOST_OPTIONS[] = {
    {"--help", Value::none, "", [](Parse& p, const std::string&) { p.options.show_help = true; }},
    {"--version", Value::none, "", [](Parse& p, const std::string&) { p.options.show_version = true; }},
    {"--compare", Value::none, "",
     [](Parse& p, const std::string&) { p.options.batch_action = BatchAction::compare; }},
    {"--copy-compare", Value::none, "",
     [](Parse& p, const std::string&) { p.options.batch_action = BatchAction::copy_compare; }},
    {"--rescue", Value::file_name, "MAPFILE", apply_rescue},
    {"--layout", Value::file_name, "IMAGE", apply_layout},
    {"--retries", Value::text, "N",
     [](Parse& p, const std::string& count) { p.options.rescue_retries = retry_count(count); }},
    {"--verify", Value::the_rest, "", apply_verify},
    {"--drive", Value::text, "LETTER=PATH",
     [](Parse& p, const std::string& entry) { p.entries.push_back({entry}); }},
    {"--create", Value::none, "", apply_create},
    {"--disk", Value::text, "a disk image or device",
     [](Parse& p, const std::string& disk) { p.disks.push_back(disk); }},
    {"--list", Value::none, "", [](Parse& p, const std::string&) { p.options.list = true; }},
    {"--no-hash", Value::none, "", [](Parse& p, const std::string&) { p.options.hash_copies = false; }},
};
constexpr std::size_t OPTION_COUNT = std::size(HOST_OPTIONS);

enum class Relation {
    excludes,  // "A and B exclude each other"
    needs,     // "A goes with B": A alone is refused
};

// When a rule is checked. A refusal met earlier wins, so the moment is part
// of what the options answer.
enum class Checked {
    as_given,       // when the second of the two is met; the message names the first given first
    after_options,  // once every option is read, before the drive map is made
    after_entries,  // once the drive entries are applied: a bad entry is refused first
};

struct OptionRule {
    std::string_view a;
    Relation relation;
    std::string_view b;
    Checked when;
};

// Which options exclude or need which. Rules of one moment are checked in
// this order, and the first that an argument list breaks is its refusal.
constexpr OptionRule OPTION_RULES[] = {
    // One batch action, and --verify is none.
    {"--compare", Relation::excludes, "--copy-compare", Checked::as_given},
    {"--compare", Relation::excludes, "--verify", Checked::as_given},
    {"--copy-compare", Relation::excludes, "--verify", Checked::as_given},
    // A rescue copies: it reads the source once and never compares.
    {"--rescue", Relation::excludes, "--compare", Checked::after_options},
    {"--rescue", Relation::excludes, "--copy-compare", Checked::after_options},
    {"--retries", Relation::needs, "--rescue", Checked::after_options},
    {"--layout", Relation::needs, "--rescue", Checked::after_options},
    // A new volume file exists under its name only once a copy completed; a
    // rescue's target must be there as it goes, to be resumed.
    {"--rescue", Relation::excludes, "--create", Checked::after_options},
    // --verify is nothing but hashes and checks.
    {"--no-hash", Relation::excludes, "--verify", Checked::after_options},
    // Nothing can be compared on a volume that does not exist yet.
    {"--create", Relation::excludes, "--compare", Checked::after_entries},
    // --verify reads images, and only those it names.
    {"--list", Relation::excludes, "--verify", Checked::after_entries},
    {"--create", Relation::excludes, "--verify", Checked::after_entries},
    {"--rescue", Relation::excludes, "--verify", Checked::after_entries},
};

constexpr std::size_t option_index(std::string_view name) {
    for (std::size_t i = 0; i < OPTION_COUNT; ++i)
        if (HOST_OPTIONS[i].name == name) return i;
    return OPTION_COUNT;
}

constexpr bool rules_name_options_of_the_table() {
    for (const OptionRule& rule : OPTION_RULES)
        if (option_index(rule.a) == OPTION_COUNT || option_index(rule.b) == OPTION_COUNT || rule.a == rule.b)
            return false;
    return true;
}
static_assert(rules_name_options_of_the_table(), "a rule names an option the table does not have");

using Given = std::array<bool, OPTION_COUNT>;

bool given(const Given& seen, std::string_view name) { return seen[option_index(name)]; }

[[noreturn]] void refuse(std::string_view first, const OptionRule& rule, std::string_view second) {
    throw HostOptionError("vask: " + std::string(first) +
                          (rule.relation == Relation::excludes ? " and " : " goes with ") + std::string(second) +
                          (rule.relation == Relation::excludes ? " exclude each other" : ""));
}

// The rules of name met as it is given, against the options given before it.
void check_as_given(const Given& seen, std::string_view name) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.when != Checked::as_given) continue;
        const std::string_view other = rule.a == name ? rule.b : rule.b == name ? rule.a : std::string_view{};
        if (!other.empty() && given(seen, other)) refuse(other, rule, name);
    }
}

void check_rules(const Given& seen, Checked when) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.when != when || !given(seen, rule.a)) continue;
        const bool broken = rule.relation == Relation::excludes ? given(seen, rule.b) : !given(seen, rule.b);
        if (broken) refuse(rule.a, rule, rule.b);
    }
}

// "--name=value" as its name and the value; any other argument as itself.
struct SplitOption {
    std::string_view name;
    std::optional<std::string> value;
};

SplitOption split_option(const std::string& arg) {
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos) return {arg, std::nullopt};
    return {std::string_view(arg).substr(0, equals), arg.substr(equals + 1)};
}

}  // namespace

HostOptions parse_host_options(const std::vector<std::string>& args, const char* drives_variable,
                               const std::string& cwd) {
    HostOptions options;
    Parse parse{options, cwd, {}, {}, {}};
    Given seen{};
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
        const SplitOption split = split_option(arg);
        const std::size_t index = option_index(split.name);
        if (index == OPTION_COUNT || (HOST_OPTIONS[index].value == Value::none && split.value))
            throw HostOptionError("vask: unknown host option '" + arg + "' (see --help)");
        const HostOptionSpec& option = HOST_OPTIONS[index];
        check_as_given(seen, option.name);
        seen[index] = true;
        const std::string needs = "vask: " + std::string(option.name) + " needs " + std::string(option.missing);
        std::string value = split.value.value_or("");
        if ((option.value == Value::text || option.value == Value::file_name) && !split.value) {
            if (i + 1 >= args.size()) throw HostOptionError(needs);
            value = args[++i];
        }
        if (option.value == Value::file_name && value.empty()) throw HostOptionError(needs);
        if (option.value == Value::the_rest) {
            parse.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            option.apply(parse, value);
            i = args.size();
            break;
        }
        option.apply(parse, value);
    }
    options.dos_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    check_rules(seen, Checked::after_options);

    DriveMap& map = options.map;
    apply_drives_variable(map, drives_variable, cwd);
    for (const DriveEntry& drive : parse.entries)
        apply_entry(map, drive.entry, drive.create ? "--drive, --create" : "--drive", cwd, drive.create);
    for (std::size_t d = 0; d < map.drives.size(); ++d) options.letters_given[d] = map.drives[d].has_value();
    check_rules(seen, Checked::after_entries);
    if (options.list) {
        options.dos_args.insert(options.dos_args.begin(), parse.disks.begin(), parse.disks.end());
    } else {
        apply_disks(map, parse.disks, cwd);
    }

    if (options.rescue_map) {
        for (const std::optional<MappedDrive>& drive : map.drives) {
            if (drive && drive->path == *options.rescue_map)
                throw HostOptionError("vask: the rescue map " + options.rescue_map_given + " is a mapped drive");
        }
    }
    add_default_drives(map, cwd);
    return options;
}

std::vector<std::string_view> host_option_names() {
    std::vector<std::string_view> names;
    for (const HostOptionSpec& option : HOST_OPTIONS) names.push_back(option.name);
    return names;
}

std::vector<std::string> host_usage_examples() {
    return {
        "Examples:  vask --drive A=/dev/fd0 /i- A: 'C:\\A.IMG'     # back A: up into ./a.img",
        "           vask --verify a.img                         # check that image alone",
        "           vask --drive A=/dev/fd0 /i- 'C:\\A.IMG' A:     # restore it (asks first)",
        "           vask --drive A=/dev/fd0 --drive I=/srv/images  # the interface, A: and I:",
    };
}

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

}  // namespace vask::host
