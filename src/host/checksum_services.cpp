// The services of hashes and checksum files, and the files named on the
// command line of --verify.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "host/base/unique_fd.h"
#include "host/integrity/checksum_file.h"
#include "host/integrity/rescue_files.h"
#include "host/integrity/sha256_stream.h"
#include "host/linux_services.h"

namespace vask::host {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one, and a path that cannot
// be looked at counts as none.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool has_wildcard(const std::string& component) { return component.find_first_of("*?") != std::string::npos; }

// Where the last component of a name starts: after its last '/' or '\',
// or after the drive's colon.
std::size_t last_component_start(const std::string& name, bool dos_path) {
    const std::size_t slash = name.find_last_of(dos_path ? "\\/" : "/");
    // In "C:\DIR\A*.TXT" the last separator is at 6, so the component starts at 7. "C:A.TXT" has
    // no separator and starts at 2, behind the colon; a host name without a slash starts at 0. A
    // name that ends in a separator gives its own length, an empty component.
    if (slash != std::string::npos) return slash + 1;
    return dos_path ? 2 : 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The regular files of a host directory whose names match pattern as the
// shell's glob does (a leading dot only by a dot), in any case; sorted.
std::vector<std::string> host_matches(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    // A directory that cannot be opened gives no matches, the same answer as one where nothing
    // fits. The deleter is not run for a null pointer, so closedir only sees an open directory.
    if (!dir) return names;
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
        // The directory goes in front because stat would otherwise look the bare name up in the
        // current directory. The test also drops subdirectories that fit the pattern.
        if (is_regular_file(directory + "/" + name)) names.push_back(name);
    }
    // readdir returns names in no set order; sorting makes the expansion the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::unique_ptr<dos::Sha256Stream> LinuxServices::start_sha256() {
    service_call();
    return std::make_unique<ThreadedSha256>();
}

std::optional<LinuxServices::HostFile> LinuxServices::host_file_of_dos_path(const std::string& dos_path) {
    std::string rest;
    DirectoryDrive* files = files_of(dos_path, rest);
    if (files == nullptr) return std::nullopt;
    const std::optional<DirectoryDrive::Location> location = files->locate(rest, false);
    if (!location) return std::nullopt;
    const std::optional<ListedEntry> entry = files->find_entry(*location);
    // An entry without the archive attribute is refused just like a name that is not found, so
    // callers see one kind of failure.
    if (!entry || !(entry->attributes & dos::ATTR_ARCHIVE)) return std::nullopt;
    return HostFile{location->host_directory, entry->host_name};
}

// X: followed by anything is a DOS path when X: holds files; any other name
// is the host's, relative to the current directory.
std::optional<LinuxServices::HostFile> LinuxServices::host_file_of_named(const std::string& name) {
    if (name.size() >= 2 && name[1] == ':') {
        std::string rest;
        // Once the drive holds files, the DOS lookup has the last word: when it fails, the name is
        // not tried again as a host file.
        if (files_of(name, rest) != nullptr) return host_file_of_dos_path(name);
    }
    const std::size_t start = last_component_start(name, false);
    // A name ending in '/' has no last component and is refused before the disk is asked.
    if (start == name.size() || !is_regular_file(name)) return std::nullopt;
    // "a.txt" gives "." and "a.txt"; "dir/a.txt" starts at 4 and gives "dir"; "/a.txt" starts at 1
    // and keeps the slash, since cutting it would leave an empty directory.
    return HostFile{start == 0 ? "." : name.substr(0, start == 1 ? 1 : start - 1), name.substr(start)};
}

// An image still open for writing commits its checksum file with itself, as
// it closes (host/files/file_handles.h); any other now.
bool LinuxServices::write_checksum_file(const std::string& image_path, const dos::Sha256Digest& digest) {
    service_call();
    std::string rest;
    DirectoryDrive* files = files_of(image_path, rest);
    const std::optional<HostFile> image = host_file_of_dos_path(image_path);
    if (!image || files == nullptr) return false;
    // The drive keeps the directory's entries: the sweep of stale temporaries reads none.
    const std::vector<std::string> hidden = files->hidden_names(image->directory);
    std::unique_ptr<StagedFile> staged = stage_checksum_file_at(image->directory, image->name, digest, &hidden);
    if (!staged) return false;
    return file_handles_.commit_with(image->directory + "/" + image->name, staged) || staged->commit();
}

bool LinuxServices::delete_checksum_file(const std::string& image_path) {
    service_call();
    const std::optional<HostFile> image = host_file_of_dos_path(image_path);
    // An image that does not resolve counts as success here, unlike in write_checksum_file; only a
    // failed deletion gives false.
    return !image || delete_checksum_file_at(image->directory, image->name);
}

int LinuxServices::open_named_file(const std::string& name) {
    service_call();
    const std::optional<HostFile> file = host_file_of_named(name);
    if (!file) return dos::NO_HANDLE;
    // Without blocking, and looked at again through the descriptor: a FIFO
    // put in the file's place since is never waited on.
    const std::string path = file->directory + "/" + file->name;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return dos::NO_HANDLE;
    return file_handles_.add(fd.release());
}

dos::ChecksumFile LinuxServices::read_checksum_file(const std::string& name) {
    service_call();
    const std::optional<HostFile> file = host_file_of_named(name);
    if (!file) return {};
    return read_checksum_file_at(file->directory, file->name);
}

dos::MapFileRead LinuxServices::read_rescue_map(const std::string& location, std::string& text) {
    service_call();
    return read_rescue_map_at(location, text);
}

std::vector<std::string> LinuxServices::expand_named_files(const std::vector<std::string>& names) {
    service_call();
    std::vector<std::string> files;
    for (const std::string& name : names) {
        std::string rest;
        const bool dos_path = name.size() >= 2 && name[1] == ':' && files_of(name, rest) != nullptr;
        const std::size_t start = last_component_start(name, dos_path);
        // Only wildcards in the last component are expanded. A host file may really have '*' or
        // '?' in its name, so a name that exists as it stands is taken literally before it is
        // tried as a pattern.
        if (!has_wildcard(name.substr(start)) || host_file_of_named(name)) {
            files.push_back(name);
            continue;
        }
        std::vector<std::string> matches;
        if (dos_path) {
            std::vector<dos::DirEntry> found;
            constexpr uint8_t FILES = dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE;
            if (files_of(name, rest)->find(rest, FILES, found))
                for (const dos::DirEntry& entry : found) matches.push_back(entry.name);
        } else {
            matches = host_matches(start == 0 ? "." : name.substr(0, start), name.substr(start));
        }
        // A pattern that matches nothing stays in the list as typed, so the caller still has a
        // name to report and the argument does not vanish.
        if (matches.empty()) {
            files.push_back(name);
            continue;
        }
        // Matches are bare names, so the typed prefix is put back: "logs/" and "a.txt" give
        // "logs/a.txt". Names keep the order of the arguments, and a file matched by two of them
        // is listed twice.
        for (const std::string& match : matches) files.push_back(name.substr(0, start) + match);
    }
    return files;
}

}  // namespace vask::host
