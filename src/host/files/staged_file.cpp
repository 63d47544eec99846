/*
 * Writes a file's new contents under a temporary name in the target's directory, then renames it
 * over the target, so the path never shows half-written text. The order is write(), sync(),
 * rename_into_place(), then a sync of the directory; the rename closes the descriptor, so no
 * sync() can succeed after it. FileHandles::close takes these steps itself, while commit() runs
 * them in one go.
 */
#include "host/files/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/files/directory_drive.h"
#include "host/files/temporary_files.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

StagedFile::StagedFile(UniqueFd fd, UniqueFd hold, std::string temporary, std::string path, std::string directory)
    : fd_(std::move(fd)),
      hold_(std::move(hold)),
      temporary_(std::move(temporary)),
      path_(std::move(path)),
      directory_(std::move(directory)) {}

std::unique_ptr<StagedFile> StagedFile::write(const std::string& path, std::string_view text, mode_t mode,
                                              const std::vector<std::string>* names) {
    const std::filesystem::path target(path);
    // A bare "a.txt" has an empty parent and gives "."; staying in one directory keeps the rename
    // within one file system.
    std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    remove_stale_temporaries(directory, target.filename().string(), names);
    std::string temporary = temporary_template(directory, target.filename().string());
    // mkostemp writes the chosen name into its argument, hence a writable, NUL-terminated copy.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return nullptr;
    temporary.assign(name.data());
    UniqueFd hold = hold_temporary(fd.get());  // until the rename is done
    fchmod(fd.get(), mode);  // mkostemp makes the file private
    if (write_all_at(fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) != 0) {
        // No StagedFile exists yet whose destructor would remove it.
        unlink(temporary.c_str());
        return nullptr;
    }
    sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a head start only: sync() commits it
    return std::unique_ptr<StagedFile>(
        new StagedFile(std::move(fd), std::move(hold), std::move(temporary), path, std::move(directory)));
}

StagedFile::~StagedFile() {
    if (!renamed_) unlink(temporary_.c_str());
}

bool StagedFile::sync() { return fd_.valid() && fdatasync(fd_.get()) == 0; }

bool StagedFile::rename_into_place() {
    // A second call finds no descriptor and returns false.
    if (!fd_.valid() || ::close(fd_.release()) != 0) return false;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) return false;
    renamed_ = true;
    hold_.reset();
    return true;
}

// False after a failed directory sync still leaves the new file in place.
bool StagedFile::commit() { return sync() && rename_into_place() && sync_directory(directory_); }

bool replace_file(const std::string& path, std::string_view text, mode_t mode) {
    const std::unique_ptr<StagedFile> staged = StagedFile::write(path, text, mode);
    return staged && staged->commit();
}

}  // namespace vask::host
