// The files of a rescue, which the machine names from its own command line:
// the rescue map, and beside it the list of what the rescue could not read.
//
// Each file is replaced as a whole: a write leaves either the old text or the
// new one under the file's name, never a mix or a half-written file, and a
// write that answers true is on the medium (name included) when it returns.
// What the text says is the program's business (volume/rescue_map.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vask::dos {

// An earlier image of the disk that a rescue takes the layout from when the
// disk's own boot sector cannot be read (--layout IMAGE on Linux).
struct LayoutImage {
    std::array<uint8_t, 512> first_sector{};  // the image's boot sector
    std::array<uint8_t, 512> last_bytes{};    // its trailer
    uint64_t bytes = 0;                       // the file's length
};
enum class LayoutImageRead {
    none,    // none was named
    read,
    failed,  // named, but it cannot be read, or is shorter than two sectors
};

enum class MapFileRead {
    absent,       // there is no such file: a new rescue
    read,         // its whole text
    failed,       // it is there but cannot be read
    not_a_file,   // something that is no regular file has its name (a FIFO, a device), never read
    too_large,    // a file larger than any map, never read
};

class RescueFiles {
public:
    virtual ~RescueFiles() = default;
    virtual MapFileRead read_map(std::string& text) = 0;
    // True once text is the map's whole content on the medium; false when
    // the old map (or none) is still what is there.
    virtual bool write_map(std::string_view text) = 0;
    // The same for the list of what was lost.
    virtual bool write_list(std::string_view text) = 0;
    // The names as messages show them: the map as the user gave it, the list beside it.
    virtual std::string map_name() const = 0;
    virtual std::string list_name() const = 0;
    // The layout image, when one was named, and its name as given.
    virtual LayoutImageRead read_layout_image(LayoutImage& image) = 0;
    virtual std::string layout_image_name() const = 0;
    // Where the map is on the machine, by a name that finds it from anywhere
    // (a rescue's image keeps it: volume/image_file.h).
    virtual std::string map_location() const = 0;
};

}  // namespace vask::dos
