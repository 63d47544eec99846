#include "host/rescue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/directory_drive.h"
#include "host/unique_fd.h"

namespace vask::host {

namespace {

bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view text) {
    const std::filesystem::path target(path);
    const std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    std::string temporary = directory + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    temporary.assign(name.data());
    // mkostemp makes the file private; a map is read by people and other tools.
    fchmod(fd.get(), 0644);
    const bool written = write_whole(fd.get(), text) && fsync(fd.get()) == 0;
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return sync_directory(directory);
}

HostRescueFiles::HostRescueFiles(std::string map_path, std::string map_name_given)
    : map_path_(std::move(map_path)), map_name_(std::move(map_name_given)) {}

dos::MapFileRead HostRescueFiles::read_map(std::string& text) {
    UniqueFd fd(open(map_path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? dos::MapFileRead::absent : dos::MapFileRead::failed;
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return dos::MapFileRead::failed;
        if (got == 0) return dos::MapFileRead::read;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool HostRescueFiles::write_map(std::string_view text) { return replace_file(map_path_, text); }

bool HostRescueFiles::write_list(std::string_view text) { return replace_file(map_path_ + RESCUE_LIST_SUFFIX, text); }

}  // namespace vask::host
