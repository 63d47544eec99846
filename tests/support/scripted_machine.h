// A scripted machine: the DOS services over RAM disks, an in-memory directory
// drive, a timed script of keys, mouse events and Ctrl-C, a clock that only
// the script moves, the shared screen and mouse models, and injectable faults,
// so that tests run the real logic of the program and can observe everything
// it does.
//
// The input script. Keys given by push_keys are typed ahead: pending at once.
// Scripted events happen in the order they were added, each once its moment
// has come and every event before it has happened:
//  - at_tick(t, ...): when the program polls (key_available, read_key, the
//    mouse queries, ticks) and the clock has reached t;
//  - when_waiting(...): when the program next waits;
//  - after_calls(n, ...): at a poll once n more service calls have begun.
// The program waits when it makes the same empty poll again with nothing
// but polls in between (it has gone once round its polling loop and found
// nothing), or reads a key that is not there. A wait makes the event at the
// head of the script happen, whatever its moment; a timed one moves the clock
// on to its tick first. A wait with nothing left in the script fails the
// test with ScriptExhausted. So a prompt's flush_input never meets a scripted
// event (the flush polls each thing once), and the keys arrive while the
// prompt waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/mouse_driver.h"
#include "dos/services.h"
#include "dos/text_console.h"
#include "support/transcript.h"

namespace vask::test {

// Thrown when the program waits for input that the script does not give.
struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Transfer {
    bool write = false;
    uint32_t first = 0;
    uint16_t count = 0;
    bool from_medium = false;  // a read made while set_medium_reads was on for the drive
};

// A sector volume held in memory (512-byte sectors).
struct RamDisk {
    std::vector<uint8_t> bytes;
    std::set<uint32_t> bad_read_sectors;   // a transfer touching one of these fails
    std::set<uint32_t> bad_write_sectors;
    // A read touching one of these sectors fails while its count is above 0,
    // and takes one off: a sector that reads on the third try has 2.
    std::map<uint32_t, int> failing_reads;
    std::optional<std::size_t> fail_transfer_number;  // the n-th transfer (0-based) fails
    bool medium_present = true;
    bool media_changed = false;            // the next transfer fails, then clears this
    bool write_protected = false;          // every write fails, and write_protected() says so
    // The machine tells the device's size (device_sectors): these bytes, as
    // the Linux layer tells a file's or a device's. Off, it cannot, as DOS.
    bool device_size_known = false;
    // drive_param_block fails, and medium_refusal says why (a floppy whose
    // format the Linux layer refuses).
    dos::MediumRefusal refusal{};
    // A machine that holds writes back (a cache written out later), where a
    // write can fail after its call: take_written_span answers for this disk
    // with what reached it. With writes_fail_later every write is taken and
    // none reaches the disk: the write after it fails, and so does the flush.
    bool writes_accounted = false;
    bool writes_fail_later = false;
    std::optional<dos::SectorSpan> written_span;  // reached since take_written_span, when accounted
    std::string holder;                    // what volume_holder answers (empty: nothing holds it)
    bool write_held_back = false;          // writes_fail_later: a write was taken
    std::vector<Transfer> transfers;       // every read and write, in order
    uint32_t sector_count() const { return static_cast<uint32_t>(bytes.size() / 512); }
    uint8_t* sector(uint32_t n) { return bytes.data() + std::size_t{n} * 512; }
};

enum class DriveKind {
    absent,          // invalid drive (is-removable fails with 0x0F)
    fixed,           // a local fixed disk: 0x01
    removable,       // removable, no change-line floppy: 0x05
    floppy,          // change-line floppy: 0x0D (device type and cylinders below)
    network,         // removable or not, is-remote bit 12
    cdrom,           // claimed by the CD-ROM check
    no_ioctl,        // is-removable fails with another error: 0x20
    directory,       // an in-memory directory drive; answers like a network drive
};

struct DriveSetup {
    DriveKind kind = DriveKind::fixed;
    uint8_t device_type = 7;      // floppy: 0 360K, 1 1.2M, 2 720K, 7 1.44M, 9 2.88M
    uint8_t cylinders = 80;
    bool change_line = true;
    bool network_removable = false;
    uint8_t bios_unit_type = 4;   // floppy_unit_type of this letter's BIOS unit (A: 0, B: 1)
    // The device parameters give the medium's size (a volume file on
    // Linux); off, as DOS's own drives, they do not.
    bool medium_known = false;
};

// What happens at one moment of the input script.
struct Input {
    std::string keys{};                     // typed as they are ("\x1b" is Esc)
    int extended_scan_code = -1;            // typed as an extended key (0, then the code) when >= 0
    std::vector<dos::MouseReport> mouse{};  // given to the mouse driver in order
    bool ctrl_c = false;                    // the break flag: the handler runs at once
    std::function<void()> meanwhile{};      // what else happens then (a disk inserted); runs first
};

dos::MouseReport mouse_press(dos::MouseButton button, int column, int row);
dos::MouseReport mouse_release(dos::MouseButton button, int column, int row);
dos::MouseReport mouse_move(int column, int row);
// One notch of the wheel, the pointer at the cell.
dos::MouseReport mouse_wheel_up(int column, int row);
dos::MouseReport mouse_wheel_down(int column, int row);

class ScriptedMachine : public dos::Services {
public:
    explicit ScriptedMachine(dos::Version version = {7, 10});

    // --- Set-up ---------------------------------------------------------
    void set_version(dos::Version version);
    // A sector volume on letter (it answers the survey as setup.kind says).
    RamDisk& add_volume(char letter, std::vector<uint8_t> bytes, DriveSetup setup = {});
    // A directory drive whose files the test puts with put_file.
    void add_directory_drive(char letter);
    // Survey answers for a letter that holds no volume (floppy without disk, CD-ROM...).
    void set_drive(char letter, DriveSetup setup);
    RamDisk& disk(char letter);
    // A drive mapped to a volume that does not exist yet (--create on
    // Linux): a fixed disk without sectors until create_volume makes its
    // RAM disk (zeros); keep_created_volume gives it for good.
    void add_volume_to_create(char letter);
    bool has_volume(char letter) const;
    // keep_created_volume fails (the name was taken meanwhile).
    bool fail_keep_of_created_volume = false;
    // Default: the highest letter set up, at least 5.
    void set_drive_count(uint16_t count);
    void set_current_drive(char letter);
    void set_current_directory(char letter, const std::string& directory);  // "WORK\\SUB", "" root
    void fail_current_directory(bool fail);

    // Files of directory drives: full upper-case DOS paths ("C:\\IMG\\A.IMG").
    void put_file(const std::string& path, std::vector<uint8_t> bytes);
    void make_directory(const std::string& path);
    bool has_file(const std::string& path) const;
    bool has_directory(const std::string& path) const;
    std::vector<uint8_t>& file(const std::string& path);
    // The bytes read from the file so far, through every handle.
    uint64_t bytes_read_from(const std::string& path) const;
    // Checksum files beside images, by the image's full DOS path (kept apart
    // from the files: a directory search never sees them). One written while
    // its image is open for writing comes with the image's close, and only
    // when that close commits.
    void put_checksum_file(const std::string& image_path, dos::ChecksumFile file);
    bool has_checksum_file(const std::string& image_path) const;
    const dos::ChecksumFile& checksum_file(const std::string& image_path) const;
    // Rescue maps by their location, as read_rescue_map finds them.
    std::map<std::string, std::string> rescue_maps;
    // write_checksum_file fails (a full disk); delete_checksum_file of one
    // that exists fails (a directory that refuses changes).
    bool fail_checksum_writes = false;
    bool fail_checksum_deletes = false;
    // Free space of a directory drive; a write beyond it is short (a full disk).
    void set_free_bytes(char letter, uint64_t bytes);

    // --- Input and time -------------------------------------------------
    // Typed ahead: pending at once.
    void push_keys(std::string_view keys);
    void push_extended_key(uint8_t scan_code);
    // The input script (see the top of this file).
    void at_tick(int32_t tick, Input input);
    void when_waiting(Input input);
    void when_waiting(std::string keys) { when_waiting(Input{std::move(keys)}); }
    // At the first poll once calls more service calls have begun (counted
    // from now): input in the middle of work that never waits, such as a
    // click between the chunks of a run.
    void after_calls(int calls, Input input);
    // A press and a release of button on the cell, at tick.
    void click(int32_t tick, dos::MouseButton button, int column, int row);
    // Input that arrives while the program works: given (as a timed event
    // would be) right after the n-th sector transfer from now (1 = the next),
    // so that a run's interrupt poll between chunks finds it.
    void after_transfers(int transfers, Input input);
    // Events of the script not yet happened.
    std::size_t script_left() const { return script_.size(); }
    // Calls poll (a piece of the program that polls this machine) again and
    // again, as a wait loop would, until the next scripted event has happened;
    // gives poll's answer from that call.
    template <typename PollingCode>
    auto poll_through_next_event(PollingCode poll) {
        const std::size_t left = script_.size();
        if (left == 0) throw ScriptExhausted("no scripted event is left to poll through");
        for (;;) {
            auto answer = poll();
            if (script_.size() < left) return answer;
        }
    }
    // The break flag: the next service call runs the break handler.
    void request_break();
    // The break flag is set when the n-th service call from now (1 = the next) begins.
    void request_break_after_calls(int calls);
    // A termination signal (SIGTERM, SIGHUP) arrives when the n-th service call
    // from now begins: that call ends the program with status, as the Linux
    // layer does, and later calls go on normally so the closing can run.
    void request_termination_after_calls(int calls, uint16_t status);
    void set_ticks(int32_t ticks);
    // When set, ticks() returns its value instead of the script's clock (which
    // set_ticks and the script's waits move, and by which timed events fall due).
    std::function<int32_t()> tick_source;
    void set_posix_time(uint32_t seconds);
    // key_available() answers false this many times in a row (with other
    // calls between, so that no wait is seen) before the program is taken
    // as hanging (ScriptExhausted).
    int empty_poll_limit = 100000;

    // --- Screen and mouse -----------------------------------------------
    // The screen model: set its start state (video mode, a CGA adapter) here.
    dos::TextConsole& screen() { return screen_; }
    const dos::TextConsole& screen() const { return screen_; }
    // What a row shows (80 characters); the text of a rectangle, its rows
    // joined by '\n'; one cell's character and attribute.
    std::string row_text(int row) const;
    std::string rect_text(int left, int top, int right, int bottom) const;
    uint8_t char_at(int column, int row) const { return screen_.cell(column, row).character; }
    uint8_t attr_at(int column, int row) const { return screen_.cell(column, row).attribute; }
    // Every value written to the CGA mode-control port, in order.
    std::vector<uint8_t> cga_port_writes;
    // The machine has a mouse: mouse_reset answers true.
    bool mouse_installed = false;
    // Its driver has the wheel API (function 11h answers it).
    bool mouse_wheel_api = true;
    // The machine can give the program a full screen (it has a terminal).
    bool full_screen_possible = true;
    const dos::MouseDriver& mouse() const { return mouse_; }

    // --- Faults ---------------------------------------------------------
    // The n-th allocate() call from now (0-based) and every later one fail.
    void fail_allocations_from(int call);
    void fail_allocation_of_size(uint32_t bytes);
    // Lock protocol answers per letter: by default the lock-state query fails
    // (so the run locks) and lock_volume succeeds.
    void set_lock_query_succeeds(char letter, bool succeeds);
    void set_lock_fails(char letter, bool fails);
    // The close of a file opened for writing fails: what was written did not
    // reach the medium (a write error reported only at writeback).
    bool fail_commit_on_close = false;
    // File writes held back as the Linux layer gathers them: until the next
    // flush_disk_buffers, or the close of their file, they can still be lost.
    // A write that finds the room of fill_after_file_bytes used up (counted
    // over every file write of the machine) fails, and the held writes are
    // lost with it, their bytes back to what they were; the failure is not
    // reported again by a flush (it was, at its call).
    bool hold_file_writes = false;
    std::optional<uint64_t> fill_after_file_bytes;
    // The files as a kill of the program now leaves them: held writes lost.
    std::map<std::string, std::vector<uint8_t>> files_as_killed() const;
    // The files, set from such a copy.
    void set_files(std::map<std::string, std::vector<uint8_t>> files) { files_ = std::move(files); }
    // Runs at the start of the n-th service call from now (1 = the next),
    // before the call: a test's kill copies what the machine holds and throws.
    void at_call(int calls, std::function<void()> what);
    // flush_disk_buffers fails when a volume was written since the last one:
    // the sectors written did not reach the medium (a thin or sparse target
    // that ran out of room, a write error the drive reports at its flush).
    bool fail_commit_of_sector_writes = false;
    // The notes the machine adds to reports (drive_note, argument_note) and
    // the holders of image files (file_holder, by full DOS path).
    std::map<std::pair<char, dos::DriveUse>, std::string> drive_notes;
    std::map<std::string, std::string> argument_notes;
    std::map<std::string, std::string> file_holders;

    // --- Chunks in flight (a copy with compare) ---------------------------
    // How many chunks the machine keeps on their way (verified_write_depth).
    // At 1, DOS's way: a start is the write, a finish the read-back. Deeper,
    // a start writes the chunk (write_sectors: its faults and what a
    // subclass does to the medium happen then) and keeps the outcome, and
    // the finish reads it back (read_sectors), so that a fault or a
    // difference of a chunk comes to light while later chunks were written.
    // Starting more than the depth, finishing another chunk than the
    // oldest, or any other transfer of the drive while chunks are on their
    // way is the program's error (std::logic_error).
    uint16_t chunks_in_flight = 1;
    // The chunks on their way on drive_index now.
    std::size_t on_their_way(uint8_t drive_index) const;
    // The most that were ever on their way at once, and the chunks abandoned.
    std::size_t most_on_their_way = 0;
    std::size_t chunks_abandoned = 0;

    // --- Observation ----------------------------------------------------
    // When set, what crosses into the machine is written to it as it happens
    // (support/transcript.h says what goes in).
    Transcript* transcript = nullptr;
    // The end state for a transcript: each volume's and file's size and
    // hash, the directories, the checksum files.
    void describe_contents(Transcript& to) const;
    const std::string& console_output() const { return console_; }
    void clear_console() { console_.clear(); }
    bool volume_locked(char letter) const;
    int lock_calls = 0;
    int unlock_calls = 0;
    int flush_calls = 0;
    // The path of every delete_file call, as the program gave it, in order.
    std::vector<std::string> delete_calls;
    // set_medium_reads calls in order: drive index (0 = A:) and on or off.
    std::vector<std::pair<uint8_t, bool>> medium_read_requests;
    // Whether reads of the drive are asked to come from the medium now.
    bool medium_reads_on(uint8_t drive_index) const;
    bool break_handler_installed() const { return static_cast<bool>(break_handler_); }
    dos::CursorShape cursor_shape() const { return screen_.cursor_shape(); }

    // --- dos::Services --------------------------------------------------
    dos::Version version() override;
    void set_break_handler(std::function<void()> handler) override;
    uint8_t current_drive() override;
    bool current_directory(uint8_t drive, std::string& path) override;
    bool change_directory(const std::string& path) override;
    bool find_first(const std::string& pattern, uint8_t attributes, dos::DirSearch& search) override;
    int create_file(const std::string& path) override;
    int open_file(const std::string& path, dos::OpenMode mode) override;
    int32_t read_file(int handle, void* buffer, uint32_t count) override;
    int32_t write_file(int handle, const void* buffer, uint32_t count) override;
    int64_t seek_file(int handle, uint32_t offset) override;
    int64_t file_length(int handle) override;
    bool close_file(int handle) override;
    bool delete_file(const std::string& path) override;
    std::unique_ptr<dos::Sha256Stream> start_sha256() override;
    bool write_checksum_file(const std::string& image_path, const dos::Sha256Digest& digest) override;
    bool delete_checksum_file(const std::string& image_path) override;
    dos::ChecksumFile read_checksum_file(const std::string& name) override;
    dos::MapFileRead read_rescue_map(const std::string& location, std::string& text) override;
    uint16_t drive_count() override;
    bool drive_param_block(uint8_t drive, dos::DriveParamBlock& block) override;
    dos::FreeSpace free_space(uint8_t drive) override;
    bool flush_disk_buffers() override;
    dos::IoctlAnswer ioctl_is_removable(uint8_t drive) override;
    dos::IoctlAnswer ioctl_is_remote(uint8_t drive) override;
    bool ioctl_device_params(uint8_t drive, dos::DeviceParams& params) override;
    bool cdrom_drive_check(uint8_t drive) override;
    uint8_t floppy_unit_type(uint8_t unit) override;
    int read_sectors(uint8_t drive_index, uint16_t count, uint32_t first, void* buffer) override;
    int write_sectors(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) override;
    bool write_protected(uint8_t drive) override;
    dos::MediumRefusal medium_refusal(uint8_t drive) override;
    std::optional<uint64_t> device_sectors(uint8_t drive) override;
    std::string volume_holder(uint8_t drive) override;
    std::string file_holder(const std::string& path) override;
    std::optional<dos::SectorSpan> take_written_span(uint8_t drive_index) override;
    std::string drive_note(uint8_t drive, dos::DriveUse use) override;
    std::string argument_note(const std::string& argument) override;
    dos::LockResult query_lock_state(uint8_t drive) override;
    dos::LockResult lock_volume(uint8_t drive) override;
    dos::LockResult unlock_volume(uint8_t drive) override;
    void set_medium_reads(uint8_t drive_index, bool on) override;
    uint16_t verified_write_depth(uint8_t drive_index) override;
    int start_verified_write(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) override;
    VerifiedWrite finish_verified_write(uint8_t drive_index, uint16_t count, uint32_t first, void* read_back) override;
    void abandon_verified_writes(uint8_t drive_index) override;
    bool volume_to_create(uint8_t drive) override;
    bool create_volume(uint8_t drive, uint32_t sectors) override;
    bool keep_created_volume(uint8_t drive) override;
    void discard_created_volume(uint8_t drive) override;
    dos::Block allocate(uint32_t bytes) override;
    void console_write(std::string_view text) override;
    void console_cursor(int& column, int& row) override;
    void console_goto(int column, int row) override;
    uint8_t console_text_attr() override;
    void console_set_text_attr(uint8_t attr) override;
    void set_cursor_shape(dos::CursorShape shape) override;
    void console_flush() override {}
    dos::TextInfo screen_text_info() override;
    void screen_set_text_mode(uint8_t mode) override;
    void screen_set_attr(uint8_t attr) override;
    void screen_goto(int column, int row) override;
    void screen_write(std::string_view text) override;
    void screen_clear_to_eol() override;
    dos::Cell screen_read_cell(int column, int row) override;
    bool screen_save(int left, int top, int right, int bottom, std::vector<dos::Cell>& saved) override;
    bool screen_restore(int left, int top, int right, int bottom, const std::vector<dos::Cell>& saved) override;
    uint8_t video_mode() override;
    void set_video_mode(uint8_t mode) override;
    void set_blink(bool blink) override;
    void write_cga_mode_port(uint8_t value) override;
    uint8_t bios_video_info() override;
    uint16_t bios_regen_length() override;
    void fill_video_buffer(dos::Cell cell, std::size_t bytes) override;
    bool enter_full_screen() override;
    void leave_full_screen() override;
    bool key_available() override;
    uint8_t read_key() override;
    bool mouse_reset() override;
    void mouse_show() override;
    void mouse_hide() override;
    uint16_t mouse_buttons(int& x, int& y) override;
    dos::WheelApiAnswer mouse_wheel_check() override;
    uint16_t mouse_releases(int button, int& x, int& y) override;
    int32_t ticks() override;
    uint32_t posix_time() override;
    // The machine's clock runs in UTC, so that what a test sees does not
    // depend on the time zone it runs in.
    dos::DateTime local_time(uint32_t posix_seconds) override;

private:
    // A line of the transcript, made only when there is one.
    template <typename Line>
    void note(Line&& line) {
        if (transcript) transcript->event(line());
    }
    // The key polls' part of the transcript: the screen, then the poll's line.
    void note_key_poll(std::string line);
    // Every call but a poll: the break check, and progress for telling a wait.
    void service_call();
    // The start of every call: the break countdown and the break check.
    void begin_call();
    void run_pending_break();  // runs the break handler when the flag is set
    // The input polls. Kinds of poll, for telling a wait.
    enum class Poll { key, buttons, left_releases, right_releases, middle_releases, ticks };
    // Before a poll: the break check, and the scripted events due by the clock.
    void begin_poll();
    void deliver_due_events();
    // After a poll: what it found. An empty poll of a kind already seen
    // empty since the last progress is a wait: the next event happens (or
    // ScriptExhausted). True when an event happened.
    bool end_poll(Poll kind, bool found);
    // The program waits: the event at the head of the script happens, the
    // clock moved on to its tick first when it has one.
    void wait_for_event(const char* what);
    void deliver(Input& input);
    std::vector<std::pair<int, Input>> after_transfers_;  // countdown, input
    struct ChunkOnItsWay {
        uint16_t count = 0;
        uint32_t first = 0;
        bool written = false;
    };
    std::map<uint8_t, std::deque<ChunkOnItsWay>> on_their_way_;  // by drive index
    bool chunk_transfer_ = false;  // the transfer is a start's or a finish's own
    int chunk_transfer(const std::function<int()>& transfer);
    struct ScriptEvent {
        std::optional<int32_t> tick;      // due once the clock has reached it
        std::optional<uint64_t> call;     // due once this many service calls have begun
        Input input;                      // neither: when the program waits
        bool due(int32_t now, uint64_t calls) const {
            return (tick && *tick <= now) || (call && *call <= calls);
        }
    };
    struct Drive {
        DriveSetup setup;
        std::optional<RamDisk> disk;
        bool directory = false;
        std::string current_directory;  // without drive and leading backslash
        uint64_t free_bytes = 64ull << 20;
        bool to_create = false;         // add_volume_to_create, until kept
        bool lock_query_succeeds = false;
        bool lock_fails = false;
        bool locked = false;
    };
    struct OpenFile {
        std::string path;
        uint32_t position = 0;
        bool writable = false;
        std::optional<dos::Sha256Digest> checksum;  // committed with the file by its close
    };

    // The calls' work, apart from their lines of the transcript.
    bool change_directory_to(const std::string& path);
    bool search_matches(const std::string& pattern, uint8_t attributes, dos::DirSearch& search);
    int create_file_at(const std::string& path);
    int open_file_at(const std::string& path, dos::OpenMode mode);
    bool close_file_at(int handle);
    bool write_checksum_file_of(const std::string& image_path, const dos::Sha256Digest& digest);

    Drive* drive_of(uint8_t drive);  // 1 = A:
    std::string full_path(const std::string& path) const;  // upper case, drive and root added
    Drive* directory_drive_of(const std::string& full);
    int sector_transfer(uint8_t drive_index, uint16_t count, uint32_t first, bool write,
                        uint8_t* data);

    dos::Version version_;
    std::function<void()> break_handler_;
    bool break_pending_ = false;
    int break_countdown_ = 0;
    int termination_countdown_ = 0;
    uint16_t termination_status_ = 0;
    std::map<char, Drive> drives_;
    std::optional<uint16_t> drive_count_;
    char current_drive_ = 'C';
    bool fail_current_directory_ = false;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, dos::ChecksumFile> checksum_files_;
    std::map<std::string, uint64_t> bytes_read_;
    std::set<std::string> directories_;
    std::map<int, OpenFile> open_files_;
    int next_handle_ = 5;
    std::deque<uint8_t> keys_;
    int empty_polls_ = 0;
    std::deque<ScriptEvent> script_;
    uint64_t calls_begun_ = 0;
    std::set<Poll> empty_polls_since_progress_;
    dos::TextConsole screen_;
    dos::MouseDriver mouse_;
    int32_t ticks_ = 0;
    uint32_t posix_time_ = 0;
    bool sectors_written_since_flush_ = false;
    struct HeldWrite {
        std::string path;
        uint32_t offset = 0;
        std::vector<uint8_t> before;  // the bytes it wrote over (a file grown by it: shorter)
        std::size_t size_before = 0;
    };
    std::vector<HeldWrite> held_writes_;
    uint64_t file_bytes_written_ = 0;
    void undo_held_writes(std::map<std::string, std::vector<uint8_t>>& files) const;
    int at_call_countdown_ = 0;
    std::function<void()> at_call_;
    bool fail_next_flush_ = false;  // a write held back failed (writes_fail_later)
    int allocation_calls_ = 0;
    std::optional<int> fail_allocations_from_;
    std::optional<uint32_t> fail_allocation_size_;
    std::string console_;
    int console_column_ = 1;
    int console_row_ = 1;
    uint8_t console_attr_ = 0x07;
};

}  // namespace vask::test
