// A host-directory drive: a DOS drive whose files are those of a host
// directory (where image files live).
//
// DOS paths map component by component under the drive's root. A host name
// that is valid 8.3 is seen upper case; other names get aliases NAME~N.EXT,
// assigned in the sorted order of the host names, so they stay stable while
// the directory is unchanged, and resolve back. Names starting with '.' are
// hidden files. Nothing typed reaches a host path outside the root: ".." stops
// at the root, and a symbolic link that leads out of it does not exist here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/services.h"

namespace vask::host {

// One entry of a host directory as DOS sees it.
struct ListedEntry {
    std::string host_name;
    std::string dos_name;  // upper-case 8.3
    uint8_t attributes = 0;
    uint32_t size = 0;     // saturated at 4 GiB - 1
};

// The entries of host_directory (root is the drive root, for the symbolic-link
// test), in host-name order, aliases assigned; "." and ".." not included, nor
// a checksum file beside its file (NAME.sha256 beside NAME: the host's record
// of an image, which DOS never sees, so it takes no alias and no DOS path
// reaches it, and the file dialog never offers one as an image).
std::vector<ListedEntry> list_directory(const std::string& host_directory, const std::string& root);

// A component typed in a DOS path in its 8.3 form (upper case), or nothing
// when it is longer than 8.3 (never cut, as DOS cuts it: the cut name can be
// another file's), holds a NUL, a control character, a character DOS
// forbids, more than one dot, a wildcard (unless allowed), or names one of
// DOS's devices (NUL, CON, COM1...).
std::optional<std::string> dos_component(const std::string& typed, bool wildcards_allowed);

// The host name a new file or directory gets: the 8.3 name in lower case.
std::string new_host_name(const std::string& dos_name);

// Commits host_directory's entries to the medium (fsync of the directory),
// after a file was created in it or removed from it: a file's own commit
// covers its data, not its name. False when the directory cannot be opened
// or synced.
bool sync_directory(const std::string& host_directory);

// The process's umask (reading it means setting it; no other thread of this
// program creates files).
mode_t current_umask();

// Replaces the file at path with text in one step: a hidden temporary file
// beside it (a leading dot, so DOS never lists it; host/temporary_files.h,
// which also says which temporaries of path that killed runs left are
// removed first) gets the text and mode, is synced and renamed over path,
// and the directory is synced. False when the text may not be on the
// medium; the old file, if any, is then still there and the temporary file
// gone.
bool replace_file(const std::string& path, std::string_view text, mode_t mode);

class DirectoryDrive {
public:
    // root must be an existing directory; it is taken through realpath.
    explicit DirectoryDrive(const std::string& root);

    const std::string& root() const { return root_; }

    // The drive's current directory as function 47h gives it ("WORK\SUB").
    std::string current_directory() const;
    // dos_path without its drive letter. False when it names no directory.
    bool change_directory(const std::string& dos_path);

    // Where dos_path (without drive letter) leads: the host directory that
    // holds its last component, and that component in 8.3 form (empty when the
    // path names the drive root). Nothing when a directory on the way does not
    // exist or a component is refused.
    struct Location {
        std::string host_directory;
        std::vector<std::string> dos_directory;  // components from the root
        std::string leaf;
    };
    std::optional<Location> locate(const std::string& dos_path, bool wildcard_leaf) const;

    // The existing entry named by dos_path, when there is one.
    std::optional<ListedEntry> find_entry(const Location& location) const;
    static std::string host_path(const Location& location, const ListedEntry& entry) {
        return location.host_directory + "/" + entry.host_name;
    }

    // Function 4Eh: the matches of the pattern's last component under the
    // attribute mask. "." and ".." come first, in subdirectories only.
    bool find(const std::string& dos_pattern, uint8_t attributes, std::vector<dos::DirEntry>& matches) const;

    // Host files that are drives of their own (mapped sector volumes), by
    // their real paths: directory searches leave them out, so that they show
    // in the file dialog's drive list as drives and not in its file lists.
    // They can still be opened by name.
    void leave_out_of_searches(std::set<std::string> real_paths) { left_out_ = std::move(real_paths); }

private:
    bool left_out(const std::string& host_path) const;

    std::string root_;                    // realpath of the mapped directory
    std::vector<std::string> current_;    // DOS components from the root
    std::set<std::string> left_out_;      // real host paths that searches do not show
};

}  // namespace vask::host
