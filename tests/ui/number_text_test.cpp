// Numbers as the screens and reports write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "ui/number_text.h"

namespace vask::test {
namespace {

// Checks the texts made from plain numbers and from sizes in 512-byte sectors, with values on both
// sides of the points where the text changes.
TEST(FormatThousands, PutsACommaBetweenGroupsOfThreeDigits) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"},           {12, "12"},           {999, "999"},         {1000, "1,000"},
        {65535, "65,535"},  {100000, "100,000"},  {999999, "999,999"},  {1234567, "1,234,567"},
        {4294967295u, "4,294,967,295"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_thousands(value), text) << value;
}

TEST(FormatSize, KilobytesUpTo10239ThenMegabytesThenGigabytes) {
    struct Case {
        uint32_t sectors;
        const char* text;
    };
    // Kilobytes round up, so 3 sectors give 2 KB; 20479 sectors reach 10240 KB and so turn into 10
    // MB. Larger units round to the nearest: 205823 sectors are just under 100.5 MB, 205824
    // exactly that.
    const Case cases[] = {
        {0, "0 KB"},          {1, "1 KB"},          {2, "1 KB"},          {3, "2 KB"},
        {2880, "1440 KB"},    {20478, "10239 KB"},  {20479, "10 MB"},     {204800, "100 MB"},
        {205823, "100 MB"},   {205824, "101 MB"},   {4194304, "2048 MB"}, {20970495, "10239 MB"},
        {20970496, "10 GB"},  {20971520, "10 GB"},  {22020095, "10 GB"},  {22020096, "11 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_size(c.sectors), c.text) << c.sectors << " sectors";
}

}  // namespace
}  // namespace vask::test
