// A rescue: the copy from a failing drive that reads everything it can,
// the good data first.
//
// It goes over the map in GNU ddrescue's phases. Copying reads what was not
// tried in chunks: pass 1 forwards, skipping ahead past a chunk that failed
// (further on each failure in a row; what it skips stays not tried), pass 2
// backwards over what pass 1 skipped, leaving the rest of a block at its
// first failure, pass 3 forwards over everything still not tried. A chunk
// that fails is marked failed and is not read whole again. Trimming reads
// each failed area's edges sector by sector, from the front until a sector
// fails and from the back likewise; scraping reads the rest of it sector by
// sector; then each retry pass reads every bad sector once more (the passes
// alternate in direction). Trimming, scraping and retrying read from the
// medium. Each sector is read at most 2 + retries times, as before.
//
// Every sector read sits at its own offset in the target; a sector found
// bad is written as zeros. The map (volume/rescue_map.h) says what the
// target holds: it is saved only after the target was committed, for what
// the commit covered; a write or a commit that fails makes everything
// written since the last good commit not tried again, so the map never
// claims a sector the target may not hold. It is saved at the end of every
// pass and every RESCUE_MAP_SAVE_TICKS in between. A rescue never deletes
// the image it wrote into and never quick-formats a drive: partial data is
// what it is for.
//
// Started again with the same map and target, it goes on at the phase,
// pass and position that the map's status line records. A map that claims
// nothing yet (a run stopped before its first chunk, at any moment of its
// start) starts over. At the end, the list of what was lost
// (volume/damage_finder.h) is written beside the map.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/chunk.h"
#include "state/program.h"
#include "volume/damage_finder.h"
#include "volume/image_file.h"
#include "volume/rescue_map.h"

namespace vask {

constexpr uint16_t ERR_RESCUE_SOURCE_IMAGE = 311;
constexpr uint16_t ERR_RESCUE_ACTION = 312;
constexpr uint16_t ERR_RESCUE_MAP_RANGE = 313;
constexpr uint16_t ERR_RESCUE_INCOMPLETE = 1009;
constexpr uint16_t ERR_RESCUE_MAP_WRITE = 1012;

// The map is saved at the end of every pass and at least this often while
// a pass goes (about 5 seconds of ticks).
constexpr int32_t RESCUE_MAP_SAVE_TICKS = 91;
// The copying passes read chunks of 64 KiB at multiples of their size, as
// ddrescue reads its clusters: a chunk that fails costs one failed read,
// whatever the chunk size, and a larger one reads a sound area in fewer.
constexpr uint32_t RESCUE_CHUNK_SECTORS = 128;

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
    // A map that claims nothing names this target: the run that wrote it was
    // confirmed and stopped before its first chunk. This one starts over
    // without asking again.
    bool confirmed_before() const { return confirmed_before_; }

    // Before the target is opened: a new rescue's first map, which names
    // the target and claims nothing (so a map that cannot be written stops
    // the run before anything was made). 0, or 1 after a report.
    int claim();
    // The target is open. A new image gets its trailer, committed, so that
    // it is an image of its full range however the run ends; the sectors
    // identification found unreadable are marked. 0, or 1 after a report.
    int start();
    // Every phase and pass; 0, or 1 after a report (a target that cannot be
    // written, a map that cannot be saved) or when the user stopped the run.
    int transfer_all();
    // Every pass done: the final map; an image whose every sector was read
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
    // The target was opened for the rescue: from then on the map says what
    // it holds.
    bool started() const { return started_; }
    // A run that stopped: the target committed and the map saved as far as
    // both go, without a report of their own. The note that says what is
    // left.
    std::string stopped();

private:
    struct Block {
        uint32_t first = 0;
        uint32_t end = 0;  // one past the last sector
    };
    BlockStatus status_of(uint32_t sector) const;
    void mark(uint32_t first, uint32_t count, BlockStatus status);
    // The first block of the status at or after sector from, its part from there on.
    std::optional<Block> block_from(BlockStatus status, uint32_t from) const;
    // The last block of the status that starts before sector end, its part before end.
    std::optional<Block> block_before(BlockStatus status, uint32_t end) const;
    uint32_t next_boundary(uint32_t sector) const;
    uint32_t previous_boundary(uint32_t sector) const;

    // The passes.
    int copy_forwards(uint32_t pass, std::optional<uint32_t> from, bool skipping);
    int copy_backwards(std::optional<uint32_t> from);
    int trim(std::optional<uint32_t> from);
    int scrape(std::optional<uint32_t> from);
    int retry(uint32_t pass, std::optional<uint32_t> from);
    void begin_pass(RescuePhase phase, uint32_t pass);
    // The chunk [first, first + count) read whole; written and marked.
    // 1 after a report; good says whether the read gave the chunk.
    int copy_chunk(uint32_t first, uint32_t count, BlockStatus failed_status, bool& good);
    // One sector read from the medium, written (as zeros when it failed and
    // zeros_when_bad), and marked rescued or bad. 1 after a report.
    int read_one_sector(uint32_t sector, bool zeros_when_bad, bool& good);
    // Between two reads: the progress shown, the user's interrupt, the map
    // saved when it is due. 1 to stop.
    int between_reads(uint32_t sector);

    // Writes count sectors of the source's numbering at first from data (the
    // target's identity given to them); 0, or 1 after a report, when
    // everything written since the last commit is no longer claimed.
    int write_sectors(uint32_t first, uint32_t count, uint8_t* data);
    // The target committed: what was written since the last commit is
    // claimed by the next map. False when the commit failed; what it
    // covered is then not tried again.
    bool commit_target();
    void disown_uncommitted();
    // The target committed, then the map written (after a failed commit, one
    // that claims only what an earlier commit covered); false when the map
    // could not be written. Nothing is reported.
    bool save_map();
    // The map as it stands, stamped with the time, written; false when it
    // could not be.
    bool write_map();
    int save_map_or_report();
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
    bool confirmed_before_ = false;
    uint32_t first_ = 0;                      // the domain, in source sectors
    uint32_t end_ = 0;
    // Source sector s goes to target sector s + target_shift_.
    int64_t target_shift_ = 0;
    // Ranges written (first, count) since the last commit that succeeded.
    std::vector<std::pair<uint32_t, uint32_t>> uncommitted_;
    // Sectors identification read as often as the retries allow in this
    // run: not read again by its retry passes.
    std::set<uint32_t> retried_already_;
    std::vector<uint8_t> chunk_ = std::vector<uint8_t>(std::size_t{RESCUE_CHUNK_SECTORS} * 512);
    std::optional<int32_t> last_save_ticks_;  // the clock when the map was last saved in the run
    std::optional<DamageReport> damage_;
    bool list_written_ = false;
    bool started_ = false;
    std::optional<ImageHeader> trailer_;      // a target image's, as made (a resumed one's, as read at the start)
};

}  // namespace vask
