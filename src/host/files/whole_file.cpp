#include "host/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "host/base/unique_fd.h"

namespace vask::host {

WholeFileRead read_whole_file(const std::string& path, std::size_t max_bytes, std::string& text) {
    text.clear();
    // By name first, so that a device is not even opened (opening some has
    // effects of its own).
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? WholeFileRead::absent : WholeFileRead::failed;
    if (!S_ISREG(info.st_mode)) return WholeFileRead::not_regular;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? WholeFileRead::absent : WholeFileRead::failed;
    if (fstat(fd.get(), &info) != 0) return WholeFileRead::failed;
    if (!S_ISREG(info.st_mode)) return WholeFileRead::not_regular;
    if (static_cast<uint64_t>(info.st_size) > max_bytes) return WholeFileRead::too_large;

    // Room for the size fstat gave and one byte more, which shows a file that
    // grew; a file that did grows the room, up to one byte past the limit.
    const std::size_t limit = max_bytes + 1;
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (text.size() == limit) break;
            text.resize(std::min(limit, 2 * text.size()));
        }
        const ssize_t got = ::read(fd.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            text.clear();
            return WholeFileRead::failed;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > max_bytes) {
        text.clear();
        return WholeFileRead::too_large;
    }
    text.resize(length);
    return WholeFileRead::read;
}

}  // namespace vask::host
