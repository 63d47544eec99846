// One chunk of a run: read, give the target its identity, write, read back, compare.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/checksums.h"
#include "state/program.h"
#include "volume/side_sectors.h"

namespace vask {

constexpr uint32_t CHUNK_BYTES = 49152;
constexpr std::size_t BPB_OFFSET = 11;
constexpr std::size_t BPB_PATCH_BYTES = 28;

constexpr uint16_t ERR_IDENTITY_FILE_READ = 325;
constexpr uint16_t ERR_IDENTITY_DISK_READ = 326;
constexpr uint16_t ERR_SOURCE_DISK_READ = 1001;
constexpr uint16_t ERR_SOURCE_FILE_READ = 1002;
constexpr uint16_t ERR_TARGET_DISK_WRITE = 1003;
constexpr uint16_t ERR_TARGET_FILE_WRITE = 1004;
constexpr uint16_t ERR_TARGET_DISK_READ = 1005;
constexpr uint16_t ERR_TARGET_FILE_READ = 1006;
constexpr uint16_t ERR_COMPARE = 1007;
// Beside the chunk codes: the data of a drive copy was written but its commit,
// the flush that ends the copy, failed.
constexpr uint16_t ERR_TARGET_DISK_COMMIT = 1008;

class RescueRun;

// What stays the target's own when the source's sectors are written over it.
struct TargetIdentity {
    std::array<uint8_t, BPB_PATCH_BYTES> saved_bpb{};  // boot sector bytes 11..38
    std::array<uint8_t, 4> saved_fat_head{};           // first fat_bits / 4 bytes of the FAT
    bool boot_pending = false;
    uint8_t fat_heads_pending = 0;
    bool boot_file_pending = false;
    bool patching = false;
};

// A chunk of a copy with compare onto a drive on its way to the medium and
// back (dos/services.h): started, not yet read back and compared.
struct ChunkOnItsWay {
    uint16_t n = 0;
    uint32_t source_first = 0;
    uint32_t target_first = 0;
    const uint8_t* data = nullptr;  // its bytes as they were written, for the compare
};

// The state of one run, shared by the run and its chunks.
struct RunState {
    // The sides as validation left them; their images are opened by the run.
    explicit RunState(Program& program) : source(program, SIDE_SOURCE), target(program, SIDE_TARGET) {}

    SideSectors source;
    SideSectors target;
    bool is_copy = false;
    dos::Block transfer_buffer;  // CHUNK_BYTES, null when not allocated
    dos::Block compare_buffer;   // comparing actions only
    uint16_t source_start = 0;
    uint16_t target_start = 0;
    uint32_t last_source_sector = 0;
    uint32_t source_pos = 0;
    uint32_t target_pos = 0;
    uint16_t chunk_sectors = 0;
    bool locked = false;
    bool completed = false;
    bool target_write_tried = false;  // a chunk's write onto the target was made (it may have failed)
    int32_t start_ticks = 0;
    int32_t elapsed_ticks = 0;
    int progress_x = 0;
    int progress_y = 0;
    TargetIdentity identity;
    // A batch compare: the differences of the last chunk, for the progress
    // view to show, and how many there were in the whole run.
    std::vector<std::string> differences_to_show;
    uint32_t difference_count = 0;
    // A copy with compare onto a drive that keeps chunks on their way: they,
    // oldest first, and the buffers beyond transfer_buffer that hold them.
    std::deque<ChunkOnItsWay> on_their_way;
    std::vector<dos::Block> flight_buffers;
    // A rescue (--rescue): its chunks are read past unreadable sectors; null otherwise.
    RescueRun* rescue = nullptr;
    RunHashes hashes;  // a copy's hash of what it wrote
};

// Gives the chunk of n sectors from source sector s the target's identity
// (the pending patches whose sectors it holds).
void patch_identity(const Program& program, TargetIdentity& identity, uint8_t* chunk, uint16_t n, uint32_t s);
// Reads the target's sector 0 and first FAT sector into run.identity; 0, or 1 after a report.
int save_target_identity(Program& program, RunState& run);
// Transfers n sectors at source_pos / target_pos; on success advances both and
// returns 0; on failure reports and returns 1 with the positions unchanged.
int transfer_chunk(Program& program, RunState& run, uint16_t n, uint32_t& source_pos,
                   uint32_t& target_pos);

// The chunks of a run's plan, in order, each shown as it completes. A chunk
// is transferred whole at its turn (transfer_chunk), except in a copy with
// compare onto a drive that can keep chunks on their way: there a chunk is
// read, given the identity and started, and it is finished (read back from
// the medium, compared and shown) once as many as the drive keeps are on
// their way, or at the end. A chunk's failure is reported for that chunk,
// with its code and sectors, after the chunks before it were finished; the
// chunks after it are abandoned before the report. The run's positions are
// those of the chunks finished, as if each had been transferred whole.
class ChunkFlow {
public:
    // Takes the drive's depth after the lock; the buffers beyond the run's
    // own are allocated here, fewer (down to none) when memory is short.
    ChunkFlow(Program& program, RunState& run);
    ChunkFlow(const ChunkFlow&) = delete;
    ChunkFlow& operator=(const ChunkFlow&) = delete;

    // The first source sector of the next chunk.
    uint32_t next_source() const;
    // The next chunk, of n sectors: 0, or 1 after a report.
    int add(uint16_t n);
    // Every chunk on its way finished: 0, or 1 after a report.
    int finish_all();
    // The chunks on their way are left as they are (the user stopped the
    // run): waited for, not compared.
    void abandon();
    // The target sector the last chunk finished began at.
    uint32_t last_chunk_target() const { return last_chunk_target_; }

private:
    bool pipelined() const { return depth_ > 1; }
    int finish_oldest();

    Program& program_;
    RunState& run_;
    std::size_t depth_ = 1;
    std::size_t started_ = 0;  // chunks started: the next takes buffer started_ % depth_
    uint32_t next_source_ = 0;
    uint32_t next_target_ = 0;
    uint32_t last_chunk_target_ = 0;
};

}  // namespace vask
