// A small file replaced in one step: its new text is written under a hidden
// temporary name beside it (a leading dot, so DOS never lists it), synced and
// renamed over the old one, so that the file is never seen half written. The
// steps are separate so that a caller can commit the file together with
// another (a checksum file with its image: both synced, then the rename, then
// one directory sync for both).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace vask::host {

class StagedFile {
public:
    // The text written under the temporary name, with mode, and its
    // writeback started (a later sync of another file on the same file
    // system then often finds it on its way); null when that failed, nothing
    // then left behind.
    static std::unique_ptr<StagedFile> write(const std::string& path, std::string_view text, mode_t mode);
    // The temporary file goes unless it was renamed into place.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // The text on the medium (fdatasync).
    bool sync();
    // Renamed over the file at path; the caller syncs directory() to
    // commit the name.
    bool rename_into_place();
    const std::string& directory() const { return directory_; }
    // All of it: synced, renamed, the directory synced. False when the text
    // may not be on the medium under its name; the old file, if any, is then
    // still there unless the rename went through.
    bool commit();

private:
    StagedFile(UniqueFd fd, std::string temporary, std::string path, std::string directory);

    UniqueFd fd_;
    std::string temporary_;
    const std::string path_;
    const std::string directory_;
    bool renamed_ = false;
};

}  // namespace vask::host
