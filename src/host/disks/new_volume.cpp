#include "host/disks/new_volume.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "host/files/directory_drive.h"

namespace vask::host {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as any new file

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

NewVolumeFile::NewVolumeFile(std::string path, UniqueFd fd, std::string temporary_path)
    : path_(std::move(path)), fd_(std::move(fd)), temporary_path_(std::move(temporary_path)),
      access_path_(descriptor_path(fd_.get())) {}

std::unique_ptr<NewVolumeFile> NewVolumeFile::create(const std::string& path, uint64_t bytes, int& error,
                                                     Naming naming) {
    const std::filesystem::path target(path);
    const std::string directory = target.parent_path().string();
    UniqueFd fd;
    std::string temporary;
    if (naming == Naming::unnamed_first)
        fd.reset(open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, NEW_FILE_MODE));
    if (!fd.valid()) {
        // No unnamed files here (EOPNOTSUPP, EISDIR on older kernels): a hidden name.
        std::string pattern = directory + "/." + target.filename().string() + ".vask-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd.reset(mkostemp(name.data(), O_CLOEXEC));
        if (!fd.valid()) {
            error = errno;
            return nullptr;
        }
        temporary = name.data();
        fchmod(fd.get(), NEW_FILE_MODE & ~current_umask());  // mkostemp makes it 0600
    }
    if (ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
        error = errno;
        if (!temporary.empty()) unlink(temporary.c_str());
        return nullptr;
    }
    return std::unique_ptr<NewVolumeFile>(new NewVolumeFile(path, std::move(fd), std::move(temporary)));
}

NewVolumeFile::~NewVolumeFile() {
    if (!kept_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
}

bool NewVolumeFile::grow_to(uint64_t bytes) {
    struct stat info {};
    if (fstat(fd_.get(), &info) != 0) return false;
    if (static_cast<uint64_t>(info.st_size) >= bytes) return true;
    // The volume's data was committed before; its new length is committed here.
    return ftruncate(fd_.get(), static_cast<off_t>(bytes)) == 0 && fdatasync(fd_.get()) == 0;
}

bool NewVolumeFile::keep() {
    if (kept_) return true;
    bool named = false;
    if (temporary_path_.empty()) {
        // linkat never replaces: EEXIST when the name was taken.
        named = linkat(AT_FDCWD, access_path_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else {
        named = renameat2(AT_FDCWD, temporary_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0;
        if (!named && (errno == EINVAL || errno == ENOSYS)) {
            // No RENAME_NOREPLACE here: a link, which never replaces either.
            // Once linked the file has the user's name; the temporary name
            // going too is only tidiness.
            named = link(temporary_path_.c_str(), path_.c_str()) == 0;
            if (named) unlink(temporary_path_.c_str());
        }
        if (named) temporary_path_.clear();
    }
    if (!named) return false;
    // A name that may not survive a power loss is no kept copy: it goes again.
    if (!sync_directory(std::filesystem::path(path_).parent_path().string())) {
        unlink(path_.c_str());
        return false;
    }
    kept_ = true;
    return true;
}

}  // namespace vask::host
