// Every failure of identification, the FAT scan and the image-header reader in
// batch mode: the message and code printed, the exit status, and no file left open.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/identification.h"
#include "volume/fat_scan.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/paths.h"

namespace vask::test {
namespace {

// 1440 KiB is 2880 sectors of 512 bytes, the figure that the larger-than-its-device messages below
// expect, so a change of size here changes those texts too.
constexpr const char* FLOPPY = "mkfs.fat -C $IMG 1440";
// Joined with && so that one failed copy fails the whole command. The files give the volume a
// highest used cluster, whose FAT entry some cases overwrite.
constexpr const char* SOME_FILES =
    "mcopy -i $IMG a.bin ::A.BIN && mcopy -i $IMG b.bin ::B.BIN && mcopy -i $IMG c.bin ::C.BIN";

// Handed out by const reference and used by many cases, so a test that wants damage has to make it
// in a copy of bytes.
const CachedVolume& floppy() { return cached_volume(FLOPPY, SOME_FILES); }
// FAT scan errors have the code 166 here where the FAT12 floppy gives 165. VolumeOnItsDevice also
// needs the several sectors per cluster of this volume.
const CachedVolume& fat16() { return cached_volume("mkfs.fat -F 16 -C $IMG 16384", SOME_FILES); }

// Decides whether the test calls identify_source_or_report or identify_target_or_report. It has to
// agree with the side that set_up fills in, since nothing else links the two.
enum class Identify { source, target };

// The test runs set_up, the survey, fault and then the identification of side. The code is
// compared with both the exit status and the printed number, and the message with the console line
// just above that number.
struct FailureCase {
    const char* name;
    Identify side;
    uint16_t code;
    std::string message;
    // Sets up drives and files and names the side in p.
    std::function<void(FileFaultMachine&, Program&)> set_up;
    // Runs after the survey and right before identification, so that a failing open, read or
    // allocation can't disturb the survey. The test calls it unconditionally, so rows without a
    // fault need this function that does nothing: an empty std::function would throw.
    std::function<void(FileFaultMachine&)> fault = [](FileFaultMachine&) {};
};
// GoogleTest picks this up by argument-dependent lookup when it prints a parameter. Without it the
// struct, which has no stream operator, would appear as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Drive numbers start at 1 for A:, so the letter D and the number 4 belong together. The volume is
// a by-value copy that is moved on, which leaves the cached bytes as they were.
void source_drive_d(FileFaultMachine& m, Program& p, std::vector<uint8_t> volume) {
    m.add_volume('D', std::move(volume));
    p.sides.source_drive = 4;
}
void target_drive_d(FileFaultMachine& m, Program& p, std::vector<uint8_t> volume) {
    m.add_volume('D', std::move(volume));
    p.sides.target_drive = 4;
}
// An image side takes two settings, DRIVE_IMAGE as the drive number and the path of the file. The
// default path is short enough to appear whole in the expected messages.
void image_side(FileFaultMachine& m, Program& p, Identify side, std::vector<uint8_t> image,
                const std::string& path = "C:\\X.IMG") {
    m.add_directory_drive('C');
    m.put_file(path, std::move(image));
    if (side == Identify::source) {
        p.sides.source_drive = DRIVE_IMAGE;
        p.sides.source_image_path = path;
    } else {
        p.sides.target_drive = DRIVE_IMAGE;
        p.sides.target_image_path = path;
    }
}
std::vector<uint8_t> floppy_image() { return image_of(floppy().bytes); }
// The floppy image with a trailer field changed (the length still matches).
std::vector<uint8_t> image_with_header_field(std::size_t offset, uint16_t value) {
    std::vector<uint8_t> image = floppy_image();
    // The trailer fills the last 512 bytes, so offset counts from size - 512. Only two bytes
    // change and the signature stays valid, so a case gets past the header reader to the geometry
    // check it is meant for.
    put16(image, image.size() - 512 + offset, value);
    return image;
}
// The scan comes down from the last cluster, and highest_used is the first entry in use that it
// meets, so the value written there decides the outcome.
std::vector<uint8_t> volume_with_top_entry(const CachedVolume& v, uint16_t value) {
    std::vector<uint8_t> bytes = v.bytes;
    set_fat_entry(bytes, v.layout.reserved_sectors, v.layout.sectors_per_fat, v.layout.fat_count,
                  static_cast<uint8_t>(v.layout.fat_bits), v.highest_used, value);
    return bytes;
}
std::vector<uint8_t> volume_with_1024_byte_sectors() {
    // The shell command "true" succeeds without doing anything, so this volume gets no files; its
    // sector size alone is what codes 105 and 5 report.
    return cached_volume("mkfs.fat -S 1024 -C $IMG 1440", "true").bytes;
}

// Leaves the numeric members at their defaults, for messages that name formats and not tracks and
// heads. The unknown_floppy_format row fills the struct by position instead, so it depends on the
// order of the members.
dos::MediumRefusal floppy_refusal(dos::MediumRefusal::Reason reason, std::string format, std::string drive,
                                  std::string why = "") {
    dos::MediumRefusal refusal;
    refusal.reason = reason;
    refusal.format = std::move(format);
    refusal.drive = std::move(drive);
    refusal.why = std::move(why);
    return refusal;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> volume, std::size_t sectors) {
    // The boot sector keeps its old total. Cut to 2000 sectors, or 1,024,000 bytes, the floppy
    // still claims 2880, and that gap is what code 332 reports.
    volume.resize(sectors * 512);
    return volume;
}

// 42 characters, well over the limit of 30, so the message can't show this path in full.
constexpr const char* LONG_PATH = "C:\\LONGDIRE\\SECONDDI\\THIRDDIR\\IMAGEFIL.IMG";
std::string shortened(const std::string& path) {
    std::string text;
    // Uses the program's own function, so the row checks that the message carries the path
    // shortened to 30, not that the shortening itself is right.
    shorten_path(path, text, 30);
    return text;
}

// For codes 1 to 5 the source's code is the target's plus 100, while 332 serves both sides. The
// lambdas run when their test runs, so building the table makes no volumes; the expected texts,
// though, are put together at program start.
const FailureCase CASES[] = {
    {"source_drive_without_block", Identify::source, 101, "Source drive not recognized.",
     [](FileFaultMachine&, Program& p) { p.sides.source_drive = 4; }},
    {"source_drive_27", Identify::source, 101, "Source drive not recognized.",
     [](FileFaultMachine&, Program& p) { p.sides.source_drive = 27; }},
    {"source_drive_negative", Identify::source, 101, "Source drive not recognized.",
     [](FileFaultMachine&, Program& p) { p.sides.source_drive = -3; }},
    {"source_drive_300_would_wrap_to_a_letter", Identify::source, 101, "Source drive not recognized.",
     [](FileFaultMachine& m, Program& p) { m.add_volume(char('A' + (300 % 256) - 1), floppy().bytes); p.sides.source_drive = 300; }},
    {"target_drive_without_block", Identify::target, 1, "Target drive not recognized.",
     [](FileFaultMachine&, Program& p) { p.sides.target_drive = 4; }},
    {"target_drive_27", Identify::target, 1, "Target drive not recognized.",
     [](FileFaultMachine&, Program& p) { p.sides.target_drive = 27; }},
    {"source_fat_area", Identify::source, 103, "Source drive not recognized.",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, image_with_header_field(HDR_SECTORS_PER_FAT, 10)); }},
    {"target_fat_area", Identify::target, 3, "Target drive not recognized.",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::target, image_with_header_field(HDR_RESERVED_SECTORS, 2)); }},
    {"source_root_area", Identify::source, 104, "Source drive not recognized.",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, image_with_header_field(HDR_FIRST_DATA_SECTOR, 34)); }},
    {"target_root_area", Identify::target, 4, "Target drive not recognized.",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::target, image_with_header_field(HDR_ROOT_ENTRIES, 240)); }},
    {"source_1024_byte_sectors", Identify::source, 105, "Source drive not recognized.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_1024_byte_sectors()); }},
    {"target_1024_byte_sectors", Identify::target, 5, "Target drive not recognized.",
     [](FileFaultMachine& m, Program& p) { target_drive_d(m, p, volume_with_1024_byte_sectors()); }},
    {"scan_cannot_open_image", Identify::source, 161, "Can't open file.",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, floppy_image()); },
     [](FileFaultMachine& m) { m.fail_open_number = 1; }},  // the header reader's open is 0
    {"scan_cannot_seek_to_fat", Identify::source, 162, "Source file read error",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, floppy_image()); },
     [](FileFaultMachine& m) { m.fail_seek_offset = 512; }},
    {"scan_fat_sector_unreadable", Identify::source, 163, "Source disk read error",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, floppy().bytes); m.disk('D').bad_read_sectors = {9}; }},
    {"scan_image_ends_inside_fat", Identify::source, 164, "Source file read error",
     [](FileFaultMachine& m, Program& p) {
         // Together with the trailer appended below, the file becomes 1024 bytes: one sector of
         // volume and the header.
         std::vector<uint8_t> boot_only(floppy().bytes.begin(), floppy().bytes.begin() + 512);
         std::vector<uint8_t> image = floppy_image();
         boot_only.insert(boot_only.end(), image.end() - 512, image.end());
         // The trailer now starts at byte 512. Last sector 0 means one sector of volume, so the
         // length of 1024 matches and the header is accepted. The scan then wants a FAT of 9
         // sectors, 4608 bytes, at byte 512 and finds 512. With the old value the length check
         // would end the case earlier, with 185.
         put32(boot_only, 512 + HDR_LAST_SECTOR, 0);
         image_side(m, p, Identify::source, boot_only);
     }},
    {"fat12_top_entry_outside_volume", Identify::source, 165, "Error found in FAT.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_top_entry(floppy(), static_cast<uint16_t>(floppy().layout.cluster_count + 2))); }},
    {"fat12_top_entry_1", Identify::source, 165, "Error found in FAT.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_top_entry(floppy(), 1)); }},
    {"fat12_top_entry_FEF", Identify::source, 165, "Error found in FAT.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_top_entry(floppy(), 0xFEF)); }},
    {"fat16_top_entry_FFEF", Identify::source, 166, "Error found in FAT.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_top_entry(fat16(), 0xFFEF)); }},
    {"fat16_top_entry_1", Identify::source, 166, "Error found in FAT.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, volume_with_top_entry(fat16(), 1)); }},
    {"header_file_too_short", Identify::source, 181, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, std::vector<uint8_t>(511, 0)); }},
    {"header_seek_fails", Identify::source, 182, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         std::vector<uint8_t> image = floppy_image();
         // Worked out before the move below, after which the size of image can't be relied on. It
         // is the offset of the trailer, so the seek that fails is the header reader's.
         m.fail_seek_offset = static_cast<uint32_t>(image.size() - 512);
         image_side(m, p, Identify::source, std::move(image));
     }},
    {"header_read_short", Identify::source, 183, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) { image_side(m, p, Identify::source, floppy_image()); },
     [](FileFaultMachine& m) { m.short_read_number = 0; }},
    {"header_plain_signature", Identify::source, 184, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         std::vector<uint8_t> image = floppy_image();
         // Five bytes are the four letters and the terminating zero. The field then holds complete
         // plain text and is still refused with 184.
         std::memcpy(image.data() + image.size() - 512 + HDR_SIGNATURE, "VASK", 5);
         image_side(m, p, Identify::source, std::move(image));
     }},
    {"header_signature_without_zero", Identify::source, 184, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         std::vector<uint8_t> image = floppy_image();
         // Index 4 is the byte after the first four of the signature. Changing it alone is refused
         // as well, so the comparison has to take in this fifth byte.
         image[image.size() - 512 + HDR_SIGNATURE + 4] = 0x77;
         image_side(m, p, Identify::source, std::move(image));
     }},
    {"header_length_one_byte_more", Identify::source, 185, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         std::vector<uint8_t> image = floppy_image();
         // Inserted at the front so that the trailer remains the last 512 bytes and reads
         // correctly. What no longer fits is the length, one byte more than the header states.
         image.insert(image.begin(), 0);
         image_side(m, p, Identify::source, std::move(image));
     }},
    {"header_only_file", Identify::source, 185, "File C:\\X.IMG not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         std::vector<uint8_t> image = floppy_image();
         std::vector<uint8_t> header(image.end() - 512, image.end());
         // Even the smallest last sector, 0, calls for one sector plus the trailer, 1024 bytes.
         // The 512 bytes here suffice for reading the header, unlike the 511 of
         // header_file_too_short, but fail the length check.
         put32(header, HDR_LAST_SECTOR, 0);
         image_side(m, p, Identify::source, std::move(header));
     }},
    {"header_path_shortened_to_30", Identify::source, 184,
     "File " + shortened(LONG_PATH) + " not created by VASK",
     [](FileFaultMachine& m, Program& p) {
         const std::string path = LONG_PATH;
         m.add_directory_drive('C');
         m.make_directory("C:\\LONGDIRE");
         m.make_directory("C:\\LONGDIRE\\SECONDDI");
         m.make_directory("C:\\LONGDIRE\\SECONDDI\\THIRDDIR");
         // 2048 zero bytes are long enough for a trailer to be read, so the case ends at the
         // signature with 184 and not at the size with 181.
         image_side(m, p, Identify::source, std::vector<uint8_t>(2048, 0), path);
     }},
    {"header_file_missing", Identify::source, 186, "Can't open file.",
     [](FileFaultMachine& m, Program& p) {
         // Filled in by hand because image_side would create the file. Drive C: exists, so it is
         // the file that is missing and not the drive.
         m.add_directory_drive('C');
         p.sides.source_drive = DRIVE_IMAGE;
         p.sides.source_image_path = "C:\\NONE.IMG";
     }},
    {"fat_buffer_not_allocated", Identify::source, 251, "Memory allocation error.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, floppy().bytes); },
     [](FileFaultMachine& m) { m.fail_allocations_from(0); }},
    {"root_buffer_not_allocated", Identify::source, 251, "Memory allocation error.",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, floppy().bytes); },
     [](FileFaultMachine& m) { m.fail_allocations_from(1); }},
    // What the platform tells beyond DOS: the device's size, a floppy's format refused.
    {"source_volume_larger_than_its_device", Identify::source, 332,
     "Volume on drive D: is larger than its device: 2880 sectors, the device holds 2000",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, truncated(floppy().bytes, 2000)); m.disk('D').device_size_known = true; }},
    {"target_volume_larger_than_its_device", Identify::target, 332,
     "Volume on drive D: is larger than its device: 2880 sectors, the device holds 2879",
     [](FileFaultMachine& m, Program& p) { target_drive_d(m, p, truncated(floppy().bytes, 2879)); m.disk('D').device_size_known = true; }},
    {"source_floppy_of_no_standard_format", Identify::source, 330,
     "Floppy in drive D: has no standard format: 10 sectors a track, 2 heads, 1600 sectors",
     [](FileFaultMachine& m, Program& p) { source_drive_d(m, p, floppy().bytes); m.disk('D').refusal = {dos::MediumRefusal::Reason::unknown_floppy_format, 10, 2, 1600, "", "", ""}; }},
    {"source_floppy_the_drive_cannot_hold", Identify::source, 331,
     "Drive D: is a 1.44 MB drive: it can't read a 2.88 MB floppy",
     [](FileFaultMachine& m, Program& p) {
         source_drive_d(m, p, floppy().bytes);
         // The floppy's format comes first and the drive's second, the reverse of their order in
         // the message.
         m.disk('D').refusal = floppy_refusal(dos::MediumRefusal::Reason::floppy_format_not_for_drive, "2.88 MB", "1.44 MB");
     }},
    {"target_floppy_format_refused_by_the_driver", Identify::target, 333,
     "Can't give drive D: the DMF 1.68 MB format of its floppy: no permission",
     [](FileFaultMachine& m, Program& p) {
         target_drive_d(m, p, floppy().bytes);
         // The last argument is the text after the message's final colon. The drive's format stays
         // empty because this message gives the drive by its letter alone.
         m.disk('D').refusal =
             floppy_refusal(dos::MediumRefusal::Reason::floppy_geometry_refused, "DMF 1.68 MB", "", "no permission");
     }},
    {"floppy_stays_empty", Identify::source, 201, "Fail to access drive A:",
     [](FileFaultMachine& m, Program& p) {
         DriveSetup setup;
         setup.kind = DriveKind::floppy;
         // The volume is added and then marked absent through the drive that add_volume returns,
         // so identification meets an empty drive A:.
         m.add_volume('A', floppy().bytes, setup).medium_present = false;
         m.when_waiting("x");
         p.sides.source_drive = 1;
     }},
};

// Needs no members of its own, since each test builds its machine and session locally; it ties the
// parameter type to the suite name.
class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsPrintedWithItsCodeAndEndsTheProgramWithIt) {
    const FailureCase& c = GetParam();
    FileFaultMachine machine;
    BatchSession session(machine);
    Program& p = session.program;
    // Has to come before the survey, so that the drives it adds are there to be found.
    c.set_up(machine, p);
    session.survey();
    c.fault(machine);

    // Gives the code the program ended with, or an empty optional if the call returned normally. A
    // failure that goes unreported therefore stops the test at the next check.
    const auto status = exit_status([&] {
        if (c.side == Identify::source) identify_source_or_report(p);
        else identify_target_or_report(p);
    });
    ASSERT_EQ(status, std::optional<uint16_t>{c.code}) << machine.console_output();
    // The first newline ties the message to the start of a line. The last one closes the number:
    // without it, an expected code 1 would also be found in "Error code : 101".
    EXPECT_NE(machine.console_output().find("\n" + c.message + "\nError code : " +
                                            std::to_string(c.code) + "\n"),
              std::string::npos)
        << machine.console_output();
    // Matters most for failures after the image has been opened, such as 162 and 164, where the
    // error path has to close it.
    EXPECT_EQ(machine.open_files, 0);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores, or GoogleTest stops the run.
INSTANTIATE_TEST_SUITE_P(Batch, Failure, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The boot sector's total counts the sectors past the last whole cluster,
// which no run reads: a device that holds them all takes the volume, one
// that lacks the last of them does not. A machine that cannot tell the
// device's size (DOS) takes it whatever it holds.
TEST(VolumeOnItsDevice, HoldsEverySectorItsBootSectorCounts) {
    const CachedVolume& v = fat16();
    // With one sector per cluster nothing could be left over past the last whole cluster, and the
    // test would prove nothing.
    ASSERT_GT(v.layout.sectors_per_cluster, 1u);
    // The volume stated as long as it can be with the same clusters.
    const uint32_t stated = v.layout.first_data_sector + v.layout.cluster_count * v.layout.sectors_per_cluster +
                            v.layout.sectors_per_cluster - 1;
    std::vector<uint8_t> volume = v.bytes;
    // The added sectors are zero. At 4 sectors per cluster, for example, 3 would follow the last
    // cluster, one too few to make another.
    volume.resize(std::size_t{stated} * 512);
    // Offset 19 is the boot sector's 16-bit total. A zero there makes the 32-bit total at offset
    // 32 the one that counts.
    put16(volume, 19, 0);
    put32(volume, 32, stated);
    // held is the number of sectors on the device, told is whether the machine reports that size,
    // and an empty status means the volume is accepted.
    struct Case {
        uint32_t held;
        bool told;
        std::optional<uint16_t> status;
    };
    // One missing sector is refused when the size is known and accepted when it isn't, so the last
    // two rows differ in told alone.
    const Case cases[] = {{stated, true, std::nullopt}, {stated - 1, true, uint16_t{332}}, {stated - 1, false, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + (c.told ? " told" : " not told"));
        FileFaultMachine machine;
        BatchSession session(machine);
        source_drive_d(machine, session.program, truncated(volume, c.held));
        machine.disk('D').device_size_known = c.told;
        session.survey();
        EXPECT_EQ(exit_status([&] { identify_source_or_report(session.program); }), c.status) << machine.console_output();
        if (c.status) {
            EXPECT_NE(machine.console_output().find("Volume on drive D: is larger than its device: " +
                                                    std::to_string(stated) + " sectors, the device holds " +
                                                    std::to_string(c.held)),
                      std::string::npos)
                << machine.console_output();
        } else {
            EXPECT_EQ(session.program.sides.source_drive, 4);
        }
    }
}

// A target image is read with messages off: whatever is wrong with it, nothing
// is shown, the program goes on, and the source's image details stay as they were.
TEST(TargetImage, FailsSilentlyAndLeavesTheSourceImageDetails) {
    struct Case {
        const char* name;
        std::function<void(FileFaultMachine&)> set_up;
        TargetImageState state;
    };
    // A path with nothing there gives IMAGE_NOT_FOUND. Something that exists but can't be used,
    // even a directory or a file that won't open, gives IMAGE_FOREIGN.
    const std::vector<Case> cases = {
        {"missing", [](FileFaultMachine&) {}, IMAGE_NOT_FOUND},
        {"directory", [](FileFaultMachine& m) { m.make_directory("C:\\X.IMG"); }, IMAGE_FOREIGN},
        {"text_file", [](FileFaultMachine& m) { m.put_file("C:\\X.IMG", std::vector<uint8_t>(700, 'x')); }, IMAGE_FOREIGN},
        {"too_short", [](FileFaultMachine& m) { m.put_file("C:\\X.IMG", std::vector<uint8_t>(10, 0)); }, IMAGE_FOREIGN},
        {"cannot_open", [](FileFaultMachine& m) { m.put_file("C:\\X.IMG", floppy_image()); m.fail_open_number = 0; }, IMAGE_FOREIGN},
        {"seek_fails", [](FileFaultMachine& m) { std::vector<uint8_t> i = floppy_image(); m.fail_seek_offset = static_cast<uint32_t>(i.size() - 512); m.put_file("C:\\X.IMG", i); }, IMAGE_FOREIGN},
        {"read_short", [](FileFaultMachine& m) { m.put_file("C:\\X.IMG", floppy_image()); m.short_read_number = 0; }, IMAGE_FOREIGN},
        {"length_mismatch", [](FileFaultMachine& m) { std::vector<uint8_t> i = floppy_image(); i.pop_back(); m.put_file("C:\\X.IMG", i); }, IMAGE_FOREIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileFaultMachine machine;
        machine.add_directory_drive('C');
        BatchSession session(machine);
        session.survey();
        Program& p = session.program;
        // Marker values: if reading the target's header wrote to the source's details, they would
        // no longer be 777 and 9 at the end.
        p.sides.source.image_time = 777;
        p.sides.source.image_source_drive = 9;
        p.sides.target_drive = DRIVE_IMAGE;
        p.sides.target_image_path = "C:\\X.IMG";
        // Comes after the survey, as fault does in the table above, so the failures set here meet
        // the identification of the target.
        c.set_up(machine);
        ASSERT_EQ(exit_status([&] { identify_target_or_report(p); }), std::nullopt);
        // Looks for the one word that the "Error code :" line of a reported failure contains.
        EXPECT_EQ(machine.console_output().find("Error"), std::string::npos) << machine.console_output();
        // The side stays set to an image even when the file is unusable; target_image_state is
        // what tells the outcome.
        EXPECT_EQ(p.sides.target_drive, DRIVE_IMAGE);
        EXPECT_EQ(p.sides.target_image_state, c.state);
        EXPECT_EQ(p.sides.source.image_time, 777u);
        EXPECT_EQ(p.sides.source.image_source_drive, 9);
        EXPECT_EQ(machine.open_files, 0);
    }
}

TEST(TargetImage, ValidImageLeavesTheSourceImageDetails) {
    FileFaultMachine machine;
    machine.add_directory_drive('C');
    // 5555 and 3 differ from the markers 777 and 9 set below, so details carried over from this
    // image would show.
    machine.put_file("C:\\X.IMG", image_of(floppy().bytes, 5555, 3));
    BatchSession session(machine);
    session.survey();
    Program& p = session.program;
    p.sides.source.image_time = 777;
    p.sides.source.image_source_drive = 9;
    p.sides.target_drive = DRIVE_IMAGE;
    p.sides.target_image_path = "C:\\X.IMG";
    identify_target_or_report(p);
    EXPECT_EQ(p.sides.target_image_state, IMAGE_VALID);
    // Shows that the header's geometry did reach the target's volume while the source's details
    // stayed untouched.
    EXPECT_EQ(p.sides.target_volume.cluster_count, floppy().layout.cluster_count);
    EXPECT_EQ(p.sides.source.image_time, 777u);
    EXPECT_EQ(p.sides.source.image_source_drive, 9);
}

// An unreadable root directory leaves the label empty and says nothing.
TEST(RootDirectory, UnreadableIsSilent) {
    const CachedVolume& labelled = cached_volume("mkfs.fat -n LABEL -C $IMG 1440", "true");
    FileFaultMachine machine;
    // The bad sector is the second of the root directory, whereas mkfs.fat puts the label's entry
    // in the first. The label is still expected to be empty, so a partly readable root counts as
    // unreadable.
    machine.add_volume('D', labelled.bytes).bad_read_sectors = {labelled.layout.first_root_sector + 1};
    BatchSession session(machine);
    session.survey();
    Program& p = session.program;
    p.sides.source_drive = 4;
    // An empty status means that identification went through: losing the label is no reason to
    // refuse the drive.
    ASSERT_EQ(exit_status([&] { identify_source_or_report(p); }), std::nullopt);
    EXPECT_EQ(p.sides.source_drive, 4);
    EXPECT_EQ(p.sides.source_volume.volume_label, "");
    EXPECT_EQ(machine.console_output().find("Error"), std::string::npos);
}

}  // namespace
}  // namespace vask::test
