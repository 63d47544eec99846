// A small file replaced in one step: its new text is written under a hidden
// temporary name beside it (host/files/temporary_files.h: held while it is
// written, and what killed runs left of it removed first), synced and renamed
// over the old one, so that the file is never seen half written. The steps
// are separate so that a caller can commit the file together with another (a
// checksum file with its image: both synced, then the rename, then one
// directory sync for both); replace_file takes them all at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/unique_fd.h"

namespace vask::host {

class StagedFile {
public:
    // The text written under the temporary name, with mode, and its
    // writeback started (a later sync of another file on the same file
    // system then often finds it on its way); null when that failed, nothing
    // then left behind.
    // names: the directory's entries, where the caller keeps them (for the
    // sweep of stale temporaries, which then reads no directory).
    static std::unique_ptr<StagedFile> write(const std::string& path, std::string_view text, mode_t mode,
                                             const std::vector<std::string>* names = nullptr);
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
    StagedFile(UniqueFd fd, UniqueFd hold, std::string temporary, std::string path, std::string directory);

    UniqueFd fd_;
    UniqueFd hold_;  // the temporary's lock, until it is renamed into place
    std::string temporary_;
    const std::string path_;
    const std::string directory_;
    bool renamed_ = false;
};

// Replaces the file at path with text in one step, on its own (a map, a
// list): a StagedFile written with mode and committed at once. False when
// the text may not be on the medium; the old file, if any, is then still
// there and the temporary file gone.
bool replace_file(const std::string& path, std::string_view text, mode_t mode);

}  // namespace vask::host
