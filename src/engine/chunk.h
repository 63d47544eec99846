// One chunk of a run: read, give the target its identity, write, read back, compare.
#pragma once

#include <array>
#include <cstdint>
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
    int32_t start_ticks = 0;
    int32_t elapsed_ticks = 0;
    int progress_x = 0;
    int progress_y = 0;
    TargetIdentity identity;
    // A batch compare: the differences of the last chunk, for the progress
    // view to show, and how many there were in the whole run.
    std::vector<std::string> differences_to_show;
    uint32_t difference_count = 0;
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

}  // namespace vask
