// The chunks of a copy with compare on their way, by io_uring and by the
// pool of threads that stands in where the kernel refuses io_uring: the same
// bytes on the medium and read back, the same outcomes, in the order the
// chunks were started.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <deque>

#include <gtest/gtest.h>

#include "host/base/unique_fd.h"
#include "host/disks/sector_volume.h"
#include "host/transfers/verified_writes.h"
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

// A queue whose every direct write answers EINVAL (the alignment check
// passed, the file system refused all the same): each chunk is refused, as
// the queue's own transfer makes the outcome of that answer.
class RefusingWrites final : public VerifiedWrites {
public:
    explicit RefusingWrites(int fd) : VerifiedWrites(fd) {}
    Backend backend() const override { return Backend::threads; }

private:
    void submit(std::size_t slot) override {
        slots_[slot].outcome = ChunkOutcome::refused;
        slots_[slot].state = State::done;
    }
    void wait_for(std::size_t) override {}
};

// A refused chunk gives its own bytes back, not what the caller's buffer held
// before (a copy with compare's old compare buffer): the sector volume
// writes them another way, through the cache, and reads them back.
TEST(RefusedDirectWrites, TheChunkIsWrittenNotTheOldCompareBuffer) {
    ScratchDir scratch;
    const std::string path = scratch / "volume";
    write_bytes(path, std::vector<uint8_t>(VOLUME, 0xEE));
    if (!UniqueFd(open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC)).valid()) GTEST_SKIP() << "no direct I/O here";

    const std::vector<uint8_t> chunk = chunk_bytes(1, CHUNK);
    const std::vector<uint8_t> stale(CHUNK, 0xCC);  // the last chunk's read-back
    {
        RefusingWrites writes(-1);
        writes.start(0, chunk.data(), CHUNK);
        std::vector<uint8_t> read_back = stale;
        EXPECT_EQ(writes.finish_oldest(read_back.data()), ChunkOutcome::refused);
        EXPECT_TRUE(read_back == chunk) << "the queue gave back other bytes than the chunk's";
    }

    SectorVolume volume(path, 3, std::nullopt, WriteCount::none(),
                        [](int fd) { return std::make_unique<RefusingWrites>(fd); });
    ASSERT_EQ(volume.lock(), dos::LockResult::succeeded);
    ASSERT_GT(volume.verified_write_depth(), 1u) << "the volume takes direct writes";
    ASSERT_EQ(volume.start_verified_write(1, 96, chunk.data()), 0);
    std::vector<uint8_t> read_back = stale;
    EXPECT_EQ(volume.finish_verified_write(1, 96, read_back.data()), dos::Services::VerifiedWrite::read_back);
    EXPECT_TRUE(read_back == chunk) << "the read-back is not the chunk";
    EXPECT_EQ(volume.unlock(), dos::LockResult::succeeded);
    const std::vector<uint8_t> file = [&] {
        const std::string text = read_text(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }();
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), file.begin() + 512)) << "the file holds other bytes than the chunk";
}

// The io_uring's wait that fails for good (here the ring's descriptor is
// taken away while a chunk waits on a full pipe) ends the chunk as a failed
// write: it never waits for ever. Run in a child, which the test ends
// should it hang.
TEST(RingWaits, AWaitThatFailsForGoodEndsTheChunk) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    if (!VerifiedWrites::open(write_end.get(), Backend::io_uring)) GTEST_SKIP() << "the kernel refuses io_uring here";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The pipe full, so that the chunk's write waits.
        const int flags = fcntl(write_end.get(), F_GETFL);
        fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK);
        const std::vector<uint8_t> filler(4096, 1);
        while (write(write_end.get(), filler.data(), filler.size()) > 0) {
        }
        fcntl(write_end.get(), F_SETFL, flags);
        std::unique_ptr<VerifiedWrites> writes = VerifiedWrites::open(write_end.get(), Backend::io_uring);
        const std::vector<uint8_t> chunk(SECTOR, 2);
        writes->start(0, chunk.data(), SECTOR);
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error).string() != "anon_inode:[io_uring]") continue;
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, std::stoi(entry.path().filename().string()));
        }
        std::vector<uint8_t> read_back(SECTOR);
        _exit(writes->finish_oldest(read_back.data()) == ChunkOutcome::write_failed ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the wait for the chunk never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the chunk did not end as a failed write";
}

}  // namespace
}  // namespace vask::host::test
