// Listings for a person choosing a drive (vask --list): the partition table
// of disks named on the command line, and this machine's block devices that
// hold FAT12/FAT16 volumes. Both only read: a disk or device is opened
// read-only and non-blocking, a boot sector or a partition table is read,
// and nothing is mapped, locked or written. A device that cannot be opened
// or read is left out (and counted), never a reason to fail.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vask::host {

struct DiskListing {
    std::string text;                 // for standard output
    std::vector<std::string> errors;  // one line each, for standard error: paths that could not be read
};

// What the image trailer at the end of a file says, where it has one (the
// program's own reader of trailers answers; the layer does not decode them).
struct ImageTrailer {
    std::string fat_kind;       // "FAT12", "FAT16", or empty when it describes no volume
    bool size_matches = true;   // the file is as long as the trailer says
};
using ImageTrailerReader = std::function<std::optional<ImageTrailer>(const std::string& path)>;

// The partition tables of the disks at paths (image files or block devices,
// as typed), with the letters --disk would give them in that order when
// letters_taken are mapped already. A file whose end is an image trailer
// (read_trailer says) is listed as the image it is, never as a volume to map.
DiskListing list_disks(const std::vector<std::string>& paths, const std::array<bool, 26>& letters_taken,
                       const ImageTrailerReader& read_trailer = {});

// Where the machine listing looks; tests point it at a tree of their own.
struct MachineFiles {
    std::string sysfs_block = "/sys/block";
    std::string dev = "/dev";
    std::string mountinfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
};

// The block devices (whole disks and their partitions) whose first sector
// holds a FAT12/FAT16 volume, or a partition table with FAT partitions:
// device, size, removable or fixed, volume, label, model, mounted where;
// removable ones first. A device that holds the running system (or whose
// disk does) and a mounted one are marked so.
std::string list_machine_devices(const MachineFiles& where = {});

}  // namespace vask::host
