// What the Linux layer adds to the program's reports and safety checks:
// what holds a volume or an image file that a run would write, what writes
// reached a volume, and the notes that tell a Linux user how a drive is
// mapped or an argument is written here.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "dos/short_names.h"
#include "host/base/unique_fd.h"
#include "host/disks/volume_holders.h"
#include "host/linux_services.h"

namespace vask::host {

namespace {

std::string letter_text(uint8_t drive) { return std::string(1, static_cast<char>('A' + drive - 1)) + ":"; }

// Characters of an option word ("/i-", "/f-/b+").
bool option_word(const std::string& argument) {
    return std::all_of(argument.begin(), argument.end(),
                       [](char c) { return std::string_view("/bfiosBFIOS+-?").find(c) != std::string_view::npos; });
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string LinuxServices::volume_holder(uint8_t drive) {
    service_call();
    Drive* d = drive_at(drive);
    if (d == nullptr || !d->volume) return {};
    const std::optional<std::string> holder = d->volume->holder();
    return holder ? letter_text(drive) + " is " + *holder : std::string();
}

std::string LinuxServices::file_holder(const std::string& path) {
    service_call();
    const std::optional<HostFile> file = host_file_of_dos_path(path);
    if (!file) return {};
    const std::string host = file->directory + "/" + file->name;
    if (holds_mapped_volume(host)) return {};  // refused as such: never written through a directory
    const UniqueFd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (!locked_by_others(fd.get(), ByteRange{0, 0})) return {};
    return path + " is held by " + process_locking(info.st_dev, info.st_ino).value_or("another program");
}

std::optional<dos::SectorSpan> LinuxServices::take_written_span(uint8_t drive_index) {
    service_call();
    Drive* d = drive_at(static_cast<uint8_t>(drive_index + 1));
    if (d == nullptr || !d->volume) return dos::SectorSpan{};
    return d->volume->take_written_span();
}

std::string LinuxServices::drive_note(uint8_t drive, dos::DriveUse use) {
    service_call();
    const std::string letter = letter_text(drive);
    const std::string name(1, letter[0]);
    Drive* d = drive_at(drive);
    if (d == nullptr)
        return letter + " is not mapped: --drive " + name + (use == dos::DriveUse::files ? "=DIR" : "=PATH");
    if (use == dos::DriveUse::sectors && !d->volume && d->new_volume_path.empty())
        return letter + " is the directory " + d->files->root() + ", for image files: map a volume with --drive " +
               name + "=PATH";
    if (use == dos::DriveUse::files && d->volume && !d->files)
        return letter + " is the volume " + d->volume->path() +
               ", not a directory: image files go on a drive mapped with --drive X=DIR";
    return {};
}

std::string LinuxServices::argument_note(const std::string& argument) {
    service_call();
    if (argument.rfind("--", 0) == 0) return argument + " is a host option: host options go first";
    if (argument.empty() || argument[0] != '/' || option_word(argument)) return {};
    struct stat info {};
    if (argument.find('/', 1) == std::string::npos && lstat(argument.c_str(), &info) != 0) return {};
    const std::size_t slash = argument.rfind('/');
    const std::string directory = slash == 0 ? "/" : argument.substr(0, slash);
    const std::string name = argument.substr(slash + 1);
    // A name longer than 8.3 would only be refused next: the user picks one.
    if (!dos::is_8_3_name(name, false))
        return argument + " is a Linux path: use C:\\NAME with --drive C=DIR, here --drive C=" + directory +
               " and an 8.3 name (8 characters, '.', 3) for " + name;
    return argument + " is a Linux path: use C:\\NAME with --drive C=DIR, here C:\\" + upper(name) +
           " with --drive C=" + directory;
}

}  // namespace vask::host
