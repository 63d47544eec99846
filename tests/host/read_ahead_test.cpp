// Sequential reads read ahead by threads of their own: the same bytes as
// reads made at each call, whatever the sequence does, and never bytes older
// than a write of the program's.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/base/unique_fd.h"
#include "host/transfers/read_ahead.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

constexpr std::size_t CHUNK = 96 * 512;

std::vector<uint8_t> numbered(std::size_t size, int serial) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093 + serial);
    return bytes;
}

class ReadAheadTest : public ::testing::Test {
protected:
    explicit ReadAheadTest(std::size_t size = 3 * ReadAhead::PIECES * ReadAhead::PIECE_BYTES + 1000)
        : path(scratch / "data"), bytes(numbered(size, 1)) {
        write_bytes(path, bytes);
        fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Reads length bytes at offset and checks them against the file's.
    void expect_read(ReadAhead& reads, uint64_t offset, std::size_t length) {
        std::vector<uint8_t> got(length + 1, 0xEE);
        const int64_t n = reads.read(got.data() + 1, length, offset);  // a buffer off its alignment
        const std::size_t there = offset >= bytes.size() ? 0 : std::min<std::size_t>(length, bytes.size() - offset);
        ASSERT_EQ(n, static_cast<int64_t>(there)) << "at " << offset;
        EXPECT_TRUE(std::equal(got.begin() + 1, got.begin() + 1 + static_cast<std::ptrdiff_t>(there),
                               bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "the bytes at " << offset;
    }

    ScratchDir scratch;
    std::string path;
    std::vector<uint8_t> bytes;
    UniqueFd fd;
};

TEST_F(ReadAheadTest, SequentialReadsGiveTheFilesBytesToItsEnd) {
    WriteCount writes;
    ReadAhead reads(fd.get(), writes);
    expect_read(reads, 0, 512);  // sector 0 alone, then the chunks from sector 1
    uint64_t offset = 512;
    while (offset < bytes.size()) {
        expect_read(reads, offset, CHUNK);
        offset += CHUNK;
    }
    expect_read(reads, offset, CHUNK);  // past the end: nothing
    EXPECT_GT(reads.reads_served_ahead(), bytes.size() / CHUNK / 2) << "the reads were not read ahead";
}

TEST_F(ReadAheadTest, AJumpOrAWriteBetweenReadsStartsAfresh) {
    WriteCount writes;
    ReadAhead reads(fd.get(), writes);
    for (uint64_t offset = 512; offset < 512 + 8 * CHUNK; offset += CHUNK) expect_read(reads, offset, CHUNK);
    expect_read(reads, 3 * CHUNK, CHUNK);         // back into what was read
    expect_read(reads, 40 * CHUNK + 17, 3000);    // far ahead, unaligned
    for (uint64_t offset = 512; offset < 512 + 8 * CHUNK; offset += CHUNK) expect_read(reads, offset, CHUNK);

    // The program writes the part read ahead (a file written over, then
    // read): the next read has the new bytes, never the pieces' old ones.
    const std::vector<uint8_t> changed = numbered(bytes.size(), 2);
    UniqueFd writer(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(pwrite(writer.get(), changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ++writes.writes;
    bytes = changed;
    for (uint64_t offset = 512 + 8 * CHUNK; offset < 512 + 16 * CHUNK; offset += CHUNK) expect_read(reads, offset, CHUNK);

    reads.forget();  // as the owner does before it writes the descriptor itself
    expect_read(reads, 512 + 16 * CHUNK, CHUNK);
}

}  // namespace
}  // namespace vask::host::test
