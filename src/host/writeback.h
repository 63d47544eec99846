// Early writeback of what a long run writes.
//
// A run ends by committing what it wrote to the medium (the close of an image,
// the flush of a volume). Left to the end, that commit writes everything while
// the program waits; started as the data is written, the disk works while the
// program copies, and the final commit has little left to do.
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace vask::host {

class WritebackStarter {
public:
    // Once KICK_BYTES more have been written to fd, asks the kernel to start
    // writing its dirty pages back, without waiting for them.
    void written(int fd, uint64_t length) {
        unstarted_bytes_ += length;
        if (unstarted_bytes_ < KICK_BYTES) return;
        unstarted_bytes_ = 0;
        // A hint only (offset 0, length 0: the whole file); the kernel skips
        // pages already clean or under writeback.
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

private:
    static constexpr uint64_t KICK_BYTES = 8u << 20;
    uint64_t unstarted_bytes_ = 0;
};

}  // namespace vask::host
