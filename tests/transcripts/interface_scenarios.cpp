// The scenarios of the full-screen interface: keys and clicks as a person
// gives them, one when the program waits for each.
#include "transcripts/stage.h"

namespace vask::test::transcripts {

namespace {

using dos::MouseButton;

// Press and release travel in one Input, so a click uses up a single scripted moment. A drag
// cannot be built with this: ui-menus-mouse gives press, move and release as three Inputs.
Input click(MouseButton button, int column, int row) {
    return {.mouse = {mouse_press(button, column, row), mouse_release(button, column, row)}};
}

// Each of keys, one at a time as the program waits.
void when_waiting(Stage& s, std::initializer_list<const char*> keys) {
    // Each string answers one wait and may hold several keys: {"g\r", "y"} gives g and Enter to
    // the first wait and y to the second.
    for (const char* key : keys) s.machine().when_waiting(key);
}

// GO, the run's questions answered by answers, the report's key, then Quit.
int go(Stage& s, std::vector<std::string> args, std::initializer_list<const char*> answers, bool report = true) {
    // The whole script has to be queued before program(), which plays the run to its end. One
    // answer too few ends the run as SCRIPT EXHAUSTED with status -1; one too many shows in the
    // count of script events left.
    s.interactive();
    s.machine().mouse_installed = true;
    s.machine().when_waiting("g\r");
    for (const char* answer : answers) s.machine().when_waiting(answer);
    // Passing report as false suits a run that shows no report, such as a declined question, or a
    // scenario that puts its own closing keys among the answers, as ui-write-fault does.
    if (report) s.machine().when_waiting(" ");
    s.machine().when_waiting("q\r");
    return s.program(args);
}

// These scenarios stay on the main screen and its dialogs and never start GO. Each entry leaves
// out machine, so main() plays it on a plain ScriptedMachine.
std::vector<Scenario> screens() {
    return {
        {"ui-menus", "the main screen without sides: every menu opened by its key, the options toggled, Esc ends",
         0,
         [](Stage& s) {
             s.interactive();
             // Of the two Esc keys at the end, the first closes Help and the second, with no menu
             // open, ends the program.
             when_waiting(s, {"s", "\x1b", "t", "\x1b", "a", "\x1b", "o", "\r", "o\r", "h", "\x1b", "\x1b"});
             return s.program({});
         }},
        {"ui-menus-mouse", "the menus with a mouse: clicks on the bar, a drag, a right click ends", 0,
         [](Stage& s) {
             s.interactive();
             s.machine().mouse_installed = true;
             // Each at a tick of its own: a press within the debounce window
             // of the one before is the same press.
             s.machine().at_tick(110, click(MouseButton::left, 6, 2));
             s.machine().at_tick(120, click(MouseButton::left, 16, 2));
             // The button stays down over three ticks: pressed at column 46, dragged along the bar
             // to 66, and released at 40, 20, away from the bar.
             s.machine().at_tick(130, {.mouse = {mouse_press(MouseButton::left, 46, 2)}});
             s.machine().at_tick(140, {.mouse = {mouse_move(66, 2)}});
             s.machine().at_tick(150, {.mouse = {mouse_release(MouseButton::left, 40, 20)}});
             s.machine().at_tick(160, click(MouseButton::left, 56, 4));
             s.machine().at_tick(170, click(MouseButton::right, 40, 20));
             return s.program({});
         }},
        {"ui-mono", "the main screen in black and white (/o+), sides named", 0,
         [](Stage& s) {
             s.interactive();
             s.volume('C', 1);
             when_waiting(s, {"\x1b"});
             return s.program({"/o+", "c:", "e:\\new.img"});
         }},
        {"ui-help", "Help's pages, stepped through", 0,
         [](Stage& s) {
             s.interactive();
             when_waiting(s, {"h\r", "a", " ", "c", " ", "e", " ", "F", "q\r"});
             return s.program({});
         }},
        {"ui-drive-dialog", "Source > Drive: the drive dialog, C: chosen; Target > File: a name typed", 0,
         [](Stage& s) {
             s.interactive();
             s.volume('C', 1);
             s.volume('D', 2);
             // A typed name and its Enter go to one wait as a single string, while C: and the
             // Enter after it answer two waits.
             when_waiting(s, {"s\r", "c", "\r", "t", "f\r", "NEW.IMG\r", "q\r"});
             return s.program({});
         }},
        {"ui-file-dialog", "Source > File: the file dialog over E: with images, one chosen", 0,
         [](Stage& s) {
             s.interactive();
             // E: needs no set-up here, as Stage's constructor has already added it as a directory
             // drive.
             s.image("E:\\A.IMG", 1);
             s.image("E:\\B.IMG", 2);
             s.machine().make_directory("E:\\OLD");
             when_waiting(s, {"s", "f\r", "B.IMG\r", "q\r"});
             return s.program({});
         }},
        {"ui-bench", "Bench: the read benchmark of C:", 0,
         [](Stage& s) {
             s.interactive();
             s.volume('C', 1);
             when_waiting(s, {"b\r", "c\r", " ", "q\r"});
             return s.program({});
         }},
    };
}

std::vector<Scenario> runs() {
    return {
        {"ui-backup", "GO: a backup with its progress and report windows", 0,
         [](Stage& s) {
             s.volume('C', 1);
             // The empty list means that nothing is asked between GO and the report: the key after
             // "g\r" is already the one for the report.
             return go(s, {"/f-", "c:", "e:\\x.img"}, {});
         }},
        {"ui-drive-copy", "GO: a drive copy, the red question answered Y", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             return go(s, {"c:", "d:"}, {"y"});
         }},
        {"ui-confirmation-declined", "GO: the question answered N", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             return go(s, {"c:", "d:"}, {"n"}, false);
         }},
        {"ui-lock-abort", "GO: the target cannot be locked, Abort", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             // Has to come before go(), which returns when the program has ended.
             s.machine().set_lock_fails('D', true);
             return go(s, {"c:", "d:"}, {"y", "a"}, false);
         }},
        {"ui-lock-ignore", "GO: the target cannot be locked, Ignore: the copy goes on", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             s.machine().set_lock_fails('D', true);
             return go(s, {"c:", "d:"}, {"y", "i"});
         }},
        {"ui-interrupt", "GO: Esc in the middle of a drive copy, Ignore, then Esc again and Abort", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             // The Esc keys are tied to transfers, the answers to waits. After transfer 6 the
             // first Esc brings a question that "i" answers, so the copy goes on to transfer 12,
             // where the second Esc is answered by "a". The "y" before them belongs to the
             // question asked ahead of the copy.
             s.machine().after_transfers(6, {.keys = "\x1b"});
             s.machine().after_transfers(12, {.keys = "\x1b"});
             return go(s, {"/f-", "c:", "d:"}, {"y", "i", "a"});
         }},
        {"ui-compare-difference", "GO: a compare with differences, stepped through by Ignore, then Abort", 0,
         [](Stage& s) {
             s.volume('C', 1);
             // Both volumes use seed 1 and the same layout, so the three bytes changed below are
             // the differences to be found. XOR with a non-zero value changes a byte whatever it
             // held.
             RamDisk& d = s.volume('D', 1);
             d.sector(100)[5] ^= 0x5A;
             d.sector(100)[9] ^= 0x5A;
             d.sector(100)[200] ^= 0x5A;
             s.interactive();
             // One "a\r" before GO turns the copy into a compare; ui-copy-compare-in-flight sends
             // two and gets a copy with compare.
             when_waiting(s, {"a\r", "g\r", "i", "a", " ", "q\r"});
             return s.program({"/f-", "c:", "d:"});
         }},
        {"ui-media-change", "GO after the source floppy was changed: the question, Abort", 0,
         [](Stage& s) {
             s.volume('C', 1, {.kind = DriveKind::floppy});
             s.volume('D', 2);
             s.interactive();
             // Queued ahead of "g\r", so the disk is replaced while the program waits: after it
             // has started with the first floppy, and before GO.
             s.machine().when_waiting(Input{.meanwhile = [&s] {
                 FatLayout other = FLOPPY;
                 // Fewer or more used clusters and another seed make it a different floppy, while
                 // the rest of the layout stays that of FLOPPY.
                 other.used_clusters = 30;
                 s.machine().disk('C').bytes = make_volume(other, 5);
             }});
             when_waiting(s, {"g\r", "a", "q\r"});
             return s.program({"c:", "d:"});
         }},
        {"ui-write-fault", "GO: a drive copy whose target fails a write: the error window, the quick format", 0,
         [](Stage& s) {
             s.volume('C', 1);
             // volume() returns the machine's own disk, so the fault set here is the one the
             // program meets.
             s.volume('D', 2).bad_write_sectors.insert(200);
             return go(s, {"/f-", "c:", "d:"}, {"y", " ", " "}, false);
         }},
        {"ui-copy-compare-in-flight", "GO: a copy with compare, 4 chunks on their way", 0,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             s.machine().chunks_in_flight = 4;
             s.interactive();
             when_waiting(s, {"a\r", "a\r", "g\r", "y", " ", "q\r"});
             return s.program({"/f-", "c:", "d:"});
         }},
        {"ui-rescue", "GO with --rescue: the rescue's window beside the report", 0,
         [](Stage& s) {
             // With the data area starting at sector 33, both bad sectors lie in it, and the FATs
             // and the root directory stay readable.
             s.volume('C', 1).bad_read_sectors = {40, 700};
             s.interactive();
             when_waiting(s, {"g\r", " ", "q\r"});
             // go() cannot pass the rescue flag, so the keys are queued by hand. ACTION_COPY is
             // the default, spelled out to reach the parameter after it.
             return s.program({"/f-", "c:", "e:\\x.img"}, ACTION_COPY, true);
         }},
        {"ui-create", "GO with --create: a restore onto a new volume", 0,
         [](Stage& s) {
             s.image("E:\\C.IMG", 1);
             // B: is not set up with volume(): it is there to be created, and the restore supplies
             // its contents.
             s.machine().add_volume_to_create('B');
             return go(s, {"e:\\c.img", "b:"}, {});
         }},
        {"ui-ctrl-c", "Ctrl-C in the middle of a run in the interface", 130,
         [](Stage& s) {
             s.volume('C', 1);
             s.volume('D', 2);
             s.machine().after_transfers(10, {.ctrl_c = true});
             s.interactive();
             // No report key and no Quit follow, since the break ends the program itself. The
             // expected status 130 is the usual 128 plus 2, the number of SIGINT.
             when_waiting(s, {"g\r", "y"});
             return s.program({"/f-", "c:", "d:"});
         }},
    };
}

}  // namespace

// Names must be unique across both lists and batch_scenarios() as well, because main() stops with
// status 2 at a repeated one. The order here is the order of play.
std::vector<Scenario> interface_scenarios() {
    std::vector<Scenario> all = screens();
    for (Scenario& scenario : runs()) all.push_back(std::move(scenario));
    return all;
}

}  // namespace vask::test::transcripts
