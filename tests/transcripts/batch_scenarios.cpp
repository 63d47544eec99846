// The scenarios of batch mode (/i-) and of --verify.
#include "transcripts/stage.h"

namespace vask::test::transcripts {

namespace {

using Args = std::vector<std::string>;

// The medium keeps a wrong bit at sector 150 of D: whatever is written there.
class WeakSectorMachine : public ScriptedMachine {
public:
    // The base class stores the data first and the bit is flipped afterwards, so the write reports
    // success and the damage shows when the sector is read back. Each write covering sector 150
    // replaces its bytes before the flip, so two writes do not cancel out. Sectors 144 to 151
    // (first 144, count 8) include it; a write starting at 151 does not. A failed write leaves the
    // disk as the base class left it.
    int write_sectors(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) override {
        const int result = ScriptedMachine::write_sectors(drive_index, count, first, buffer);
        if (result == 0 && drive_index == 3 && first <= 150 && 150 < first + count) disk('D').sector(150)[100] ^= 0x01;
        return result;
    }
};

// Stands as the last member of the scenarios that need this machine in place of the default one;
// it has to be a plain function returning the base type to fit there.
std::unique_ptr<ScriptedMachine> weak_sector_machine() { return std::make_unique<WeakSectorMachine>(); }

// Floppies C: (seed 1) and D: (seed 2), E: the image drive.
void two_floppies(Stage& s) {
    s.volume('C', 1);
    s.volume('D', 2);
}

// A drive copy C: to D:, confirmed; the final key when it completes.
int drive_copy(Stage& s, Args args = {"/i-", "c:", "d:"}, ActionCode action = ACTION_COPY, bool completes = true) {
    s.machine().when_waiting("y");
    if (completes) s.machine().when_waiting("x");
    return s.program(args, action);
}

// A copy with compare of C: onto D: with depth chunks on their way.
int copy_compare(Stage& s, uint16_t depth, bool completes = true) {
    s.machine().chunks_in_flight = depth;
    return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY_COMPARE, completes);
}

// A backup of C: into E:\C.IMG; the final key when it completes.
int backup(Stage& s, Args args = {"/i-", "c:", "e:\\c.img"}, bool completes = true) {
    if (completes) s.machine().when_waiting("x");
    return s.program(args);
}

// A rescue of C: into E:\X.IMG (or onto D:); the final key when it ends normally.
int rescue(Stage& s, const char* target = "e:\\x.img", bool completes = true, uint8_t retries = 2) {
    if (completes) s.machine().when_waiting("x");
    return s.program({"/i-", "/f-", "c:", target}, ACTION_COPY, true, retries);
}

// XOR with a value other than zero changes the byte whatever it held, so each place is sure to
// differ. The same place listed twice would be restored.
void flip_bytes(RamDisk& disk, std::initializer_list<std::pair<uint32_t, uint32_t>> places) {
    for (const auto& [sector, offset] : places) disk.sector(sector)[offset] ^= 0x5A;
}

// Each entry gives a name, a title, the expected exit status, the run and, where needed, the
// machine to run on. An exit status is one byte, so the program's larger codes are written with &
// 0xFF: 1007 is 3 * 256 + 239 and is expected as 239.
std::vector<Scenario> copies() {
    return {
        {"backup-full", "a full backup of a floppy into a new image (/f-), with its checksum file", 0,
         [](Stage& s) {
             s.volume('C', 1);
             return backup(s, {"/i-", "/f-", "c:", "e:\\c.img"});
         }},
        {"backup-fast", "a fast backup: the active part only", 0,
         [](Stage& s) {
             s.volume('C', 1);
             return backup(s);
         }},
        {"backup-over-image", "a backup over an image with a checksum file: asked, the old checksum file goes", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.image("E:\\C.IMG", 7);
             // Queued ahead of the "x" that backup adds, because the question about the existing
             // image comes before the closing prompt.
             s.machine().when_waiting("y");
             return backup(s);
         }},
        {"restore", "an image restored onto a floppy, confirmed", 0,
         [](Stage& s) {
             s.image("E:\\C.IMG", 1);
             s.volume('D', 2);
             return drive_copy(s, {"/i-", "e:\\c.img", "d:"});
         }},
        {"restore-full-image", "a full image (/f-) restored with the boot sector kept (/b-)", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().when_waiting("x");
             // Makes the image with a run of its own, whose closing prompt takes the "x" queued
             // above. Its exit status is dropped; the scenario is judged by the restore that
             // follows.
             s.program({"/i-", "/f-", "c:", "e:\\f.img"});
             s.volume('D', 2);
             return drive_copy(s, {"/i-", "/f-", "/b-", "e:\\f.img", "d:"});
         }},
        {"drive-copy", "a drive copy of a floppy onto another, confirmed", 0,
         [](Stage& s) {
             two_floppies(s);
             return drive_copy(s);
         }},
        {"drive-copy-full-fat16", "a full drive copy of a 10 MB FAT16 volume, boot sector kept (/b-)", 0,
         [](Stage& s) {
             // Both volumes get the same layout and differ in their seed, so the copy is accepted
             // and still has different contents to replace.
             s.volume('C', 1, {}, fat16_20000());
             s.volume('D', 2, {}, fat16_20000());
             return drive_copy(s, {"/i-", "/f-", "/b-", "c:", "d:"});
         }},
        {"confirmation-declined", "a drive copy whose question is answered N: nothing written", 0,
         [](Stage& s) {
             two_floppies(s);
             s.machine().when_waiting("n");
             // The run still ends at the closing prompt after the refusal, so a second key is
             // needed, and the expected status is 0.
             s.machine().when_waiting("x");
             return s.program({"/i-", "c:", "d:"});
         }},
        {"compare-equal", "a compare of two equal floppies", 0,
         [](Stage& s) {
             s.volume('C', 1);
             // The same seed as C: gives both volumes the same contents; other scenarios use seed
             // 2 for D: to make them differ.
             s.volume('D', 1);
             s.machine().when_waiting("x");
             return s.program({"/i-", "/f-", "c:", "d:"}, ACTION_COMPARE);
         }},
        {"compare-different", "a compare that lists the differences of two chunks and ends with 1007", 1007 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             // Two neighbouring bytes of sector 100, the last byte of sector 101 and the first
             // byte of sector 2000: differences side by side, at both ends of a sector, and far
             // enough apart to fall into two chunks.
             flip_bytes(s.volume('D', 1), {{100, 5}, {100, 6}, {101, 511}, {2000, 0}});
             return s.program({"/i-", "/f-", "c:", "d:"}, ACTION_COMPARE);
         }},
        {"compare-image", "a compare of a floppy with its image", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.image("E:\\C.IMG", 1);
             s.machine().when_waiting("x");
             return s.program({"/i-", "c:", "e:\\c.img"}, ACTION_COMPARE);
         }},
        {"copy-compare-depth-1", "a copy with compare, each chunk written and read back at its turn", 0,
         [](Stage& s) {
             two_floppies(s);
             return copy_compare(s, 1);
         }},
        {"copy-compare-in-flight", "a copy with compare keeping 4 chunks on their way", 0,
         [](Stage& s) {
             two_floppies(s);
             return copy_compare(s, 4);
         }},
        {"copy-compare-difference-depth-1", "a copy with compare onto a medium that keeps a wrong bit", 1007 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // Nothing is planted here: the wrong bit comes from the machine named at the end of
             // the entry, which damages sector 150 after the write has succeeded. The compare is
             // what finds it.
             return copy_compare(s, 1, false);
         },
         weak_sector_machine},
        {"copy-compare-difference-in-flight", "the same with 4 chunks on their way", 1007 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             return copy_compare(s, 4, false);
         },
         weak_sector_machine},
        {"copy-compare-in-flight-write-fault", "a write that fails while later chunks are on their way", 1003 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // The write itself fails at sector 200, with status 1003. The next scenario leaves
             // the writes alone and makes the same sector fail on reading, so the fault appears at
             // the read-back, as 1005.
             s.machine().disk('D').bad_write_sectors.insert(200);
             return copy_compare(s, 4, false);
         }},
        {"copy-compare-in-flight-read-back-fault", "a read-back that fails, chunks on their way", 1005 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             s.machine().disk('D').bad_read_sectors.insert(200);
             return copy_compare(s, 4, false);
         }},
        {"copy-compare-in-flight-source-fault", "a source read that fails, chunks on their way", 1001 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // The fault is on C:, so chunks already read can still be on their way to D: when the
             // read of sector 500 fails.
             s.machine().disk('C').bad_read_sectors.insert(500);
             return copy_compare(s, 4, false);
         }},
    };
}

std::vector<Scenario> faults() {
    return {
        {"read-fault", "a drive copy whose source sector 500 cannot be read: 1001, the target quick-formatted",
         1001 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             s.machine().disk('C').bad_read_sectors.insert(500);
             // /f- copies the whole volume, so sector 500 is read even if the active part ends
             // before it. No closing key is queued, since the run ends with an error.
             return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"write-fault", "a drive copy whose target sector 200 cannot be written: 1003", 1003 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             s.machine().disk('D').bad_write_sectors.insert(200);
             return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"write-fault-system-area", "a write fault inside the system area: the Danger warning", 1003 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // Sector 20 lies in the system area, unlike sector 200 in the scenario before. The
             // status is the same for both, so the difference shows in the transcript and not in
             // the exit code.
             s.machine().disk('D').bad_write_sectors.insert(20);
             return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"image-read-fault", "a restore from an image cut short", 1002 & 0xFF,
         [](Stage& s) {
             s.image("E:\\C.IMG", 1, false);
             s.volume('D', 2);
             // The image is cut to its first 100 sectors, 51200 bytes, after three transfers.
             // Cutting it before the run would let the checks at the start see the short file, and
             // the failing read would not be reached. The lambda holds s by reference, which is
             // sound as it is called while s.program is still running.
             s.machine().after_transfers(3, {.meanwhile = [&s] { s.machine().file("E:\\C.IMG").resize(100 * 512); }});
             return drive_copy(s, {"/i-", "/f-", "e:\\c.img", "d:"}, ACTION_COPY, false);
         }},
        {"write-protected-target", "a target that refuses writes is reported before the question", 1003 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             s.machine().disk('D').write_protected = true;
             // No answer is queued, as the run has to end before the question is put.
             return s.program({"/i-", "c:", "d:"});
         }},
        {"media-change", "the source floppy changed in the middle of a backup: its next transfer fails", 1001 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1, {.kind = DriveKind::floppy});
             // Raised after six transfers, so the backup is under way and an image has been
             // started when the source stops answering.
             s.machine().after_transfers(6, {.meanwhile = [&s] { s.machine().disk('C').media_changed = true; }});
             return backup(s, {"/i-", "/f-", "c:", "e:\\c.img"}, false);
         }},
        {"commit-fault-drive-copy", "a drive copy whose closing commit fails: 1008", 1008 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // The sector writes succeed and the failure comes from the closing commit, so the
             // data has been handed over by the time 1008 is reported.
             s.machine().fail_commit_of_sector_writes = true;
             return drive_copy(s, {"/i-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"commit-fault-backup", "a backup whose image does not reach the medium at its close: deleted", 1021 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().fail_commit_on_close = true;
             return backup(s, {"/i-", "c:", "e:\\c.img"}, false);
         }},
        {"no-space-for-image", "a backup onto a drive without room: refused, nothing written", 321 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             // Room for 100 sectors, far less than a full image of the floppy takes. The refusal
             // is 321, which as one byte is 65.
             s.machine().set_free_bytes('E', 100 * 512);
             return s.program({"/i-", "/f-", "c:", "e:\\c.img"});
         }},
        {"lock-refused", "a drive copy whose target lock DOS refuses: 322", 322 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             // Set after the volumes exist and before the run. The "y" from drive_copy is queued
             // all the same, for the question that comes before the lock.
             s.machine().set_lock_fails('D', true);
             return drive_copy(s, {"/i-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"ctrl-c-drive-copy", "Ctrl-C in the middle of a drive copy: 130, the Danger warning", 130,
         [](Stage& s) {
             two_floppies(s);
             // Twelve transfers put the break in the middle of the copy, after the target has been
             // written to. 130 is 128 + 2, the usual status for an interrupt; it fits in a byte
             // and needs no mask.
             s.machine().after_transfers(12, {.ctrl_c = true});
             return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY, false);
         }},
        {"ctrl-c-backup", "Ctrl-C in the middle of a backup: the partial image deleted", 130,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().after_transfers(8, {.ctrl_c = true});
             return backup(s, {"/i-", "/f-", "c:", "e:\\c.img"}, false);
         }},
        {"ctrl-c-copy-compare-in-flight", "Ctrl-C while chunks are on their way", 130,
         [](Stage& s) {
             two_floppies(s);
             // A higher count than in the plain copy, since a copy with compare also reads back
             // what it wrote and spends more transfers on each chunk.
             s.machine().after_transfers(30, {.ctrl_c = true});
             return copy_compare(s, 4, false);
         }},
        {"termination-signal", "a termination signal in the middle of a drive copy", 143,
         [](Stage& s) {
             two_floppies(s);
             // Arms the termination from within a transfer, one call ahead, so it arrives while
             // the copy is busy. 143 is 128 + 15, the usual status for a termination signal.
             s.machine().after_transfers(12, {.meanwhile = [&s] { s.machine().request_termination_after_calls(1, 143); }});
             return drive_copy(s, {"/i-", "/f-", "c:", "d:"}, ACTION_COPY, false);
         }},
    };
}

std::vector<Scenario> checksums_and_verify() {
    return {
        {"checksum-write-fails", "a backup whose checksum file cannot be written: 1022", 1022 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().fail_checksum_writes = true;
             return backup(s, {"/i-", "c:", "e:\\c.img"}, false);
         }},
        {"checksum-delete-fails", "a backup over an image whose old checksum file cannot be removed: 1022",
         1022 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.image("E:\\C.IMG", 7);
             s.machine().fail_checksum_deletes = true;
             // The question about the existing image is answered first; the removal of its
             // checksum file fails after that. The image had to be made with a checksum file for
             // there to be one to remove.
             s.machine().when_waiting("y");
             return backup(s, {"/i-", "c:", "e:\\c.img"}, false);
         }},
        {"verify", "--verify over a good image, one without a checksum file, a wrong checksum, FATs that differ, "
                   "a missing file",
         177,
         [](Stage& s) {
             s.image("E:\\GOOD.IMG", 1);
             s.image("E:\\BARE.IMG", 2, false);
             s.image("E:\\WRONG.IMG", 3);
             // The byte is changed after the image and its checksum file were made, so the two no
             // longer agree. Changing it earlier would need the checksum to be left as it was.
             s.machine().file("E:\\WRONG.IMG")[40 * 512] ^= 0x01;
             s.image("E:\\FATS.IMG", 4, false);
             // Offset 10 * 512 + 5 is 5125, inside one FAT copy, so the copies differ. The image
             // has no checksum file, which leaves the FAT comparison to find the damage.
             s.machine().file("E:\\FATS.IMG")[10 * 512 + 5] ^= 0x01;
             s.verify({"E:\\GOOD.IMG", "E:\\BARE.IMG", "E:\\WRONG.IMG"});
             // The status of this second call is the one checked; the first call shows in the
             // transcript alone. The good image comes last to show that the missing file before it
             // does not end the run.
             return s.verify({"E:\\FATS.IMG", "E:\\NONE.IMG", "E:\\GOOD.IMG"});
         }},
    };
}

std::vector<Scenario> rescues() {
    return {
        {"rescue-fresh", "a rescue of a sound floppy into a new image: the map, the list", 0,
         [](Stage& s) {
             s.volume('C', 1);
             return rescue(s);
         }},
        {"rescue-bad-sectors", "a rescue past sectors that fail always, once, and in the FAT and root: 1009",
         1009 & 0xFF,
         [](Stage& s) {
             RamDisk& disk = s.volume('C', 1);
             disk.bad_read_sectors = {5, 25, 40, 41, 700};
             // Each pair is a sector and how many of its reads fail before it can be read, unlike
             // the sectors above, which fail each time.
             disk.failing_reads = {{300, 1}, {301, 3}};
             return rescue(s, "e:\\x.img", false);
         }},
        {"rescue-resumed", "a rescue stopped by Ctrl-C, then the same command again: it goes on from the map",
         1009 & 0xFF,
         [](Stage& s) {
             RamDisk& disk = s.volume('C', 1);
             disk.bad_read_sectors = {2500};
             s.machine().after_transfers(14, {.ctrl_c = true});  // some chunks read, before 2500
             // The status of the stopped run is dropped. Its image and map stay on the stage, and
             // the second run needs both to go on from where this one ended.
             s.program({"/i-", "/f-", "c:", "e:\\x.img"}, ACTION_COPY, true);
             s.note("the same command again");
             return rescue(s, "e:\\x.img", false);
         }},
        {"rescue-onto-drive", "a rescue onto a floppy drive, one sector unreadable", 1009 & 0xFF,
         [](Stage& s) {
             RamDisk& disk = s.volume('C', 1);
             disk.bad_read_sectors = {1000};
             s.volume('D', 2);
             // Writing onto a drive is confirmed first, and rescue queues no answer for that.
             s.machine().when_waiting("y");
             return rescue(s, "d:", false);
         }},
        {"rescue-no-retries", "a rescue with --retries 0: a sector that fails twice stays unreadable", 1009 & 0xFF,
         [](Stage& s) {
             RamDisk& disk = s.volume('C', 1);
             // Two failures use up both reads that --retries 0 allows, so the sector is given up.
             // With the default of 2 retries there would be reads left after them.
             disk.failing_reads = {{600, 2}};  // the chunk's read, then the sector's one try
             return rescue(s, "e:\\x.img", false, 0);
         }},
        {"rescue-map-write-fails", "a rescue whose map cannot be written: 1012", 1012 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.rescue_files().fail_map_writes = true;
             return rescue(s, "e:\\x.img", false);
         }},
        {"rescue-foreign-map", "a rescue whose map belongs to another source: 1011, nothing written", 1011 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1, {}, fat16_20000());
             s.volume('D', 1);
             s.machine().when_waiting("x");
             // Leaves a map that describes D:, and its closing prompt takes the "x". The second
             // rescue reads C:, whose layout differs, and is refused although it names another
             // image, because it finds the same map.
             s.program({"/i-", "/f-", "d:", "e:\\x.img"}, ACTION_COPY, true);
             s.note("another source, the same map");
             return rescue(s, "e:\\y.img", false);
         }},
        {"verify-rescue-image", "--verify of a rescue's image with sectors it could not read, its map found: 178",
         178,
         [](Stage& s) {
             s.volume('C', 1).bad_read_sectors = {700};
             rescue(s, "e:\\x.img", false);
             // The rescue keeps its map in the stage's rescue files, while --verify looks on the
             // machine, so the map is copied to the place where it will be searched for. It has to
             // happen after the rescue, which writes the map.
             s.machine().rescue_maps[s.rescue_files().map_location()] = s.rescue_files().map.value_or("");
             return s.verify({"E:\\X.IMG"});
         }},
        {"rescue-refuses-compare", "--rescue with a compare: 312", 312 & 0xFF,
         [](Stage& s) {
             two_floppies(s);
             return s.program({"/i-", "c:", "d:"}, ACTION_COMPARE, true);
         }},
    };
}

std::vector<Scenario> created_volumes() {
    return {
        {"create-restore", "--create: an image restored onto a volume file that does not exist yet", 0,
         [](Stage& s) {
             s.image("E:\\C.IMG", 1);
             // Registers B: as a volume the run may create, where s.volume would make one that
             // exists already. No "y" is queued: a new volume holds nothing to confirm the loss
             // of.
             s.machine().add_volume_to_create('B');
             s.machine().when_waiting("x");
             return s.program({"/i-", "e:\\c.img", "b:"});
         }},
        {"create-drive-copy", "--create: a drive copy onto a new volume", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().add_volume_to_create('B');
             s.machine().when_waiting("x");
             return s.program({"/i-", "c:", "b:"});
         }},
        {"create-keep-fails", "--create whose volume cannot take its name: 1008, nothing left", 1008 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().add_volume_to_create('B');
             // The copy itself goes through; the failure comes at the end, when the new volume is
             // to be kept under its name.
             s.machine().fail_keep_of_created_volume = true;
             return s.program({"/i-", "c:", "b:"});
         }},
        {"create-write-fault", "--create with a write that fails: the new volume discarded", 1003 & 0xFF,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().add_volume_to_create('B');
             // The bad sector is set from inside the run, as B: is created by it. It has an effect
             // as long as sector 500 has not been written within the first eight transfers.
             s.machine().after_transfers(8, {.meanwhile = [&s] { s.machine().disk('B').bad_write_sectors = {500}; }});
             return s.program({"/i-", "/f-", "c:", "b:"});
         }},
        {"create-ctrl-c", "--create stopped by Ctrl-C: the new volume discarded", 130,
         [](Stage& s) {
             s.volume('C', 1);
             s.machine().add_volume_to_create('B');
             s.machine().after_transfers(10, {.ctrl_c = true});
             return s.program({"/i-", "/f-", "c:", "b:"});
         }},
    };
}

std::vector<Scenario> command_lines() {
    return {
        {"usage", "the usage text (?)", 2, [](Stage& s) { return s.program({"?"}); }},
        {"invalid-option", "an unknown option", 3, [](Stage& s) { return s.program({"/i-", "/x", "c:", "d:"}); }},
        {"refusals", "the run's refusals in batch mode: same drive, file to file, layouts that differ", 6,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             FatLayout larger = FLOPPY;
             // One cluster more is enough for the layouts to differ. FLOPPY is copied first, so
             // the other volumes keep the usual layout.
             ++larger.cluster_count;
             s.volume('F', 3, {}, larger);
             s.image("E:\\A.IMG", 1);
             s.program({"/i-", "c:", "c:"});
             s.program({"/i-", "e:\\a.img", "e:\\b.img"});
             // Three refused runs share one transcript, and the status of this last one is what
             // the scenario is judged by.
             return s.program({"/i-", "c:", "f:"});
         }},
    };
}

}  // namespace

std::vector<Scenario> batch_scenarios() {
    std::vector<Scenario> all;
    // The groups are called in this order, which is the order of the result. A new group has to
    // return the same type and be added to this list, or its scenarios are not run.
    for (auto group : {copies, faults, checksums_and_verify, rescues, created_volumes, command_lines})
        for (Scenario& scenario : group()) all.push_back(std::move(scenario));
    return all;
}

}  // namespace vask::test::transcripts
