#include "host/files/directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "dos/short_names.h"
#include "dos/wildcard.h"
#include "host/base/unique_fd.h"
#include "host/files/checksum_names.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

namespace {

constexpr std::size_t BASE_LENGTH = dos::NAME_BASE_LENGTH;
constexpr std::size_t EXTENSION_LENGTH = dos::NAME_EXTENSION_LENGTH;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names DOS gives to its character devices: with any extension, a path
// ending in one names the device, never a file.
bool device_name(std::string base) {
    std::transform(base.begin(), base.end(), base.begin(), upper);
    static const std::set<std::string> DEVICES = {"CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
                                                   "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",
                                                   "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    return DEVICES.count(base) != 0;
}

// A host name DOS can show as it is (after upper-casing). A device's name is
// not: the file gets an alias like any long name.
bool valid_short_name(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    if (device_name(base)) return false;
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > BASE_LENGTH) return false;
    if (dot != std::string::npos && (extension.empty() || extension.size() > EXTENSION_LENGTH))
        return false;
    return std::all_of(base.begin(), base.end(), dos::is_name_character) &&
           std::all_of(extension.begin(), extension.end(), dos::is_name_character);
}

std::string upper_string(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

// The characters of a long name that an alias keeps, up to limit of them:
// upper case, with characters DOS forbids as '_' and spaces and dots left out.
std::string alias_part(std::string_view text, std::size_t limit) {
    std::string part;
    for (char c : text) {
        if (part.size() == limit) break;
        if (c == ' ' || c == '.') continue;
        part += dos::is_name_character(c) ? upper(c) : '_';
    }
    return part;
}

// The smallest free NAME~N.EXT for host_name. The alias of N keeps as much
// of the base as its digits leave room for, so the aliases of numbers with as
// many digits are shared by every base that starts alike (DISK01... and
// DISK02... both make DISK0~10 to DISK0~99). next_number remembers, per that
// prefix, digit count and extension, the number to try first: every smaller
// one was taken when tried, and taken only grows, so the answer is the same
// as counting from 1, without the quadratic cost in a directory of thousands
// of long names.
std::string make_alias(const std::string& host_name, const std::unordered_set<std::string>& taken,
                       std::unordered_map<std::string, unsigned>& next_number) {
    std::size_t start = host_name.find_first_not_of('.');
    if (start == std::string::npos) start = 0;
    const std::string_view name = std::string_view(host_name).substr(start);
    const std::size_t last_dot = name.rfind('.');
    // An alias keeps at most the first 6 characters of the base.
    std::string base = alias_part(last_dot == std::string::npos ? name : name.substr(0, last_dot), BASE_LENGTH);
    const std::string extension =
        last_dot == std::string::npos ? "" : alias_part(name.substr(last_dot + 1), EXTENSION_LENGTH);
    if (base.empty()) base = "_";
    unsigned first = 1;
    for (std::size_t digits = 1;; ++digits, first *= 10) {
        const std::string prefix = base.substr(0, BASE_LENGTH - 1 - digits) + "~";
        // '/' is in no alias: the key is one prefix, count and extension.
        unsigned& untried =
            next_number.try_emplace(prefix + "/" + std::to_string(digits) + "/" + extension, first).first->second;
        for (; untried < first * 10; ++untried) {
            std::string alias = prefix + std::to_string(untried);
            if (!extension.empty()) alias += "." + extension;
            if (taken.count(alias) == 0) {
                ++untried;
                return alias;
            }
        }
    }
}

bool inside_root(const std::string& root, const std::string& path) {
    if (path == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return path.rfind(prefix, 0) == 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::optional<std::string> dos_component(const std::string& typed, bool wildcards_allowed) {
    const std::string name = upper_string(typed);
    std::size_t dots = 0;
    for (char c : name) {
        if (c == '.') {
            ++dots;
            continue;
        }
        if ((c == '*' || c == '?') && wildcards_allowed) continue;
        if (!dos::is_name_character(c)) return std::nullopt;
    }
    if (dots > 1 || name.empty() || name[0] == '.') return std::nullopt;
    const std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    // DOS would take the name for its device; here it reaches no file (a
    // host file of that name is reached by its alias only).
    if (device_name(base)) return std::nullopt;
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Longer than 8.3: DOS would cut it, and the cut name can be another
    // file's (MYBACKUP2024.IMG and MYBACKUP2025.IMG both MYBACKUP.IMG).
    if (base.size() > BASE_LENGTH || extension.size() > EXTENSION_LENGTH) return std::nullopt;
    return extension.empty() ? base : base + "." + extension;
}

std::string new_host_name(const std::string& dos_name) {
    std::string name = dos_name;
    std::transform(name.begin(), name.end(), name.begin(), lower);
    return name;
}

bool sync_directory(const std::string& host_directory) {
    const UniqueFd directory(open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.valid() && fsync(directory.get()) == 0;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// --- The listings of a drive's directories ---------------------------------------

struct DirectoryListings::Listing {
    std::vector<Cached> entries;  // by host name once sorted
    bool sorted = false;
    bool named = false;           // the DOS names and what is left out are up to date (sorted too)
    // Entries that came since and need every name given again (a long name
    // takes an alias); one that goes again before the next use moved nothing
    // (a hidden temporary renamed away).
    std::set<std::string> unnamed;
    int watch = -1;               // its inotify watch, or -1: trusted while its times stay
    UniqueFd fd;                  // the directory, for the stats of its entries
    dev_t dev = 0;                // the directory as it was read
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    bool settled = false;         // its times lay far enough in the past when it was read
};

namespace {

using Cached = DirectoryListings::Cached;
using Listing = DirectoryListings::Listing;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// What DOS sees of one host entry, from a stat of it (following a symbolic
// link that stays inside root); nothing for what is no file to DOS (a device,
// a pipe, a socket, a link out of the drive or to nothing).
std::optional<Cached> classified(const std::string& host_directory, const std::string& root, const std::string& name,
                                 unsigned char type) {
    Cached cached;
    cached.listed.host_name = name;
    struct stat info {};
    if (type == DT_UNKNOWN || type == DT_LNK) {
        const std::string path = host_directory + "/" + name;
        if (lstat(path.c_str(), &info) != 0) return std::nullopt;
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            if (realpath(path.c_str(), target) == nullptr || !inside_root(root, target)) return std::nullopt;
            if (stat(target, &info) != 0) return std::nullopt;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) cached.listed.attributes = dos::ATTR_DIRECTORY;
    else if (type == DT_REG) cached.listed.attributes = dos::ATTR_ARCHIVE;
    else return std::nullopt;
    if (name[0] == '.') cached.listed.attributes |= dos::ATTR_HIDDEN;
    return cached;
}

// Where name is, or would go, in entries (sorted by host name).
template <typename Entries>
auto by_host_name(Entries& entries, const std::string& name) {
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const Cached& c, const std::string& n) { return c.listed.host_name < n; });
}

bool is_file(const std::vector<Cached>& entries, const std::string& name) {
    const auto it = by_host_name(entries, name);
    return it != entries.end() && it->listed.host_name == name && (it->listed.attributes & dos::ATTR_ARCHIVE);
}

// A checksum file of name (NAME.sha256, the suffix in any case) is there.
bool has_checksum_file(const std::vector<Cached>& entries, const std::string& name) {
    for (const Cached& c : entries) {
        const std::string& other = c.listed.host_name;
        if (other.size() == name.size() + CHECKSUM_SUFFIX.size() && other.compare(0, name.size(), name) == 0 &&
            checksummed_name(other) == name)
            return true;
    }
    return false;
}

// The DOS names of every entry, from scratch: a checksum file beside its
// file is left out; valid short names keep their own form (the first in
// sorted order, when two differ only in case); every other name gets the
// next free alias.
void sort_entries(Listing& listing) {
    if (listing.sorted) return;
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Cached& a, const Cached& b) { return a.listed.host_name < b.listed.host_name; });
    listing.sorted = true;
}

void name_entries(Listing& listing) {
    sort_entries(listing);
    std::vector<Cached>& entries = listing.entries;
    std::unordered_set<std::string> taken;
    taken.reserve(entries.size());
    std::vector<Cached*> to_alias;
    for (Cached& c : entries) {
        c.listed.dos_name.clear();
        if (c.listed.attributes & dos::ATTR_ARCHIVE) {
            const std::optional<std::string> image = checksummed_name(c.listed.host_name);
            if (image && is_file(entries, *image)) continue;  // left out
        }
        if (valid_short_name(c.listed.host_name)) {
            std::string form = upper_string(c.listed.host_name);
            if (taken.insert(form).second) {
                c.listed.dos_name = std::move(form);
                continue;
            }
        }
        to_alias.push_back(&c);
    }
    std::unordered_map<std::string, unsigned> next_number;
    for (Cached* c : to_alias) {
        c->listed.dos_name = make_alias(c->listed.host_name, taken, next_number);
        taken.insert(c->listed.dos_name);
    }
    listing.named = true;
    listing.unnamed.clear();
}

bool form_taken(const std::vector<Cached>& entries, const std::string& form) {
    return std::any_of(entries.begin(), entries.end(), [&form](const Cached& c) { return c.listed.dos_name == form; });
}

// An entry that came: named in place where that moves no other name (a free
// 8.3 name with no checksum file waiting for it, or a checksum file beside
// its file), else every name is given again.
void entry_came(Listing& listing, Cached cached) {
    std::vector<Cached>& entries = listing.entries;
    const std::string name = cached.listed.host_name;
    if (!listing.sorted) {  // not named yet either: kept as it comes
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&name](const Cached& c) { return c.listed.host_name == name; });
        if (at != entries.end()) *at = std::move(cached);
        else entries.push_back(std::move(cached));
        return;
    }
    auto at = by_host_name(entries, name);
    if (at != entries.end() && at->listed.host_name == name) at = entries.erase(at);  // replaced (a rename over it)
    if (listing.named) {
        const std::optional<std::string> image = checksummed_name(name);
        const bool regular = (cached.listed.attributes & dos::ATTR_ARCHIVE) != 0;
        if (regular && image && is_file(entries, *image)) {
            // left out, dos_name empty
        } else if (valid_short_name(name) && !form_taken(entries, upper_string(name)) &&
                   !has_checksum_file(entries, name)) {
            cached.listed.dos_name = upper_string(name);
        } else {
            listing.unnamed.insert(name);
        }
    }
    entries.insert(by_host_name(entries, name), std::move(cached));
}

// An entry that went: taken out in place where that moves no other name.
void entry_went(Listing& listing, const std::string& name) {
    std::vector<Cached>& entries = listing.entries;
    if (!listing.sorted) {
        std::erase_if(entries, [&name](const Cached& c) { return c.listed.host_name == name; });
        return;
    }
    const auto at = by_host_name(entries, name);
    if (at == entries.end() || at->listed.host_name != name) return;
    if (listing.unnamed.erase(name) != 0) {
        entries.erase(at);
        return;
    }
    const std::string form = upper_string(name);
    const bool simple =
        at->listed.dos_name.empty() ||
        (at->listed.dos_name == form && !has_checksum_file(entries, name) &&
         std::count_if(entries.begin(), entries.end(), [&form](const Cached& c) {
             return valid_short_name(c.listed.host_name) && upper_string(c.listed.host_name) == form;
         }) == 1);
    entries.erase(at);
    if (!simple) listing.named = false;
}

// The file systems on which another machine or a user-space server changes
// entries without this machine's kernel seeing it.
bool changed_unseen(long type) {
    constexpr long NFS = 0x6969, SMB = 0x517B, CIFS = 0xFF534D42, SMB2 = 0xFE534D42, FUSE = 0x65735546,
                   NINE_P = 0x01021997, CEPH = 0x00C36400, AFS = 0x5346414F, CODA = 0x73757245, OCFS2 = 0x7461636F,
                   GFS2 = 0x01161970, ORANGEFS = 0x20030528, LUSTRE = 0x0BD00BD0, VBOXSF = 0x786F4256;
    for (const long unseen : {NFS, SMB, CIFS, SMB2, FUSE, NINE_P, CEPH, AFS, CODA, OCFS2, GFS2, ORANGEFS, LUSTRE, VBOXSF})
        if (static_cast<uint32_t>(type) == static_cast<uint32_t>(unseen)) return true;
    return false;
}

}  // namespace

DirectoryListings::DirectoryListings(std::string root, bool watch, int64_t settled_nanoseconds)
    : root_(std::move(root)), watch_(watch), settled_nanoseconds_(settled_nanoseconds) {}

DirectoryListings::~DirectoryListings() = default;

bool DirectoryListings::watchable(const std::string& host_directory) {
    struct statfs info {};
    if (!watch_ || statfs(host_directory.c_str(), &info) != 0 || changed_unseen(static_cast<long>(info.f_type))) return false;
    if (!events_tried_) {
        events_tried_ = true;
        events_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    return events_.valid();
}

// Every reported change applied to its listing; a listing whose watch lost
// events goes (it is read again at its next use).
void DirectoryListings::take_events() {
    if (!events_.valid() || watched_.empty()) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(events_.get(), buffer, sizeof buffer);
        if (got <= 0) return;  // EAGAIN: no more
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                for (const auto& [watch, directory] : watched_) inotify_rm_watch(events_.get(), watch);
                watched_.clear();
                listings_.clear();
                continue;
            }
            const auto watched = watched_.find(event->wd);
            if (watched == watched_.end()) continue;
            const std::string directory = watched->second;
            const auto it = listings_.find(directory);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT) || it == listings_.end()) {
                if (!(event->mask & IN_IGNORED)) inotify_rm_watch(events_.get(), event->wd);
                watched_.erase(watched);
                if (it != listings_.end()) listings_.erase(it);
                continue;
            }
            Listing& listing = *it->second;
            const std::string name = event->len != 0 ? std::string(event->name) : std::string();
            if (name.empty()) continue;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) entry_went(listing, name);
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (std::optional<Cached> cached = classified(directory, root_, name, DT_UNKNOWN))
                    entry_came(listing, std::move(*cached));
                else
                    entry_went(listing, name);  // a pipe or a link out of the drive under an old name
            }
            if (event->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
                for (Cached& c : listing.entries)
                    if (c.listed.host_name == name) c.stat_known = false;
            }
        }
    }
}

DirectoryListings::Listing* DirectoryListings::listing_of(const std::string& host_directory) {
    take_events();
    struct stat now {};
    const bool exists = stat(host_directory.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
    const auto it = listings_.find(host_directory);
    if (it != listings_.end()) {
        Listing& listing = *it->second;
        const bool same_directory = exists && listing.dev == now.st_dev && listing.ino == now.st_ino;
        const bool unchanged = listing.watch >= 0 || (listing.settled && same_time(listing.mtime, now.st_mtim) &&
                                                      same_time(listing.ctime, now.st_ctim));
        if (same_directory && unchanged) return &listing;
        if (listing.watch >= 0) {
            inotify_rm_watch(events_.get(), listing.watch);
            watched_.erase(listing.watch);
        }
        listings_.erase(it);
    }
    if (!exists) return nullptr;

    auto listing = std::make_unique<Listing>();
    // The watch first: a change while the directory is read is reported too.
    if (watchable(host_directory)) {
        constexpr uint32_t CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
        listing->watch = inotify_add_watch(events_.get(), host_directory.c_str(), CHANGES);
        if (listing->watch >= 0) watched_[listing->watch] = host_directory;
    }
    std::unique_ptr<DIR, DirCloser> dir(opendir(host_directory.c_str()));
    struct stat read_at {};
    if (!dir || fstat(dirfd(dir.get()), &read_at) != 0) {
        if (listing->watch >= 0) {
            inotify_rm_watch(events_.get(), listing->watch);
            watched_.erase(listing->watch);
        }
        return nullptr;
    }
    ++reads_;
    listing->fd.reset(fcntl(dirfd(dir.get()), F_DUPFD_CLOEXEC, 0));
    listing->dev = read_at.st_dev;
    listing->ino = read_at.st_ino;
    listing->mtime = read_at.st_mtim;
    listing->ctime = read_at.st_ctim;
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t newest = std::max(nanoseconds(read_at.st_mtim), nanoseconds(read_at.st_ctim));
    listing->settled = nanoseconds(clock) - newest >= settled_nanoseconds_;
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        if (std::optional<Cached> cached = classified(host_directory, root_, name, item->d_type))
            listing->entries.push_back(std::move(*cached));
    }
    Listing* kept = listing.get();
    listings_[host_directory] = std::move(listing);
    return kept;
}

// A watched listing keeps what a stat gave until its file changes; any other
// stats at each use.
void DirectoryListings::fill(Listing& listing, const std::string& host_directory, Cached& cached) {
    if (cached.stat_known && listing.watch >= 0) return;
    struct stat info {};
    if ((listing.fd.valid() ? fstatat(listing.fd.get(), cached.listed.host_name.c_str(), &info, 0)
                            : stat((host_directory + "/" + cached.listed.host_name).c_str(), &info)) != 0)
        return;
    cached.dev = info.st_dev;
    cached.ino = info.st_ino;
    cached.stat_known = true;
    if (!S_ISREG(info.st_mode)) return;
    cached.listed.attributes &= static_cast<uint8_t>(~dos::ATTR_READ_ONLY);
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) cached.listed.attributes |= dos::ATTR_READ_ONLY;
    cached.listed.size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(info.st_size), UINT32_MAX));
}

std::vector<ListedEntry> DirectoryListings::entries(const std::string& host_directory) {
    return matching(host_directory, [](const ListedEntry&) { return true; }, {});
}

// A DOS name without '~' is no alias: it is the form of the first host name
// in sorted order that is that name in some case (the first keeps the form),
// found without naming the other entries.
std::optional<ListedEntry> DirectoryListings::entry(const std::string& host_directory, std::string_view dos_name) {
    Listing* listing = listing_of(host_directory);
    if (listing == nullptr) return std::nullopt;
    if (dos_name.find('~') == std::string_view::npos) {
        Cached* first = nullptr;
        for (Cached& cached : listing->entries) {
            const std::string& host = cached.listed.host_name;
            if (host.size() != dos_name.size() || (first != nullptr && !(host < first->listed.host_name))) continue;
            if (!std::equal(host.begin(), host.end(), dos_name.begin(), [](char h, char d) { return upper(h) == d; }))
                continue;
            if (valid_short_name(host)) first = &cached;
        }
        if (first == nullptr) return std::nullopt;
        fill(*listing, host_directory, *first);
        ListedEntry found = first->listed;
        found.dos_name = std::string(dos_name);
        return found;
    }
    if (!listing->named || !listing->unnamed.empty()) name_entries(*listing);
    for (Cached& cached : listing->entries) {
        if (cached.listed.dos_name != dos_name) continue;
        fill(*listing, host_directory, cached);
        return cached.listed;
    }
    return std::nullopt;
}

std::vector<ListedEntry> DirectoryListings::matching(const std::string& host_directory,
                                                     const std::function<bool(const ListedEntry&)>& match,
                                                     const std::set<std::pair<dev_t, ino_t>>& left_out) {
    std::vector<ListedEntry> found;
    Listing* listing = listing_of(host_directory);
    if (listing == nullptr) return found;
    if (!listing->named || !listing->unnamed.empty()) name_entries(*listing);
    for (Cached& cached : listing->entries) {
        if (cached.listed.dos_name.empty() || !match(cached.listed)) continue;
        fill(*listing, host_directory, cached);
        if (!(cached.listed.attributes & dos::ATTR_DIRECTORY) && !left_out.empty() &&
            left_out.count({cached.dev, cached.ino}) != 0)
            continue;
        found.push_back(cached.listed);
    }
    return found;
}

std::vector<std::string> DirectoryListings::names_starting(const std::string& host_directory,
                                                          std::string_view prefix) {
    std::vector<std::string> names;
    if (Listing* listing = listing_of(host_directory))
        for (const Cached& cached : listing->entries)
            if (cached.listed.host_name.starts_with(prefix)) names.push_back(cached.listed.host_name);
    return names;
}

std::vector<ListedEntry> list_directory(const std::string& host_directory, const std::string& root) {
    return DirectoryListings(root).entries(host_directory);
}

// --- The drive ----------------------------------------------------------------------

DirectoryDrive::DirectoryDrive(const std::string& root) {
    char resolved[PATH_MAX];
    if (realpath(root.c_str(), resolved) == nullptr)
        throw std::runtime_error("cannot resolve drive directory " + root);
    root_ = resolved;
    listings_ = std::make_unique<DirectoryListings>(root_);
}

DirectoryDrive::~DirectoryDrive() = default;
DirectoryDrive::DirectoryDrive(DirectoryDrive&&) noexcept = default;
DirectoryDrive& DirectoryDrive::operator=(DirectoryDrive&&) noexcept = default;

std::vector<std::string> DirectoryDrive::hidden_names(const std::string& host_directory) const {
    return listings_->names_starting(host_directory, ".");
}

void DirectoryDrive::leave_out_of_searches(const std::set<std::string>& real_paths) {
    left_out_.clear();
    for (const std::string& path : real_paths) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) left_out_.insert({info.st_dev, info.st_ino});
    }
}

std::string DirectoryDrive::current_directory() const {
    std::string path;
    for (const std::string& component : current_) path += (path.empty() ? "" : "\\") + component;
    return path;
}

std::optional<DirectoryDrive::Location> DirectoryDrive::locate(const std::string& dos_path,
                                                                bool wildcard_leaf) const {
    std::string path = dos_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::vector<std::string> components;
    if (path.empty() || path[0] != '\\') components = current_;
    // The path is normalised before any host name is looked at, so ".." can
    // only climb back to the root, never above it.
    bool names_directory = path.empty();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        const bool last = end == path.size();
        if (part == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.push_back(part);
        }
        if (last) names_directory = part.empty() || part == "." || part == "..";
        start = end + 1;
    }

    Location location;
    if (!names_directory) {
        const std::optional<std::string> leaf = dos_component(components.back(), wildcard_leaf);
        if (!leaf) return std::nullopt;
        location.leaf = *leaf;
        components.pop_back();
    }
    location.host_directory = root_;
    for (const std::string& part : components) {
        const std::optional<std::string> name = dos_component(part, false);
        if (!name) return std::nullopt;
        const std::optional<ListedEntry> found = listings_->entry(location.host_directory, *name);
        if (!found || !(found->attributes & dos::ATTR_DIRECTORY)) return std::nullopt;
        location.host_directory += "/" + found->host_name;
        location.dos_directory.push_back(found->dos_name);
    }
    return location;
}

std::optional<ListedEntry> DirectoryDrive::find_entry(const Location& location) const {
    if (location.leaf.empty()) return std::nullopt;
    return listings_->entry(location.host_directory, location.leaf);
}

bool DirectoryDrive::change_directory(const std::string& dos_path) {
    const std::optional<Location> location = locate(dos_path, false);
    if (!location) return false;
    std::vector<std::string> target = location->dos_directory;
    if (!location->leaf.empty()) {
        const std::optional<ListedEntry> entry = find_entry(*location);
        if (!entry || !(entry->attributes & dos::ATTR_DIRECTORY)) return false;
        target.push_back(entry->dos_name);
    }
    current_ = std::move(target);
    return true;
}

bool DirectoryDrive::find(const std::string& dos_pattern, uint8_t attributes,
                          std::vector<dos::DirEntry>& matches) const {
    matches.clear();
    // A mask of exactly the volume-label bit asks for the label only, and a
    // host directory has none.
    if (attributes == dos::ATTR_VOLUME_LABEL) return false;
    // A last component "." or ".." is a name to search for, as DOS takes it,
    // not a step of the path: the entry of that name in the directory before it.
    std::string path = dos_pattern;
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::size_t slash = path.rfind('\\');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == "." || last == "..") {
        const std::optional<Location> directory = locate(path.substr(0, path.size() - last.size()), false);
        if (!directory || directory->dos_directory.empty() || !(attributes & dos::ATTR_DIRECTORY)) return false;
        matches.push_back({last, dos::ATTR_DIRECTORY, 0});
        return true;
    }
    const std::optional<Location> location = locate(dos_pattern, true);
    if (!location || location->leaf.empty()) return false;
    if (!location->dos_directory.empty() && (attributes & dos::ATTR_DIRECTORY)) {
        for (const char* dots : {".", ".."})
            if (dos::dos_name_matches(location->leaf, dots)) matches.push_back({dots, dos::ATTR_DIRECTORY, 0});
    }
    constexpr uint8_t ASKED_FOR_ONLY = dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY;
    // A plain name finds one entry at most, without naming the others.
    if (location->leaf.find_first_of("*?") == std::string::npos) {
        const std::optional<ListedEntry> entry = listings_->entry(location->host_directory, location->leaf);
        if (!entry || (entry->attributes & ASKED_FOR_ONLY & ~attributes) ||
            !dos::dos_name_matches(location->leaf, entry->dos_name))
            return !matches.empty();
        if (!(entry->attributes & dos::ATTR_DIRECTORY) && !left_out_.empty()) {
            struct stat info {};
            if (stat(host_path(*location, *entry).c_str(), &info) == 0 && left_out_.count({info.st_dev, info.st_ino}))
                return !matches.empty();
        }
        matches.push_back({entry->dos_name, entry->attributes, entry->size});
        return true;
    }
    const bool every_name = location->leaf == "*.*";  // the file dialog's lists
    const auto asked = [&](const ListedEntry& entry) {
        return !(entry.attributes & ASKED_FOR_ONLY & ~attributes) &&
               (every_name || dos::dos_name_matches(location->leaf, entry.dos_name));
    };
    for (const ListedEntry& entry : listings_->matching(location->host_directory, asked, left_out_))
        matches.push_back({entry.dos_name, entry.attributes, entry.size});
    return !matches.empty();
}

}  // namespace vask::host
