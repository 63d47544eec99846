// A scripted machine: the DOS services over RAM disks, an in-memory directory
// drive, scripted keys, a fixed clock and injectable faults, so that tests run
// the real logic of the program and can observe everything it does.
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
#include <vector>

#include "dos/services.h"

namespace vask::test {

// Thrown when the program waits for input that the script does not give.
struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Transfer {
    bool write = false;
    uint32_t first = 0;
    uint16_t count = 0;
};

// A sector volume held in memory (512-byte sectors).
struct RamDisk {
    std::vector<uint8_t> bytes;
    std::set<uint32_t> bad_read_sectors;   // a transfer touching one of these fails
    std::set<uint32_t> bad_write_sectors;
    std::optional<std::size_t> fail_transfer_number;  // the n-th transfer (0-based) fails
    bool medium_present = true;
    bool media_changed = false;            // the next transfer fails, then clears this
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
};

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
    // Free space of a directory drive; a write beyond it is short (a full disk).
    void set_free_bytes(char letter, uint64_t bytes);

    // --- Input and time -------------------------------------------------
    void push_keys(std::string_view keys);
    void push_extended_key(uint8_t scan_code);
    // The break flag: the next service call runs the break handler.
    void request_break();
    // The break flag is set when the n-th service call from now (1 = the next) begins.
    void request_break_after_calls(int calls);
    void set_ticks(int32_t ticks);
    // When set, ticks() returns its value instead of the fixed one.
    std::function<int32_t()> tick_source;
    void set_posix_time(uint32_t seconds);
    // key_available() answers false this many times in a row before a wait is
    // taken as hanging (ScriptExhausted).
    int empty_poll_limit = 100000;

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
    // flush_disk_buffers fails when a volume was written since the last one:
    // the sectors written did not reach the medium (a thin or sparse target
    // that ran out of room, a write error the drive reports at its flush).
    bool fail_commit_of_sector_writes = false;

    // --- Observation ----------------------------------------------------
    const std::string& console_output() const { return console_; }
    void clear_console() { console_.clear(); }
    bool volume_locked(char letter) const;
    int lock_calls = 0;
    int unlock_calls = 0;
    int flush_calls = 0;
    bool break_handler_installed() const { return static_cast<bool>(break_handler_); }
    dos::CursorShape cursor_shape() const { return cursor_shape_; }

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
    bool query_lock_state(uint8_t drive) override;
    bool lock_volume(uint8_t drive) override;
    bool unlock_volume(uint8_t drive) override;
    dos::Block allocate(uint32_t bytes) override;
    void console_write(std::string_view text) override;
    void console_cursor(int& column, int& row) override;
    void console_goto(int column, int row) override;
    uint8_t console_text_attr() override;
    void console_set_text_attr(uint8_t attr) override;
    void set_cursor_shape(dos::CursorShape shape) override;
    void console_flush() override {}
    bool key_available() override;
    uint8_t read_key() override;
    bool mouse_reset() override { return false; }
    void mouse_show() override {}
    void mouse_hide() override {}
    uint16_t mouse_buttons(int& x, int& y) override;
    uint16_t mouse_releases(int button, int& x, int& y) override;
    int32_t ticks() override;
    uint32_t posix_time() override;

private:
    void service_call();  // runs the break handler when the flag is set
    struct Drive {
        DriveSetup setup;
        std::optional<RamDisk> disk;
        bool directory = false;
        std::string current_directory;  // without drive and leading backslash
        uint64_t free_bytes = 64ull << 20;
        bool lock_query_succeeds = false;
        bool lock_fails = false;
        bool locked = false;
    };
    struct OpenFile {
        std::string path;
        uint32_t position = 0;
        bool writable = false;
    };

    Drive* drive_of(uint8_t drive);  // 1 = A:
    std::string full_path(const std::string& path) const;  // upper case, drive and root added
    Drive* directory_drive_of(const std::string& full);
    int sector_transfer(uint8_t drive_index, uint16_t count, uint32_t first, bool write,
                        uint8_t* data);

    dos::Version version_;
    std::function<void()> break_handler_;
    bool break_pending_ = false;
    int break_countdown_ = 0;
    std::map<char, Drive> drives_;
    std::optional<uint16_t> drive_count_;
    char current_drive_ = 'C';
    bool fail_current_directory_ = false;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::set<std::string> directories_;
    std::map<int, OpenFile> open_files_;
    int next_handle_ = 5;
    std::deque<uint8_t> keys_;
    int empty_polls_ = 0;
    int32_t ticks_ = 0;
    uint32_t posix_time_ = 0;
    bool sectors_written_since_flush_ = false;
    int allocation_calls_ = 0;
    std::optional<int> fail_allocations_from_;
    std::optional<uint32_t> fail_allocation_size_;
    std::string console_;
    int console_column_ = 1;
    int console_row_ = 1;
    uint8_t console_attr_ = 0x07;
    dos::CursorShape cursor_shape_ = dos::CursorShape::normal;
};

}  // namespace vask::test
