// The chunks of a copy with compare on their way, by io_uring and by the
// pool of threads that stands in where the kernel refuses io_uring: the same
// bytes on the medium and read back, the same outcomes, in the order the
// chunks were started.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include <gtest/gtest.h>

#include "host/unique_fd.h"
#include "host/verified_writes.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr std::size_t SECTOR = 512;
constexpr std::size_t CHUNK = 96 * SECTOR;
constexpr std::size_t CHUNKS = 60;
constexpr std::size_t VOLUME = (CHUNKS * 96 + 1) * SECTOR;

using Backend = VerifiedWrites::Backend;

std::vector<uint8_t> chunk_bytes(std::size_t chunk, std::size_t length) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(chunk * 37 + i * 11 + i / 509);
    return bytes;
}

// A volume file written as a run's chunk plan writes it (sector 0, then 96
// sectors at a time), each chunk finished in order once DEPTH are on their
// way; the outcome and read-back of each chunk, in order.
struct Written {
    std::vector<ChunkOutcome> outcomes;
    std::vector<bool> read_back_equal;
};

Written write_plan(int fd, Backend backend) {
    std::unique_ptr<VerifiedWrites> writes = VerifiedWrites::open(fd, backend);
    EXPECT_NE(writes, nullptr);
    Written written;
    if (!writes) return written;
    EXPECT_EQ(writes->backend(), backend);
    struct OnItsWay {
        std::size_t chunk;
        std::vector<uint8_t> bytes;
    };
    std::deque<OnItsWay> on_their_way;
    std::vector<uint8_t> read_back(CHUNK);
    const auto finish = [&] {
        const OnItsWay& oldest = on_their_way.front();
        std::fill(read_back.begin(), read_back.end(), uint8_t{0});
        written.outcomes.push_back(writes->finish_oldest(read_back.data()));
        written.read_back_equal.push_back(std::equal(oldest.bytes.begin(), oldest.bytes.end(), read_back.begin()));
        on_their_way.pop_front();
    };
    uint64_t offset = 0;
    for (std::size_t chunk = 0; chunk <= CHUNKS; ++chunk) {
        const std::size_t length = chunk == 0 ? SECTOR : CHUNK;
        if (writes->on_their_way() == VerifiedWrites::DEPTH) finish();
        on_their_way.push_back({chunk, chunk_bytes(chunk, length)});
        writes->start(offset, on_their_way.back().bytes.data(), length);
        offset += length;
    }
    EXPECT_EQ(writes->on_their_way(), VerifiedWrites::DEPTH);
    while (!on_their_way.empty()) finish();
    return written;
}

class VerifiedWritesTest : public ::testing::TestWithParam<Backend> {
protected:
    VerifiedWritesTest() : path(scratch / "volume") { write_bytes(path, std::vector<uint8_t>(VOLUME, 0xEE)); }
    UniqueFd open_direct(int flags) { return UniqueFd(open(path.c_str(), flags | O_DIRECT | O_CLOEXEC)); }
    std::vector<uint8_t> file_bytes() const {
        const std::string text = read_text(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    void SetUp() override {
        if (!open_direct(O_RDWR).valid()) GTEST_SKIP() << "no direct I/O in " << path;
        if (GetParam() == Backend::io_uring && !VerifiedWrites::open(open_direct(O_RDWR).get(), Backend::io_uring))
            GTEST_SKIP() << "the kernel refuses io_uring here";
    }

    ScratchDir scratch;
    std::string path;
};

TEST_P(VerifiedWritesTest, ChunksReachTheMediumAndComeBackInOrder) {
    UniqueFd fd = open_direct(O_RDWR);
    const Written written = write_plan(fd.get(), GetParam());
    ASSERT_EQ(written.outcomes.size(), CHUNKS + 1);
    for (std::size_t i = 0; i < written.outcomes.size(); ++i) {
        EXPECT_EQ(written.outcomes[i], ChunkOutcome::read_back) << "chunk " << i;
        EXPECT_TRUE(written.read_back_equal[i]) << "chunk " << i << " came back with other bytes";
    }
    std::vector<uint8_t> expected;
    for (std::size_t chunk = 0; chunk <= CHUNKS; ++chunk) {
        const std::vector<uint8_t> bytes = chunk_bytes(chunk, chunk == 0 ? SECTOR : CHUNK);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(file_bytes() == expected) << "the file differs from the chunks";
}

// A write or a read-back that fails is the outcome of its own chunk.
TEST_P(VerifiedWritesTest, AFailedWriteOrReadBackIsItsChunksOutcome) {
    struct Case {
        const char* name;
        int flags;
        ChunkOutcome outcome;
    };
    for (const Case& c : {Case{"writes refused (read-only)", O_RDONLY, ChunkOutcome::write_failed},
                          Case{"reads refused (write-only)", O_WRONLY, ChunkOutcome::read_back_failed}}) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = open_direct(c.flags);
        const Written written = write_plan(fd.get(), GetParam());
        ASSERT_EQ(written.outcomes.size(), CHUNKS + 1);
        for (std::size_t i = 0; i < written.outcomes.size(); ++i) EXPECT_EQ(written.outcomes[i], c.outcome) << "chunk " << i;
    }
}

// Dropped chunks still reach the medium: a write the queue took is never lost.
TEST_P(VerifiedWritesTest, DroppedChunksAreStillWritten) {
    UniqueFd fd = open_direct(O_RDWR);
    std::unique_ptr<VerifiedWrites> writes = VerifiedWrites::open(fd.get(), GetParam());
    ASSERT_NE(writes, nullptr);
    const std::vector<uint8_t> bytes = chunk_bytes(3, CHUNK);
    for (std::size_t i = 0; i < 5; ++i) writes->start(i * CHUNK, bytes.data(), CHUNK);
    writes->drop_all();
    EXPECT_EQ(writes->on_their_way(), 0u);
    EXPECT_FALSE(writes->oldest().has_value());
    const std::vector<uint8_t> file = file_bytes();
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(i * CHUNK)));
}

// io_uring where the kernel gives one, the threads where VASK_IO_URING=off
// says so (the man page's way to force the fallback).
TEST_P(VerifiedWritesTest, VaskIoUringOffChoosesThePoolOfThreads) {
    if (GetParam() != Backend::threads) GTEST_SKIP() << "one case is enough";
    UniqueFd fd = open_direct(O_RDWR);
    const bool ring = VerifiedWrites::open(fd.get(), Backend::io_uring) != nullptr;
    ASSERT_EQ(setenv("VASK_IO_URING", "off", 1), 0);
    EXPECT_EQ(VerifiedWrites::open(fd.get())->backend(), Backend::threads);
    ASSERT_EQ(unsetenv("VASK_IO_URING"), 0);
    EXPECT_EQ(VerifiedWrites::open(fd.get())->backend(), ring ? Backend::io_uring : Backend::threads);
}

INSTANTIATE_TEST_SUITE_P(Backends, VerifiedWritesTest, ::testing::Values(Backend::io_uring, Backend::threads),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::io_uring ? std::string("IoUring") : std::string("Threads");
                         });

}  // namespace
}  // namespace vask::host::test
