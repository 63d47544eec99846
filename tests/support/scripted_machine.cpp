/*
 * Plays a DOS machine for tests: drives, files, sectors, memory, console, screen, keyboard and
 * mouse are held in memory, and the program under test reaches them through the Services methods.
 * An ordinary call starts with service_call and a poll for input with begin_poll; both go through
 * begin_call, which counts the call and raises the break, termination or action planned for it.
 * Input comes from script_, a queue served from its front: polls deliver the events that are due,
 * and a poll repeated without progress is taken as a wait, which brings the next event and moves
 * the clock. Paths are brought to one form by full_path before files_, directories_ and
 * checksum_files_ are searched, so these maps rely on that form. Tests prepare the machine with
 * the set-up methods, which do not count as calls, and afterwards read the state or the transcript
 * written by note.
 */
#include "support/scripted_machine.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <utility>

#include "dos/boot_sector.h"
#include "dos/program_exit.h"
#include "dos/sector.h"
#include "dos/wildcard.h"
#include "host/integrity/sha256_stream.h"

namespace vask::test {

namespace {

using dos::SECTOR_BYTES;
constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x01;
constexpr uint8_t DEVICE_TYPE_FIXED = 5;

// Changes only the ASCII letters a to z, whatever the locale; bytes above 0x7F stay as they are,
// so two names that differ only in the case of such a letter remain different files.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Expects the form full_path gives. The root keeps its backslash, so its children need their own
// case: "C:\A" has its last backslash at 2 and gives "C:\", while "C:\A\B" gives "C:\A". The root
// is its own parent.
std::string parent_of(const std::string& full) {
    const auto slash = full.rfind('\\');
    if (slash == 2) return full.substr(0, 3);
    return full.substr(0, slash);
}

// Gives an empty string for a root such as "C:\", since nothing follows its backslash.
std::string leaf_of(const std::string& full) { return full.substr(full.rfind('\\') + 1); }

// The transcript's words.
const char* outcome(bool ok) { return ok ? "ok" : "FAILED"; }
// Takes a drive counted from 0, as the sector calls do: 2 gives "C:".
std::string letter_of_index(uint8_t drive_index) { return std::string(1, static_cast<char>('A' + drive_index)) + ":"; }
// Takes a drive counted from 1, where 0 is the current drive: 3 gives "C:". Mixing this up with
// letter_of_index would name the neighbouring drive in the transcript.
std::string letter_of_drive(uint8_t drive) { return drive == 0 ? "current" : letter_of_index(static_cast<uint8_t>(drive - 1)); }
std::string handle_text(int handle) { return handle == dos::NO_HANDLE ? "no handle" : "h" + std::to_string(handle); }
std::string button_name(dos::MouseButton button) {
    switch (button) {
        case dos::MouseButton::left: return "left";
        case dos::MouseButton::right: return "right";
        case dos::MouseButton::middle: return "middle";
        case dos::MouseButton::none: break;
    }
    return "none";
}
std::string mouse_text(const dos::MouseReport& report) {
    const char* action = "move";
    switch (report.action) {
        case dos::MouseAction::press: action = "press"; break;
        case dos::MouseAction::release: action = "release"; break;
        case dos::MouseAction::move: action = "move"; break;
        case dos::MouseAction::wheel_up: action = "wheel-up"; break;
        case dos::MouseAction::wheel_down: action = "wheel-down"; break;
    }
    return std::string(action) + " " + button_name(report.button) + " " + std::to_string(report.column) + "," +
           std::to_string(report.row);
}
std::string checksum_text(const dos::ChecksumFile& file) {
    // A state added later shows by its number until it is named here.
    switch (file.state) {
        case dos::ChecksumFileState::absent: return "absent";
        case dos::ChecksumFileState::not_valid: return "not valid";
        case dos::ChecksumFileState::not_a_file: return "not a file";
        case dos::ChecksumFileState::contradictory: return "contradictory";
        case dos::ChecksumFileState::present: return "present " + dos::hex_digest(file.digest);
        default: break;
    }
    return "state " + std::to_string(static_cast<int>(file.state));
}

}  // namespace

dos::MouseReport mouse_press(dos::MouseButton button, int column, int row) {
    return {dos::MouseAction::press, button, column, row};
}
dos::MouseReport mouse_release(dos::MouseButton button, int column, int row) {
    return {dos::MouseAction::release, button, column, row};
}
dos::MouseReport mouse_move(int column, int row) {
    return {dos::MouseAction::move, dos::MouseButton::none, column, row};
}
dos::MouseReport mouse_wheel_up(int column, int row) {
    return {dos::MouseAction::wheel_up, dos::MouseButton::none, column, row};
}
dos::MouseReport mouse_wheel_down(int column, int row) {
    return {dos::MouseAction::wheel_down, dos::MouseButton::none, column, row};
}

ScriptedMachine::ScriptedMachine(dos::Version version) : version_(version) {}

// A break without a handler stays pending and runs at the first call after one is set. The flag is
// cleared before the handler runs, because the handler may make calls of its own, and these come
// back here through begin_call; with the flag still set it would start itself again without end.
void ScriptedMachine::run_pending_break() {
    if (break_pending_ && break_handler_) {
        break_pending_ = false;
        note([] { return std::string("break: the handler runs"); });
        break_handler_();
    }
}

// The order is fixed: the planned action first, then a termination, then a break. A countdown of 1
// therefore strikes at the next call, before that call does its work, and 0 or less means that
// nothing is planned.
void ScriptedMachine::begin_call() {
    ++calls_begun_;
    if (at_call_countdown_ > 0 && --at_call_countdown_ == 0) {
        // The action is moved out and the member emptied before it runs, so that it may plan a new
        // one with at_call without destroying the function that is being executed.
        const std::function<void()> what = std::move(at_call_);
        at_call_ = nullptr;
        what();
    }
    // The exception leaves the call before it has any effect or writes its line to the transcript.
    // A break due at the same call does not run, since its countdown is not reached.
    if (termination_countdown_ > 0 && --termination_countdown_ == 0)
        throw dos::ProgramExit{dos::EndCause::termination_signal, termination_status_};
    // The break only becomes pending here and is run by the next line, so it shares one path with
    // request_break and also waits if no handler is set.
    if (break_countdown_ > 0 && --break_countdown_ == 0) break_pending_ = true;
    run_pending_break();
}

// For calls that are not polls. Such a call counts as progress and forgets the empty polls seen so
// far, so a program that works between two polls is not taken to be waiting.
void ScriptedMachine::service_call() {
    empty_polls_since_progress_.clear();
    begin_call();
}

// --- The input script ---------------------------------------------------------

void ScriptedMachine::at_tick(int32_t tick, Input input) {
    // Events are served in the order they were added, not sorted by tick: one for tick 50 queued
    // behind one for tick 90 is reached only after the latter has been delivered.
    script_.push_back({tick, std::nullopt, std::move(input)});
}
void ScriptedMachine::when_waiting(Input input) {
    // With neither a tick nor a call number, the event leaves the clock alone when wait_for_event
    // takes it from the front of the queue.
    script_.push_back({std::nullopt, std::nullopt, std::move(input)});
}
void ScriptedMachine::after_calls(int calls, Input input) {
    // The count is relative to the moment of scripting: with 10 calls begun, after_calls(3, ...)
    // stores 13.
    script_.push_back({std::nullopt, calls_begun_ + static_cast<uint64_t>(calls), std::move(input)});
}
void ScriptedMachine::after_transfers(int transfers, Input input) {
    // Kept apart from script_, so the order of the two does not matter. sector_transfer counts
    // these down, over the transfers of all drives that hold a volume.
    after_transfers_.emplace_back(transfers, std::move(input));
}
void ScriptedMachine::click(int32_t tick, dos::MouseButton button, int column, int row) {
    // Press and release travel in one event, so both have been reported to the mouse before the
    // poll that brought them goes on.
    at_tick(tick, {.mouse = {mouse_press(button, column, row), mouse_release(button, column, row)}});
}

// Hands one event to the machine. Input is progress, so the empty polls are forgotten and each
// kind of poll may come back empty once more before it counts as a wait.
void ScriptedMachine::deliver(Input& input) {
    empty_polls_since_progress_.clear();
    // Noted before anything takes effect, so that the transcript shows the input ahead of whatever
    // the meanwhile action or the break handler writes.
    note([&] {
        std::string line = "input";
        if (input.meanwhile) line += " (meanwhile)";
        if (!input.keys.empty()) line += " keys " + quoted(input.keys);
        // A negative scan code means that the event has no extended key; 0 and above are typed.
        if (input.extended_scan_code >= 0) line += " extended key " + std::to_string(input.extended_scan_code);
        for (const dos::MouseReport& report : input.mouse) line += " mouse " + mouse_text(report);
        if (input.ctrl_c) line += " ctrl-c";
        return line;
    });
    // The action comes first, so the machine is already changed when the keys and mouse reports
    // arrive.
    if (input.meanwhile) input.meanwhile();
    push_keys(input.keys);
    if (input.extended_scan_code >= 0) push_extended_key(static_cast<uint8_t>(input.extended_scan_code));
    for (const dos::MouseReport& report : input.mouse) mouse_.report(report);
    // Comes last because the handler may leave by an exception; keys and mouse reports of the same
    // event are then already in place. The break runs at once here and does not wait for the next
    // call.
    if (input.ctrl_c) {
        request_break();
        run_pending_break();
    }
}

// Unlike service_call this keeps the record of empty polls, which end_poll needs to recognise a
// wait. Events that are due are delivered before the caller looks at its queue, so the poll sees
// them.
void ScriptedMachine::begin_poll() {
    begin_call();
    deliver_due_events();
}

// Looks only at the front of the queue, so an event that is not yet due holds back those behind
// it.
void ScriptedMachine::deliver_due_events() {
    while (!script_.empty() && script_.front().due(ticks_, calls_begun_)) {
        // The event is taken out of the queue before it is delivered, because its action may add
        // to the script or make calls that come back to this loop; left in place, it could be
        // delivered twice.
        ScriptEvent event = std::move(script_.front());
        script_.pop_front();
        deliver(event.input);
    }
}

// Lets the program wait: the front event is delivered whatever its condition, even one from
// after_calls whose call number has not been reached. An empty script throws ScriptExhausted,
// which ends a test that would otherwise hang.
void ScriptedMachine::wait_for_event(const char* what) {
    if (script_.empty()) throw ScriptExhausted(std::string("the program waits for ") + what +
                                               " that the script does not give");
    ScriptEvent event = std::move(script_.front());
    script_.pop_front();
    // The clock jumps to the event but never goes back: at tick 100 an event for 150 sets it to
    // 150, and one for 80 leaves it at 100.
    if (event.tick) ticks_ = std::max(ticks_, *event.tick);
    deliver(event.input);
    // The timed events of the same moment happen with it.
    deliver_due_events();
}

// Decides whether a poll is really a wait. The first empty poll of a kind is simply answered; a
// second one of the same kind, with no progress between them, lets the script go on. For example
// key, ticks, key, all empty, waits at the second key poll. Returns true only if it waited, and
// the caller should then look again, as the event may have brought what it polls for.
bool ScriptedMachine::end_poll(Poll kind, bool found) {
    if (found) {
        empty_polls_since_progress_.clear();
        return false;
    }
    // insert reports whether this kind is new in the set: a new kind is only remembered, a known
    // one has come round again with nothing gained.
    if (empty_polls_since_progress_.insert(kind).second) return false;
    wait_for_event("input");
    return true;
}

// --- Set-up ---------------------------------------------------------------

void ScriptedMachine::set_version(dos::Version version) { version_ = version; }

// Puts a volume with these bytes in the drive, in place of any earlier one. The reference returned
// points into the drive and is good until the drive's disk is replaced or reset.
RamDisk& ScriptedMachine::add_volume(char letter, std::vector<uint8_t> bytes, DriveSetup setup) {
    Drive& d = drives_[static_cast<char>(std::toupper(letter))];
    d.setup = setup;
    d.directory = false;
    d.disk = RamDisk{};
    d.disk->bytes = std::move(bytes);
    return *d.disk;
}

// Changes only the kind and drops the disk; the current directory and free bytes already set for
// this letter are kept.
void ScriptedMachine::add_directory_drive(char letter) {
    Drive& d = drives_[static_cast<char>(std::toupper(letter))];
    d.setup.kind = DriveKind::directory;
    d.directory = true;
    d.disk.reset();
}

// Replaces the setup but leaves a disk in the drive. The directory flag has to follow the kind,
// because the path functions look at the flag and not at the kind.
void ScriptedMachine::set_drive(char letter, DriveSetup setup) {
    Drive& d = drives_[static_cast<char>(std::toupper(letter))];
    d.setup = setup;
    d.directory = setup.kind == DriveKind::directory;
}

// The drive exists without a disk until create_volume gives it one. to_create stays set until
// keep_created_volume clears it, and this is what allows the volume to be created, kept or
// discarded.
void ScriptedMachine::add_volume_to_create(char letter) {
    Drive& d = drives_[static_cast<char>(std::toupper(letter))];
    d.setup = DriveSetup{};
    d.directory = false;
    d.disk.reset();
    d.to_create = true;
}

bool ScriptedMachine::has_volume(char letter) const {
    const auto it = drives_.find(static_cast<char>(std::toupper(letter)));
    return it != drives_.end() && it->second.disk.has_value();
}

// Throws in two ways: std::out_of_range for a letter that was never set up, and std::logic_error
// for a drive without a volume.
RamDisk& ScriptedMachine::disk(char letter) {
    Drive& d = drives_.at(static_cast<char>(std::toupper(letter)));
    if (!d.disk) throw std::logic_error("drive holds no volume");
    return *d.disk;
}

void ScriptedMachine::set_drive_count(uint16_t count) { drive_count_ = count; }
void ScriptedMachine::set_current_drive(char letter) {
    current_drive_ = static_cast<char>(std::toupper(letter));
}
// The directory is given without drive letter and leading backslash, such as "WORK\SUB", since
// full_path puts the backslashes around it. It is not checked for existence.
void ScriptedMachine::set_current_directory(char letter, const std::string& directory) {
    drives_[static_cast<char>(std::toupper(letter))].current_directory = upper(directory);
}
void ScriptedMachine::fail_current_directory(bool fail) { fail_current_directory_ = fail; }

// Places the file directly: the parent directory need not exist, free_bytes is not charged and an
// earlier file of that path is replaced.
void ScriptedMachine::put_file(const std::string& path, std::vector<uint8_t> bytes) {
    files_[full_path(path)] = std::move(bytes);
}
void ScriptedMachine::make_directory(const std::string& path) {
    directories_.insert(full_path(path));
}
bool ScriptedMachine::has_file(const std::string& path) const {
    return files_.count(full_path(path)) != 0;
}
bool ScriptedMachine::has_directory(const std::string& path) const {
    const std::string full = full_path(path);
    // A full path of three characters is a root, "C:\". Roots need no entry in directories_; one
    // exists if its drive is a directory drive.
    if (full.size() == 3) {
        auto it = drives_.find(full[0]);
        return it != drives_.end() && it->second.directory;
    }
    return directories_.count(full) != 0;
}
// Gives the live contents, so a test can change them in place. A missing file throws
// std::out_of_range.
std::vector<uint8_t>& ScriptedMachine::file(const std::string& path) {
    return files_.at(full_path(path));
}
uint64_t ScriptedMachine::bytes_read_from(const std::string& path) const {
    const auto it = bytes_read_.find(full_path(path));
    return it == bytes_read_.end() ? 0 : it->second;
}
void ScriptedMachine::set_free_bytes(char letter, uint64_t bytes) {
    drives_[static_cast<char>(std::toupper(letter))].free_bytes = bytes;
}

void ScriptedMachine::push_keys(std::string_view keys) {
    for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}
// An extended key is two bytes in the queue, a zero and then the scan code, so the program needs
// two reads to take it.
void ScriptedMachine::push_extended_key(uint8_t scan_code) {
    keys_.push_back(0);
    keys_.push_back(scan_code);
}
void ScriptedMachine::request_break() { break_pending_ = true; }
// 1 means the next call of the program; begin_call counts down.
void ScriptedMachine::request_break_after_calls(int calls) { break_countdown_ = calls; }
void ScriptedMachine::request_termination_after_calls(int calls, uint16_t status) {
    termination_countdown_ = calls;
    termination_status_ = status;
}
void ScriptedMachine::set_ticks(int32_t ticks) { ticks_ = ticks; }
void ScriptedMachine::set_posix_time(uint32_t seconds) { posix_time_ = seconds; }
void ScriptedMachine::fail_allocations_from(int call) {
    // allocation_calls_ counts from 0, so call 0 means the next allocation: after 10 allocations,
    // a call of 2 makes those numbered 12 and above fail.
    fail_allocations_from_ = allocation_calls_ + call;
}
void ScriptedMachine::fail_allocation_of_size(uint32_t bytes) { fail_allocation_size_ = bytes; }
void ScriptedMachine::set_lock_query_succeeds(char letter, bool succeeds) {
    drives_[static_cast<char>(std::toupper(letter))].lock_query_succeeds = succeeds;
}
void ScriptedMachine::set_lock_fails(char letter, bool fails) {
    drives_[static_cast<char>(std::toupper(letter))].lock_fails = fails;
}
bool ScriptedMachine::volume_locked(char letter) const {
    auto it = drives_.find(static_cast<char>(std::toupper(letter)));
    return it != drives_.end() && it->second.locked;
}

// Describes the end state by sizes and hashes and not by the contents themselves. A drive still
// waiting for its volume is listed as not created, and files the program left open are listed too.
void ScriptedMachine::describe_contents(Transcript& to) const {
    for (const auto& [letter, d] : drives_) {
        if (d.disk)
            to.event(std::string("volume ") + letter + ": " + std::to_string(d.disk->bytes.size()) + " bytes " +
                     bytes_hash(d.disk->bytes.data(), d.disk->bytes.size()) + (d.locked ? " locked" : ""));
        else if (d.to_create)
            to.event(std::string("volume ") + letter + ": not created");
    }
    for (const std::string& directory : directories_) to.event("directory " + quoted(directory));
    for (const auto& [path, bytes] : files_)
        to.event("file " + quoted(path) + " " + std::to_string(bytes.size()) + " bytes " +
                 bytes_hash(bytes.data(), bytes.size()));
    for (const auto& [path, file] : checksum_files_) to.event("checksum file of " + quoted(path) + " " + checksum_text(file));
    for (const auto& [handle, file] : open_files_) to.event("still open " + handle_text(handle) + " " + quoted(file.path));
}

// --- Helpers ----------------------------------------------------------------

ScriptedMachine::Drive* ScriptedMachine::drive_of(uint8_t drive) {
    // Drives count from 1 here, so 1 is A and 26 is Z. The caller has to turn 0, the current
    // drive, into a number first; here it gives null, as do an unknown letter and a drive of kind
    // absent.
    if (drive < 1 || drive > 26) return nullptr;
    auto it = drives_.find(static_cast<char>('A' + drive - 1));
    if (it == drives_.end() || it->second.setup.kind == DriveKind::absent) return nullptr;
    return &it->second;
}

// Brings a path to the one form used as a key: upper case, drive letter, single backslashes, none
// at the end except for a root. With current drive C and directory WORK, "sub/../a.txt" becomes
// "C:\WORK\A.TXT". Other methods rely on a root being exactly three characters long.
std::string ScriptedMachine::full_path(const std::string& path) const {
    std::string p = upper(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    char letter = current_drive_;
    if (p.size() >= 2 && p[1] == ':') {
        letter = p[0];
        p = p.substr(2);
    }
    // A path without a leading backslash starts from the current directory of its own drive, so
    // "D:A" uses that of D even when C is current.
    if (p.empty() || p[0] != '\\') {
        auto it = drives_.find(letter);
        const std::string cwd = it == drives_.end() ? "" : it->second.current_directory;
        p = cwd.empty() ? "\\" + p : "\\" + cwd + "\\" + p;
    }
    // Normalise: no doubled backslash, "." and ".." resolved, no trailing backslash.
    std::vector<std::string> parts;
    // Here p begins with a backslash, so the parts start at 1. The last part has no backslash
    // after it and ends at the size, which puts start past the end and stops the loop.
    std::size_t start = 1;
    while (start <= p.size()) {
        std::size_t end = p.find('\\', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part == "..") {
            // At the root ".." is ignored, so a path cannot climb above its drive.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string full = std::string(1, letter) + ":\\";
    for (std::size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
    return full;
}

// Null unless the path lies on a directory drive. A first character outside A to Z gives a number
// outside 1 to 26, which drive_of turns down.
ScriptedMachine::Drive* ScriptedMachine::directory_drive_of(const std::string& full) {
    Drive* d = drive_of(static_cast<uint8_t>(full[0] - 'A' + 1));
    return d != nullptr && d->directory ? d : nullptr;
}

// --- Program and directories --------------------------------------------------

dos::Version ScriptedMachine::version() {
    service_call();
    return version_;
}

void ScriptedMachine::set_break_handler(std::function<void()> handler) {
    // Setting the handler is not counted as a call, so a break already pending runs at the next
    // call and not here.
    break_handler_ = std::move(handler);
}

// Counts from 0 for A, unlike the methods that take a drive, where A is 1.
uint8_t ScriptedMachine::current_drive() {
    service_call();
    return static_cast<uint8_t>(current_drive_ - 'A');
}

// Drive 0 stands for the current drive. On failure path keeps what it held before.
bool ScriptedMachine::current_directory(uint8_t drive, std::string& path) {
    service_call();
    if (fail_current_directory_) return false;
    if (drive == 0) drive = static_cast<uint8_t>(current_drive_ - 'A' + 1);
    Drive* d = drive_of(drive);
    if (d == nullptr) return false;
    path = d->current_directory;
    return true;
}

bool ScriptedMachine::change_directory(const std::string& path) {
    service_call();
    const bool changed = change_directory_to(path);
    note([&] { return "chdir " + quoted(path) + " -> " + outcome(changed); });
    return changed;
}

// Sets the current directory of the drive named in the path and leaves the current drive as it is.
bool ScriptedMachine::change_directory_to(const std::string& path) {
    const std::string full = full_path(path);
    Drive* d = directory_drive_of(full);
    if (d == nullptr) {
        // A sector volume's files are not modelled: only its root exists.
        Drive* v = drive_of(static_cast<uint8_t>(full[0] - 'A' + 1));
        if (v == nullptr || full.size() != 3) return false;
        v->current_directory.clear();
        return true;
    }
    // The root passes without a look in directories_, because it need not be listed there.
    if (full.size() != 3 && directories_.count(full) == 0) return false;
    // Cuts off "C:\" to keep the form full_path expects: "C:\A\B" is stored as "A\B", and the root
    // as an empty string.
    d->current_directory = full.substr(3);
    return true;
}

// All matches are collected at once, so files created or deleted later do not change the entries
// in search.
bool ScriptedMachine::find_first(const std::string& pattern, uint8_t attributes,
                                 dos::DirSearch& search) {
    service_call();
    const bool found = search_matches(pattern, attributes, search);
    note([&] {
        std::string line = "search " + quoted(pattern) + " attributes " + std::to_string(attributes) + " ->";
        if (search.matches.empty()) line += " none";
        for (const dos::DirEntry& entry : search.matches)
            line += " " + entry.name + "(" + std::to_string(entry.attributes) + "," + std::to_string(entry.size) + ")";
        return line;
    });
    return found;
}

bool ScriptedMachine::search_matches(const std::string& pattern, uint8_t attributes, dos::DirSearch& search) {
    // Clears the results of an earlier search first, so a search that fails also leaves no old
    // matches behind.
    search = dos::DirSearch{};
    // A last component "." or ".." is the entry of that name in the directory
    // before it (only subdirectories have them), not a step of the path.
    std::string typed = pattern;
    std::replace(typed.begin(), typed.end(), '/', '\\');
    const std::string last = typed.substr(typed.rfind('\\') == std::string::npos ? 0 : typed.rfind('\\') + 1);
    if (last == "." || last == "..") {
        // Only the part before the dots is resolved, because full_path would otherwise swallow
        // them: "SUB\.." asks for the entry ".." inside SUB. A root has no such entries, and they
        // are found only if directories are asked for.
        const std::string dir = full_path(typed.substr(0, typed.size() - last.size()));
        if (dir.size() == 3 || directories_.count(dir) == 0 || !(attributes & dos::ATTR_DIRECTORY)) return false;
        search.matches.push_back({last, dos::ATTR_DIRECTORY, 0});
        return true;
    }
    const std::string full = full_path(pattern);
    // A pattern that resolves to a bare root has no last component to match.
    if (full.size() == 3 || directory_drive_of(full) == nullptr) return false;
    // A search for the volume label alone finds nothing; combined with other attributes the bit
    // has no effect here.
    if (attributes == dos::ATTR_VOLUME_LABEL) return false;
    const std::string dir = parent_of(full);
    const std::string leaf = leaf_of(full);
    if (dir.size() != 3 && directories_.count(dir) == 0) return false;
    // A root already ends in a backslash and a subdirectory does not; the prefix ends in one in
    // both cases.
    const std::string prefix = dir.size() == 3 ? dir : dir + "\\";
    if (dir.size() != 3 && (attributes & dos::ATTR_DIRECTORY)) {
        for (const char* dots : {".", ".."})
            if (dos::dos_name_matches(leaf, dots)) search.matches.push_back({dots, dos::ATTR_DIRECTORY, 0});
    }
    if (attributes & dos::ATTR_DIRECTORY) {
        // The size check leaves out a root listed in directories_, which is its own parent and
        // would otherwise appear inside itself.
        for (const auto& d : directories_)
            if (parent_of(d) == dir && d.size() > prefix.size() &&
                d.find('\\', prefix.size()) == std::string::npos && dos::dos_name_matches(leaf, leaf_of(d)))
                search.matches.push_back({leaf_of(d), dos::ATTR_DIRECTORY, 0});
    }
    // Files are matched whatever attributes were asked for, and are reported with the archive
    // attribute.
    for (const auto& [path, bytes] : files_)
        if (parent_of(path) == dir && dos::dos_name_matches(leaf, leaf_of(path)))
            search.matches.push_back(
                {leaf_of(path), dos::ATTR_ARCHIVE, static_cast<uint32_t>(bytes.size())});
    return !search.matches.empty();
}

// --- Files ----------------------------------------------------------------------

int ScriptedMachine::create_file(const std::string& path) {
    service_call();
    const int handle = create_file_at(path);
    note([&] { return "file create " + quoted(path) + " -> " + handle_text(handle); });
    return handle;
}

// Creates the file or empties an existing one. Fails for a path off the directory drives, for a
// root or an existing directory, and when the parent directory is missing.
int ScriptedMachine::create_file_at(const std::string& path) {
    const std::string full = full_path(path);
    Drive* d = directory_drive_of(full);
    if (d == nullptr || full.size() == 3 || directories_.count(full)) return dos::NO_HANDLE;
    const std::string dir = parent_of(full);
    if (dir.size() != 3 && directories_.count(dir) == 0) return dos::NO_HANDLE;
    auto it = files_.find(full);
    // The old contents give their space back before they are dropped.
    if (it != files_.end()) d->free_bytes += it->second.size();
    // Held writes of the old contents must go, since undoing them would copy bytes to offsets the
    // emptied file no longer has.
    std::erase_if(held_writes_, [&](const HeldWrite& held) { return held.path == full; });
    files_[full].clear();
    open_files_[next_handle_] = OpenFile{full, 0, true, std::nullopt};
    // Handle numbers only go up, so a closed handle does not come to mean another file.
    return next_handle_++;
}

int ScriptedMachine::open_file(const std::string& path, dos::OpenMode mode) {
    service_call();
    const int handle = open_file_at(path, mode);
    note([&] {
        return "file open " + quoted(path) + (mode == dos::OpenMode::read_write ? " read-write" : " read-only") +
               " -> " + handle_text(handle);
    });
    return handle;
}

// Opens only a file that exists. Read-only is kept as writable = false, which write_file checks.
int ScriptedMachine::open_file_at(const std::string& path, dos::OpenMode mode) {
    const std::string full = full_path(path);
    if (files_.count(full) == 0) return dos::NO_HANDLE;
    open_files_[next_handle_] = OpenFile{full, 0, mode == dos::OpenMode::read_write, std::nullopt};
    return next_handle_++;
}

int32_t ScriptedMachine::read_file(int handle, void* buffer, uint32_t count) {
    service_call();
    auto it = open_files_.find(handle);
    if (it == open_files_.end()) {
        note([&] { return "file read " + handle_text(handle) + " " + std::to_string(count) + " -> not open"; });
        return -1;
    }
    OpenFile& f = it->second;
    const std::vector<uint8_t>& bytes = files_[f.path];
    // A seek may have put the position past the end, and nothing is available then; without the
    // check the subtraction would wrap to a huge count. With 1000 bytes, position 900 and count
    // 512, n becomes 100.
    const uint32_t available = f.position < bytes.size() ? static_cast<uint32_t>(bytes.size()) - f.position : 0;
    const uint32_t n = std::min(count, available);
    if (n) std::memcpy(buffer, bytes.data() + f.position, n);
    note([&] {
        return "file read " + handle_text(handle) + " at " + std::to_string(f.position) + " " + std::to_string(count) +
               " -> " + std::to_string(n) + " " + bytes_hash(buffer, n);
    });
    f.position += n;
    // Counted by path and not by handle, so bytes_read_from adds up the reads through all handles
    // of the file.
    bytes_read_[f.path] += n;
    return static_cast<int32_t>(n);
}

void ScriptedMachine::at_call(int calls, std::function<void()> what) {
    at_call_countdown_ = calls;
    at_call_ = std::move(what);
}

// Goes from the newest write to the oldest, because each one saved the file as it stood just
// before it; the other way round, overlapping writes would bring back bytes of a later state. For
// a file of 100 bytes with 50 written at 80, the 20 old bytes are put back at 80 and the length is
// cut from 130 to 100. It works on the given map and leaves held_writes_ as it is.
void ScriptedMachine::undo_held_writes(std::map<std::string, std::vector<uint8_t>>& files) const {
    for (auto it = held_writes_.rbegin(); it != held_writes_.rend(); ++it) {
        std::vector<uint8_t>& bytes = files[it->path];
        std::copy(it->before.begin(), it->before.end(), bytes.begin() + it->offset);
        bytes.resize(it->size_before);
    }
}

// Answers what a sudden end would leave behind: the writes still held are undone in a copy, so the
// running machine is not changed.
std::map<std::string, std::vector<uint8_t>> ScriptedMachine::files_as_killed() const {
    std::map<std::string, std::vector<uint8_t>> files = files_;
    undo_held_writes(files);
    return files;
}

int32_t ScriptedMachine::write_file(int handle, const void* buffer, uint32_t count) {
    service_call();
    auto it = open_files_.find(handle);
    if (it == open_files_.end() || !it->second.writable) {
        note([&] { return "file write " + handle_text(handle) + " " + std::to_string(count) + " -> refused"; });
        return -1;
    }
    OpenFile& f = it->second;
    std::vector<uint8_t>& bytes = files_[f.path];
    if (hold_file_writes) {
        // The limit counts the bytes asked for while holding, over all files together. With a
        // limit of 1000 and 900 written, a write of 200 fails, and with it every write still held
        // is undone, in other files too.
        if (fill_after_file_bytes && file_bytes_written_ + count > *fill_after_file_bytes) {
            undo_held_writes(files_);
            held_writes_.clear();
            note([&] {
                return "file write " + handle_text(handle) + " at " + std::to_string(f.position) + " " +
                       std::to_string(count) + " -> full, the held writes lost";
            });
            return -1;
        }
        // Has to be recorded before the file changes below, because the old length and the old
        // bytes are needed to undo the write.
        file_bytes_written_ += count;
        HeldWrite held{f.path, f.position, {}, bytes.size()};
        // Saves only bytes that exist already. A write wholly past the end saves none, and cutting
        // the file back to its old length is enough to undo it.
        if (f.position < bytes.size())
            held.before.assign(bytes.begin() + f.position,
                               bytes.begin() + std::min<std::size_t>(bytes.size(), std::size_t{f.position} + count));
        held_writes_.push_back(std::move(held));
    }
    Drive* d = directory_drive_of(f.path);
    const uint64_t end = uint64_t{f.position} + count;
    uint32_t n = count;
    if (end > bytes.size()) {
        // Only bytes beyond the old end are charged, and a gap left by a seek is not. With 100
        // bytes, position 80 and count 50, growth is 30; if 10 bytes are free, n is 50 - (30 - 10)
        // = 30 and the file ends at 110. The program sees a full disk as a short count, not as -1.
        const uint64_t growth = end - std::max<uint64_t>(bytes.size(), f.position);
        if (d != nullptr && growth > d->free_bytes)
            n = static_cast<uint32_t>(count - (growth - d->free_bytes));
        if (d != nullptr) d->free_bytes -= std::min<uint64_t>(growth, d->free_bytes);
        // resize also fills a gap between the old end and the position with zeros.
        if (uint64_t{f.position} + n > bytes.size()) bytes.resize(f.position + n);
    }
    if (n) std::memcpy(bytes.data() + f.position, buffer, n);
    note([&] {
        return "file write " + handle_text(handle) + " at " + std::to_string(f.position) + " " + std::to_string(count) +
               " -> " + std::to_string(n) + " " + bytes_hash(buffer, count);
    });
    // Moves by what was really written, after the line above has noted the old position.
    f.position += n;
    return static_cast<int32_t>(n);
}

int64_t ScriptedMachine::seek_file(int handle, uint32_t offset) {
    service_call();
    auto it = open_files_.find(handle);
    note([&] {
        return "file seek " + handle_text(handle) + " " + std::to_string(offset) +
               (it == open_files_.end() ? " -> not open" : "");
    });
    // The offset is not checked against the length: reads past the end give 0 bytes and a write
    // there extends the file. The 64-bit result keeps -1 apart from the largest 32-bit offset.
    if (it == open_files_.end()) return -1;
    it->second.position = offset;
    return offset;
}

int64_t ScriptedMachine::file_length(int handle) {
    service_call();
    auto it = open_files_.find(handle);
    if (it == open_files_.end()) return -1;
    return static_cast<int64_t>(files_[it->second.path].size());
}

bool ScriptedMachine::close_file(int handle) {
    service_call();
    // Asked before closing, since close_file_at removes the handle and answers false both for an
    // unknown handle and for a failed commit.
    const bool open = open_files_.count(handle) != 0;
    const bool committed = close_file_at(handle);
    note([&] { return "file close " + handle_text(handle) + " -> " + (open ? outcome(committed) : "not open"); });
    return committed;
}

bool ScriptedMachine::close_file_at(int handle) {
    auto it = open_files_.find(handle);
    if (it == open_files_.end()) return false;
    // Only a handle that may write can fail to commit; a read-only one closes well even with the
    // failure switched on.
    const bool committed = !(fail_commit_on_close && it->second.writable);
    const std::string path = it->second.path;
    // From here on, files_as_killed and a full disk no longer take back the writes to this file.
    std::erase_if(held_writes_, [&](const HeldWrite& held) { return held.path == path; });
    // A checksum written while the file was open has waited in the handle and appears only now. If
    // the commit fails it is dropped with the handle, which is gone either way.
    if (committed && it->second.checksum)
        checksum_files_[it->second.path] = {dos::ChecksumFileState::present, *it->second.checksum};
    open_files_.erase(it);
    return committed;
}

bool ScriptedMachine::delete_file(const std::string& path) {
    service_call();
    // Records the path just as the program gave it, also when there is no such file.
    delete_calls.push_back(path);
    const std::string full = full_path(path);
    auto it = files_.find(full);
    note([&] { return "file delete " + quoted(path) + " -> " + (it == files_.end() ? "absent" : "ok"); });
    if (it == files_.end()) return false;
    if (Drive* d = directory_drive_of(full)) d->free_bytes += it->second.size();
    // Undoing a held write of a deleted file would bring the file back as an entry in the map, so
    // these go first.
    std::erase_if(held_writes_, [&](const HeldWrite& held) { return held.path == full; });
    files_.erase(it);
    return true;
}

// --- Hashes and checksum files ------------------------------------------------------

std::unique_ptr<dos::Sha256Stream> ScriptedMachine::start_sha256() {
    service_call();
    return std::make_unique<host::ThreadedSha256>();
}

bool ScriptedMachine::write_checksum_file(const std::string& image_path, const dos::Sha256Digest& digest) {
    service_call();
    const bool written = write_checksum_file_of(image_path, digest);
    note([&] { return "checksum write " + quoted(image_path) + " " + dos::hex_digest(digest) + " -> " + outcome(written); });
    return written;
}

bool ScriptedMachine::write_checksum_file_of(const std::string& image_path, const dos::Sha256Digest& digest) {
    const std::string full = full_path(image_path);
    if (fail_checksum_writes || files_.count(full) == 0) return false;
    // While the image is still open for writing, its checksum is only put aside in the handle, and
    // close_file_at stores it if the commit succeeds. Without such a handle it is stored at once.
    for (auto& [handle, open] : open_files_) {
        if (open.writable && open.path == full) {
            open.checksum = digest;
            return true;
        }
    }
    checksum_files_[full] = {dos::ChecksumFileState::present, digest};
    return true;
}

bool ScriptedMachine::delete_checksum_file(const std::string& image_path) {
    service_call();
    const auto it = checksum_files_.find(full_path(image_path));
    note([&] {
        const char* answer = it == checksum_files_.end() ? "none" : fail_checksum_deletes ? "FAILED" : "ok";
        return "checksum delete " + quoted(image_path) + " -> " + answer;
    });
    // Having nothing to delete counts as success, even when deletes are set to fail.
    if (it == checksum_files_.end()) return true;
    if (fail_checksum_deletes) return false;
    checksum_files_.erase(it);
    return true;
}

dos::ChecksumFile ScriptedMachine::read_checksum_file(const std::string& name) {
    service_call();
    const auto it = checksum_files_.find(full_path(name));
    // A missing entry gives a default ChecksumFile, so the caller tells by its state and gets no
    // exception.
    const dos::ChecksumFile file = it == checksum_files_.end() ? dos::ChecksumFile{} : it->second;
    note([&] { return "checksum read " + quoted(name) + " -> " + checksum_text(file); });
    return file;
}

dos::MapFileRead ScriptedMachine::read_rescue_map(const std::string& location, std::string& text) {
    service_call();
    // Found by the location exactly as typed, without full_path, so case and slashes must match
    // the key the test used. When absent, text is left unchanged.
    const auto it = rescue_maps.find(location);
    note([&] { return "rescue map read " + quoted(location) + " -> " + (it == rescue_maps.end() ? "absent" : "read"); });
    if (it == rescue_maps.end()) return dos::MapFileRead::absent;
    text = it->second;
    return dos::MapFileRead::read;
}

void ScriptedMachine::put_checksum_file(const std::string& image_path, dos::ChecksumFile file) {
    checksum_files_[full_path(image_path)] = file;
}
bool ScriptedMachine::has_checksum_file(const std::string& image_path) const {
    return checksum_files_.count(full_path(image_path)) != 0;
}
// Throws std::out_of_range if there is none; has_checksum_file asks without that.
const dos::ChecksumFile& ScriptedMachine::checksum_file(const std::string& image_path) const {
    return checksum_files_.at(full_path(image_path));
}

// --- Drives -----------------------------------------------------------------------

uint16_t ScriptedMachine::drive_count() {
    service_call();
    // A count set by the test wins. Otherwise the answer is the highest letter set up but at least
    // 5: with C and H it is 8.
    if (drive_count_) return *drive_count_;
    uint16_t highest = 5;
    for (const auto& [letter, d] : drives_)
        highest = std::max<uint16_t>(highest, static_cast<uint16_t>(letter - 'A' + 1));
    return highest;
}

bool ScriptedMachine::drive_param_block(uint8_t drive, dos::DriveParamBlock& block) {
    service_call();
    Drive* d = drive_of(drive);
    if (d == nullptr || !d->disk || !d->disk->medium_present) return false;
    if (d->disk->refusal.reason != dos::MediumRefusal::Reason::none) return false;
    // The block wants the drive counted from 0, hence the minus one, and is told whether the DOS
    // version is below 4.
    return dos::build_drive_param_block(d->disk->bytes.data(), d->disk->bytes.size(),
                                        static_cast<uint8_t>(drive - 1), version_.major < 4, block);
}

dos::FreeSpace ScriptedMachine::free_space(uint8_t drive) {
    service_call();
    if (drive == 0) drive = static_cast<uint8_t>(current_drive_ - 'A' + 1);
    Drive* d = drive_of(drive);
    if (d == nullptr || !d->directory) return dos::FreeSpace{};
    constexpr uint32_t cluster_bytes = 64 * SECTOR_BYTES;
    // Rounds down to whole clusters and stops at 0xFFFF, the most the 16-bit field can hold; a
    // larger drive would otherwise wrap and look nearly full.
    const uint64_t clusters = std::min<uint64_t>(d->free_bytes / cluster_bytes, 0xFFFF);
    return dos::FreeSpace{64, static_cast<uint16_t>(clusters), static_cast<uint16_t>(SECTOR_BYTES)};
}

bool ScriptedMachine::flush_disk_buffers() {
    service_call();
    ++flush_calls;
    // After a flush the file writes are no longer at risk, so files_as_killed and a full disk
    // leave them in place.
    held_writes_.clear();
    // Read and cleared on a line of its own, so the record is reset even when fail_next_flush_
    // already decides the answer. A failure is thus reported by one flush, and the next starts
    // anew.
    const bool written = std::exchange(sectors_written_since_flush_, false);
    const bool committed = !std::exchange(fail_next_flush_, false) && !(fail_commit_of_sector_writes && written);
    note([&] { return std::string("commit (flush) -> ") + outcome(committed); });
    return committed;
}

dos::IoctlAnswer ScriptedMachine::ioctl_is_removable(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    // In these answers the first member marks an error and the second is then its code; without an
    // error the second is the result, here 0 for removable and 1 for fixed.
    if (d == nullptr) return {true, dos::DOS_ERROR_INVALID_DRIVE};
    switch (d->setup.kind) {
    case DriveKind::no_ioctl:
    case DriveKind::directory: return {true, DOS_ERROR_INVALID_FUNCTION};
    case DriveKind::fixed: return {false, 1};
    case DriveKind::network: return {false, static_cast<uint16_t>(d->setup.network_removable ? 0 : 1)};
    default: return {false, 0};
    }
}

dos::IoctlAnswer ScriptedMachine::ioctl_is_remote(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    if (d == nullptr) return {true, dos::DOS_ERROR_INVALID_DRIVE};
    const bool remote = d->setup.kind == DriveKind::network || d->setup.kind == DriveKind::directory;
    return {false, static_cast<uint16_t>(remote ? dos::DEVICE_ATTR_REMOTE : 0)};
}

bool ScriptedMachine::ioctl_device_params(uint8_t drive, dos::DeviceParams& params) {
    service_call();
    Drive* d = drive_of(drive);
    if (d == nullptr || d->directory || d->setup.kind == DriveKind::no_ioctl) return false;
    if (d->setup.kind == DriveKind::floppy) {
        params = {d->setup.device_type, static_cast<uint16_t>(d->setup.change_line ? 0x02 : 0x00),
                  d->setup.cylinders, 0};
    } else {
        // Every kind other than a floppy that gets this far, network and CD-ROM drives included,
        // answers as a fixed disk.
        params = {DEVICE_TYPE_FIXED, 0x01, 1024, 0};
    }
    // The medium's size is added only if the setup knows it and a medium is in the drive.
    if (d->setup.medium_known && d->disk && d->disk->medium_present) params.medium_sectors = d->disk->sector_count();
    return true;
}

bool ScriptedMachine::cdrom_drive_check(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->setup.kind == DriveKind::cdrom;
}

uint8_t ScriptedMachine::floppy_unit_type(uint8_t unit) {
    service_call();
    // Units 0 and 1 are the drives A and B. The answer is 0 for any other unit and for a drive
    // that is not a floppy.
    if (unit > 1) return 0;
    Drive* d = drive_of(static_cast<uint8_t>(unit + 1));
    if (d == nullptr || d->setup.kind != DriveKind::floppy) return 0;
    return d->setup.bios_unit_type;
}

// --- Sectors --------------------------------------------------------------------------

int ScriptedMachine::sector_transfer(uint8_t drive_index, uint16_t count, uint32_t first,
                                     bool write, uint8_t* data) {
    // Carries out both reads and writes; 0 is success and -1 failure. The checks run before any
    // data moves, so a transfer that fails copies nothing.
    service_call();
    Drive* d = drive_of(static_cast<uint8_t>(drive_index + 1));
    if (d == nullptr || !d->disk) return -1;
    RamDisk& disk = *d->disk;
    // While chunks of a verified write are under way, only their own transfers may touch the
    // drive; anything else is an error of the program, so it throws instead of answering -1.
    if (!chunk_transfer_ && on_their_way(drive_index) != 0)
        throw std::logic_error("a transfer of a drive while chunks are on their way to it");
    // The number counts from 0 and is taken before the transfer is recorded; fail_transfer_number
    // is compared with it. Transfers that fail below are recorded as well.
    const std::size_t number = disk.transfers.size();
    disk.transfers.push_back({write, first, count, !write && medium_reads_on(drive_index)});
    // Delivered before the checks, so an action that takes the medium out or protects it already
    // affects this very transfer.
    for (auto& [countdown, input] : after_transfers_)
        if (countdown > 0 && --countdown == 0) deliver(input);
    if (!disk.medium_present) return -1;
    // A changed medium is reported once, by failing one transfer; a retry goes through.
    if (disk.media_changed) {
        disk.media_changed = false;
        return -1;
    }
    if (disk.fail_transfer_number && *disk.fail_transfer_number == number) return -1;
    // Added up in 64 bits, so a start near the end of the 32-bit range cannot wrap round and pass.
    if (uint64_t{first} + count > disk.sector_count()) return -1;
    if (write && disk.write_protected) return -1;
    if (write && disk.writes_fail_later) {
        // The first write is taken and held; its failure fails the next.
        const bool held = std::exchange(disk.write_held_back, true);
        // The data is not stored in the disk even when the answer is 0, and the next flush is made
        // to fail.
        sectors_written_since_flush_ = true;
        fail_next_flush_ = true;
        return held ? -1 : 0;
    }
    if (!write) {
        bool failing = false;
        // Each sector here has a number of failures left, and one read uses up one of every sector
        // it covers. With 10 and 12 set to fail once, a read of 8+8 fails and its retry succeeds.
        // A count of 0 no longer fails.
        for (auto it = disk.failing_reads.lower_bound(first); it != disk.failing_reads.end() && it->first < first + count;
             ++it) {
            if (it->second > 0) {
                --it->second;
                failing = true;
            }
        }
        if (failing) return -1;
    }
    const std::set<uint32_t>& bad = write ? disk.bad_write_sectors : disk.bad_read_sectors;
    // lower_bound finds the first bad sector at or after the start, so this one comparison covers
    // the whole range.
    auto hit = bad.lower_bound(first);
    if (hit != bad.end() && *hit < first + count) return -1;
    uint8_t* place = disk.sector(first);
    const std::size_t bytes = std::size_t{count} * SECTOR_BYTES;
    if (write) {
        std::memcpy(place, data, bytes);
        sectors_written_since_flush_ = true;
        if (disk.writes_accounted) {
            // One span takes in all writes and whatever lies between them: 8 sectors at 100 and 4
            // at 300 give 100 to 304, where the end is the first sector after it.
            dos::SectorSpan& span = disk.written_span.emplace(disk.written_span.value_or(dos::SectorSpan{first, first}));
            // An empty span is moved to this write, or its old position would draw the start
            // towards it.
            if (span.empty()) span = {first, first};
            span.first = std::min(span.first, first);
            span.end = std::max(span.end, first + count);
        }
    } else {
        std::memcpy(data, place, bytes);
    }
    return 0;
}

int ScriptedMachine::read_sectors(uint8_t drive_index, uint16_t count, uint32_t first, void* buffer) {
    const int result = sector_transfer(drive_index, count, first, false, static_cast<uint8_t*>(buffer));
    // The data is hashed only after success, since a failed read has put nothing in the buffer.
    note([&] {
        return "sectors " + letter_of_index(drive_index) + " read " + std::to_string(first) + "+" + std::to_string(count) +
               (medium_reads_on(drive_index) ? " medium" : "") + " -> " +
               (result == 0 ? "ok " + bytes_hash(buffer, std::size_t{count} * SECTOR_BYTES) : "FAILED");
    });
    return result;
}

// A chunk's own transfer, the one that may go while chunks are on their way.
int ScriptedMachine::chunk_transfer(const std::function<int()>& transfer) {
    chunk_transfer_ = true;
    try {
        const int result = transfer();
        chunk_transfer_ = false;
        return result;
    } catch (...) {
        // The transfer can throw, for example a termination raised by begin_call. The flag must
        // not stay set, or later transfers would pass the check in sector_transfer.
        chunk_transfer_ = false;
        throw;
    }
}

std::size_t ScriptedMachine::on_their_way(uint8_t drive_index) const {
    const auto it = on_their_way_.find(drive_index);
    return it == on_their_way_.end() ? 0 : it->second.size();
}

uint16_t ScriptedMachine::verified_write_depth(uint8_t drive_index) {
    service_call();
    (void)drive_index;
    return chunks_in_flight;
}

// With a depth above 1 the write is done at once, but a failure is kept back: the answer is 0 and
// finish_verified_write reports the outcome. Starting more chunks than the depth allows is an
// error of the program and throws.
int ScriptedMachine::start_verified_write(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) {
    if (chunks_in_flight <= 1) return Services::start_verified_write(drive_index, count, first, buffer);
    std::deque<ChunkOnItsWay>& chunks = on_their_way_[drive_index];
    if (chunks.size() >= chunks_in_flight) throw std::logic_error("more chunks started than the depth");
    const bool written = chunk_transfer([&] { return write_sectors(drive_index, count, first, buffer); }) == 0;
    chunks.push_back({count, first, written});
    most_on_their_way = std::max(most_on_their_way, chunks.size());
    return 0;
}

dos::Services::VerifiedWrite ScriptedMachine::finish_verified_write(uint8_t drive_index, uint16_t count,
                                                                    uint32_t first, void* read_back) {
    if (chunks_in_flight <= 1) return Services::finish_verified_write(drive_index, count, first, read_back);
    // Chunks must be finished in the order they were started and with the same count and start, so
    // only the front one is accepted.
    std::deque<ChunkOnItsWay>& chunks = on_their_way_[drive_index];
    if (chunks.empty() || chunks.front().count != count || chunks.front().first != first)
        throw std::logic_error("a chunk finished that is not the oldest on its way");
    const ChunkOnItsWay chunk = chunks.front();
    chunks.pop_front();
    if (!chunk.written) {
        // This path makes no transfer, so the call is counted here; otherwise a break or
        // termination planned for it would not be raised.
        service_call();
        return VerifiedWrite::write_failed;
    }
    const bool read = chunk_transfer([&] { return read_sectors(drive_index, count, first, read_back); }) == 0;
    return read ? VerifiedWrite::read_back : VerifiedWrite::read_back_failed;
}

void ScriptedMachine::abandon_verified_writes(uint8_t drive_index) {
    service_call();
    // Noted and added up before the chunks are forgotten. Those already written stay on the disk;
    // only the reading back is left out.
    if (on_their_way(drive_index) != 0)
        note([&] { return "chunks on their way to " + letter_of_index(drive_index) + " abandoned: " +
                          std::to_string(on_their_way(drive_index)); });
    chunks_abandoned += on_their_way(drive_index);
    on_their_way_.erase(drive_index);
}

// RAM disks have no cache: the request is only recorded.
void ScriptedMachine::set_medium_reads(uint8_t drive_index, bool on) {
    service_call();
    note([&] { return "medium reads " + letter_of_index(drive_index) + (on ? " on" : " off"); });
    medium_read_requests.emplace_back(drive_index, on);
}

bool ScriptedMachine::medium_reads_on(uint8_t drive_index) const {
    bool on = false;
    // The requests form a list in order of time, so the last one for the drive decides; without
    // one the answer is off.
    for (const auto& [index, asked] : medium_read_requests)
        if (index == drive_index) on = asked;
    return on;
}

int ScriptedMachine::write_sectors(uint8_t drive_index, uint16_t count, uint32_t first,
                                   const void* buffer) {
    const int result = sector_transfer(drive_index, count, first, true,
                                       const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)));
    note([&] {
        return "sectors " + letter_of_index(drive_index) + " write " + std::to_string(first) + "+" +
               std::to_string(count) + " " + bytes_hash(buffer, std::size_t{count} * SECTOR_BYTES) + " -> " +
               outcome(result == 0);
    });
    return result;
}

bool ScriptedMachine::write_protected(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->disk && d->disk->write_protected;
}

dos::MediumRefusal ScriptedMachine::medium_refusal(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->disk ? d->disk->refusal : dos::MediumRefusal{};
}

std::optional<uint64_t> ScriptedMachine::device_sectors(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    // No answer if the size is set as unknown or no medium is in the drive.
    if (d == nullptr || !d->disk || !d->disk->device_size_known || !d->disk->medium_present) return std::nullopt;
    return d->disk->sector_count();
}

std::string ScriptedMachine::volume_holder(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->disk ? d->disk->holder : std::string();
}

std::string ScriptedMachine::file_holder(const std::string& path) {
    service_call();
    // Looked up by the path as the program gave it, not by its full path.
    const auto it = file_holders.find(path);
    return it != file_holders.end() ? it->second : std::string();
}

std::optional<dos::SectorSpan> ScriptedMachine::take_written_span(uint8_t drive_index) {
    service_call();
    Drive* d = drive_of(static_cast<uint8_t>(drive_index + 1));
    // No value means that the drive keeps no account of writes, while an empty span means that it
    // does and nothing was written. Taking the span clears it, so the next call reports only later
    // writes.
    if (d == nullptr || !d->disk || (!d->disk->writes_accounted && !d->disk->writes_fail_later)) return std::nullopt;
    return std::exchange(d->disk->written_span, std::nullopt).value_or(dos::SectorSpan{});
}

std::string ScriptedMachine::drive_note(uint8_t drive, dos::DriveUse use) {
    service_call();
    const auto it = drive_notes.find({static_cast<char>('A' + drive - 1), use});
    return it != drive_notes.end() ? it->second : std::string();
}

std::string ScriptedMachine::argument_note(const std::string& argument) {
    service_call();
    const auto it = argument_notes.find(argument);
    return it != argument_notes.end() ? it->second : std::string();
}

bool ScriptedMachine::volume_to_create(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->to_create;
}

bool ScriptedMachine::create_volume(uint8_t drive, uint32_t sectors) {
    service_call();
    Drive* d = drive_of(drive);
    note([&] {
        return "volume create " + letter_of_drive(drive) + " " + std::to_string(sectors) + " sectors -> " +
               outcome(d != nullptr && d->to_create);
    });
    if (d == nullptr || !d->to_create) return false;
    d->disk = RamDisk{};
    // The new volume is filled with zeros. It is not final yet: to_create stays set, so it can
    // still be created again or discarded.
    d->disk->bytes.assign(std::size_t{sectors} * SECTOR_BYTES, 0);
    return true;
}

bool ScriptedMachine::keep_created_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    note([&] {
        return "volume keep " + letter_of_drive(drive) + " -> " +
               outcome(d != nullptr && d->to_create && d->disk && !fail_keep_of_created_volume);
    });
    if (d == nullptr || !d->to_create || !d->disk) return false;
    // A failed keep loses the volume but leaves to_create set, so the program may start again with
    // create_volume.
    if (fail_keep_of_created_volume) {
        d->disk.reset();
        return false;
    }
    // Now an ordinary volume, which discard_created_volume no longer removes.
    d->to_create = false;
    return true;
}

void ScriptedMachine::discard_created_volume(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    note([&] { return "volume discard " + letter_of_drive(drive); });
    if (d != nullptr && d->to_create) d->disk.reset();
}

dos::LockResult ScriptedMachine::query_lock_state(uint8_t drive) {
    service_call();
    Drive* d = drive_of(drive);
    return d != nullptr && d->lock_query_succeeds ? dos::LockResult::succeeded : dos::LockResult::failed;
}

dos::LockResult ScriptedMachine::lock_volume(uint8_t drive) {
    service_call();
    ++lock_calls;
    Drive* d = drive_of(drive);
    note([&] { return "lock " + letter_of_drive(drive) + " -> " + outcome(d != nullptr && !d->lock_fails); });
    // Locking a drive that is already locked succeeds again; there is no count of locks, so a
    // single unlock releases it.
    if (d == nullptr || d->lock_fails) return dos::LockResult::failed;
    d->locked = true;
    return dos::LockResult::succeeded;
}

dos::LockResult ScriptedMachine::unlock_volume(uint8_t drive) {
    service_call();
    ++unlock_calls;
    Drive* d = drive_of(drive);
    note([&] { return "unlock " + letter_of_drive(drive) + " -> " + outcome(d != nullptr && d->locked); });
    // Unlocking without a lock fails, which lets a test notice an unbalanced pair. The call is
    // counted in any case.
    if (d == nullptr || !d->locked) return dos::LockResult::failed;
    d->locked = false;
    return dos::LockResult::succeeded;
}

// --- Memory, console, input, time -------------------------------------------------------

dos::Block ScriptedMachine::allocate(uint32_t bytes) {
    service_call();
    const int call = allocation_calls_++;
    // Two separate ways to fail: every allocation from a given number on, or each one of exactly
    // the given size. A failed one gives null and still uses up a number.
    if ((fail_allocations_from_ && call >= *fail_allocations_from_) ||
        (fail_allocation_size_ && *fail_allocation_size_ == bytes))
        return nullptr;
    dos::Block block(new uint8_t[bytes]);
    std::memset(block.get(), 0xCC, bytes);  // DOS memory is not cleared: show reliance on it
    return block;
}

void ScriptedMachine::console_write(std::string_view text) {
    service_call();
    if (transcript) transcript->console(text);
    console_.append(text);
    // Follows the cursor in a simple way: a line feed also goes back to column 1, a bell does not
    // move it, and everything else, a tab included, counts as one column. Lines do not wrap and
    // the row does not scroll.
    for (char c : text) {
        if (c == '\n') {
            ++console_row_;
            console_column_ = 1;
        } else if (c == '\r') {
            console_column_ = 1;
        } else if (c != '\a') {
            ++console_column_;
        }
    }
}

void ScriptedMachine::console_cursor(int& column, int& row) {
    service_call();
    column = console_column_;
    row = console_row_;
}

void ScriptedMachine::console_goto(int column, int row) {
    service_call();
    note([&] { return "console goto " + std::to_string(column) + "," + std::to_string(row); });
    console_column_ = column;
    console_row_ = row;
}

uint8_t ScriptedMachine::console_text_attr() {
    service_call();
    return console_attr_;
}
void ScriptedMachine::console_set_text_attr(uint8_t attr) {
    service_call();
    note([&] { return "console colour " + std::to_string(attr); });
    console_attr_ = attr;
}
void ScriptedMachine::set_cursor_shape(dos::CursorShape shape) {
    service_call();
    note([&] { return "cursor shape " + std::to_string(static_cast<int>(shape)); });
    screen_.set_cursor_shape(shape);
}

// --- Screen -----------------------------------------------------------------------------

std::string ScriptedMachine::row_text(int row) const { return rect_text(1, row, dos::SCREEN_COLUMNS, row); }

std::string ScriptedMachine::rect_text(int left, int top, int right, int bottom) const {
    // All four edges are included. Rows are joined by a line feed with none after the last, so a
    // single row gives just its text.
    std::string text;
    for (int row = top; row <= bottom; ++row) {
        if (row != top) text += '\n';
        for (int column = left; column <= right; ++column)
            text += static_cast<char>(screen_.cell(column, row).character);
    }
    return text;
}

dos::TextInfo ScriptedMachine::screen_text_info() {
    service_call();
    return screen_.text_info();
}

void ScriptedMachine::screen_set_text_mode(uint8_t mode) {
    service_call();
    note([&] { return "screen text mode " + std::to_string(mode); });
    screen_.set_text_mode(mode);
}

void ScriptedMachine::screen_set_attr(uint8_t attr) {
    service_call();
    // Calls that draw write no line of their own; note_key_poll hands the whole screen to the
    // transcript when the program looks for a key.
    screen_.set_attribute(attr);
}

void ScriptedMachine::screen_goto(int column, int row) {
    service_call();
    screen_.go_to(column, row);
}

void ScriptedMachine::screen_write(std::string_view text) {
    service_call();
    screen_.write(text);
}

void ScriptedMachine::screen_clear_to_eol() {
    service_call();
    screen_.clear_to_end_of_line();
}

dos::Cell ScriptedMachine::screen_read_cell(int column, int row) {
    service_call();
    return screen_.cell(column, row);
}

bool ScriptedMachine::screen_save(int left, int top, int right, int bottom, std::vector<dos::Cell>& saved) {
    service_call();
    return screen_.save(left, top, right, bottom, saved);
}

bool ScriptedMachine::screen_restore(int left, int top, int right, int bottom,
                                     const std::vector<dos::Cell>& saved) {
    service_call();
    return screen_.restore(left, top, right, bottom, saved);
}

uint8_t ScriptedMachine::video_mode() {
    service_call();
    return screen_.video_mode();
}

void ScriptedMachine::set_video_mode(uint8_t mode) {
    service_call();
    note([&] { return "video mode " + std::to_string(mode); });
    screen_.set_video_mode(mode);
}

void ScriptedMachine::set_blink(bool blink) {
    service_call();
    note([&] { return std::string("blink ") + (blink ? "on" : "off"); });
    screen_.set_blink(blink);
}

void ScriptedMachine::write_cga_mode_port(uint8_t value) {
    service_call();
    note([&] { return "CGA mode port " + std::to_string(value); });
    // The values are also kept in order for the test, besides their effect on the screen.
    cga_port_writes.push_back(value);
    screen_.write_cga_mode_port(value);
}

uint8_t ScriptedMachine::bios_video_info() {
    service_call();
    return screen_.bios_video_info();
}

uint16_t ScriptedMachine::bios_regen_length() {
    service_call();
    return screen_.regen_length();
}

void ScriptedMachine::fill_video_buffer(dos::Cell cell, std::size_t bytes) {
    service_call();
    screen_.fill_buffer(cell, bytes);
}

bool ScriptedMachine::enter_full_screen() {
    service_call();
    note([&] { return std::string("full screen taken -> ") + outcome(full_screen_possible); });
    // When full screen is not possible the screen stays as it was and the program gets false.
    if (!full_screen_possible) return false;
    screen_.set_full_screen(true);
    return true;
}

void ScriptedMachine::leave_full_screen() {
    service_call();
    note([] { return std::string("full screen given back"); });
    screen_.set_full_screen(false);
}

// --- Input ------------------------------------------------------------------------------

bool ScriptedMachine::key_available() {
    begin_poll();
    end_poll(Poll::key, !keys_.empty());  // an empty poll may be a wait, which types the next keys
    if (!keys_.empty()) {
        empty_polls_ = 0;
        note_key_poll("key poll -> ready");
        return true;
    }
    note_key_poll("key poll -> none");
    // A second guard, for loops that end_poll cannot recognise: a program that makes some other
    // call between its polls shows progress each time and never counts as waiting. Such empty
    // polls add up here until the limit ends the test.
    if (++empty_polls_ > empty_poll_limit)
        throw ScriptExhausted("the program waits for a key that the script does not give");
    return false;
}

// Function 07h waits: the script goes on until a key is there.
uint8_t ScriptedMachine::read_key() {
    begin_poll();
    while (keys_.empty()) wait_for_event("a key");
    // A key taken is progress, so the next empty poll is once more the first of its kind.
    empty_polls_since_progress_.clear();
    const uint8_t key = keys_.front();
    keys_.pop_front();
    note_key_poll("key read " + quoted(std::string(1, static_cast<char>(key))));
    return key;
}

void ScriptedMachine::note_key_poll(std::string line) {
    if (!transcript) return;
    // The screen comes before the line, so the transcript shows what the user would have seen when
    // the program asked for the key.
    transcript->screen(screen_, mouse_.pointer_visible());
    transcript->event(std::move(line));
}

bool ScriptedMachine::mouse_reset() {
    service_call();
    if (!mouse_installed) return false;
    mouse_.reset();
    return true;
}

void ScriptedMachine::mouse_show() {
    service_call();
    mouse_.show();
}

void ScriptedMachine::mouse_hide() {
    service_call();
    mouse_.hide();
}

// The buttons are a state, never news: only a wait, or the wheel turned,
// makes this poll progress.
uint16_t ScriptedMachine::mouse_buttons(int& x, int& y) {
    begin_poll();
    end_poll(Poll::buttons, mouse_.wheel_moved());
    return mouse_.buttons(x, y);
}

dos::WheelApiAnswer ScriptedMachine::mouse_wheel_check() {
    service_call();
    if (!mouse_installed || !mouse_wheel_api) return {};
    return mouse_.check_wheel();
}

uint16_t ScriptedMachine::mouse_releases(int button, int& x, int& y) {
    begin_poll();
    // Each button is a kind of its own, so asking for all three in turn is not yet a wait; the
    // second round is. Any number other than 0 and 1 counts as the middle button here.
    const Poll kind = button == 0 ? Poll::left_releases : button == 1 ? Poll::right_releases : Poll::middle_releases;
    uint16_t count = mouse_.releases(button, x, y);
    // After a wait the count is asked for again, because the event just delivered may hold the
    // release; otherwise the program would get a 0 that is already out of date.
    if (count == 0 && end_poll(kind, false)) count = mouse_.releases(button, x, y);
    else if (count != 0) end_poll(kind, true);
    return count;
}

int32_t ScriptedMachine::ticks() {
    begin_poll();
    // Never counts as found: reading the clock twice with nothing in between is taken as waiting
    // for time to pass. At tick 100 with the next event at 150, the first call gives 100 and the
    // second 150.
    end_poll(Poll::ticks, false);
    // A tick_source replaces only the value returned; the script still goes by ticks_.
    return tick_source ? tick_source() : ticks_;
}

uint32_t ScriptedMachine::posix_time() {
    service_call();
    return posix_time_;
}

dos::DateTime ScriptedMachine::local_time(uint32_t posix_seconds) {
    service_call();
    using namespace std::chrono;
    // No time zone is applied, so the result is the same on every host. 90061 seconds are one day
    // and 3661 seconds, which gives 2 January 1970, 01:01:01.
    const sys_seconds time{seconds{posix_seconds}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return {static_cast<uint16_t>(int{date.year()}), static_cast<uint8_t>(unsigned{date.month()}),
            static_cast<uint8_t>(unsigned{date.day()}), static_cast<uint8_t>(clock.hours().count()),
            static_cast<uint8_t>(clock.minutes().count()), static_cast<uint8_t>(clock.seconds().count())};
}

}  // namespace vask::test
