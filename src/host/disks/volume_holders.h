// What holds a file or a block device that the program would write: the
// locks of other open file descriptions on its bytes, the processes that
// have it open, the kernel's holders of a device. Read from fcntl, /proc and
// sysfs; nothing here changes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vask::host {

// A range of a file's bytes: [start, start + length); length 0 reaches past
// the end, however long the file grows.
struct ByteRange {
    uint64_t start = 0;
    uint64_t length = 0;
};

// True when a lock of another open file description than fd's (a write
// lock, or a read lock: either stands in the way of a writer) lies on a
// byte of range of fd's file. fd's own locks never count.
bool locked_by_others(int fd, ByteRange range);

// The ranges of a file outside every one of kept (in any order; they may
// touch or overlap, none reaches past the end), the last reaching past the
// end.
std::vector<ByteRange> ranges_outside(std::vector<ByteRange> kept);

// "process 1234 (qemu-system-i38)": the first process other than this one
// that has the file (device, inode) open with a lock of its own on it, else
// nullopt.
std::optional<std::string> process_locking(uint64_t device, uint64_t inode);
// The same for a block device (its number): a process that has it open,
// those that may write it first.
std::optional<std::string> process_opening_device(uint64_t device_number);
// A holder the kernel records for the block device (sysfs holders: a
// device-mapper or md device, "dm-0"), else nullopt.
std::optional<std::string> kernel_holder(uint64_t device_number);

}  // namespace vask::host
