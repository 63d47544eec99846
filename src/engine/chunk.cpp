/*
 * Moves a run's sectors chunk by chunk, along one of two paths. transfer_chunk takes a chunk from
 * start to end: read, patch, write, read back and compare as the action asks, hash, advance the
 * positions. ChunkFlow::add uses it unless the flow is pipelined; then add only starts a chunk's
 * write and queues it, and finish_oldest later compares, hashes and advances, in the order the
 * chunks were started. save_target_identity has to come before the writes that replace what it
 * saves, and finish_all after the last add.
 */
#include "engine/chunk.h"

#include <algorithm>

#include "dos/sector.h"
#include "engine/byte_compare.h"
#include "engine/confirm.h"
#include "engine/run_view.h"
#include "ui/error_dialog.h"
#include "ui/messages.h"

namespace vask {

namespace {

using dos::SECTOR_BYTES;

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
        // Turns the chunk offset into a sector and an offset in it, moving last along with first.
        // A run that crosses a sector border thus ends beyond the sector's size: with 512-byte
        // sectors, bytes 510 to 513 are given as 1FEh to 201h of sector t.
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
    // A batch compare gets 0 here even after differences, so transfer_chunk moves on; what was
    // found is kept in difference_count. An interactive one gets 1 although the user chose to
    // ignore them all.
    return differed && program.options.interactive ? 1 : 0;
}

}  // namespace

// Puts the bytes that save_target_identity took from the target over those of the source, in
// memory. Each part clears its own pending mark when its sector comes by, so the parts may fall in
// different chunks; patching turns false once none is left.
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
        // The size of two FAT entries: 3 bytes for 12-bit entries, 4 for 16-bit ones.
        const std::size_t head_bytes = program.sides.target_volume.fat_bits / 4u;
        for (uint32_t i = 0; i < source.fat_count; ++i) {
            // With 1 reserved sector and 9 sectors per FAT, two FATs start at sectors 1 and 10: a
            // chunk of sectors 0 to 7 patches the first and leaves the second to a later chunk.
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
    // Done before the write and the compare, so that the target's own identity bytes are not taken
    // for a difference.
    if (run.identity.patching) patch_identity(program, run.identity, data, n, s);
    if (program.action != ACTION_COMPARE) {
        // Set before the write, as one that fails may already have changed the target.
        run.target_write_tried = true;
        if (run.target.write(n, t, data, CHUNK_WRITE) != 0) return 1;
    }
    if (program.action != ACTION_COPY) {
        uint8_t* read_back = run.compare_buffer.get();
        if (run.target.read(n, t, read_back, READ_BACK) != 0) return 1;
        if (compare_chunk(program, run, data, read_back, bytes, t) != 0) return 1;
    }
    // What the target now holds (as read back in a copy with compare).
    run.hashes.add(program.action == ACTION_COPY_COMPARE ? run.compare_buffer.get() : data, bytes);

    s += n;
    t += n;
    // The caller's positions move only here, so after a failure they still name the start of the
    // chunk that failed.
    source_pos = s;
    target_pos = t;
    return 0;
}

// --- ChunkFlow ---------------------------------------------------------------------

ChunkFlow::ChunkFlow(Program& program, RunState& run)
    : program_(program), run_(run), next_source_(run.source_pos), next_target_(run.target_pos),
      last_chunk_target_(run.target_pos) {
    if (program.action != ACTION_COPY_COMPARE || run.target.is_image()) return;
    const std::size_t depth = run.target.verified_write_depth();
    run.flight_buffers.clear();
    // transfer_buffer serves as the first buffer, so a depth of 4 asks for three more. Adding 1 on
    // the left, rather than taking 1 from depth, keeps a depth of 0 from wrapping round.
    while (run.flight_buffers.size() + 1 < depth) {
        dos::Block buffer = program.dos.allocate(CHUNK_BYTES);
        if (!buffer) break;  // fewer on their way, no failure
        run.flight_buffers.push_back(std::move(buffer));
    }
    // Counts the buffers really obtained, since add picks a chunk's buffer by this number.
    depth_ = run.flight_buffers.size() + 1;
}

// When pipelined, source_pos lags behind by the chunks still on their way, so the next chunk has
// to start at next_source_.
uint32_t ChunkFlow::next_source() const { return pipelined() ? next_source_ : run_.source_pos; }

int ChunkFlow::add(uint16_t n) {
    if (!pipelined()) {
        last_chunk_target_ = run_.target_pos;
        if (transfer_chunk(program_, run_, n, run_.source_pos, run_.target_pos) != 0) return 1;
        show_chunk_progress(program_, run_);
        return 0;
    }
    if (run_.on_their_way.size() == depth_ && finish_oldest() != 0) return 1;
    // Chunks finish in the order they start, so the buffer used depth_ chunks ago is free by now.
    // With depth_ 3, started_ 3 gives slot 0 again, whose earlier chunk the wait above has
    // finished.
    const std::size_t slot = started_ % depth_;
    uint8_t* data = slot == 0 ? run_.transfer_buffer.get() : run_.flight_buffers[slot - 1].get();
    const uint32_t s = next_source_;
    const uint32_t t = next_target_;
    // A failure here is this chunk's: reported once the chunks before it are.
    const SideSectors::Outcome read = run_.source.read_unreported(n, s, data);
    if (read != SideSectors::Outcome::done) {
        // An earlier chunk that fails here makes the only report; this chunk's own read failure is
        // then dropped.
        if (finish_all() != 0) return 1;
        return run_.source.report_read(read, CHUNK_READ);
    }
    if (run_.identity.patching) patch_identity(program_, run_.identity, data, n, s);
    run_.target_write_tried = true;
    const SideSectors::Outcome started = run_.target.start_verified_write(n, t, data);
    if (started != SideSectors::Outcome::done) {
        if (finish_all() != 0) return 1;
        return run_.target.report_write(started, CHUNK_WRITE);
    }
    run_.on_their_way.push_back({n, s, t, data});
    ++started_;
    next_source_ = s + n;
    next_target_ = t + n;
    return 0;
}

int ChunkFlow::finish_oldest() {
    // A copy, because abandon empties the queue and the failure paths still use the chunk after
    // it.
    const ChunkOnItsWay chunk = run_.on_their_way.front();
    last_chunk_target_ = chunk.target_first;
    uint8_t* read_back = run_.compare_buffer.get();
    const uint32_t bytes = uint32_t{chunk.n} * program_.sides.source_volume.bytes_per_sector;
    using Verified = dos::Services::VerifiedWrite;
    switch (run_.target.finish_verified_write(chunk.n, chunk.target_first, read_back)) {
        case Verified::write_failed:
            abandon();
            return run_.target.report_write(SideSectors::Outcome::transfer_failed, CHUNK_WRITE);
        case Verified::read_back_failed:
            abandon();
            return run_.target.report_read(SideSectors::Outcome::transfer_failed, READ_BACK);
        case Verified::read_back:
            break;
    }
    if (find_difference(chunk.data, read_back, bytes) != 0) {
        abandon();
        compare_chunk(program_, run_, chunk.data, read_back, bytes, chunk.target_first);
        return 1;
    }
    run_.hashes.add(read_back, bytes);  // what the target holds, as read back
    run_.on_their_way.pop_front();
    // Only chunks read back equal count here, so after a failure the positions still mark the end
    // of what was verified.
    run_.source_pos = chunk.source_first + chunk.n;
    run_.target_pos = chunk.target_first + chunk.n;
    show_chunk_progress(program_, run_);
    return 0;
}

int ChunkFlow::finish_all() {
    while (!run_.on_their_way.empty())
        if (finish_oldest() != 0) return 1;
    return 0;
}

void ChunkFlow::abandon() {
    // finish_oldest leaves the failed chunk in the queue until this call, so the target is told
    // even when that chunk was the only one.
    if (run_.on_their_way.empty()) return;
    run_.on_their_way.clear();
    run_.target.abandon_verified_writes();
}

}  // namespace vask
