// The write path of the Linux layer: page carry, staging and deferred
// failures of the chunk writer, and what the services built on it leave on
// the medium when a run is interrupted with writes pending.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

#include "dos/program_exit.h"
#include "host/base/signals.h"
#include "host/base/unique_fd.h"
#include "host/linux_services.h"
#include "host/transfers/buffered_io.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr std::size_t SECTOR = 512;
constexpr std::size_t CHUNK = 96 * SECTOR;

struct Piece {
    uint64_t offset;
    std::size_t length;
};

// The writes of a run's chunk plan from sector first: an alignment piece up
// to sector 96 (sector 0 alone from 0), then 48 KB chunks.
std::vector<Piece> chunk_plan(uint64_t first_sector, std::size_t chunks) {
    std::vector<Piece> plan;
    uint64_t sector = first_sector;
    const uint64_t r = sector % 96;
    if (r != 1) {
        const uint64_t n = r == 0 ? 1 : 97 - r;
        plan.push_back({sector * SECTOR, n * SECTOR});
        sector += n;
    }
    for (std::size_t i = 0; i < chunks; ++i, sector += 96) plan.push_back({sector * SECTOR, CHUNK});
    return plan;
}

// Bytes that differ from write to write and from offset to offset.
std::vector<uint8_t> pattern(const Piece& piece, int serial) {
    std::vector<uint8_t> bytes(piece.length);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((piece.offset + i) * 7 + static_cast<uint64_t>(serial) * 31 + 1);
    return bytes;
}

// A file of size bytes, a writer over it, the model of what it must hold,
// and the writes the writer made (offset, length, in order).
class WriterBench {
public:
    WriterBench(Holding holding, std::size_t size, std::function<int(std::size_t call)> fault = nullptr,
                FreeBytes free_bytes = [](int) { return uint64_t{1} << 40; })
        : path_(scratch_ / "target"), model_(size, 0xEE) {
        write_bytes(path_, model_);
        fd_.reset(open(path_.c_str(), O_RDWR | O_CLOEXEC));
        writer_ = std::make_unique<ChunkWriter>(
            fd_.get(), holding,
            [this, fault](int fd, const uint8_t* data, std::size_t length, uint64_t offset) {
                const std::size_t call = calls_.size();
                calls_.push_back({offset, length});
                if (fault)
                    if (const int failure = fault(call); failure != 0) return failure;
                return write_all_at(fd, data, length, offset);
            },
            std::move(free_bytes));
    }
    // Writes piece with its pattern; the model takes it when the write succeeds.
    bool write(const Piece& piece) {
        const std::vector<uint8_t> bytes = pattern(piece, serial_++);
        const bool written = writer_->write(piece.offset, bytes.data(), bytes.size());
        if (written) std::copy(bytes.begin(), bytes.end(), model_.begin() + static_cast<std::ptrdiff_t>(piece.offset));
        return written;
    }
    ChunkWriter& writer() { return *writer_; }
    const std::vector<Piece>& calls() const { return calls_; }
    std::vector<uint8_t> file() const {
        const std::string text = read_text(path_);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    const std::vector<uint8_t>& model() const { return model_; }

private:
    ScratchDir scratch_;
    std::string path_;
    std::vector<uint8_t> model_;
    UniqueFd fd_;
    std::vector<Piece> calls_;
    int serial_ = 0;
    std::unique_ptr<ChunkWriter> writer_;
};

TEST(ChunkWriter, TheFileHoldsWhatWasWrittenWhateverTheOrder) {
    struct Case {
        const char* name;
        std::vector<Piece> writes;
    };
    std::vector<Piece> jumps = chunk_plan(0, 5);
    jumps.push_back({3 * SECTOR, 2 * SECTOR});         // back into a page already written
    jumps.push_back({900 * SECTOR, 3 * SECTOR});       // far ahead, inside one page
    jumps.push_back({903 * SECTOR, 20 * SECTOR});      // and on from there
    jumps.push_back({2000 * SECTOR, 600 * SECTOR});    // larger than the staging buffer so far
    const Case cases[] = {
        {"the chunk plan from sector 0", chunk_plan(0, 40)},
        {"the chunk plan from reserved sector 4", chunk_plan(4, 40)},
        {"single sectors one after another", [] {
             std::vector<Piece> w;
             for (uint64_t s = 5; s < 40; ++s) w.push_back({s * SECTOR, SECTOR});
             return w;
         }()},
        {"jumps, rewrites and a large write", jumps},
    };
    for (const Holding holding : {Holding::tail, Holding::nothing, Holding::gathered}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", holding " + std::to_string(static_cast<int>(holding)));
            WriterBench bench(holding, 4u << 20);
            for (const Piece& piece : c.writes) ASSERT_TRUE(bench.write(piece));
            ASSERT_TRUE(bench.writer().drain());
            EXPECT_EQ(bench.writer().held_bytes(), 0u);
            EXPECT_TRUE(bench.file() == bench.model()) << "the file differs from what was written";
        }
    }
}

// A target that is not in the page cache reads every page written in part
// from the disk first: with carry, only the last write of a stretch may end
// inside a page.
TEST(ChunkWriter, WithCarryOnlyTheLastWriteOfAStretchEndsInsideAPage) {
    WriterBench bench(Holding::tail, 4u << 20);
    for (const Piece& piece : chunk_plan(0, 30)) ASSERT_TRUE(bench.write(piece));
    EXPECT_EQ(bench.writer().held_bytes(), SECTOR);  // chunk 30 ends 512 bytes into a page
    ASSERT_TRUE(bench.writer().drain());
    const std::vector<Piece>& calls = bench.calls();
    ASSERT_GE(calls.size(), 2u);
    for (std::size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_EQ((calls[i].offset + calls[i].length) % PAGE_BYTES, 0u) << "write " << i;
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].offset, calls[i - 1].offset + calls[i - 1].length) << "write " << i;
    EXPECT_EQ(calls.back().offset + calls.back().length, chunk_plan(0, 30).back().offset + CHUNK);

    // Without carry every chunk goes out as it came.
    WriterBench plain(Holding::nothing, 4u << 20);
    for (const Piece& piece : chunk_plan(0, 30)) ASSERT_TRUE(plain.write(piece));
    EXPECT_EQ(plain.calls().size(), chunk_plan(0, 30).size());
}

// An image file's chunks are gathered: they go out in pieces of about a
// megabyte, each ending on a page boundary, the held rest at the end; once
// the file system has too little room left, each goes out at its own call.
TEST(ChunkWriter, GatheredChunksGoOutInWholePagesOfAMegabyteWhileThereIsRoom) {
    uint64_t free_bytes = uint64_t{1} << 40;
    WriterBench bench(Holding::gathered, 8u << 20, nullptr, [&free_bytes](int) { return free_bytes; });
    const std::vector<Piece> plan = chunk_plan(0, 100);  // 4.7 MB
    for (std::size_t i = 0; i < 60; ++i) ASSERT_TRUE(bench.write(plan[i]));
    const std::vector<Piece> gathered = bench.calls();
    ASSERT_EQ(gathered.size(), 2u) << "60 chunks of 48 KB in two writes of a megabyte or more";
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        EXPECT_GE(gathered[i].length, ChunkWriter::GATHER_BYTES - PAGE_BYTES) << "write " << i;
        EXPECT_LE(gathered[i].length, ChunkWriter::GATHER_BYTES + CHUNK) << "write " << i;
        EXPECT_EQ((gathered[i].offset + gathered[i].length) % PAGE_BYTES, 0u) << "write " << i;
        EXPECT_EQ(gathered[i].offset, i == 0 ? 0 : gathered[i - 1].offset + gathered[i - 1].length);
    }
    EXPECT_EQ(bench.writer().held_bytes(), plan[60].offset - (gathered[1].offset + gathered[1].length));

    free_bytes = ChunkWriter::ROOM_FOR_GATHERING - 1;  // another program fills the disk
    for (std::size_t i = 60; i < 90; ++i) ASSERT_TRUE(bench.write(plan[i]));
    EXPECT_EQ(bench.writer().holding(), Holding::nothing);
    EXPECT_EQ(bench.writer().held_bytes(), 0u);
    const std::size_t calls = bench.calls().size();
    ASSERT_TRUE(bench.write(plan[90]));
    EXPECT_EQ(bench.calls().size(), calls + 1) << "from then on every chunk goes out at its call";
    ASSERT_TRUE(bench.writer().drain());
    EXPECT_TRUE(bench.file() == bench.model());
}

// A write that fails at once fails its own call; one that fails later (a
// carried tail) fails the next call that can report it, once, and what was
// written around it stays written.
TEST(ChunkWriter, AFailureInTheMiddleOfAStretchIsReportedOnceAndNeverLost) {
    struct Case {
        const char* name;
        Holding holding;
        std::size_t failing_call;  // the writer's write that fails (ENOSPC)
        std::size_t failing_piece; // the chunk-plan write that must report it
        uint64_t free_bytes = uint64_t{1} << 40;
    };
    const Case cases[] = {
        // With carry, write 7 of the file carries the tail of chunk 6 in
        // front of chunk 7: it fails chunk 7's call.
        {"a chunk with a carried tail", Holding::tail, 6, 7},
        {"a chunk without carry", Holding::nothing, 6, 6},
        // Gathering stops where the disk is nearly full: the chunk that
        // does not fit fails its own call.
        {"a chunk gathered with the disk nearly full", Holding::gathered, 6, 6, ChunkWriter::ROOM_FOR_GATHERING - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t failing = c.failing_call;
        const uint64_t free_bytes = c.free_bytes;
        WriterBench bench(
            c.holding, 4u << 20, [failing](std::size_t call) { return call == failing ? ENOSPC : 0; },
            [free_bytes](int) { return free_bytes; });
        const std::vector<Piece> plan = chunk_plan(0, 12);
        for (std::size_t i = 0; i < plan.size(); ++i)
            EXPECT_EQ(bench.write(plan[i]), i != c.failing_piece) << "chunk-plan write " << i;
        ASSERT_TRUE(bench.writer().drain());
        // Every write that succeeded is in the file; the failed one is not
        // (its bytes, and for carry the tail before them, keep the old data).
        const std::vector<uint8_t> file = bench.file();
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (i == c.failing_piece) continue;
            const Piece& p = plan[i];
            std::vector<uint8_t> expected = pattern(p, static_cast<int>(i));
            if (c.holding == Holding::tail && i + 1 == c.failing_piece) {
                // Its tail went down with the failed write: all but that tail is there.
                const std::size_t kept = static_cast<std::size_t>((p.offset + p.length) / PAGE_BYTES * PAGE_BYTES - p.offset);
                expected.resize(kept);
            }
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + static_cast<std::ptrdiff_t>(p.offset)))
                << "chunk-plan write " << i;
        }
    }
}

TEST(ChunkWriter, ATailThatFailsOnItsOwnIsReportedByDrainOnce) {
    WriterBench bench(Holding::tail, 1u << 20, [](std::size_t call) { return call == 0 ? EIO : 0; });
    ASSERT_TRUE(bench.write({97 * SECTOR, SECTOR}));  // inside one page: all of it carried
    EXPECT_EQ(bench.writer().held_bytes(), SECTOR);
    EXPECT_FALSE(bench.writer().drain());
    EXPECT_TRUE(bench.writer().drain());
    EXPECT_TRUE(bench.write({97 * SECTOR, SECTOR}));  // a second try (a recovery) is made afresh
    EXPECT_TRUE(bench.writer().drain());
    EXPECT_TRUE(bench.file() == bench.model());
}

// A buffer 1 to 63 bytes past the file offset's place in a page makes the
// kernel's copy slow: such reads go through a bounce, and the bytes arrive
// the same wherever the buffer sits.
TEST(AlignedReads, GiveTheSameBytesWhereverTheBufferSits) {
    ScratchDir scratch;
    const std::string path = scratch / "data";
    const Piece whole{0, 256 * 1024};
    write_bytes(path, pattern(whole, 3));
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    AlignedBuffer memory(2 * CHUNK + 2 * PAGE_BYTES);
    AlignedBuffer bounce;
    const std::vector<uint8_t> expected = pattern(whole, 3);
    for (const std::size_t place : {std::size_t{0}, std::size_t{16}, std::size_t{512}, std::size_t{528},
                                    std::size_t{543}, std::size_t{544}, std::size_t{4095}}) {
        SCOPED_TRACE(place);
        uint8_t* buffer = memory.get() + place;
        const uint64_t offset = 97 * SECTOR;  // 512 bytes past a page boundary
        EXPECT_EQ(slow_copy_alignment(buffer, offset), place > 512 && place < 512 + 64);
        std::fill_n(buffer, CHUNK, uint8_t{0});
        ASSERT_EQ(read_all_at(fd.get(), buffer, CHUNK, offset, bounce), 0);
        EXPECT_TRUE(std::equal(buffer, buffer + CHUNK, expected.begin() + static_cast<std::ptrdiff_t>(offset)));
        std::fill_n(buffer, CHUNK, uint8_t{0});
        ASSERT_EQ(read_up_to(fd.get(), buffer, CHUNK, offset, bounce), static_cast<int64_t>(CHUNK));
        EXPECT_TRUE(std::equal(buffer, buffer + CHUNK, expected.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // At the end of the file: a short read, the bytes that are there.
    uint8_t* buffer = memory.get() + 520;
    EXPECT_EQ(read_up_to(fd.get(), buffer, CHUNK, whole.length - 1000, bounce), 1000);
    EXPECT_TRUE(std::equal(buffer, buffer + 1000, expected.end() - 1000));
    EXPECT_EQ(read_all_at(fd.get(), buffer, CHUNK, whole.length - 1000, bounce), EIO);
}

// Ctrl-C ends the program by unwinding out of the service call that sees the
// flag. What the layer had taken is on the volume once the layer is gone.
TEST(WritesPending, AreWrittenWhenCtrlCEndsTheProgram) {
    ScratchDir scratch;
    const std::string path = scratch / "volume.img";
    write_bytes(path, std::vector<uint8_t>(1u << 20, 0));
    std::vector<uint8_t> expected(1u << 20, 0);
    {
        LinuxServices services(map_of({{'C', MappedDrive{scratch.path().string(), DriveKind::directory}},
                                       {'D', MappedDrive{path, DriveKind::volume_file}}}));
        services.set_break_handler([] { throw dos::ProgramExit{dos::EndCause::user_break, 0}; });
        ASSERT_EQ(services.lock_volume(4), dos::LockResult::succeeded);
        for (const Piece& piece : chunk_plan(0, 4)) {
            const std::vector<uint8_t> bytes = pattern(piece, 1);
            ASSERT_EQ(services.write_sectors(3, static_cast<uint16_t>(piece.length / SECTOR),
                                             static_cast<uint32_t>(piece.offset / SECTOR), bytes.data()),
                      0);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(piece.offset));
        }
        request_break();
        EXPECT_THROW(services.console_write("x"), dos::ProgramExit);
    }
    const std::string text = read_text(path);
    EXPECT_TRUE(std::vector<uint8_t>(text.begin(), text.end()) == expected)
        << "the tail of the last chunk was held back and is not on the volume";
}

}  // namespace
}  // namespace vask::host::test
