// The files of a rescue on Linux: the map at the host path given with
// --rescue, the list of what was lost beside it (the same name with ".txt"
// added).
//
// A write replaces the file as a whole: the text goes to a new file in the
// same directory (a hidden temporary name), which is committed,
// renamed over the old one and its directory committed, so that a run
// killed, or a machine that loses power, at any moment leaves the old text
// or the new one, never a mix. A temporary file left by a write that failed
// is removed.
#pragma once

#include <cstddef>
#include <string>

#include "dos/rescue_files.h"

namespace vask::host {

constexpr const char* RESCUE_LIST_SUFFIX = ".txt";
// A file longer than this is no map: the map of the largest volume (65,524
// clusters of 128 sectors, under 2^23 sectors) with every sector a block of
// its own, at 28 bytes a block line, and room for its comments.
constexpr std::size_t RESCUE_MAP_MAX_BYTES = 256u << 20;

// The map at path, read whole: a FIFO, a device or a file longer than any
// map is refused without waiting on it or reading it (host/files/whole_file.h).
dos::MapFileRead read_rescue_map_at(const std::string& path, std::string& text);

class HostRescueFiles : public dos::RescueFiles {
public:
    // map_path: absolute; given as the user typed it, for messages. The
    // layout image likewise, empty when none was named.
    HostRescueFiles(std::string map_path, std::string map_name_given, std::string layout_path = {},
                    std::string layout_name_given = {});

    dos::MapFileRead read_map(std::string& text) override;
    bool write_map(std::string_view text) override;
    bool write_list(std::string_view text) override;
    std::string map_name() const override { return map_name_; }
    std::string list_name() const override { return map_name_ + RESCUE_LIST_SUFFIX; }
    dos::LayoutImageRead read_layout_image(dos::LayoutImage& image) override;
    std::string layout_image_name() const override { return layout_name_; }
    std::string map_location() const override { return map_path_; }

private:
    std::string map_path_;
    std::string map_name_;
    std::string layout_path_;
    std::string layout_name_;
};

}  // namespace vask::host
