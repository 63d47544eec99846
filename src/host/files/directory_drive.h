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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/services.h"
#include "host/base/unique_fd.h"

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
// reaches it, and the file dialog never offers one as an image). Read afresh.
std::vector<ListedEntry> list_directory(const std::string& host_directory, const std::string& root);

class DirectoryListings;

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

// A drive reads each host directory once for the run and keeps its listing
// (DirectoryListings, below): a directory of tens of thousands of images
// then costs one listing, not one for every name looked up.
class DirectoryDrive {
public:
    // root must be an existing directory; it is taken through realpath.
    explicit DirectoryDrive(const std::string& root);
    ~DirectoryDrive();
    DirectoryDrive(DirectoryDrive&&) noexcept;
    DirectoryDrive& operator=(DirectoryDrive&&) noexcept;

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
    void leave_out_of_searches(const std::set<std::string>& real_paths);
    // The host names starting with '.' in host_directory (a directory of the
    // drive), from the kept listing.
    std::vector<std::string> hidden_names(const std::string& host_directory) const;

private:
    std::string root_;                    // realpath of the mapped directory
    std::vector<std::string> current_;    // DOS components from the root
    std::set<std::pair<dev_t, ino_t>> left_out_;  // files that searches do not show
    std::unique_ptr<DirectoryListings> listings_;  // kept for the run, changed by lookups
};

// The listings of a drive's host directories, each read once and then kept
// up to date, so that a lookup costs no more than a search of the kept entries.
//
// On a local file system the directory is watched (inotify) from before it is
// read: every change to its entries, the program's own creates, renames and
// deletes as much as another program's, is applied to the listing as it is
// reported, and a change to a file's size or mode makes that file stat
// afresh; a watch that loses events (its queue overflowed, the directory
// went) has the directory read again. Nothing is missed however close
// together changes come, which a modification time cannot promise (it
// counts in ticks of the file system's clock).
//
// Where no watch sees every change (a network or FUSE file system, whose
// other clients change it unseen, or no inotify left for this user), the
// listing is kept only while the directory's modification and change times
// are those it was read at, and only once those lay MTIME_SETTLED_NANOSECONDS
// in the past when it was read: a change within the same tick of a coarse
// clock (two seconds on some file systems) as the read leaves the time as it
// was, so a listing read so close to a change is read again at its next use.
// Such a listing stats its files at each use.
//
// The DOS names (aliases, checksum files left out) are those list_directory
// gives; a change that cannot move any other entry's name (a new image with a
// free 8.3 name, a checksum file beside its image) is applied in place, any
// other has them assigned again from the kept entries.
class DirectoryListings {
public:
    static constexpr int64_t MTIME_SETTLED_NANOSECONDS = 2'000'000'000;

    // watch and settled_nanoseconds: off and another margin only for tests
    // of the listings that no watch sees.
    explicit DirectoryListings(std::string root, bool watch = true,
                               int64_t settled_nanoseconds = MTIME_SETTLED_NANOSECONDS);
    ~DirectoryListings();
    DirectoryListings(const DirectoryListings&) = delete;
    DirectoryListings& operator=(const DirectoryListings&) = delete;

    // The entries of host_directory that DOS sees, in host-name order, each
    // with what a stat gives (read-only bit, size, identity) filled; the
    // same as list_directory.
    std::vector<ListedEntry> entries(const std::string& host_directory);
    // The entry DOS knows as dos_name, filled likewise.
    std::optional<ListedEntry> entry(const std::string& host_directory, std::string_view dos_name);
    // The entries whose DOS name and attributes match, filled likewise,
    // without the files whose identity is in left_out.
    std::vector<ListedEntry> matching(const std::string& host_directory,
                                      const std::function<bool(const ListedEntry&)>& match,
                                      const std::set<std::pair<dev_t, ino_t>>& left_out);

    // The host names of host_directory's entries that start with prefix.
    std::vector<std::string> names_starting(const std::string& host_directory, std::string_view prefix);
    // How often a directory was read (for tests of the cache).
    unsigned reads() const { return reads_; }

    struct Cached {
        ListedEntry listed;       // dos_name empty while left out (a checksum file beside its file)
        bool stat_known = false;  // listed's read-only bit and size, dev and ino are known
        dev_t dev = 0;
        ino_t ino = 0;
    };
    struct Listing;

private:
    Listing* listing_of(const std::string& host_directory);
    void take_events();
    void fill(Listing& listing, const std::string& host_directory, Cached& cached);
    bool watchable(const std::string& host_directory);

    std::string root_;
    const bool watch_;
    const int64_t settled_nanoseconds_;
    UniqueFd events_;                     // inotify, opened with the first listing
    bool events_tried_ = false;
    std::map<std::string, std::unique_ptr<Listing>> listings_;  // by host directory
    std::map<int, std::string> watched_;  // watch descriptor to host directory
    unsigned reads_ = 0;
};

}  // namespace vask::host
