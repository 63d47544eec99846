#include "host/directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "dos/short_names.h"
#include "dos/wildcard.h"
#include "host/buffered_io.h"
#include "host/checksum_file.h"
#include "host/temporary_files.h"
#include "host/unique_fd.h"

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

// The characters of a long name that an alias keeps: upper case, with
// characters DOS forbids as '_' and spaces and dots left out.
std::string alias_part(const std::string& text) {
    std::string part;
    for (char c : text) {
        if (c == ' ' || c == '.') continue;
        part += dos::is_name_character(c) ? upper(c) : '_';
    }
    return part;
}

// The smallest free NAME~N.EXT for host_name. next_number remembers, per
// stem (the first 6 characters of the base, which are all an alias keeps)
// and extension, the number to try first: every smaller one was taken when
// tried, and taken only grows, so the answer is the same as counting from 1,
// without the quadratic cost in a directory of thousands of long names.
std::string make_alias(const std::string& host_name, const std::set<std::string>& taken,
                       std::map<std::string, unsigned>& next_number) {
    std::size_t start = host_name.find_first_not_of('.');
    if (start == std::string::npos) start = 0;
    const std::string name = host_name.substr(start);
    const std::size_t last_dot = name.rfind('.');
    std::string base = alias_part(last_dot == std::string::npos ? name : name.substr(0, last_dot));
    std::string extension = last_dot == std::string::npos ? "" : alias_part(name.substr(last_dot + 1));
    if (base.empty()) base = "_";
    if (extension.size() > EXTENSION_LENGTH) extension.resize(EXTENSION_LENGTH);
    unsigned& first_untried = next_number.try_emplace(base.substr(0, BASE_LENGTH - 2) + "." + extension, 1).first->second;
    for (unsigned number = first_untried;; ++number) {
        const std::string tail = "~" + std::to_string(number);
        std::string alias = base.substr(0, BASE_LENGTH - tail.size()) + tail;
        if (!extension.empty()) alias += "." + extension;
        if (taken.count(alias) == 0) {
            first_untried = number + 1;
            return alias;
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

// Takes the checksum files out of entries (NAME.sha256 beside the file
// NAME): they are the host's record of an image, not files of DOS's.
void leave_out_checksum_files(std::vector<ListedEntry>& entries) {
    std::set<std::string> files;
    for (const ListedEntry& entry : entries)
        if (entry.attributes & dos::ATTR_ARCHIVE) files.insert(entry.host_name);
    std::erase_if(entries, [&files](const ListedEntry& entry) {
        if (!(entry.attributes & dos::ATTR_ARCHIVE)) return false;
        const std::optional<std::string> image = checksummed_name(entry.host_name);
        return image && files.count(*image) != 0;
    });
}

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

bool replace_file(const std::string& path, std::string_view text, mode_t mode) {
    const std::filesystem::path target(path);
    const std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    remove_stale_temporaries(directory, target.filename().string());
    std::string temporary = temporary_template(directory, target.filename().string());
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    temporary.assign(name.data());
    const UniqueFd hold = hold_temporary(fd.get());  // until the rename is done
    fchmod(fd.get(), mode);  // mkostemp makes the file private
    const bool written =
        write_all_at(fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) == 0 && fdatasync(fd.get()) == 0;
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return sync_directory(directory);
}

std::vector<ListedEntry> list_directory(const std::string& host_directory, const std::string& root) {
    std::vector<ListedEntry> entries;
    std::unique_ptr<DIR, DirCloser> dir(opendir(host_directory.c_str()));
    if (!dir) return entries;
    const int dir_fd = dirfd(dir.get());
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            const std::string link = host_directory + "/" + name;
            char target[PATH_MAX];
            if (realpath(link.c_str(), target) == nullptr || !inside_root(root, target)) continue;
            if (stat(target, &info) != 0) continue;
        }
        ListedEntry entry;
        entry.host_name = name;
        if (S_ISDIR(info.st_mode)) {
            entry.attributes = dos::ATTR_DIRECTORY;
        } else if (S_ISREG(info.st_mode)) {
            entry.attributes = dos::ATTR_ARCHIVE;
            if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.attributes |= dos::ATTR_READ_ONLY;
            entry.size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(info.st_size), UINT32_MAX));
        } else {
            continue;  // devices, pipes and sockets are not files to DOS
        }
        if (name[0] == '.') entry.attributes |= dos::ATTR_HIDDEN;
        entries.push_back(std::move(entry));
    }
    leave_out_checksum_files(entries);
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.host_name < b.host_name; });

    // Valid short names keep their own form (the first in sorted order, when
    // two differ only in case); every other name gets the next free alias.
    std::set<std::string> taken;
    for (ListedEntry& entry : entries) {
        if (!valid_short_name(entry.host_name)) continue;
        const std::string form = upper_string(entry.host_name);
        if (taken.insert(form).second) entry.dos_name = form;
    }
    std::map<std::string, unsigned> next_number;
    for (ListedEntry& entry : entries) {
        if (!entry.dos_name.empty()) continue;
        entry.dos_name = make_alias(entry.host_name, taken, next_number);
        taken.insert(entry.dos_name);
    }
    return entries;
}

DirectoryDrive::DirectoryDrive(const std::string& root) {
    char resolved[PATH_MAX];
    if (realpath(root.c_str(), resolved) == nullptr)
        throw std::runtime_error("cannot resolve drive directory " + root);
    root_ = resolved;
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
        const std::vector<ListedEntry> entries = list_directory(location.host_directory, root_);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const ListedEntry& e) {
            return e.dos_name == *name && (e.attributes & dos::ATTR_DIRECTORY);
        });
        if (found == entries.end()) return std::nullopt;
        location.host_directory += "/" + found->host_name;
        location.dos_directory.push_back(found->dos_name);
    }
    return location;
}

std::optional<ListedEntry> DirectoryDrive::find_entry(const Location& location) const {
    if (location.leaf.empty()) return std::nullopt;
    for (ListedEntry& entry : list_directory(location.host_directory, root_))
        if (entry.dos_name == location.leaf) return entry;
    return std::nullopt;
}

bool DirectoryDrive::left_out(const std::string& host_path) const {
    if (left_out_.empty()) return false;
    char resolved[PATH_MAX];
    return realpath(host_path.c_str(), resolved) != nullptr && left_out_.count(resolved) != 0;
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
    for (const ListedEntry& entry : list_directory(location->host_directory, root_)) {
        if (entry.attributes & ASKED_FOR_ONLY & ~attributes) continue;
        if (!(entry.attributes & dos::ATTR_DIRECTORY) && left_out(host_path(*location, entry))) continue;
        if (dos::dos_name_matches(location->leaf, entry.dos_name))
            matches.push_back({entry.dos_name, entry.attributes, entry.size});
    }
    return !matches.empty();
}

}  // namespace vask::host
