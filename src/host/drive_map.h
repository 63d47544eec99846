// The drive map: which host path each DOS drive letter stands for, and the
// host options that set it.
//
// Host options come before the program's own arguments:
//   --drive X=PATH, --drive=X=PATH   map letter X (either case, with or without
//                                    its colon) to PATH (relative to the cwd)
//   --compare, --copy-compare        the action of a batch run (a copy without
//                                    them); the two exclude each other
//   --rescue MAPFILE, --rescue=MAPFILE
//                                    a copy from a drive that reads past
//                                    unreadable sectors, keeping a map of
//                                    what it read (resumable); not with
//                                    --compare or --copy-compare
//   --retries N, --retries=N         with --rescue: reads of a failing
//                                    sector after the first (default 2)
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
#include <vector>

namespace vask::host {

// Exit status of a run refused for its host options (a bad drive entry, an
// unknown host option). The same as the usage status of the DOS command line.
constexpr int EXIT_HOST_OPTION_ERROR = 2;

// What a mapped path is. Decided when the map is made.
enum class DriveKind { directory, volume_file, block_device };

struct MappedDrive {
    std::string path;  // absolute, lexically normalised host path
    DriveKind kind = DriveKind::directory;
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
std::string describe_drive_map(const DriveMap& map);

}  // namespace vask::host
