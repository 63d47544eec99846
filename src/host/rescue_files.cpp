/*
 * Reads a rescue's map and writes the map and its list, each as one whole text, turning the
 * outcome of a whole-file read into the dos layer's own result.
 */
#include "host/rescue_files.h"

#include <sys/stat.h>

#include <utility>

#include "host/directory_drive.h"
#include "host/whole_file.h"

namespace vask::host {

// A map and its list are read by people and other tools.
constexpr mode_t RESCUE_FILE_MODE = 0644;

dos::MapFileRead read_rescue_map_at(const std::string& path, std::string& text) {
    switch (read_whole_file(path, RESCUE_MAP_MAX_BYTES, text)) {
        case WholeFileRead::read: return dos::MapFileRead::read;
        case WholeFileRead::absent: return dos::MapFileRead::absent;
        case WholeFileRead::not_regular: return dos::MapFileRead::not_a_file;
        case WholeFileRead::too_large: return dos::MapFileRead::too_large;
        case WholeFileRead::failed: break;
    }
    // Reached by a failed read, and by a value no case names: without a default label, compilers
    // can warn when WholeFileRead gains one.
    return dos::MapFileRead::failed;
}

HostRescueFiles::HostRescueFiles(std::string map_path, std::string map_name_given)
    : map_path_(std::move(map_path)), map_name_(std::move(map_name_given)) {}

dos::MapFileRead HostRescueFiles::read_map(std::string& text) { return read_rescue_map_at(map_path_, text); }

bool HostRescueFiles::write_map(std::string_view text) { return replace_file(map_path_, text, RESCUE_FILE_MODE); }

// The suffix goes after the whole map path, extension included, so r.map gets r.map.txt beside it.
bool HostRescueFiles::write_list(std::string_view text) { return replace_file(map_path_ + RESCUE_LIST_SUFFIX, text, RESCUE_FILE_MODE); }

}  // namespace vask::host
