// A rescue's map and list held in memory, with faults, for the engine's tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/rescue_files.h"
#include "support/transcript.h"

namespace vask::test {

struct MemoryRescueFiles : dos::RescueFiles {
    std::optional<std::string> map;   // none: there is no map file
    std::optional<std::string> list;
    Transcript* transcript = nullptr; // when set, every read and write is written to it, texts in full
    bool map_unreadable = false;
    bool fail_map_writes = false;     // every write of the map fails, the old one stays
    std::vector<std::string> saved;   // every map written, in order
    // Called with every map as it is written (a test's stop at a pass).
    std::function<void(const std::string&)> on_write;
    std::optional<dos::LayoutImage> layout_image;  // --layout: none when not named
    bool layout_image_unreadable = false;

    dos::MapFileRead read_map(std::string& text) override {
        const dos::MapFileRead read = map_unreadable ? dos::MapFileRead::failed
                                      : !map         ? dos::MapFileRead::absent
                                                     : dos::MapFileRead::read;
        note_file(transcript, "rescue map read -> " + std::string(read == dos::MapFileRead::failed   ? "FAILED"
                                                 : read == dos::MapFileRead::absent ? "absent"
                                                                                    : "read"));
        if (read == dos::MapFileRead::read) text = *map;
        return read;
    }
    bool write_map(std::string_view text) override {
        note_file(transcript, "rescue map write -> " + std::string(fail_map_writes ? "FAILED" : "ok"), text);
        if (fail_map_writes) return false;
        map = std::string(text);
        saved.push_back(*map);
        if (on_write) on_write(*map);
        return true;
    }
    bool write_list(std::string_view text) override {
        note_file(transcript, "rescue list write -> ok", text);
        list = std::string(text);
        return true;
    }
    std::string map_name() const override { return "a.map"; }
    std::string list_name() const override { return "a.map.txt"; }
    dos::LayoutImageRead read_layout_image(dos::LayoutImage& image) override {
        if (layout_image_unreadable) return dos::LayoutImageRead::failed;
        if (!layout_image) return dos::LayoutImageRead::none;
        image = *layout_image;
        return dos::LayoutImageRead::read;
    }
    std::string layout_image_name() const override { return "old.img"; }
    std::string map_location() const override { return location; }
    std::string location = "/rescues/a.map";
};

}  // namespace vask::test
