// The byte compare of a chunk and its read-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/byte_compare.h"

namespace vask::test {
namespace {

TEST(FindDifference, GivesTheOneBasedPositionOfTheFirstDifferingByte) {
    const struct {
        uint32_t count;
        std::vector<uint32_t> differing;  // indexes changed in b
        // Lowest changed index plus one, whatever the order listed: {7, 3} gives 4. That leaves 0
        // free to mean no difference.
        uint32_t expected;
    } cases[] = {{49152, {}, 0},        {49152, {49151}, 49152}, {3, {2}, 3},       {8, {7, 3}, 4},
                 {9, {8}, 9},           {1, {0}, 1},             {0, {}, 0},        {49152, {7}, 8},
                 {49152, {256, 300}, 257}, {49152, {255}, 256}};
    for (const auto& c : cases) {
        // At least one byte is allocated, so the case with count 0 still passes pointers to real
        // elements.
        std::vector<uint8_t> a(std::max<uint32_t>(c.count, 1), 0x33), b = a;
        // Turns 0x33 into 0xB3; each index must stay below count.
        for (uint32_t i : c.differing) b[i] ^= 0x80;
        EXPECT_EQ(find_difference(a.data(), b.data(), c.count), c.expected) << c.count;
    }
}

}  // namespace
}  // namespace vask::test
