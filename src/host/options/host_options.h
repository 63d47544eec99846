// The host options: what a run on Linux is given before the program's own
// (DOS) arguments. Each is a row of the table in host_options.cpp (its name,
// what value it takes, what it sets), and which options exclude or need
// which is one declared table beside it.
//
//   --drive X=PATH, --drive=X=PATH   map letter X to PATH (drive_map.h)
//   --drive X=DISK:N                 partition N of the disk image or whole-disk
//                                    device DISK (fdisk's numbers)
//   --create                         the --drive before it names a new volume
//                                    file, which a copy onto the drive creates
//   --disk DISK, --disk=DISK         DOS's letters, from C:, for the FAT
//                                    partitions of DISK (repeatable)
//   --list [DISK...]                 the partitions of the disks, or this
//                                    machine's block devices with FAT volumes
//   --compare, --copy-compare        the action of a batch run (a copy without
//                                    them)
//   --rescue MAPFILE, --rescue=MAPFILE
//                                    a copy from a drive that reads past
//                                    unreadable sectors, keeping a map of
//                                    what it read (resumable)
//   --layout IMAGE, --layout=IMAGE   with --rescue: the layout of a drive
//                                    whose boot sector cannot be read
//   --retries N, --retries=N         with --rescue: reads of a failing
//                                    sector after the first (default 2)
//   --verify NAME..., --verify=NAME  check image files on their own: every
//                                    argument after it names one (a host
//                                    path, or a DOS path on a mapped drive)
//   --no-hash                        copies make no SHA-256: no hash in the
//                                    report, no checksum file beside an image
//   --help, --version                what they say; -h and -V as the first
//                                    argument too
//   --                               ends the host options
// A value is given as the next argument or joined by '=' (--name=value); an
// option without a value takes no '='.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/options/drive_map.h"

namespace vask::host {

// Exit status of a run refused for its host options (a bad drive entry, an
// unknown host option). The same as the usage status of the DOS command line.
constexpr int EXIT_HOST_OPTION_ERROR = 2;

// What a batch run (/i-) carries out. The DOS command line has no option for
// it, so it is a host option; the entry point turns it into the program's own
// action code.
enum class BatchAction { copy, compare, copy_compare };

struct HostOptions {
    DriveMap map;
    BatchAction batch_action = BatchAction::copy;
    bool show_help = false;
    bool show_version = false;
    std::vector<std::string> dos_args;  // the arguments after the host options
    // --rescue: the map's absolute path and the name as given; --retries.
    std::optional<std::string> rescue_map;
    std::string rescue_map_given;
    int rescue_retries = 2;
    // --layout: an image whose trailer gives the layout; its absolute path and the name as given.
    std::optional<std::string> layout_image;
    std::string layout_image_given;
    // --list: dos_args are the disks to list (none: the machine's block
    // devices); letters_given are those --drive and VASK_DRIVES mapped.
    bool list = false;
    std::array<bool, 26> letters_given{};
    // --verify: the images to check (at least one), in the order given.
    bool verify = false;
    std::vector<std::string> verify_names;
    // --no-hash: copies make no SHA-256 (and write no checksum file).
    bool hash_copies = true;
};

// The largest --retries taken.
constexpr int MAX_RESCUE_RETRIES = 99;

// args: the arguments after the program name; drives_variable: VASK_DRIVES or
// null; cwd: the current directory. Throws HostOptionError.
HostOptions parse_host_options(const std::vector<std::string>& args, const char* drives_variable,
                               const std::string& cwd);

// The names of the options parse_host_options takes ("--drive"), in the
// table's order.
std::vector<std::string_view> host_option_names();

// The host-options section of --help and the drive map, one entry a line.
// Every name of host_option_names is named in host_options_help at the start
// of a line ("  --name"); the manual page lists the same set.
std::string host_options_help();
// --help's examples, in place of the usage text's DOS ones (which need drives
// mapped on Linux): the first line starts "Examples:  ", each is a shell
// command as typed, with a comment.
std::vector<std::string> host_usage_examples();

}  // namespace vask::host
