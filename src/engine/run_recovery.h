// The closing of a run on every way out: what a stopped copy leaves of its
// target (a partial image deleted, a drive quick-formatted or left with the
// Danger warning), and the end of every run (files, buffers, current
// directory, lock).
#pragma once

#include <optional>
#include <string>

#include "engine/chunk.h"
#include "state/program.h"
#include "ui/exit.h"

namespace vask {

// The closing sequences of a run: FAIL (deal with a partly written target)
// and END (files, buffers, current directory, lock), on every way out.
//
// One recovery policy serves both ways out of a run that stopped:
//   - a copy into an image file that did not complete deletes the file: the
//     run created or truncated it, so it holds no valid image. This is the
//     one place that deletes it;
//   - a volume the run made (a new volume file) and did not keep is
//     discarded, leaving nothing, as a partial image is deleted;
//   - a drive written part-way is quick-formatted when the system area was
//     rewritten as a whole and the program may still write, else it is left
//     with the Danger warning. The program may not write when the user (or
//     the system, by a termination signal) asked it to stop, nor after an
//     internal error: the warning then says what is left.
// A run that returns normally calls fail() when it stopped and then end(): a
// report there is a window that returns, and the program may write. A report
// on the console (batch mode), the break handler and a termination signal end
// the program by throwing ProgramExit through run_action; the destructor then
// closes, deciding from the exit's cause, never from its status. Each step of
// the destructor is guarded, and its message goes straight to the console: a
// report would throw again while the first exception is in flight.
class RunCloser {
public:
    // From the first file or sector of the run on: the run is under way.
    RunCloser(Program& program, RunState& run);
    ~RunCloser();
    RunCloser(const RunCloser&) = delete;
    RunCloser& operator=(const RunCloser&) = delete;

    // A ProgramExit is passing through the run.
    void ending_by(const ProgramExit& exit) { ending_cause_ = exit.cause; }
    // The run made the target drive's volume (create_volume), and the volume
    // took its name (keep_created_volume): one not kept is discarded by END.
    void target_volume_created() { volume_created_ = true; }
    void target_volume_kept() { volume_kept_ = true; }
    // FAIL: a run that stopped before it completed, on its normal way out.
    void fail();
    // END.
    void end();
    // The files of the run closed (a step of END, also taken before the
    // commit of a completed run).
    void close_files();

private:
    void finish();
    std::string recover_target(bool may_write);

    Program& program_;
    RunState& run_;
    const DriveCode target_;                // the target as the run began
    std::optional<EndCause> ending_cause_;  // why the program is ending through the run; none: an internal error
    bool recovered_ = false;                // the recovery policy has acted
    bool closed_ = false;                   // END has run on the normal way out
    bool volume_created_ = false;           // the run made the target drive's volume
    bool volume_kept_ = false;              // ... and it took its name
};

// Empty FATs and root directory on the target drive, with run.transfer_buffer; 0 or 1.
int quick_format_target(Program& program, RunState& run);

}  // namespace vask
