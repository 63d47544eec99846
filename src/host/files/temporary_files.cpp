#include "host/files/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace vask::host {

namespace {

constexpr std::string_view TEMPORARY_INFIX = ".vask-tmp.";
constexpr std::size_t UNIQUE_CHARACTERS = 6;  // mkostemp's XXXXXX

bool unique_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ".NAME.vask-tmp." and six letters or digits.
bool temporary_of(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + UNIQUE_CHARACTERS || !entry.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i)
        if (!unique_character(entry[i])) return false;
    return true;
}

struct flock whole_file_lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;  // l_start 0, l_len 0 (to the end), l_pid 0 (as open-file-description locks need)
}

// Open and unlocked, as a dead run leaves its temporary; false when a
// process holds a lock on it or the file system cannot say.
bool held_by_nobody(int fd) {
    struct flock lock = whole_file_lock(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string temporary_template(const std::string& directory, const std::string& name) {
    return directory + "/." + name + std::string(TEMPORARY_INFIX) + std::string(UNIQUE_CHARACTERS, 'X');
}

UniqueFd hold_temporary(int fd) {
    struct flock lock = whole_file_lock(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return UniqueFd();
    // A second descriptor of the same open file keeps the lock while the
    // first is closed (its close reports the write's last errors).
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void remove_stale_temporaries(const std::string& directory, const std::string& name,
                              const std::vector<std::string>* names) {
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) return;
    const int dir_fd = dirfd(dir.get());
    const std::string prefix = "." + name + std::string(TEMPORARY_INFIX);
    const std::time_t now = std::time(nullptr);
    std::size_t next = 0;
    for (;;) {
        std::string entry;
        if (names != nullptr) {
            if (next == names->size()) break;
            entry = (*names)[next++];
        } else {
            const dirent* item = readdir(dir.get());
            if (item == nullptr) break;
            entry = item->d_name;
        }
        if (!temporary_of(entry, prefix)) continue;
        const UniqueFd fd(openat(dir_fd, entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (now - info.st_mtime < STALE_TEMPORARY_SECONDS || !held_by_nobody(fd.get())) continue;
        // Still the file looked at under that name.
        struct stat named {};
        if (fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev ||
            named.st_ino != info.st_ino)
            continue;
        unlinkat(dir_fd, entry.c_str(), 0);
    }
}

}  // namespace vask::host
