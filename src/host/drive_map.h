// The drive map: which host path each DOS drive letter stands for, and the
// host options that set it.
//
// Host options come before the program's own arguments:
//   --drive X=PATH, --drive=X=PATH   map letter X (either case, with or without
//                                    its colon) to PATH (relative to the cwd)
//   --drive X=DISK:N                 partition N of the disk image or whole-disk
//                                    device DISK (fdisk's numbers); read so only
//                                    when DISK:N itself is no existing path
//   --create                         the --drive before it names a new volume
//                                    file, which a copy onto the drive creates
//   --disk DISK, --disk=DISK         DOS's letters, from C:, for the FAT
//                                    partitions of DISK (repeatable)
//   --list [DISK...]                 the partitions of the disks, or this
//                                    machine's block devices with FAT volumes
//   --compare, --copy-compare        the action of a batch run (a copy without
//                                    them); the two exclude each other
//   --rescue MAPFILE, --rescue=MAPFILE
//                                    a copy from a drive that reads past
//                                    unreadable sectors, keeping a map of
//                                    what it read (resumable); not with
//                                    --compare or --copy-compare
//   --layout IMAGE, --layout=IMAGE   with --rescue: the layout of a drive
//                                    whose boot sector cannot be read
//   --retries N, --retries=N         with --rescue: reads of a failing
//                                    sector after the first (default 2)
//   --verify NAME..., --verify=NAME  check image files on their own: every
//                                    argument after it names one (a host
//                                    path, or a DOS path on a mapped drive);
//                                    no batch action goes with it
//   --no-hash                        copies make no SHA-256: no hash in the
//                                    report, no checksum file beside an image
//   --help, --version                what they say; -h and -V as the first
//                                    argument too
//   --                               ends the host options
// The environment variable VASK_DRIVES holds entries "X=PATH" separated by
// ';'. Options win over the variable. Defaults: C: is the current directory,
// A: and B: are /dev/fd0 and /dev/fd1 where those exist.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/partition_table.h"

namespace vask::host {

// Exit status of a run refused for its host options (a bad drive entry, an
// unknown host option). The same as the usage status of the DOS command line.
constexpr int EXIT_HOST_OPTION_ERROR = 2;

// What a mapped path is. Decided when the map is made.
// new_volume_file: a path that does not exist yet (--create).
enum class DriveKind { directory, volume_file, block_device, new_volume_file };

struct MappedDrive {
    MappedDrive() = default;
    MappedDrive(std::string path_, DriveKind kind_, std::optional<Partition> partition_ = std::nullopt)
        : path(std::move(path_)), kind(kind_), partition(partition_) {}

    std::string path;  // absolute, lexically normalised host path
    DriveKind kind = DriveKind::directory;
    // The drive is this partition of the disk at path (a volume file or a
    // block device holding a partition table).
    std::optional<Partition> partition;
};

struct DriveMap {
    std::array<std::optional<MappedDrive>, 26> drives;  // index 0 = A:
    uint8_t current_drive = 2;                          // 0 = A:
};

// A refused host option or drive entry; what() is the one line for stderr.
struct HostOptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// The host-options section of --help and the drive map, one entry a line.
// Every long option parse_host_options takes is named in host_options_help at
// the start of a line ("  --name"); the manual page lists the same set.
std::string host_options_help();
// --help's examples, in place of the usage text's DOS ones (which need drives
// mapped on Linux): the first line starts "Examples:  ", each is a shell
// command as typed, with a comment.
std::vector<std::string> host_usage_examples();
std::string describe_drive_map(const DriveMap& map);

}  // namespace vask::host
