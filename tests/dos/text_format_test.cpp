// Numbers as the screens and reports write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "dos/text_format.h"

namespace vask::test {
namespace {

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
    const Case cases[] = {
        {0, "0 KB"},          {1, "1 KB"},          {2, "1 KB"},          {3, "2 KB"},
        {2880, "1440 KB"},    {20478, "10239 KB"},  {20479, "10 MB"},     {204800, "100 MB"},
        {205823, "100 MB"},   {205824, "101 MB"},   {4194304, "2048 MB"}, {20970495, "10239 MB"},
        {20970496, "10 GB"},  {20971520, "10 GB"},  {22020095, "10 GB"},  {22020096, "11 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_size(c.sectors), c.text) << c.sectors << " sectors";
}

// The time to the nearest hundredth of a second (ticks x 1000 / 18.2) and the
// rate to the nearest KB per second (kb x 18.2 / ticks), as the run's report
// and the benchmark give them.
TEST(ReportFigures, RoundTheTimeAndTheRateToTheNearest) {
    struct Case {
        uint32_t kb;
        int32_t ticks;
        unsigned long hundredths;
        uint32_t kb_per_second;
    };
    const Case cases[] = {
        {1439, 0, 0, 0},             // no tick passed: no rate
        {1439, 1, 5, 26189},
        {1439, 2, 11, 13095},        // 10.99 hundredths and 13,094.5 KB/s round up
        {1439, 182, 1000, 144},      // 144.4
        {10000, 273, 1500, 667},     // 666.7
        {2097152, 3000000, 16483516, 13},  // 46 hours: ticks x 1000 does not fit 32 bits
    };
    for (const Case& c : cases) {
        const ReportFigures figures = report_figures(c.kb, c.ticks);
        EXPECT_EQ(figures.hundredths, c.hundredths) << c.kb << " KB in " << c.ticks << " ticks";
        EXPECT_EQ(figures.kb_per_second, c.kb_per_second) << c.kb << " KB in " << c.ticks << " ticks";
    }
    EXPECT_EQ(amount_and_time_text(1439, "read", 5), "1,439 KB read in 0.05 seconds");
    EXPECT_EQ(amount_and_time_text(10000, "copied", 16483516), "10,000 KB copied in 164835.16 seconds");
}

}  // namespace
}  // namespace vask::test
