/*
 * Loads the map text through a descriptor opened for that call, and hands both writes to
 * replace_file, with the list's path derived from the map's.
 */
#include "host/rescue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/directory_drive.h"
#include "host/unique_fd.h"

namespace vask::host {

// A map and its list are read by people and other tools.
constexpr mode_t RESCUE_FILE_MODE = 0644;

HostRescueFiles::HostRescueFiles(std::string map_path, std::string map_name_given)
    : map_path_(std::move(map_path)), map_name_(std::move(map_name_given)) {}

dos::MapFileRead HostRescueFiles::read_map(std::string& text) {
    UniqueFd fd(open(map_path_.c_str(), O_RDONLY | O_CLOEXEC));
    // ENOENT, which a missing directory also gives, means absent; any other error, such as EACCES,
    // is a failure, so an unreadable map is not taken for none.
    if (!fd.valid()) return errno == ENOENT ? dos::MapFileRead::absent : dos::MapFileRead::failed;
    // Cleared only once the open succeeds; a later read error leaves partial text.
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dos::MapFileRead::failed;
        // An empty file ends here too, as read with empty text.
        if (got == 0) return dos::MapFileRead::read;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool HostRescueFiles::write_map(std::string_view text) { return replace_file(map_path_, text, RESCUE_FILE_MODE); }

// Appended, not swapped for an extension: /a/x.map gives /a/x.map.txt.
bool HostRescueFiles::write_list(std::string_view text) { return replace_file(map_path_ + RESCUE_LIST_SUFFIX, text, RESCUE_FILE_MODE); }

}  // namespace vask::host
