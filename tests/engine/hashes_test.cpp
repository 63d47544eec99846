// The hashes a copy makes as it writes: the report's SHA-256 of the sectors
// written (of the image's sectors for a backup, of what the target holds for
// a restore, a drive copy and a copy with compare), the checksum file of an
// image with the SHA-256 of its whole file, and that file's life: replaced
// with its image, gone with a deleted partial image, never written for an
// image that did not complete.
#include <gtest/gtest.h>

#include "dos/text_format.h"
#include "engine/checksums.h"
#include "engine/chunk.h"
#include "engine/rescue.h"
#include "engine/run.h"
#include "host/integrity/sha256_stream.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "support/memory_rescue_files.h"
#include "ui/draw.h"
#include "ui/exit.h"
#include "volume/image_file.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors; system area 0..32

dos::Sha256Digest sha256(const uint8_t* bytes, std::size_t length) {
    host::Sha256 hash;
    hash.update(bytes, length);
    return hash.digest();
}
dos::Sha256Digest sha256(const std::vector<uint8_t>& bytes) { return sha256(bytes.data(), bytes.size()); }
// What dd of sectors first to last of a volume gives.
dos::Sha256Digest sectors_digest(const std::vector<uint8_t>& volume, uint32_t first, uint32_t last) {
    return sha256(volume.data() + std::size_t{first} * SECTOR, std::size_t{last + 1 - first} * SECTOR);
}

std::string report_line(uint32_t first, uint32_t last, const dos::Sha256Digest& digest) {
    return "SHA-256 of sectors " + std::to_string(first) + " to " + std::to_string(last) + ": " +
           dos::hex_digest(digest) + "\n";
}

struct ReportCase {
    const char* name;
    ActionCode action;
    bool target_is_image;
    bool source_is_image;
    bool fast;
    bool boot;
    uint32_t first;  // the target's first sector written
};

TEST(Hashes, TheReportGivesTheSha256OfTheSectorsWritten) {
    const ReportCase cases[] = {
        {"backup", ACTION_COPY, true, false, true, true, 0},
        {"backup of the whole volume", ACTION_COPY, true, false, false, true, 0},
        {"backup with the boot option off: still from 0", ACTION_COPY, true, false, true, false, 0},
        {"restore", ACTION_COPY, false, true, true, true, 0},
        {"drive copy", ACTION_COPY, false, false, false, true, 0},
        {"drive copy, boot sector left out", ACTION_COPY, false, false, true, false, 1},
        {"copy with compare", ACTION_COPY_COMPARE, false, false, true, true, 0},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.add_drive('C', FLOPPY, 1);
        if (c.source_is_image) {
            bench.machine.put_file("E:\\S.IMG", backup_image(FLOPPY, 3));
            bench.source_image("E:\\S.IMG");
        } else {
            bench.source_drive('C');
        }
        if (c.target_is_image) {
            bench.target_image("E:\\X.IMG");
        } else {
            bench.add_drive('D', FLOPPY, 2);
            bench.target_drive('D');
            bench.machine.push_keys("y");
        }
        bench.program.action = c.action;
        bench.program.options.fast = c.fast;
        bench.program.options.boot = c.boot;
        bench.identify();
        const uint32_t last = c.fast ? bench.program.sides.source.active_end : FLOPPY.total_sectors() - 1;

        ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
        const std::vector<uint8_t>& written =
            c.target_is_image ? bench.machine.file("E:\\X.IMG") : bench.machine.disk('D').bytes;
        const dos::Sha256Digest digest = sectors_digest(written, c.first, last);
        // On a line of its own, right after the report's line.
        const std::string line = report_line(c.first, last, digest);
        EXPECT_NE(bench.out().find("seconds.\n" + line), std::string::npos) << bench.out();
        if (c.target_is_image) {
            EXPECT_EQ(digest, sectors_digest(bench.machine.disk('C').bytes, 0, last)) << "dd of the source's sectors";
            ASSERT_TRUE(bench.machine.has_checksum_file("E:\\X.IMG"));
            EXPECT_EQ(bench.machine.checksum_file("E:\\X.IMG").state, dos::ChecksumFileState::present);
            EXPECT_EQ(bench.machine.checksum_file("E:\\X.IMG").digest, sha256(written)) << "the whole file's";
        } else {
            EXPECT_FALSE(bench.machine.has_checksum_file("E:\\S.IMG")) << "a restore writes no checksum file";
        }
    }
}

TEST(Hashes, ACompareHashesNothingAndWritesNoChecksumFile) {
    Bench bench;
    bench.add_drive('C', FLOPPY, 1);
    bench.machine.put_file("E:\\X.IMG", backup_image(FLOPPY, 1));
    bench.source_drive('C');
    bench.target_image("E:\\X.IMG");
    bench.program.action = ACTION_COMPARE;
    bench.identify();
    ASSERT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_EQ(bench.out().find("SHA-256"), std::string::npos) << bench.out();
    EXPECT_FALSE(bench.machine.has_checksum_file("E:\\X.IMG"));
}

// In the interface the digest has a window of its own below the progress
// window: the 64 digits do not fit the report's 39 columns.
TEST(Hashes, TheInterfaceShowsTheDigestInAWindowBelowTheReport) {
    Bench bench;
    bench.machine.set_ticks(100);
    own_the_screen(bench.program, bench.machine);
    bench.add_drive('C', FLOPPY, 1);
    bench.source_drive('C');
    bench.target_image("E:\\X.IMG");
    bench.identify();
    const std::string status_line = "Status line " + std::string(68, '-');
    write_attr_text_at(bench.program, 1, 25, 0x1F, status_line);
    std::string report;
    answer_when_waiting(bench.machine, {.keys = " "}, &report);

    ASSERT_EQ(bench.run(), std::nullopt) << report;
    const uint32_t last = FLOPPY.total_sectors() - 1;  // the bench copies the whole volume
    const std::string hex = dos::hex_digest(sectors_digest(bench.machine.file("E:\\X.IMG"), 0, last));
    // Its numbers written as the progress window's title writes them.
    const std::string title = "SHA-256 of sectors 0 to " + format_thousands(last);
    ASSERT_GT(last, 999u);
    EXPECT_EQ(bench.machine.row_text(22).substr(5, title.size()), title) << report;
    EXPECT_EQ(bench.machine.row_text(23).substr(5, 64), hex) << report;
    EXPECT_EQ(bench.machine.attr_at(6, 22), 0xCF) << "the title as the progress window's";
    EXPECT_EQ(bench.machine.attr_at(6, 23), 0xF9);
    EXPECT_EQ(bench.machine.row_text(21).substr(5, 28), "Press any key to continue : ");
    // The window's shadow stays above the status line.
    EXPECT_EQ(bench.machine.row_text(25), status_line) << report;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(bench.machine.attr_at(column, 25), 0x1F) << column;
    EXPECT_EQ(bench.out(), "");
}

// With hashes off (--no-hash) a copy has no digest, in batch mode or in the
// interface, and a backup leaves no checksum file beside its image: the one
// of the image it replaces still goes.
TEST(Hashes, WithHashesOffACopyShowsNoDigestAndLeavesNoChecksumFile) {
    for (const bool interface : {false, true}) {
        SCOPED_TRACE(interface ? "interface" : "batch");
        Bench bench;
        bench.program.hash_copies = false;
        bench.machine.set_ticks(100);
        if (interface) own_the_screen(bench.program, bench.machine);
        bench.add_drive('C', FLOPPY, 1);
        bench.machine.put_file("E:\\X.IMG", backup_image(FLOPPY, 7));
        bench.machine.put_checksum_file("E:\\X.IMG", {dos::ChecksumFileState::present, {}});
        bench.source_drive('C');
        bench.target_image("E:\\X.IMG");
        bench.identify();
        std::string report;
        bench.machine.push_keys("y");
        if (interface) answer_when_waiting(bench.machine, {.keys = " "}, &report);

        ASSERT_EQ(bench.run(), std::nullopt) << bench.out() << report;
        EXPECT_EQ(bench.out().find("SHA-256"), std::string::npos) << bench.out();
        EXPECT_FALSE(bench.machine.has_checksum_file("E:\\X.IMG")) << "the replaced image's goes, none comes";
        EXPECT_TRUE(bench.machine.has_file("E:\\X.IMG"));
        if (interface) {
            EXPECT_EQ(bench.machine.row_text(21).substr(5, 28), "Press any key to continue : ") << report;
            EXPECT_EQ(bench.machine.row_text(23).find("SHA-256"), std::string::npos) << "no digest window";
        }
    }
}

// The checksum file beside an image that a backup overwrites, and what is left
// after a backup that does not complete: the image and its checksum file go
// together, and a new checksum file comes only with a complete image.
TEST(Hashes, TheChecksumFileLivesAndGoesWithItsImage) {
    const std::vector<uint8_t> old_image = backup_image(FLOPPY, 7);
    const dos::ChecksumFile old_checksum{dos::ChecksumFileState::present, sha256(old_image)};
    enum class Left { new_image, old_image, nothing, old_checksum_file_only };
    struct Case {
        const char* name;
        bool existing;                      // an old image and its checksum file are there
        std::string answer;                 // to "will be overwritten"
        std::function<void(Bench&)> fault;  // what goes wrong in the run
        std::optional<uint16_t> status;
        Left left;
    };
    const Case cases[] = {
        {"a new image", false, "", nullptr, std::nullopt, Left::new_image},
        {"an old image, replaced", true, "y", nullptr, std::nullopt, Left::new_image},
        {"an old image, kept", true, "n", nullptr, std::nullopt, Left::old_image},
        {"a source sector that cannot be read", true, "y",
         [](Bench& b) { b.machine.disk('C').bad_read_sectors.insert(2000); }, ERR_SOURCE_DISK_READ, Left::nothing},
        {"an image that cannot be committed", true, "y", [](Bench& b) { b.machine.fail_commit_on_close = true; },
         ERR_HEADER_WRITE, Left::nothing},
        {"a checksum file that cannot be written", true, "y",
         [](Bench& b) { b.machine.fail_checksum_writes = true; }, ERR_CHECKSUM_WRITE, Left::nothing},
        // Refused before a sector is copied; the image goes, its stale
        // checksum file stays where the machine keeps it.
        {"an old checksum file that cannot be removed", true, "y",
         [](Bench& b) { b.machine.fail_checksum_deletes = true; }, ERR_CHECKSUM_WRITE, Left::old_checksum_file_only},
        {"Ctrl-C in the middle", true, "y", [](Bench& b) { b.machine.request_break_after_calls(40); },
         EXIT_USER_BREAK, Left::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.add_drive('C', FLOPPY, 1);
        if (c.existing) {
            bench.machine.put_file("E:\\X.IMG", old_image);
            bench.machine.put_checksum_file("E:\\X.IMG", old_checksum);
        }
        bench.source_drive('C');
        bench.target_image("E:\\X.IMG");
        bench.identify();
        bench.machine.push_keys(c.answer);
        if (c.fault) c.fault(bench);

        EXPECT_EQ(bench.run(), c.status) << bench.out();
        const bool image_left = c.left == Left::new_image || c.left == Left::old_image;
        EXPECT_EQ(bench.machine.has_file("E:\\X.IMG"), image_left) << bench.out();
        if (!image_left) {
            EXPECT_EQ(bench.out().find("SHA-256"), std::string::npos) << "no digest for an incomplete copy";
            ASSERT_EQ(bench.machine.has_checksum_file("E:\\X.IMG"), c.left == Left::old_checksum_file_only);
            continue;
        }
        ASSERT_TRUE(bench.machine.has_checksum_file("E:\\X.IMG"));
        const std::vector<uint8_t>& image = bench.machine.file("E:\\X.IMG");
        EXPECT_EQ(bench.machine.checksum_file("E:\\X.IMG").digest, sha256(image));
        if (c.left == Left::old_image) {
            EXPECT_EQ(image, old_image);
        }
    }
}

// A rescue hashes nothing: it reads past what cannot be read, and a resumed
// one writes only the sectors still missing. A checksum file beside its image
// (an earlier backup's) goes as the image is opened to be written again.
TEST(Hashes, ARescueWritesNoChecksumFileAndOneBesideItsImageGoes) {
    MemoryRescueFiles files;
    Bench bench;
    bench.program.rescue.files = &files;
    bench.program.rescue.retries = 0;
    bench.add_drive('C', FLOPPY, 1);
    bench.machine.disk('C').bad_read_sectors.insert(1500);
    bench.source_drive('C');
    bench.target_image("E:\\X.IMG");
    bench.identify();
    EXPECT_EQ(bench.run(), std::optional<uint16_t>(ERR_RESCUE_INCOMPLETE)) << bench.out();
    EXPECT_EQ(bench.out().find("SHA-256"), std::string::npos) << bench.out();
    EXPECT_FALSE(bench.machine.has_checksum_file("E:\\X.IMG"));

    bench.machine.put_checksum_file("E:\\X.IMG", {dos::ChecksumFileState::present, sha256(bench.machine.file("E:\\X.IMG"))});
    bench.machine.disk('C').bad_read_sectors.clear();
    bench.identify();
    bench.machine.clear_console();
    EXPECT_EQ(bench.run(), std::nullopt) << bench.out();
    EXPECT_EQ(bench.out().find("SHA-256"), std::string::npos) << bench.out();
    EXPECT_FALSE(bench.machine.has_checksum_file("E:\\X.IMG")) << "the resumed rescue changed the image";
}

}  // namespace
}  // namespace vask::test
