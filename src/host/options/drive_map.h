// The drive map: which host path each DOS drive letter stands for, made from
// the drive entries of the host options (host_options.h) and VASK_DRIVES.
//
// An entry is "X=PATH": letter X (either case, with or without its colon)
// for PATH (relative to the current directory), a directory, a FAT volume
// file or a block device; "X=DISK:N" is partition N of the disk image or
// whole-disk device DISK (fdisk's numbers), read so only when DISK:N itself
// is no existing path. The environment variable VASK_DRIVES holds entries
// separated by ';'. Options win over the variable. Defaults: C: is the
// current directory, A: and B: are /dev/fd0 and /dev/fd1 where those exist.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/disks/partition_table.h"

namespace vask::host {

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

// Applies one entry "X=PATH" to map; where says where it came from, for the
// message. create: the path is a new volume file (--create), which must not
// exist yet. Throws HostOptionError.
void apply_entry(DriveMap& map, const std::string& entry, const std::string& where, const std::string& cwd,
                 bool create = false);
// The entries of VASK_DRIVES (null: none), in their order.
void apply_drives_variable(DriveMap& map, const char* drives_variable, const std::string& cwd);
// The letters of --disk, after the entries: each disk's FAT partitions in
// DOS's order, the letters already mapped skipped. Throws HostOptionError.
void apply_disks(DriveMap& map, const std::vector<std::string>& disks, const std::string& cwd);
// The defaults of the letters left unmapped (C:, and A: and B: where the
// floppy devices exist), and the current drive: C: unless C: is a volume,
// then the first directory drive from C: on.
void add_default_drives(DriveMap& map, const std::string& cwd);
// path, absolute from cwd when relative, lexically normalised, without a trailing '/'.
std::string absolute_path(const std::string& path, const std::string& cwd);

// The map, one drive a line, for --help.
std::string describe_drive_map(const DriveMap& map);

}  // namespace vask::host
