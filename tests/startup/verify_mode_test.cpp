// vask --verify over several images: one line each in the order given, the
// FAT differences before their image's line, and the worst status at the end
// whatever the order; Ctrl-C stops it as it stops a batch run.
#include <gtest/gtest.h>

#include "host/integrity/sha256_stream.h"
#include "startup/verify_mode.h"
#include "support/engine_bench.h"
#include "ui/exit.h"
#include "volume/image_verify.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;

dos::ChecksumFile checksum_of(const std::vector<uint8_t>& bytes) {
    host::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return {dos::ChecksumFileState::present, hash.digest()};
}

// C: holds GOOD.IMG with its checksum file, BARE.IMG without one, and
// FATS.IMG, whose second FAT differs from its first in one byte.
struct Archive {
    Archive() {
        machine.add_directory_drive('C');
        const std::vector<uint8_t> image = backup_image(FLOPPY, 1);
        machine.put_file("C:\\GOOD.IMG", image);
        machine.put_checksum_file("C:\\GOOD.IMG", checksum_of(image));
        machine.put_file("C:\\BARE.IMG", image);
        std::vector<uint8_t> fats = image;
        fats[10 * SECTOR + 5] ^= 0x01;
        machine.put_file("C:\\FATS.IMG", fats);
    }
    ScriptedMachine machine;
};

TEST(VerifyMode, OneLinePerImageAndTheWorstStatus) {
    struct Case {
        std::vector<std::string> names;
        int status;
    };
    const Case cases[] = {
        {{"C:\\GOOD.IMG"}, 0},
        {{"C:\\GOOD.IMG", "C:\\BARE.IMG"}, 0},
        {{"C:\\FATS.IMG", "C:\\GOOD.IMG"}, ERR_VERIFY_FAT_COPIES},
        {{"C:\\NONE.IMG", "C:\\FATS.IMG", "C:\\GOOD.IMG"}, ERR_VERIFY_READ},
        {{"C:\\GOOD.IMG", "C:\\FATS.IMG", "C:\\NONE.IMG"}, ERR_VERIFY_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        Archive archive;
        EXPECT_EQ(run_verify(archive.machine, c.names), c.status);
        std::string want;
        for (const std::string& name : c.names) {
            if (name == "C:\\GOOD.IMG") want += "C:\\GOOD.IMG: OK\n";
            if (name == "C:\\BARE.IMG") want += "C:\\BARE.IMG: OK, no checksum file\n";
            if (name == "C:\\FATS.IMG")
                want += "C:\\FATS.IMG: Compare error at offset 5h to 5h of sector 10\n"
                        "C:\\FATS.IMG: FAT copies differ (error code 172)\n";
            if (name == "C:\\NONE.IMG") want += "C:\\NONE.IMG: Can not read file (error code 177)\n";
        }
        EXPECT_EQ(archive.machine.console_output(), want);
    }
}

// Either buffer of the check (the reads', then the first FAT's) that cannot
// be had ends the checks with the allocator's report.
TEST(VerifyMode, AFailedAllocationEndsTheChecksWithItsReport) {
    for (const int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        Archive archive;
        archive.machine.fail_allocations_from(failing);
        EXPECT_EQ(run_verify(archive.machine, {"C:\\GOOD.IMG", "C:\\BARE.IMG"}), 251 & 0xFF);
        EXPECT_EQ(archive.machine.console_output(), "\nMemory allocation error.\nError code : 251\n\a");
    }
}

TEST(VerifyMode, CtrlCStopsTheChecksWithTheBreaksStatus) {
    Archive archive;
    archive.machine.request_break_after_calls(30);
    EXPECT_EQ(run_verify(archive.machine, {"C:\\GOOD.IMG", "C:\\BARE.IMG", "C:\\FATS.IMG"}), EXIT_USER_BREAK);
    EXPECT_EQ(archive.machine.console_output().find("FATS.IMG"), std::string::npos) << archive.machine.console_output();
    EXPECT_FALSE(archive.machine.break_handler_installed()) << "the handler goes with the program";
}

}  // namespace
}  // namespace vask::test
