// The table of floppy formats: each format DOS and its tools wrote, from the
// parameter block of its boot sector, in each kind of drive that holds it,
// with the driver's own timing for it there (drivers/block/floppy.c's
// floppy_type[]); the formats a drive cannot hold and the parameter blocks
// that state no format are refused.
#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/disks/floppy_formats.h"

namespace vask::host::test {
namespace {

using Outcome = FloppyChoice::Outcome;
constexpr FloppyDrive D360 = FloppyDrive::d360k;
constexpr FloppyDrive D1200 = FloppyDrive::d1200k;
constexpr FloppyDrive D720 = FloppyDrive::d720k;
constexpr FloppyDrive D1440 = FloppyDrive::d1440k;
constexpr FloppyDrive D2880 = FloppyDrive::d2880k;

struct FormatCase {
    const char* what;
    dos::BootGeometry stated;
    FloppyDrive drive;
    Outcome outcome;
    std::string format;         // the format found ("" for none)
    FloppyGeometry geometry{};  // for Outcome::geometry
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

// size, sectors a track, heads, cylinders, stretch, gap, rate, spec1, format gap.
const FormatCase CASES[] = {
    // 5.25" double density: the 360 KB disk's timing, each cylinder stepped
    // twice in an 80-track 1.2 MB drive.
    {"160 KB in a 360 KB drive", {8, 1, 320}, D360, Outcome::geometry, "160 KB",
     {320, 8, 1, 40, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"180 KB in a 360 KB drive", {9, 1, 360}, D360, Outcome::geometry, "180 KB",
     {360, 9, 1, 40, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"320 KB in a 360 KB drive", {8, 2, 640}, D360, Outcome::geometry, "320 KB",
     {640, 8, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"360 KB in a 360 KB drive", {9, 2, 720}, D360, Outcome::geometry, "360 KB",
     {720, 9, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"160 KB in a 1.2 MB drive", {8, 1, 320}, D1200, Outcome::geometry, "160 KB",
     {320, 8, 1, 40, 1, 0x23, 0x01, 0xDF, 0x50}},
    {"180 KB in a 1.2 MB drive", {9, 1, 360}, D1200, Outcome::geometry, "180 KB",
     {360, 9, 1, 40, 1, 0x23, 0x01, 0xDF, 0x50}},
    {"320 KB in a 1.2 MB drive", {8, 2, 640}, D1200, Outcome::geometry, "320 KB",
     {640, 8, 2, 40, 1, 0x23, 0x01, 0xDF, 0x50}},
    {"360 KB in a 1.2 MB drive", {9, 2, 720}, D1200, Outcome::geometry, "360 KB",
     {720, 9, 2, 40, 1, 0x23, 0x01, 0xDF, 0x50}},
    // 80 cylinders.
    {"720 KB in a 1.2 MB drive", {9, 2, 1440}, D1200, Outcome::geometry, "720 KB",
     {1440, 9, 2, 80, 0, 0x23, 0x01, 0xDF, 0x50}},
    {"720 KB in a 720 KB drive", {9, 2, 1440}, D720, Outcome::geometry, "720 KB",
     {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"720 KB in a 1.44 MB drive", {9, 2, 1440}, D1440, Outcome::geometry, "720 KB",
     {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"720 KB in a 2.88 MB drive", {9, 2, 1440}, D2880, Outcome::geometry, "720 KB",
     {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50}},
    {"1.2 MB in a 1.2 MB drive", {15, 2, 2400}, D1200, Outcome::geometry, "1.2 MB",
     {2400, 15, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x54}},
    {"1.44 MB in a 1.44 MB drive", {18, 2, 2880}, D1440, Outcome::geometry, "1.44 MB",
     {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C}},
    {"1.44 MB in a 2.88 MB drive", {18, 2, 2880}, D2880, Outcome::geometry, "1.44 MB",
     {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C}},
    {"DMF 1.68 MB in a 1.44 MB drive", {21, 2, 3360}, D1440, Outcome::geometry, "DMF 1.68 MB",
     {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C}},
    {"DMF 1.68 MB in a 2.88 MB drive", {21, 2, 3360}, D2880, Outcome::geometry, "DMF 1.68 MB",
     {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C}},
    {"1.72 MB in a 1.44 MB drive", {21, 2, 3444}, D1440, Outcome::geometry, "1.72 MB",
     {3444, 21, 2, 82, 0, 0x25, 0x00, 0xDF, 0x0C}},
    {"1.72 MB in a 2.88 MB drive", {21, 2, 3444}, D2880, Outcome::geometry, "1.72 MB",
     {3444, 21, 2, 82, 0, 0x25, 0x00, 0xDF, 0x0C}},
    {"2.88 MB in a 2.88 MB drive", {36, 2, 5760}, D2880, Outcome::geometry, "2.88 MB",
     {5760, 36, 2, 80, 0, 0x1B, 0x43, 0xAF, 0x54}},
    // A last cylinder only partly counted still makes the format's cylinders.
    {"1.44 MB counting a sector less", {18, 2, 2879}, D1440, Outcome::geometry, "1.44 MB",
     {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C}},

    // Formats the drive cannot hold.
    {"2.88 MB in a 1.44 MB drive", {36, 2, 5760}, D1440, Outcome::drive_cannot_hold, "2.88 MB"},
    {"1.44 MB in a 720 KB drive", {18, 2, 2880}, D720, Outcome::drive_cannot_hold, "1.44 MB"},
    {"DMF in a 1.2 MB drive", {21, 2, 3360}, D1200, Outcome::drive_cannot_hold, "DMF 1.68 MB"},
    {"720 KB in a 40-track drive", {9, 2, 1440}, D360, Outcome::drive_cannot_hold, "720 KB"},
    {"1.2 MB in a 360 KB drive", {15, 2, 2400}, D360, Outcome::drive_cannot_hold, "1.2 MB"},
    {"1.2 MB, a 5.25-inch format, in a 1.44 MB drive", {15, 2, 2400}, D1440, Outcome::drive_cannot_hold,
     "1.2 MB"},
    {"360 KB, a 5.25-inch format, in a 1.44 MB drive", {9, 2, 720}, D1440, Outcome::drive_cannot_hold, "360 KB"},

    // Parameter blocks that state no format.
    {"800 KB (10 sectors a track)", {10, 2, 1600}, D1440, Outcome::no_such_format, ""},
    {"18 sectors a track on 56 cylinders", {18, 2, 2000}, D1440, Outcome::no_such_format, ""},
    {"1.44 MB with one cylinder more", {18, 2, 2881}, D1440, Outcome::no_such_format, ""},
    {"a hard disk's geometry", {63, 16, 20160}, D1440, Outcome::no_such_format, ""},
    {"no heads", {18, 0, 2880}, D1440, Outcome::no_such_format, ""},
    {"no sectors a track", {0, 2, 2880}, D1440, Outcome::no_such_format, ""},
    {"no sectors", {18, 2, 0}, D1440, Outcome::no_such_format, ""},
};

class FloppyFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FloppyFormats, FromTheParameterBlockInTheDrive) {
    const FormatCase& c = GetParam();
    const FloppyChoice choice = choose_floppy_geometry(c.stated, c.drive);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.format ? std::string(choice.format->name) : std::string(), c.format);
    if (c.outcome == Outcome::geometry) {
        EXPECT_EQ(choice.geometry, c.geometry)
            << "got size " << choice.geometry.size << ", " << choice.geometry.sect << "x" << choice.geometry.head
            << "x" << choice.geometry.track << ", stretch " << choice.geometry.stretch << ", gap "
            << int{choice.geometry.gap} << ", rate " << int{choice.geometry.rate};
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FloppyFormats, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(FloppyFormats, TheDriveIsItsCmosTypeOrWhatItsParametersMakeIt) {
    struct Case {
        FloppyDriveParams params;
        FloppyDrive drive;
    };
    const Case cases[] = {
        {{1, 300, 40, 5}, D360},
        {{2, 500, 83, 6}, D1200},
        {{3, 250, 83, 5}, D720},
        {{4, 500, 83, 5}, D1440},
        {{5, 1000, 83, 5}, D2880},  // AMI BIOS's 2.88 MB type
        {{6, 1000, 83, 5}, D2880},
        // A type the driver does not know: its parameters decide (the
        // driver's default for it is a 1.44 MB drive's).
        {{0, 500, 80, 5}, D1440},
        {{16, 300, 40, 5}, D360},
        {{0, 500, 80, 6}, D1200},
        {{0, 1000, 80, 5}, D2880},
        {{-1, 250, 80, 5}, D720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cmos " + std::to_string(c.params.cmos));
        EXPECT_EQ(floppy_drive_of(c.params), c.drive);
    }
    EXPECT_EQ(floppy_drive_name(D1440), "1.44 MB");
}

}  // namespace
}  // namespace vask::host::test
