// A copy with compare that keeps its chunks on their way (the scripted
// machine at depth 4): every report, progress number, exit status and what is
// left of the target are those of the same run at depth 1, where each chunk
// is written and read back at its turn; a fault found in a chunk while later
// chunks are on their way is that chunk's.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/chunk.h"
#include "engine/run.h"
#include "support/engine_bench.h"
#include "support/interface_program.h"
#include "dos/text_format.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors; system area 0..32
constexpr uint16_t DEPTH = 4;

// The medium keeps a wrong bit at sector 150 (in the chunk 97..192) whatever
// is written there.
class WeakSectorMachine : public ScriptedMachine {
public:
    int write_sectors(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) override {
        const int result = ScriptedMachine::write_sectors(drive_index, count, first, buffer);
        if (result == 0 && drive_index == 3 && first <= 150 && 150 < first + count) disk('D').sector(150)[100] ^= 0x01;
        return result;
    }
};

struct Fault {
    const char* name;
    std::function<std::unique_ptr<ScriptedMachine>()> machine;
    std::function<void(ScriptedMachine&)> set_up;
    std::optional<uint16_t> status;
    const char* report;        // in the console output
    uint32_t stopped_at;       // the first target sector of the chunk the run stopped in
};

std::unique_ptr<ScriptedMachine> plain() { return std::make_unique<ScriptedMachine>(); }

const Fault FAULTS[] = {
    {"no fault", plain, [](ScriptedMachine&) {}, std::nullopt, "1,440 KB copied in", FLOPPY.total_sectors()},
    {"a difference in a chunk on its way", [] { return std::make_unique<WeakSectorMachine>(); },
     [](ScriptedMachine&) {}, 1007,
     "\nCompare error at offset 64h to 64h of sector 150\nError code : 1007\n\nSector 0 - 97 overwritten. "
     "Target quick fortmatted.\n",
     97},
    {"a write that fails on its way", plain, [](ScriptedMachine& m) { m.disk('D').bad_write_sectors.insert(200); },
     1003, "\nTarget disk write error\nError code : 1003\n\nSector 0 - 193 overwritten. Target quick fortmatted.\n",
     193},
    {"a read-back that fails", plain, [](ScriptedMachine& m) { m.disk('D').bad_read_sectors.insert(200); }, 1005,
     "\nTarget disk read error\nError code : 1005\n\nSector 0 - 193 overwritten. Target quick fortmatted.\n", 193},
    {"a source sector that cannot be read, chunks on their way", plain,
     [](ScriptedMachine& m) { m.disk('C').bad_read_sectors.insert(500); }, 1001,
     "\nSource disk read error\nError code : 1001\n\nSector 0 - 481 overwritten. Target quick fortmatted.\n", 481},
    {"a write inside the system area", plain, [](ScriptedMachine& m) { m.disk('D').bad_write_sectors.insert(20); },
     1003,
     "\nTarget disk write error\nError code : 1003\n\nDanger! Sector 0 - 1 overwritten. Target has invalid data "
     "and needs to be formatted under DOS!\n",
     1},
};

struct Outcome {
    std::optional<uint16_t> status;
    std::string out;
    std::vector<uint8_t> target;
    std::vector<Transfer> transfers;
    std::size_t most_on_their_way = 0;
    std::size_t abandoned = 0;
    bool locked = true;
};

// A copy with compare of floppy C: onto floppy D:, confirmed, with the
// machine keeping up to depth chunks on their way.
void arrange_copy_compare(Bench& bench, uint16_t depth) {
    bench.add_drive('C', FLOPPY, 1);
    bench.add_drive('D', FLOPPY, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.machine.push_keys("y");
    bench.program.action = ACTION_COPY_COMPARE;
    bench.machine.chunks_in_flight = depth;
}

Outcome copy_compare(const Fault& fault, uint16_t depth) {
    Bench bench(fault.machine());
    arrange_copy_compare(bench, depth);
    fault.set_up(bench.machine);
    Outcome outcome;
    outcome.status = bench.run();
    outcome.out = bench.out();
    outcome.target = bench.machine.disk('D').bytes;
    outcome.transfers = bench.machine.disk('D').transfers;
    outcome.most_on_their_way = bench.machine.most_on_their_way;
    outcome.abandoned = bench.machine.chunks_abandoned;
    outcome.locked = bench.machine.volume_locked('D');
    EXPECT_EQ(bench.machine.on_their_way(3), 0u) << "a chunk left on its way";
    return outcome;
}

std::size_t first_transfer(const std::vector<Transfer>& transfers, bool write, uint32_t first) {
    const auto it = std::find_if(transfers.begin(), transfers.end(),
                                 [&](const Transfer& t) { return t.write == write && t.first == first; });
    return static_cast<std::size_t>(it - transfers.begin());
}

TEST(ChunksInFlight, EachFaultIsItsOwnChunksAndTheRunEndsAsItDoesOneChunkAtATime) {
    for (const Fault& fault : FAULTS) {
        SCOPED_TRACE(fault.name);
        const Outcome one = copy_compare(fault, 1);
        const Outcome deep = copy_compare(fault, DEPTH);

        EXPECT_EQ(one.status, fault.status);
        EXPECT_NE(one.out.find(fault.report), std::string::npos) << one.out;
        EXPECT_EQ(deep.status, one.status);
        EXPECT_EQ(deep.out, one.out) << "the reports and the progress numbers differ";
        EXPECT_FALSE(deep.locked);
        // What the run finished is the same on the target; past it, chunks
        // on their way were written and abandoned.
        const std::size_t kept = std::size_t{fault.stopped_at} * SECTOR;
        EXPECT_TRUE(std::equal(one.target.begin(), one.target.begin() + static_cast<std::ptrdiff_t>(kept),
                               deep.target.begin()))
            << "the target differs before sector " << fault.stopped_at;
        // A failing chunk's later chunks were on their way and are abandoned;
        // a source read that fails has the chunks before it finished first.
        if (fault.status && *fault.status != 1001) {
            EXPECT_GT(deep.abandoned, 0u);
        }
        if (fault.status == 1001) {
            EXPECT_EQ(deep.abandoned, 0u);
        }

        EXPECT_EQ(deep.most_on_their_way, DEPTH);
        if (fault.stopped_at > 1 && fault.stopped_at < FLOPPY.total_sectors() && fault.status != 1001) {
            // The failing chunk was read back only after later chunks were written.
            const std::size_t later_write = first_transfer(deep.transfers, true, fault.stopped_at + 96);
            const std::size_t its_read = first_transfer(deep.transfers, false, fault.stopped_at);
            EXPECT_LT(later_write, deep.transfers.size());
            if (fault.status != 1003) {
                EXPECT_LT(later_write, its_read) << "the chunk was not on its way";
            }
        }
    }
}

// Ctrl-C, SIGTERM and SIGHUP with chunks on their way end the program as they
// do at depth 1: the status of the signal, the Danger warning with the first
// sector of the oldest chunk not finished, no quick format, the lock given
// back. Nothing is written to the target while chunks are on their way (the
// machine refuses it), and nothing after the stop.
TEST(ChunksInFlight, AStopFromOutsideLeavesTheTargetAsTheRecoverySays) {
    struct Stop {
        const char* name;
        uint16_t status;
        void (*arrange)(ScriptedMachine& machine, int calls);
    };
    const Stop stops[] = {
        {"Ctrl-C", 130, [](ScriptedMachine& m, int calls) { m.request_break_after_calls(calls); }},
        {"SIGTERM", 143, [](ScriptedMachine& m, int calls) { m.request_termination_after_calls(calls, 143); }},
        {"SIGHUP", 129, [](ScriptedMachine& m, int calls) { m.request_termination_after_calls(calls, 129); }},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        Bench bench;
        arrange_copy_compare(bench, DEPTH);
        stop.arrange(bench.machine, 120);

        EXPECT_EQ(bench.run(), std::optional<uint16_t>(stop.status));
        EXPECT_EQ(bench.out().find("quick fortmatted"), std::string::npos) << bench.out();
        EXPECT_FALSE(bench.machine.volume_locked('D'));
        const std::string danger = "\nDanger! Sector 0 - ";
        const std::size_t at = bench.out().find(danger);
        ASSERT_NE(at, std::string::npos) << bench.out();
        const uint32_t reached = static_cast<uint32_t>(std::stoul(bench.out().substr(at + danger.size())));
        EXPECT_EQ(reached % 96, 1u) << "the first sector of a chunk: " << reached;
        // The last number shown is the sector before it, or the end of the chunk
        // before that where the stop came between a chunk's finish and its number.
        const std::size_t line = bench.out().rfind("\nSector ", at);
        ASSERT_NE(line, std::string::npos) << bench.out();
        const std::string progress = bench.out().substr(line, at - line);
        const bool shown = progress.ends_with(format_thousands(reached - 1)) ||
                           progress.ends_with(format_thousands(reached - 97));
        EXPECT_TRUE(shown) << bench.out();
        uint32_t last_written = 0;
        for (const Transfer& t : bench.machine.disk('D').transfers)
            if (t.write) last_written = std::max(last_written, t.first);
        EXPECT_GT(last_written, reached) << "chunks after it were on their way";
        EXPECT_EQ(bench.machine.most_on_their_way, DEPTH);
    }
}

// In the interface, Esc and Abort with chunks on their way leave them to
// themselves (waited for, not compared), and the recovery quick-formats the
// target as it does at depth 1: only once nothing is on its way to it.
TEST(ChunksInFlight, AnInterruptAbandonsTheChunksOnTheirWayBeforeTheRecoveryWrites) {
    Bench bench;
    bench.machine.set_ticks(100);  // past the first debounce window
    own_the_screen(bench.program, bench.machine);
    bench.add_drive('C', FLOPPY, 1);
    bench.add_drive('D', FLOPPY, 2);
    bench.source_drive('C');
    bench.target_drive('D');
    bench.identify();
    bench.program.action = ACTION_COPY_COMPARE;
    bench.machine.chunks_in_flight = DEPTH;
    answer_when_waiting(bench.machine, {.keys = "y"});  // the confirmation
    bench.machine.after_transfers(30, {.keys = "\x1b"});
    std::string dialog;
    answer_when_waiting(bench.machine, {.keys = "a"}, &dialog);
    std::string recovery;
    answer_when_waiting(bench.machine, {.keys = " "}, &recovery);

    ASSERT_EQ(bench.run(), std::nullopt);
    EXPECT_NE(dialog.find("Interrupt by user"), std::string::npos) << dialog;
    EXPECT_NE(recovery.find("Sector 0 - "), std::string::npos) << recovery;
    EXPECT_NE(recovery.find("quick fortmatted."), std::string::npos) << recovery;
    EXPECT_GT(bench.machine.chunks_abandoned, 0u);
    const RamDisk& target = bench.machine.disk('D');
    const std::size_t root = FLOPPY.first_root_sector() * SECTOR;
    EXPECT_TRUE(std::all_of(target.bytes.begin() + static_cast<std::ptrdiff_t>(root),
                            target.bytes.begin() + static_cast<std::ptrdiff_t>(FLOPPY.first_data_sector() * SECTOR),
                            [](uint8_t b) { return b == 0; }))
        << "the root directory was not emptied";
    EXPECT_EQ(bench.machine.script_left(), 0u);
}

}  // namespace
}  // namespace vask::test
