// The DOS services on Linux: the drive map's drives (host directories, with
// the files opened on them, and sector volumes), standard output as the
// console, the terminal's keys, signals and the clock.
//
// Every service call first looks at the signal flags: a pending SIGINT runs
// the installed break handler (which ends the program by throwing); a pending
// SIGTERM or SIGHUP ends it with status 128 + the signal number. Everything
// held (files, volume locks, the terminal) is released by the destructor, so
// every way out of the program, Ctrl-C included, gives it back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/mouse_driver.h"
#include "dos/services.h"
#include "dos/text_console.h"
#include "host/disks/new_volume.h"
#include "host/disks/sector_volume.h"
#include "host/files/directory_drive.h"
#include "host/files/file_handles.h"
#include "host/options/drive_map.h"
#include "host/terminal/console.h"
#include "host/terminal/full_screen.h"

namespace vask::host {

// DOS version reported: 7.10, so a run takes the volume lock on its target.
constexpr dos::Version REPORTED_VERSION{7, 10};
// DOS's default LASTDRIVE: the least drive count reported.
constexpr uint16_t MIN_DRIVE_COUNT = 5;

class LinuxServices : public dos::Services {
public:
    // Throws std::runtime_error when a mapped directory cannot be resolved.
    explicit LinuxServices(const DriveMap& map);
    ~LinuxServices() override;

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
    bool write_protected(uint8_t drive) override;
    dos::MediumRefusal medium_refusal(uint8_t drive) override;
    std::optional<uint64_t> device_sectors(uint8_t drive) override;
    // What holds a volume or file, what reached a volume, and the notes of a
    // report (holder_services.cpp).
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
    void console_flush() override;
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
    dos::DateTime local_time(uint32_t posix_seconds) override;

    // Hashes and checksum files (checksum_services.cpp). A named file is a
    // DOS path on a drive that holds files (X:..., the letter mapped), or
    // else a host path.
    std::unique_ptr<dos::Sha256Stream> start_sha256() override;
    bool write_checksum_file(const std::string& image_path, const dos::Sha256Digest& digest) override;
    bool delete_checksum_file(const std::string& image_path) override;
    int open_named_file(const std::string& name) override;
    dos::ChecksumFile read_checksum_file(const std::string& name) override;
    dos::MapFileRead read_rescue_map(const std::string& location, std::string& text) override;
    // The names given to --verify as the files they name, in order: a name
    // whose last component holds * or ? and that names no file as it is
    // typed stands for the files that match it, sorted (a DOS path by DOS's
    // rule, a host path by the shell's glob rule in any case, so that *.IMG
    // finds a.img); a pattern that matches nothing stays as it is.
    std::vector<std::string> expand_named_files(const std::vector<std::string>& names);

    // For the terminal layer: the screen it renders (and whose start state it
    // sets: a terminal without colour is a monochrome adapter), and the mouse
    // driver it feeds with the terminal's mouse reports. mouse_reset answers
    // whether a mouse was made present.
    dos::TextConsole& screen() { return screen_; }
    const dos::TextConsole& screen() const { return screen_; }
    dos::MouseDriver& mouse_driver() { return mouse_; }
    void set_mouse_present(bool present) { mouse_present_ = present; }

private:
    bool holds_mapped_volume(const std::string& host_path) const;
    struct Drive {
        std::unique_ptr<DirectoryDrive> files;  // a host directory, or a volume's mount point
        std::unique_ptr<SectorVolume> volume;   // null for a host-directory drive
        // --create: the path of the volume file a copy makes, until it is
        // kept; the file while it is being made (volume then works on it).
        std::string new_volume_path;
        std::unique_ptr<NewVolumeFile> created;
        uint32_t created_sectors = 0;
    };

    void service_call();
    // A call a wait for keys makes (keys, mouse, the clock): the wait goes on,
    // and the next empty key poll still counts as idle.
    void input_call();
    // The full screen: the screen shown and the terminal's input read.
    void show_and_read(bool idle, int wait_ms);
    void check_signals();
    Drive* drive_at(uint8_t drive);  // 1 = A:; null when not mapped
    // A created volume that is not kept goes: its sector volume, then its file.
    static void discard(Drive& drive);
    static bool grow_to_boot_sector(Drive& drive);
    // The drive that holds the files of a DOS path, and the path without its
    // drive letter; null when that drive has no files.
    DirectoryDrive* files_of(const std::string& path, std::string& rest);
    // An existing regular file as its host directory and host name: of a DOS
    // path, or of a named file (see open_named_file); nothing when there is
    // no such file.
    struct HostFile {
        std::string directory;
        std::string name;
    };
    std::optional<HostFile> host_file_of_dos_path(const std::string& dos_path);
    std::optional<HostFile> host_file_of_named(const std::string& name);

    WriteCount writes_;  // before what reads with it
    std::array<Drive, 26> drives_;
    uint8_t current_drive_ = 2;
    uint16_t drive_count_ = MIN_DRIVE_COUNT;
    FileHandles file_handles_{writes_};  // the files opened on the directory drives
    std::function<void()> break_handler_;
    bool terminating_ = false;
    bool last_poll_empty_ = false;
    uint8_t text_attr_ = 0x07;
    int64_t start_nanoseconds_ = 0;
    ConsoleOutput console_;
    KeyInput keys_;
    // The full screen's cells; the terminal layer renders them. Batch output
    // goes through console_ and never touches them.
    dos::TextConsole screen_;
    dos::MouseDriver mouse_;
    bool mouse_present_ = false;  // no mouse on the plain console
    // The controlling terminal while the full-screen interface holds it.
    std::unique_ptr<FullScreenTerminal> full_screen_;
};

// The three 16-bit values of function 36h for free_bytes: 512-byte sectors,
// the smallest power-of-two cluster (up to 64 KB) that counts the space in at
// most 65,535 clusters, rounded down; 65,535 clusters of 64 KB beyond that.
dos::FreeSpace free_space_fields(uint64_t free_bytes);

}  // namespace vask::host
