#include "engine/chunk.h"

#include <algorithm>

#include "engine/byte_compare.h"
#include "engine/confirm.h"
#include "ui/error_dialog.h"
#include "ui/messages.h"

namespace vask {

namespace {

constexpr uint32_t SECTOR_BYTES = 512;

// The codes of the transfers of a run, by the kind of side they fail on.
constexpr TransferCodes IDENTITY_READ{ERR_IDENTITY_FILE_READ, ERR_IDENTITY_DISK_READ};
constexpr TransferCodes CHUNK_READ{ERR_SOURCE_FILE_READ, ERR_SOURCE_DISK_READ};
constexpr TransferCodes CHUNK_WRITE{ERR_TARGET_FILE_WRITE, ERR_TARGET_DISK_WRITE};
constexpr TransferCodes READ_BACK{ERR_TARGET_FILE_READ, ERR_TARGET_DISK_READ};

// Reads one target sector for the identity, an image positioned afresh for
// each; 0, or 1 after a report.
int read_identity_sector(RunState& run, uint32_t sector, uint8_t* buffer) {
    if (run.target.seek(sector) != 0) return 1;
    return run.target.read(1, sector, buffer, IDENTITY_READ);
}

// Reports every run of differing bytes of the chunk at target sector t.
// 0 when the chunk compared equal, 1 after a report (the run stops).
int compare_chunk(Program& program, RunState& run, const uint8_t* data, const uint8_t* read_back,
                  uint32_t bytes, uint32_t t) {
    const uint32_t bytes_per_sector = program.sides.source_volume.bytes_per_sector;
    bool differed = false;
    uint32_t start = 0;
    while (start < bytes) {
        const uint32_t d = find_difference(data + start, read_back + start, bytes - start);
        if (d == 0) break;
        differed = true;
        uint32_t first = start + d - 1;
        uint32_t end = first;
        while (end < bytes && data[end] != read_back[end]) ++end;
        uint32_t last = end - 1;
        uint32_t sector = t;
        while (first >= bytes_per_sector) {
            ++sector;
            first -= bytes_per_sector;
            last -= bytes_per_sector;
        }
        const std::string text = format("Compare error at offset %Xh to %Xh of sector %lu",
                                        static_cast<unsigned>(first & 0xFFFF),
                                        static_cast<unsigned>(last & 0xFFFF),
                                        static_cast<unsigned long>(sector));
        if (program.action == ACTION_COMPARE && !program.options.interactive) {
            // A batch compare (a script's verification) lists every
            // difference and goes on; the run ends with the compare error.
            run.differences_to_show.push_back(text);
            ++run.difference_count;
            start = end;
            continue;
        }
        if (program.action == ACTION_COPY_COMPARE || !program.options.interactive) {
            report_error(program, text, ERR_COMPARE);
            return 1;
        }
        // An interactive compare lets the user step through the differences of
        // this chunk; the run still stops after it.
        program.current_message = text;
        if (error_dialog(program, CHOICES_ABORT_IGNORE, MSG_CURRENT, ERR_COMPARE) == ANSWER_ABORT) return 1;
        start = end;
    }
    return differed && program.options.interactive ? 1 : 0;
}

}  // namespace

void patch_identity(const Program& program, TargetIdentity& identity, uint8_t* chunk, uint16_t n,
                    uint32_t s) {
    const VolumeInfo& source = program.sides.source_volume;
    const uint32_t bytes_per_sector = source.bytes_per_sector;
    const auto in_chunk = [&](uint32_t sector) { return s <= sector && sector < s + n; };

    if (identity.boot_pending && s == 0) {
        std::copy(identity.saved_bpb.begin(), identity.saved_bpb.end(), chunk + BPB_OFFSET);
        identity.boot_pending = false;
    }
    if (identity.fat_heads_pending != 0) {
        const std::size_t head_bytes = program.sides.target_volume.fat_bits / 4u;
        for (uint32_t i = 0; i < source.fat_count; ++i) {
            const uint32_t fat_sector = source.reserved_sectors + i * uint32_t{source.sectors_per_fat};
            if (!in_chunk(fat_sector)) continue;
            std::copy_n(identity.saved_fat_head.begin(), head_bytes,
                        chunk + (fat_sector - s) * bytes_per_sector);
            if (identity.fat_heads_pending != 0) --identity.fat_heads_pending;
        }
    }
    const uint32_t boot_file_sector = program.sides.source.boot_file_sector;
    if (identity.boot_file_pending && in_chunk(boot_file_sector)) {
        std::copy(identity.saved_bpb.begin(), identity.saved_bpb.end(),
                  chunk + (boot_file_sector - s) * bytes_per_sector + BPB_OFFSET);
        identity.boot_file_pending = false;
    }
    identity.patching = identity.boot_pending || identity.fat_heads_pending != 0 || identity.boot_file_pending;
}

int save_target_identity(Program& program, RunState& run) {
    uint8_t sector[SECTOR_BYTES];
    if (read_identity_sector(run, 0, sector) != 0) return 1;
    std::copy_n(sector + BPB_OFFSET, BPB_PATCH_BYTES, run.identity.saved_bpb.begin());
    if (read_identity_sector(run, program.sides.target_volume.reserved_sectors, sector) != 0) return 1;
    std::copy_n(sector, program.sides.target_volume.fat_bits / 4u, run.identity.saved_fat_head.begin());
    return 0;
}

int transfer_chunk(Program& program, RunState& run, uint16_t n, uint32_t& source_pos,
                   uint32_t& target_pos) {
    uint32_t s = source_pos;
    uint32_t t = target_pos;
    const uint32_t bytes = uint32_t{n} * program.sides.source_volume.bytes_per_sector;
    uint8_t* data = run.transfer_buffer.get();

    if (run.source.read(n, s, data, CHUNK_READ) != 0) return 1;
    if (run.identity.patching) patch_identity(program, run.identity, data, n, s);
    if (program.action != ACTION_COMPARE && run.target.write(n, t, data, CHUNK_WRITE) != 0) return 1;
    if (program.action != ACTION_COPY) {
        uint8_t* read_back = run.compare_buffer.get();
        if (run.target.read(n, t, read_back, READ_BACK) != 0) return 1;
        if (compare_chunk(program, run, data, read_back, bytes, t) != 0) return 1;
    }
    // What the target now holds (as read back in a copy with compare).
    run.hashes.add(program.action == ACTION_COPY_COMPARE ? run.compare_buffer.get() : data, bytes);

    s += n;
    t += n;
    source_pos = s;
    target_pos = t;
    return 0;
}

}  // namespace vask
