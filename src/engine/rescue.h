// A rescue: the copy from a failing drive that reads everything it can.
//
// A chunk whose read fails is read again sector by sector, each failing
// sector up to 1 + retries times, every time from the medium; a sector that
// stays unreadable keeps its place in the target (zeros where nothing was
// written there before), so every sector read sits at its own offset. The
// map (volume/rescue_map.h) says what the target holds: it is saved after the
// target was committed, so it never claims a sector that is not there, and a
// run stopped in any way leaves the two consistent. A rescue never deletes
// the image it wrote into and never quick-formats a drive: partial data is
// what it is for. Started again with the same map and target, it reads only
// what the map does not mark as rescued. At the end, the list of what was
// lost (volume/damage_finder.h) is written beside the map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/chunk.h"
#include "state/program.h"
#include "volume/damage_finder.h"
#include "volume/image_file.h"
#include "volume/rescue_map.h"

namespace vask {

constexpr uint16_t ERR_RESCUE_SOURCE_IMAGE = 311;
constexpr uint16_t ERR_RESCUE_ACTION = 312;
constexpr uint16_t ERR_RESCUE_INCOMPLETE = 1009;
constexpr uint16_t ERR_RESCUE_MAP_WRITE = 1012;

// The map is saved at least this often while a run goes (about 2 seconds of
// ticks), and after every chunk that met a sector it could not read.
constexpr int32_t RESCUE_MAP_SAVE_TICKS = 36;

class RescueRun {
public:
    RescueRun(Program& program, RunState& run);
    RescueRun(const RescueRun&) = delete;
    RescueRun& operator=(const RescueRun&) = delete;

    // Before the free-space test and the confirmation: a rescue reads a
    // drive and copies; the map, when there is one, must belong to this
    // source and target, and then gives the run its range. Nothing is read
    // or written here but the map. 0 to go on, 1 after a report.
    int prepare();
    // A map of this source and target was found: the run goes on where it
    // stopped, into the target as it is (an image is neither truncated nor
    // asked about).
    bool resuming() const { return resuming_; }

    // The target is open. A new image gets its trailer at once, so that it is
    // an image of its full range however the run ends; the first map is
    // saved. 0, or 1 after a report.
    int start();
    // One chunk of n sectors at the run's positions, which it advances.
    // 0, or 1 after a report (a target that cannot be written, a map that
    // cannot be saved).
    int transfer_chunk(uint16_t n);
    // Every chunk done: the final map; an image whose every sector was read
    // loses its rescue mark (volume/image_file.h). 0, or 1 after a report.
    int finish();
    // The target committed and closed: the list of what was lost, written
    // beside the map.
    void write_list();
    // The report of a completed rescue beside the usual one: in the
    // interface a window that says how many sectors stayed unreadable and
    // where the list is; in batch mode the list, printed.
    void show_summary();
    // The sectors the rescue could not read.
    uint32_t unreadable_sectors() const;
    // The first map was saved: from then on the map says what the target holds.
    bool started() const { return started_; }
    // A run that stopped: the target committed and the map saved as far as
    // both go, without a report of their own. The note that says what is
    // left.
    std::string stopped();

private:
    // The target committed, then the map written; false when either failed
    // (nothing reported).
    bool save_map();
    // The map as it stands, stamped with the time, written; false when it
    // could not be.
    bool write_map();
    // The target committed first unless commit_target is off; 0, or 1 after a report.
    int save_map_or_report(bool commit_target = true);
    // Each sector at an offset of the chunk from source sector s, read and
    // retried; one that stays unreadable is zeros in data.
    void read_sector_by_sector(uint32_t s, const std::vector<uint32_t>& offsets, uint8_t* data,
                               std::vector<bool>& good);
    int write_runs(uint32_t t, uint16_t n, const uint8_t* data, const std::vector<bool>& write);
    // The chunk of n sectors at s (source) and t (target) is in the map:
    // the positions move on, and the map is saved when it is due (at once
    // after a chunk that met a bad sector). 0, or 1 after a report.
    int chunk_done(uint32_t s, uint32_t t, uint16_t n, bool met_bad);
    int open_target_image();
    // The target image's trailer (trailer_) written in its place, with the
    // rescue mark or without. 0, or 1 after a report.
    int write_trailer(bool marked);
    bool read_rescued(uint32_t first, uint16_t count, uint8_t* buffer);
    std::string now_text();

    Program& program_;
    RunState& run_;
    dos::RescueFiles& files_;
    RescueMap map_;
    MapFileInfo info_;
    bool resuming_ = false;
    std::optional<int32_t> last_save_ticks_;  // the clock when the map was last saved in the run
    std::optional<DamageReport> damage_;
    bool list_written_ = false;
    bool started_ = false;                    // the first map was saved
    std::optional<ImageHeader> trailer_;      // a target image's, as made (a resumed one's, as read at the start)
};

}  // namespace vask
