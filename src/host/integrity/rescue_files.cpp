/*
 * Reads and replaces a rescue map, writes the list beside it, and samples both ends of a layout
 * image. Map reads are bounded and take regular files only. Map and list are each replaced by a
 * rename of their own, so a stop between the two writes can leave one new and the other old.
 */
#include "host/integrity/rescue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "host/base/unique_fd.h"
#include "host/files/staged_file.h"
#include "host/files/whole_file.h"
#include "host/transfers/buffered_io.h"

namespace vask::host {

// A map and its list are read by people and other tools.
constexpr mode_t RESCUE_FILE_MODE = 0644;

// Whatever the result other than read, text comes back empty: read_whole_file clears it first and
// again on failure.
dos::MapFileRead read_rescue_map_at(const std::string& path, std::string& text) {
    switch (read_whole_file(path, RESCUE_MAP_MAX_BYTES, text)) {
        case WholeFileRead::read: return dos::MapFileRead::read;
        case WholeFileRead::absent: return dos::MapFileRead::absent;
        case WholeFileRead::not_regular: return dos::MapFileRead::not_a_file;
        case WholeFileRead::too_large: return dos::MapFileRead::too_large;
        case WholeFileRead::failed: break;
    }
    return dos::MapFileRead::failed;
}

HostRescueFiles::HostRescueFiles(std::string map_path, std::string map_name_given, std::string layout_path,
                                 std::string layout_name_given)
    : map_path_(std::move(map_path)), map_name_(std::move(map_name_given)), layout_path_(std::move(layout_path)),
      layout_name_(std::move(layout_name_given)) {}

dos::LayoutImageRead HostRescueFiles::read_layout_image(dos::LayoutImage& image) {
    if (layout_path_.empty()) return dos::LayoutImageRead::none;
    UniqueFd fd(open(layout_path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return dos::LayoutImageRead::failed;
    // Set before the checks below, so a failed result can still leave image partly filled.
    image.bytes = static_cast<uint64_t>(info.st_size);
    const std::size_t sector = image.first_sector.size();
    // Two sectors at least, so that the first and last reads never overlap.
    if (image.bytes < 2 * sector) return dos::LayoutImageRead::failed;
    AlignedBuffer bounce;
    // The second read ends at the file's end: with 512-byte sectors, an image of 1,474,560 bytes
    // is read at 0 and 1,474,048.
    if (read_all_at(fd.get(), image.first_sector.data(), sector, 0, bounce) != 0 ||
        read_all_at(fd.get(), image.last_bytes.data(), sector, image.bytes - sector, bounce) != 0)
        return dos::LayoutImageRead::failed;
    return dos::LayoutImageRead::read;
}

dos::MapFileRead HostRescueFiles::read_map(std::string& text) { return read_rescue_map_at(map_path_, text); }

bool HostRescueFiles::write_map(std::string_view text) { return replace_file(map_path_, text, RESCUE_FILE_MODE); }

bool HostRescueFiles::write_list(std::string_view text) { return replace_file(map_path_ + RESCUE_LIST_SUFFIX, text, RESCUE_FILE_MODE); }

}  // namespace vask::host
