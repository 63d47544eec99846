// The raw volume file a copy creates (--create): a new file at the volume's
// full size (sparse), written under no name, and given its name only when
// the copy has completed and is committed.
//
// Contract:
// - An existing file is never replaced: the name is checked when the drive
//   is mapped, and the link that gives the file its name fails (the copy
//   with it) when something took the name meanwhile.
// - Until keep(), the file has no name in its directory: an unnamed file
//   (O_TMPFILE), or where the file system has none, a hidden temporary name
//   beside the new one (".NAME.vask-XXXXXX"). Discarded, or never kept
//   because the program ended first, it leaves nothing behind; only a kill
//   (SIGKILL) can leave the temporary name of the second kind.
// - access_path() opens the file whatever its name (the descriptor's
//   /proc/self/fd entry), for the sector volume that reads and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/base/unique_fd.h"

namespace vask::host {

class NewVolumeFile {
public:
    enum class Naming { unnamed_first, temporary_name };

    // The file for path (its directory must exist), bytes long. Null when it
    // cannot be made; error is then the errno. Naming::temporary_name skips
    // the unnamed file (as a file system without it does).
    static std::unique_ptr<NewVolumeFile> create(const std::string& path, uint64_t bytes, int& error,
                                                 Naming naming = Naming::unnamed_first);
    ~NewVolumeFile();
    NewVolumeFile(const NewVolumeFile&) = delete;
    NewVolumeFile& operator=(const NewVolumeFile&) = delete;

    const std::string& access_path() const { return access_path_; }
    // The file takes its name, and the directory is synced so the name
    // stays: false when that fails (the name taken meanwhile, an I/O error).
    // The data must be committed before (the volume's flush).
    bool keep();
    // Makes the file bytes long when it is shorter (sparse); false when that fails.
    bool grow_to(uint64_t bytes);
    bool kept() const { return kept_; }

private:
    NewVolumeFile(std::string path, UniqueFd fd, std::string temporary_path);

    std::string path_;
    UniqueFd fd_;
    std::string temporary_path_;  // empty for an unnamed file
    std::string access_path_;
    bool kept_ = false;
};

}  // namespace vask::host
