/*
 * Finds out who else holds a file or a block device, by asking fcntl for conflicting locks,
 * walking the descriptors of other processes under /proc, and listing a device's holders in sysfs.
 * The two process searches share one walk, any_other_descriptor, and differ in the callback that
 * matches a descriptor and ends the walk. ranges_outside only computes, and its ranges have the
 * form locked_by_others takes, length 0 meaning up to the end. No state is kept between calls.
 */
#include "host/disks/volume_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

namespace vask::host {

namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle open_dir(const std::string& path) { return DirHandle(opendir(path.c_str()), closedir); }

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string process_text(const std::string& pid) {
    const std::string name = first_line("/proc/" + pid + "/comm");
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
}

// The descriptors of every other process: for each, its pid, its /proc fd
// directory and the descriptor's name there; found stops the walk with true.
bool any_other_descriptor(const std::function<bool(const std::string& pid, const std::string& fd_path,
                                                   const std::string& fdinfo_path)>& found) {
    const DirHandle proc = open_dir("/proc");
    if (!proc) return false;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(proc.get())) {
        const std::string pid = process->d_name;
        // Only all-digit names in /proc are processes, and this process is left out so that its
        // own descriptors never count as another's.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            pid == self)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        const DirHandle dir = open_dir(fds);
        // The process may have ended since it was listed, or this user may not list its
        // descriptors; either way it is passed over and goes unreported.
        if (!dir) continue;
        while (const dirent* fd = readdir(dir.get())) {
            if (fd->d_name[0] == '.') continue;
            if (found(pid, fds + "/" + fd->d_name, "/proc/" + pid + "/fdinfo/" + fd->d_name)) return true;
        }
    }
    return false;
}

bool holds_a_lock(const std::string& fdinfo_path) {
    std::ifstream in(fdinfo_path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("lock:", 0) == 0) return true;
    return false;
}

// The access mode in a descriptor's fdinfo ("flags:\t0100002", octal).
bool open_for_writing(const std::string& fdinfo_path) {
    std::ifstream in(fdinfo_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags:", 0) != 0) continue;
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        // O_RDONLY is 0, so the masked value is compared instead of a bit being tested: 0100002
        // masks to 2, O_RDWR, and counts as writing.
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

}  // namespace

bool locked_by_others(int fd, ByteRange range) {
    // Zeroing the struct also clears l_pid, which the F_OFD commands require to be 0. The question
    // is put for a write lock because read locks conflict with it as well.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(range.start);
    lock.l_len = static_cast<off_t>(range.length);
    // A descriptor that cannot be asked is taken as held: nothing is written on a guess.
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

std::vector<ByteRange> ranges_outside(std::vector<ByteRange> kept) {
    std::sort(kept.begin(), kept.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    std::vector<ByteRange> outside;
    uint64_t position = 0;
    for (const ByteRange& range : kept) {
        // With kept {100, 50} and {0, 20}, sorting puts {0, 20} first and position moves to 20;
        // {100, 50} then yields the gap {20, 80} and position 150, so the last range is {150, 0}.
        if (range.start > position) outside.push_back({position, range.start - position});
        // max keeps position from moving back when a range lies inside an earlier one.
        position = std::max(position, range.start + range.length);
    }
    outside.push_back({position, 0});
    return outside;
}

std::optional<std::string> process_locking(uint64_t device, uint64_t inode) {
    std::optional<std::string> holder;
    any_other_descriptor([&](const std::string& pid, const std::string& fd_path, const std::string& fdinfo_path) {
        struct stat info {};
        if (stat(fd_path.c_str(), &info) != 0 || info.st_dev != device || info.st_ino != inode) return false;
        if (!holds_a_lock(fdinfo_path)) return false;
        holder = process_text(pid);
        return true;
    });
    return holder;
}

std::optional<std::string> process_opening_device(uint64_t device_number) {
    std::optional<std::string> reader;
    std::optional<std::string> writer;
    any_other_descriptor([&](const std::string& pid, const std::string& fd_path, const std::string& fdinfo_path) {
        struct stat info {};
        if (stat(fd_path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device_number)
            return false;
        if (open_for_writing(fdinfo_path)) {
            writer = process_text(pid);
            return true;
        }
        // A reader is only remembered and the walk goes on, since a later descriptor may be a
        // writer; the first writer ends it.
        if (!reader) reader = process_text(pid);
        return false;
    });
    return writer ? writer : reader;
}

std::optional<std::string> kernel_holder(uint64_t device_number) {
    const std::string holders =
        "/sys/dev/block/" + std::to_string(major(device_number)) + ":" + std::to_string(minor(device_number)) + "/holders";
    const DirHandle dir = open_dir(holders);
    if (!dir) return std::nullopt;
    while (const dirent* item = readdir(dir.get()))
        if (item->d_name[0] != '.') return std::string(item->d_name);
    return std::nullopt;
}

}  // namespace vask::host
