// A small file that the program reads whole (a checksum file, a rescue map),
// where another program, or a mistake, may have put something else: a FIFO
// that nobody writes, a device that never ends, a file of gigabytes. Such a
// thing is never waited on and never read: the name is looked at first, then
// opened without blocking and looked at again through the descriptor (the
// name may have changed in between), and only a regular file no longer than
// the caller's limit is read.
#pragma once

#include <cstddef>
#include <string>

namespace vask::host {

enum class WholeFileRead {
    read,         // text holds the whole file
    absent,       // there is no such file
    not_regular,  // a FIFO, a device, a directory, a socket
    too_large,    // longer than the limit (also one that grew past it while read)
    failed,       // there, but it cannot be opened or read
};

WholeFileRead read_whole_file(const std::string& path, std::size_t max_bytes, std::string& text);

}  // namespace vask::host
