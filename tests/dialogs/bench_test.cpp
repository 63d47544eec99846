// The drive benchmark on the scripted machine: the range and the chunks read,
// the window, the counter, the report and its arithmetic, the interrupt, the
// read error and the ways out before any reading.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/bench.h"
#include "dialogs/dialog_fixture.h"
#include "dos/little_endian.h"
#include "ui/draw.h"

namespace vask::test {
namespace {

// A volume whose parameter block gives total sectors (total - first data
// sector must be a multiple of sectors_per_cluster); only the boot sector
// holds anything.
std::vector<uint8_t> bench_volume(uint32_t total, uint8_t sectors_per_cluster, uint16_t reserved,
                                  uint16_t sectors_per_fat, uint16_t root_entries, uint16_t bytes_per_sector = 512,
                                  uint32_t stored_sectors = 0) {
    // The image is laid out in 512-byte units whatever bytes_per_sector says. stored_sectors keeps
    // it short when total is just a claim in the boot sector: the 2,048-byte volume claims 4,000
    // sectors but stores 8 × 512 = 4,096 bytes.
    std::vector<uint8_t> bytes(std::size_t{stored_sectors != 0 ? stored_sectors : total} * 512);
    uint8_t* boot = bytes.data();
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    write_le16(boot, 11, bytes_per_sector);
    boot[13] = sectors_per_cluster;
    write_le16(boot, 14, reserved);
    // Two FATs enter the first data sector, reserved + 2 × sectors_per_fat + root_entries × 32 /
    // 512; for the floppy that is 1 + 18 + 14 = 33.
    boot[16] = 2;
    write_le16(boot, 17, root_entries);
    // A FAT boot sector holds a total below 65,536 in the 16-bit field at offset 19. A larger one
    // goes to the 32-bit field at offset 32 and the 16-bit field stays zero, which tells a reader
    // to look there: 2,880 takes the first way, 100,001 the second.
    if (total < 0x10000)
        write_le16(boot, 19, static_cast<uint16_t>(total));
    else
        write_le32(boot, 32, total);
    boot[21] = 0xF8;
    write_le16(boot, 22, sectors_per_fat);
    return bytes;
}

// 1.44 MB: first data sector 33, 2,847 clusters of one sector.
std::vector<uint8_t> floppy() { return bench_volume(2880, 1, 1, 9, 224); }
// 100,001 sectors: first data sector 233, 49,884 clusters of two.
std::vector<uint8_t> volume_100001() { return bench_volume(100001, 2, 1, 100, 512); }
// 100,000 sectors: first data sector 234, 49,883 clusters of two.
std::vector<uint8_t> volume_100000() { return bench_volume(100000, 2, 2, 100, 512); }

// Keeps what the window showed as each read began.
class WatchedMachine : public ScriptedMachine {
public:
    std::vector<std::string> counters;   // row 19 from column 22
    std::vector<std::string> windows;    // the window's rows 16 to 21
    bool first_read_from_medium = false;
    // The screen is recorded before the base class performs the read, so entry i shows what i
    // finished chunks have left on it.
    int read_sectors(uint8_t drive_index, uint16_t count, uint32_t first, void* buffer) override {
        if (counters.empty()) first_read_from_medium = medium_reads_on(drive_index);
        counters.push_back(rect_text(22, 19, 32, 19));
        if (windows.size() < 8) windows.push_back(rect_text(5, 16, 43, 21));
        return ScriptedMachine::read_sectors(drive_index, count, first, buffer);
    }
};

std::string trimmed(std::string text) {
    // For an all-blank text find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. The checks for a missing line or an empty counter depend on that.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct BenchSession {
    WatchedMachine m;
    DialogScreen s{m};

    explicit BenchSession(std::vector<uint8_t> volume) {
        m.add_volume('C', std::move(volume));
        s.program.drive_count = 5;
        s.program.drive_table = {};
        s.program.drive_table[2] = DRIVE_BLOCK_DEVICE;
        s.program.drive_table[3] = DRIVE_BLOCK_DEVICE;
        s.program.menu.current_top = ITEM_BENCH;
        fill_box(s.program, 1, 1, 80, 25, 9);
    }
    // Chooses the drive in the dialog; the report (kept in report) is
    // answered with a key.
    void choose(const char* keys = "c\r") { m.when_waiting(keys); }
    // Queue this after choose, since the script's answers are used in order. The text is written
    // when the benchmark waits for a key, so the string must outlive run_benchmark.
    void expect_report(std::string& report) { s.answer_when_waiting({.keys = " "}, &report); }
    const std::vector<Transfer>& reads() { return m.disk('C').transfers; }
    std::string row(int row) { return trimmed(m.rect_text(6, row, 43, row)); }
};

// Sector 0 is left out, which leaves 2,879 sectors: 29 chunks of 96 make 2,784 and a thirtieth
// takes the other 95.
TEST(Bench, AFloppyReadsSectors1To2879In30ChunksWithTheCounterAfterEach) {
    BenchSession b(floppy());
    b.choose();
    std::string report;
    b.expect_report(report);
    run_benchmark(b.s.program);
    ASSERT_EQ(b.m.script_left(), 0u);

    ASSERT_EQ(b.reads().size(), 30u);
    for (std::size_t i = 0; i < 29; ++i) {
        EXPECT_EQ(b.reads()[i].first, 1 + 96 * i) << i;
        EXPECT_EQ(b.reads()[i].count, 96) << i;
        EXPECT_FALSE(b.reads()[i].write);
    }
    EXPECT_EQ(b.reads()[29].first, 2785u);
    EXPECT_EQ(b.reads()[29].count, 95) << "the last chunk ends at sector 2,879";

    // counters[i] was taken as read i began, so it shows the 96 × i sectors finished by then: 11 ×
    // 96 = 1,056 and 29 × 96 = 2,784. Before the first read the field is still blank.
    EXPECT_EQ(trimmed(b.m.counters[0]), "");
    EXPECT_EQ(trimmed(b.m.counters[1]), "96");
    EXPECT_EQ(trimmed(b.m.counters[2]), "192");
    EXPECT_EQ(trimmed(b.m.counters[11]), "1,056");
    EXPECT_EQ(trimmed(b.m.counters[29]), "2,784");

    const std::string& window = b.m.windows[1];  // as the second read began
    // A window row is 39 cells, columns 5 to 43, plus a line separator, so row n of the snapshot
    // starts at n × 40. Offset 3 × 40 is screen row 19, where the number begins at column 5 + 17 =
    // 22.
    EXPECT_EQ(window.substr(0, 39), " Bench C: (sector 1 to 2,879)          ") << window;
    EXPECT_EQ(window.substr(3 * 40, 39), "          Sector 96                    ") << window;
    EXPECT_TRUE(b.m.first_read_from_medium) << "C:'s reads come from the medium";
    const std::vector<std::pair<uint8_t, bool>> on_then_off{{2, true}, {2, false}};
    EXPECT_EQ(b.m.medium_read_requests, on_then_off) << "and get their ordinary way back at the end";
    EXPECT_GE(b.m.flush_calls, 1);

    EXPECT_EQ(b.row(16), "Bench C: (sector 1 to 2,879)");
    EXPECT_EQ(b.m.attr_at(6, 16), 0x2F);
    EXPECT_EQ(b.m.attr_at(5, 16), 0x20) << "the title row, green";
    EXPECT_EQ(b.m.attr_at(43, 17), 0xF0);
    EXPECT_EQ(b.m.char_at(44, 21), 0xDB) << "the shadow";
    // 2,879 sectors of 512 bytes are 1,439.5 KB, and the half is dropped. With zero ticks elapsed
    // there is no divisor for a rate, hence the empty row 19.
    EXPECT_EQ(b.row(18), "1,439 KB read in 0.00 seconds") << "no tick passed";
    EXPECT_EQ(b.row(19), "") << "no rate line, and the counter is gone";
    EXPECT_EQ(b.row(21), "Press any key to continue :");
    EXPECT_EQ(b.m.attr_at(6, 18), 0xF9);
    EXPECT_NE(report.find("Press any key to continue : "), std::string::npos);
}

TEST(Bench, TheRangeEndsAtSector100000OrOneBeforeTheVolumesEnd) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*volume)();
        const char* title;
        std::size_t chunks;
        uint16_t last_count;
        const char* report;
    };
    // Both volumes are read to their last sector, 100,000 and 99,999. Since 1,041 × 96 = 99,936,
    // the last chunk holds 64 or 63 sectors. The odd total is 49,999.5 KB, shown as 49,999.
    const Case cases[] = {
        {"100,001 sectors", volume_100001, "Bench C: (sector 1 to 100,000)", 1042, 64, "50,000 KB read in"},
        {"100,000 sectors", volume_100000, "Bench C: (sector 1 to 99,999)", 1042, 63, "49,999 KB read in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchSession b(c.volume());
        b.choose();
        std::string report;
        b.expect_report(report);
        run_benchmark(b.s.program);
        EXPECT_EQ(b.row(16), c.title);
        ASSERT_EQ(b.reads().size(), c.chunks);
        std::size_t of_96 = 0;
        for (std::size_t i = 0; i + 1 < c.chunks; ++i) of_96 += b.reads()[i].count == 96;
        EXPECT_EQ(of_96, c.chunks - 1);
        EXPECT_EQ(b.reads().back().count, c.last_count);
        EXPECT_EQ(b.reads().back().first + b.reads().back().count - 1, 1041u * 96 + c.last_count);
        EXPECT_EQ(b.row(18).substr(0, std::string(c.report).size()), c.report);
    }
}

TEST(Bench, TheReportsTimeAndRate) {
    struct Case {
        const char* what;
        bool large;      // the 100,001-sector volume, else the floppy
        int32_t elapsed; // ticks from the first chunk to the report
        const char* time_line;
        const char* rate_line;
    };
    // At 18.2 ticks a second, 273 ticks are 15 seconds and 182 are 10. The rate comes from the
    // ticks, not from the printed seconds: one tick gives 1,439 × 18.2 = 26,189.8, where 0.05
    // seconds would give 28,780. That is shown as 26,189, yet 143.9 is shown as 144, so the order
    // of scaling and rounding in the benchmark matters.
    const Case cases[] = {
        {"273 ticks", true, 273, "50,000 KB read in 15.00 seconds", "or 3,333 KB per second"},
        {"one tick", false, 1, "1,439 KB read in 0.05 seconds", "or 26,189 KB per second"},
        {"ten seconds", false, 182, "1,439 KB read in 10.00 seconds", "or 144 KB per second"},
        {"no tick", false, 0, "1,439 KB read in 0.00 seconds", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchSession b(c.large ? volume_100001() : floppy());
        const std::size_t chunks = c.large ? 1042 : 30;
        // The clock stands at 1000 until the last expected chunk is on record and then jumps by
        // the case's ticks, so the measured time is exact however often the clock is read in
        // between.
        b.m.tick_source = [&] {
            return 1000 + (b.m.disk('C').transfers.size() >= chunks ? c.elapsed : 0);
        };
        b.choose();
        std::string report;
        b.expect_report(report);
        run_benchmark(b.s.program);
        EXPECT_EQ(b.row(18), c.time_line);
        EXPECT_EQ(b.row(19), c.rate_line);
    }
}

// Esc or a right click between chunks asks "Interrupt by user": Ignore goes
// on at the next chunk with the window as it was, Abort ends without a report.
TEST(Bench, AnInterruptIsIgnoredOrAborted) {
    struct Case {
        const char* what;
        Input interrupt;
        const char* answer;
        bool goes_on;
    };
    const Case cases[] = {
        {"Esc, Ignore", {.keys = "\x1b"}, "i", true},
        {"right click, Ignore", right_click(60, 5), "I", true},
        {"Esc, Abort", {.keys = "\x1b"}, "a", false},
        {"Esc, Esc", {.keys = "\x1b"}, "\x1b", false},
        {"right click, Abort", right_click(60, 5), "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchSession b(floppy());
        b.choose();
        // Five chunks are 480 sectors, so the interrupt falls before the read that starts at
        // sector 481.
        b.m.after_transfers(5, c.interrupt);
        std::string dialog;
        b.s.answer_when_waiting({.keys = c.answer}, &dialog);
        std::string report;
        // An aborted run waits for no key after the dialog, so a queued report answer would stay
        // in the script and fail the script_left check.
        if (c.goes_on) b.expect_report(report);
        run_benchmark(b.s.program);
        EXPECT_EQ(b.m.script_left(), 0u);
        EXPECT_NE(dialog.find("Interrupt by user"), std::string::npos) << dialog;
        EXPECT_NE(dialog.find("Abort / Ignore ?"), std::string::npos) << dialog;
        if (c.goes_on) {
            ASSERT_EQ(b.reads().size(), 30u);
            EXPECT_EQ(b.reads()[5].first, 481u) << "the next chunk, none read twice or left out";
            // The two snapshots may differ in the counter row alone. The first part is rows 16 to
            // 18; the last starts at 4 × 40 - 1, the separator that ends row 19, because the
            // literal covers just that row's 39 cells.
            EXPECT_EQ(b.m.windows[5], b.m.windows[4].substr(0, 3 * 40) +
                                          "          Sector 480                   " +
                                          b.m.windows[4].substr(4 * 40 - 1))
                << "the title and the counter stay on the screen";
            EXPECT_EQ(b.row(18).substr(0, 17), "1,439 KB read in ");
        } else {
            EXPECT_EQ(b.reads().size(), 5u);
            EXPECT_EQ(b.row(18), "") << "no report";
            EXPECT_FALSE(b.m.medium_reads_on(2)) << "ordinary reads again";
            EXPECT_EQ(trimmed(b.m.rect_text(22, 19, 32, 19)), "480");
        }
    }
}

TEST(Bench, AReadErrorShowsCode22B8hAndNoReport) {
    BenchSession b(floppy());
    // Sector 300 lies in the fourth chunk, which starts at 1 + 3 × 96 = 289. The failed read is
    // still recorded as a transfer, while the counter stays at the 288 sectors of the three good
    // ones.
    b.m.disk('C').bad_read_sectors = {300};
    b.choose();
    std::string dialog;
    b.s.answer_when_waiting({.keys = " "}, &dialog);
    run_benchmark(b.s.program);
    EXPECT_EQ(b.m.script_left(), 0u) << "the dialog's key ends it; no report waits";
    EXPECT_NE(dialog.find("Source disk read error"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Error code : 22B8h"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Press any key to continue : "), std::string::npos) << dialog;
    EXPECT_EQ(b.reads().size(), 4u) << "the chunk of sectors 289 to 384 failed";
    EXPECT_EQ(b.row(18), "");
    EXPECT_EQ(trimmed(b.m.rect_text(22, 19, 32, 19)), "288");
    EXPECT_EQ(b.m.medium_read_requests.size(), 2u);
    EXPECT_FALSE(b.m.medium_reads_on(2)) << "ordinary reads again";
}

TEST(Bench, NothingIsReadWithoutADriveItsBlockOrTheBuffer) {
    struct Case {
        const char* what;
        const char* keys;
        std::function<void(WatchedMachine&)> setup;
        const char* message;  // shown acknowledge-only; nullptr for none
        bool window;          // the benchmark window was drawn
    };
    // The buffer is one chunk, 96 × 512 = 49,152 bytes, and the failure is tied to that size, so
    // the case has to follow a change of the chunk. It alone leaves a window on the screen: the
    // allocation comes after the drawing and before medium reads are requested.
    const Case cases[] = {
        {"Esc in the drive dialog", "\x1b", [](WatchedMachine&) {}, nullptr, false},
        {"a drive without a parameter block", "d\r", [](WatchedMachine& m) { m.set_drive('D', {}); },
         "Drive not recognized.", false},
        {"a volume of 2,048-byte sectors", "d\r",
         [](WatchedMachine& m) {
             m.add_volume('D', bench_volume(4000, 1, 1, 3, 512, 2048, 8));
             dos::DriveParamBlock block{};
             // Drive numbers in this call count from A: = 1, so 4 is D:, whereas the drive table
             // index of D: is 3.
             EXPECT_TRUE(m.drive_param_block(4, block)) << "DOS would mount it: only its sector size is refused";
         },
         "Drive not recognized.", false},
        {"no memory for the buffer", "c\r", [](WatchedMachine& m) { m.fail_allocation_of_size(49152); },
         "Memory allocation error.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchSession b(floppy());
        c.setup(b.m);
        b.choose(c.keys);
        std::string dialog;
        if (c.message != nullptr) b.s.answer_when_waiting({.keys = " "}, &dialog);
        run_benchmark(b.s.program);
        EXPECT_EQ(b.m.script_left(), 0u);
        EXPECT_TRUE(b.reads().empty());
        EXPECT_TRUE(b.m.medium_read_requests.empty());
        if (c.message != nullptr) {
            EXPECT_NE(dialog.find(c.message), std::string::npos) << dialog;
            EXPECT_EQ(dialog.find("Error code : 0000h"), std::string::npos);
        }
        EXPECT_EQ(b.row(16).find("Bench") != std::string::npos, c.window) << b.row(16);
    }
}

TEST(Bench, TheWindowInMonochrome) {
    BenchSession b(floppy());
    // The mode and the colour scheme are set separately, after the session was built with its
    // defaults. Title and text then share attribute 07h, where the colour window has 2Fh and F9h.
    b.s.program.options.display_mode = DISPLAY_MONO;
    b.s.program.screen.colours = MONO_SCHEME;
    b.choose();
    std::string report;
    b.expect_report(report);
    run_benchmark(b.s.program);
    EXPECT_EQ(b.m.attr_at(6, 16), 0x07);
    EXPECT_EQ(b.m.attr_at(6, 18), 0x07);
    EXPECT_EQ(b.row(18), "1,439 KB read in 0.00 seconds");
}

}  // namespace
}  // namespace vask::test
