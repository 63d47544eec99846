// The DOS and BIOS services VASK relies on, as one narrow interface.
//
// The program's logic is written against these calls only. On Linux they are
// given by src/host (LinuxServices); in tests by tests/support (ScriptedMachine).
// Every value here is what the DOS or BIOS call would return; the comments say
// what the callers rely on.
//
// Break contract: a Ctrl-C or Ctrl-Break only sets a flag. The implementation
// runs the installed break handler at the start of its next service call (any
// call of this interface); the handler ends the program by throwing, so a
// service call may leave by an exception.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/mouse_driver.h"
#include "dos/rescue_files.h"
#include "dos/sha256.h"
#include "dos/text_console.h"
#include "dos/video_cell.h"

namespace vask::dos {

struct Version {
    uint8_t major = 0;
    uint8_t minor = 0;
};

// Directory entry attribute bits.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME_LABEL = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_ALL = 0x3F;

// One match of a directory search: an upper-case 8.3 name ("NAME.EXT").
struct DirEntry {
    std::string name;
    uint8_t attributes = 0;
    uint32_t size = 0;
};

// State of a directory search between find_first and find_next (DOS's DTA).
struct DirSearch {
    std::vector<DirEntry> matches;
    std::size_t next = 0;
};

enum class OpenMode { read_only, read_write };

constexpr int NO_HANDLE = -1;

// Answer of an IOCTL call: failed = carry flag; value = AX (or DX for is-remote).
struct IoctlAnswer {
    bool failed = true;
    uint16_t value = 0;
};

constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 0x0F;
constexpr uint16_t DEVICE_ATTR_REMOTE = 0x1000;

// The bytes of the IOCTL 440Dh/0860h parameter block that VASK reads.
struct DeviceParams {
    uint8_t device_type = 0;   // byte 1
    uint16_t attributes = 0;   // byte 2; bit 1 = change line supported
    uint16_t cylinders = 0;    // byte 4 (low byte read by the survey)
    // The medium's size in sectors where the machine knows it without
    // reading it (a volume file, a block device with its medium); 0 where it
    // does not (DOS's own drives). A drive that knows it has its medium in:
    // a read that fails there is an error of the medium, not a missing disk.
    uint32_t medium_sectors = 0;
};

// INT 21h function 36h. sectors_per_cluster is 0xFFFF for an invalid drive.
struct FreeSpace {
    uint16_t sectors_per_cluster = 0xFFFF;
    uint16_t free_clusters = 0;
    uint16_t bytes_per_sector = 0;
};

// DOS's drive parameter block, as function 32h returns it: the DOS 4 layout
// (sectors per FAT 16-bit at offset 15) when the major version is 4 or more,
// the DOS 3 layout (8-bit at 15, first root sector at 16) below that.
using DriveParamBlock = std::array<uint8_t, 33>;

// The answer of a generic IOCTL lock call: DOS's carry flag, named.
enum class LockResult { succeeded, failed };

// What a report wants of a drive that cannot serve it (see drive_note).
enum class DriveUse { sectors, files };

// Sectors first to end - 1 of a drive; empty when first == end.
struct SectorSpan {
    uint32_t first = 0;
    uint32_t end = 0;
    bool empty() const { return end <= first; }
};

// A local date and time, as DOS keeps its clock (functions 2Ah and 2Ch).
struct DateTime {
    uint16_t year = 1980;  // in full: 1999, 2026
    uint8_t month = 1;     // 1-12
    uint8_t day = 1;       // 1-31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// Why the medium in a drive cannot be read as the volume its boot sector
// states, as a platform that must drive the medium itself finds it before it
// reads past sector 0 (a Linux floppy driver has to be given the disk's
// format). DOS finds no such thing.
struct MediumRefusal {
    enum class Reason {
        none,
        unknown_floppy_format,        // the parameter block states no standard floppy format
        floppy_format_not_for_drive,  // a standard format the drive cannot hold (2.88 MB in a 1.44 MB drive)
        floppy_geometry_refused,      // the driver refused to be given the format
    };
    Reason reason = Reason::none;
    // The boot sector's geometry (unknown_floppy_format).
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    uint32_t total_sectors = 0;
    std::string format;  // the format's name ("2.88 MB"), for the other two
    std::string drive;   // the drive's kind ("1.44 MB"), for floppy_format_not_for_drive
    std::string why;     // the driver's answer ("Permission denied"), for floppy_geometry_refused
};

// A memory block from allocate(); null when the allocation failed.
using Block = std::unique_ptr<uint8_t[]>;

class Services {
public:
    virtual ~Services() = default;

    // --- Program -------------------------------------------------------
    virtual Version version() = 0;
    // The Ctrl-Break handler (INT 23h). See the break contract above.
    virtual void set_break_handler(std::function<void()> handler) = 0;

    // --- Directories ---------------------------------------------------
    // 0 = A:.
    virtual uint8_t current_drive() = 0;
    // Function 47h: the current directory of drive (1 = A:, 0 = current),
    // without drive letter and leading backslash ("" at the root).
    // False for an invalid drive.
    virtual bool current_directory(uint8_t drive, std::string& path) = 0;
    // Function 3Bh: path is a DOS path, with or without drive letter.
    virtual bool change_directory(const std::string& path) = 0;
    // Functions 4Eh/4Fh. The pattern's last component may hold wildcards.
    // False when nothing (more) matches.
    virtual bool find_first(const std::string& pattern, uint8_t attributes,
                            DirSearch& search) = 0;
    bool find_next(DirSearch& search, DirEntry& found) {
        if (search.next >= search.matches.size()) return false;
        found = search.matches[search.next++];
        return true;
    }

    // --- Files (DOS paths, binary mode) --------------------------------
    // Create or truncate to 0, opened for reading and writing. NO_HANDLE on failure.
    virtual int create_file(const std::string& path) = 0;
    virtual int open_file(const std::string& path, OpenMode mode) = 0;
    // Bytes transferred (a short count is the caller's failure), -1 on error.
    virtual int32_t read_file(int handle, void* buffer, uint32_t count) = 0;
    virtual int32_t write_file(int handle, const void* buffer, uint32_t count) = 0;
    // Seek from the start; the new position, or -1.
    virtual int64_t seek_file(int handle, uint32_t offset) = 0;
    virtual int64_t file_length(int handle) = 0;
    virtual bool close_file(int handle) = 0;
    virtual bool delete_file(const std::string& path) = 0;

    // --- Hashes and checksum files ---------------------------------------
    // A SHA-256 stream (dos/sha256.h). Never null.
    virtual std::unique_ptr<Sha256Stream> start_sha256() = 0;
    // The checksum file of the image file image_path (a DOS path on a drive
    // that holds files): beside it, in the form sha256sum -c reads, where the
    // machine has such a thing; a file there is replaced as a whole, never
    // left half written. Given while the image is still open, written in
    // full, it is committed with the image by the image's close (that close
    // then succeeds only once both are on the medium, and the checksum file
    // never appears if it fails); given for a closed image, at once. True
    // once it is written (and, at once, on the medium under its name).
    virtual bool write_checksum_file(const std::string& image_path, const Sha256Digest& digest) = 0;
    // Removes the checksum file of image_path while the image is still there
    // (its name leads to the checksum file's); true when there is none left,
    // the removal committed.
    virtual bool delete_checksum_file(const std::string& image_path) = 0;
    // A file named on the machine's own command line, opened read-only: a DOS
    // path, or a path of the machine's own where it has them (NO_HANDLE when
    // there is no such readable file); and the checksum file beside it.
    virtual int open_named_file(const std::string& name) { return open_file(name, OpenMode::read_only); }
    virtual ChecksumFile read_checksum_file(const std::string& name) = 0;
    // The text of the rescue map at location (RescueFiles::map_location of
    // the rescue that made an image), read as RescueFiles::read_map reads it.
    virtual MapFileRead read_rescue_map(const std::string& location, std::string& text) = 0;

    // --- Drives (1 = A: unless named drive_index) ------------------------
    // The number of drive letters (the AL of function 0Eh).
    virtual uint16_t drive_count() = 0;
    // False when DOS answers AL = FFh (no block for this drive).
    virtual bool drive_param_block(uint8_t drive, DriveParamBlock& block) = 0;
    virtual FreeSpace free_space(uint8_t drive) = 0;
    // Function 0Dh, and a commit: true when everything written so far has
    // reached the media; false when a write or its commit failed (reported
    // once, at the first call that finds it).
    virtual bool flush_disk_buffers() = 0;
    virtual IoctlAnswer ioctl_is_removable(uint8_t drive) = 0;
    virtual IoctlAnswer ioctl_is_remote(uint8_t drive) = 0;
    // Default device parameters; false when the call failed (carry set).
    virtual bool ioctl_device_params(uint8_t drive, DeviceParams& params) = 0;
    virtual bool cdrom_drive_check(uint8_t drive) = 0;
    // INT 13h function 08h: the BIOS drive type of floppy unit 0 or 1, 0 on error.
    virtual uint8_t floppy_unit_type(uint8_t unit) = 0;

    // --- Sectors ---------------------------------------------------------
    // INT 25h/26h packet form. drive_index 0 = A:. 0 on success, -1 on failure
    // (a partial transfer is a failure). A read of a volume this program has
    // written comes from the medium, not from a cache.
    virtual int read_sectors(uint8_t drive_index, uint16_t count, uint32_t first,
                             void* buffer) = 0;
    virtual int write_sectors(uint8_t drive_index, uint16_t count, uint32_t first,
                              const void* buffer) = 0;
    // True when the medium in drive (1 = A:) is known to refuse writes, as a
    // write-protected disk does. DOS learns that only from a write that fails
    // (INT 26h, error 0: write-protect), so there the answer is false; a
    // platform that can tell beforehand says so.
    virtual bool write_protected(uint8_t drive) {
        (void)drive;
        return false;
    }
    // What holds drive (1 = A:) so that it must not be written now, known
    // without taking the lock: a line that names it (mounted on a path, a
    // loop device, another process); empty when nothing is known to hold
    // it. DOS learns that only from the lock call (and lets the user go on
    // without the lock), so there the answer is empty; a platform that can
    // tell names the holder, and never writes a volume that something holds.
    virtual std::string volume_holder(uint8_t drive) {
        (void)drive;
        return {};
    }
    // The same for the file path (a DOS path) that a run would write.
    virtual std::string file_holder(const std::string& path) {
        (void)path;
        return {};
    }
    // What this program's writes changed on the medium of drive_index since
    // the call before (a run asks when it starts and when it stops). DOS
    // writes before INT 26h returns, so a write that succeeded reached the
    // medium and the program's own positions tell: nullopt. A platform that
    // holds writes back, where a write can fail after its call returned,
    // keeps the account: the span from the lowest sector written to one
    // past the highest, empty when no write reached the medium.
    virtual std::optional<SectorSpan> take_written_span(uint8_t drive_index) {
        (void)drive_index;
        return std::nullopt;
    }
    // Generic IOCTL 086Ch / 084Ah / 086Ah on drive (1 = A:). A lock-state
    // query that fails means the program must take the lock itself.
    virtual LockResult query_lock_state(uint8_t drive) = 0;
    virtual LockResult lock_volume(uint8_t drive) = 0;
    virtual LockResult unlock_volume(uint8_t drive) = 0;
    // While on, every read of drive_index comes from the medium, not from a
    // cache, as a read-back after a write does: the benchmark measures the
    // drive. Off gives the drive its ordinary reads back (a volume this
    // program has written still reads its medium). Nothing happens for a
    // drive without sectors.
    virtual void set_medium_reads(uint8_t drive_index, bool on) = 0;

    // --- What a platform knows of a drive beyond DOS ----------------------
    // Why the medium in drive (1 = A:) cannot be read as its boot sector
    // states, when drive_param_block failed for that reason.
    virtual MediumRefusal medium_refusal(uint8_t drive) {
        (void)drive;
        return {};
    }
    // The sectors the device behind drive (1 = A:) holds: the medium, the
    // volume file, the partition. Nothing where the platform cannot tell, as
    // DOS cannot (it knows a volume from its boot sector only).
    virtual std::optional<uint64_t> device_sectors(uint8_t drive) {
        (void)drive;
        return std::nullopt;
    }

    // --- Chunks in flight (a copy with compare) --------------------------
    // A copy with compare writes each chunk and reads it back from the
    // medium. A platform that can keeps several chunks on their way while
    // the program reads the next ones: each chunk is read back only once its
    // own write has completed, and the chunks are finished one by one in the
    // order they were started, so the program compares and reports them in
    // order. DOS keeps nothing in flight: the depth is 1, a start is the
    // write and a finish the read-back, at their calls.
    enum class VerifiedWrite { read_back, write_failed, read_back_failed };
    // How many chunks may be on their way on drive_index at once (at least 1).
    virtual uint16_t verified_write_depth(uint8_t drive_index) {
        (void)drive_index;
        return 1;
    }
    // Starts the write of count sectors at first from buffer, which is free
    // again when the call returns. 0 when started; -1 when the write failed
    // at once, as write_sectors fails.
    virtual int start_verified_write(uint8_t drive_index, uint16_t count, uint32_t first, const void* buffer) {
        return write_sectors(drive_index, count, first, buffer);
    }
    // Waits for the oldest chunk on its way on drive_index (the caller names
    // it: count sectors at first) and gives its outcome: written and read
    // back from the medium into read_back, or the write or the read-back
    // failed.
    virtual VerifiedWrite finish_verified_write(uint8_t drive_index, uint16_t count, uint32_t first,
                                                void* read_back) {
        return read_sectors(drive_index, count, first, read_back) == 0 ? VerifiedWrite::read_back
                                                                       : VerifiedWrite::read_back_failed;
    }
    // Waits until nothing is on its way on drive_index; the chunks not yet
    // finished are dropped (their writes stand, unverified). Any other
    // transfer of the drive waits for its chunks on their way too.
    virtual void abandon_verified_writes(uint8_t drive_index) { (void)drive_index; }

    // --- Volumes a copy creates (a platform's own: DOS has no such drive) --
    // A drive (1 = A:) can be mapped to a volume file that does not exist
    // yet. Until a copy onto it creates the volume, the drive is a fixed disk
    // without sectors or parameter block. The copy's sequence: create_volume
    // with the source's size, the writes, the commit (flush_disk_buffers),
    // keep_created_volume; on any other way out discard_created_volume,
    // which leaves nothing behind.
    virtual bool volume_to_create(uint8_t drive) {
        (void)drive;
        return false;
    }
    // sectors 512-byte sectors that read as zeros, not yet under their name.
    // False when it cannot be made.
    virtual bool create_volume(uint8_t drive, uint32_t sectors) {
        (void)drive;
        (void)sectors;
        return false;
    }
    // The created volume takes its name, committed; false when it cannot
    // (the name was taken meanwhile, the commit failed): it is then
    // discarded, and the drive is to be created again.
    virtual bool keep_created_volume(uint8_t drive) {
        (void)drive;
        return false;
    }
    virtual void discard_created_volume(uint8_t drive) { (void)drive; }

    // --- Notes of the machine (a platform's own: DOS has none) ------------
    // One line for this machine's user, shown under a DOS message whose
    // cause is the machine's own (how a drive is mapped, how a command line
    // is written there); empty when there is nothing to add, as on DOS.
    // drive (1 = A:) cannot serve for use.
    virtual std::string drive_note(uint8_t drive, DriveUse use) {
        (void)drive;
        (void)use;
        return {};
    }
    // A command-line argument, as typed, that the DOS parser refused.
    virtual std::string argument_note(const std::string& argument) {
        (void)argument;
        return {};
    }

    // --- Memory ----------------------------------------------------------
    // A block of bytes; null when no memory is left.
    virtual Block allocate(uint32_t bytes) = 0;

    // --- Console (batch mode and messages before the screen is set up) --
    // Text to standard output.
    virtual void console_write(std::string_view text) = 0;
    // 1-based column and row of the console cursor.
    virtual void console_cursor(int& column, int& row) = 0;
    virtual void console_goto(int column, int row) = 0;
    virtual uint8_t console_text_attr() = 0;
    virtual void console_set_text_attr(uint8_t attr) = 0;
    virtual void set_cursor_shape(CursorShape shape) = 0;
    virtual void console_flush() = 0;

    // --- Screen (the full-screen interface; see dos/text_console.h) ------
    // The text console on the 80x25 video buffer. Batch mode never uses it:
    // the console above is the batch console, and it never draws the screen.
    virtual TextInfo screen_text_info() = 0;
    // A console library mode number (TEXT_MODE_*); clears the screen.
    virtual void screen_set_text_mode(uint8_t mode) = 0;
    virtual void screen_set_attr(uint8_t attr) = 0;
    virtual void screen_goto(int column, int row) = 0;
    // At the cursor, in the current attribute, clipped at column 80.
    virtual void screen_write(std::string_view text) = 0;
    virtual void screen_clear_to_eol() = 0;
    // The cell of the text video buffer (a blank in 0x07 off the screen).
    virtual Cell screen_read_cell(int column, int row) = 0;
    // The rectangle's cells row by row; false when it is not on the screen
    // (or, restoring, when saved has not its size).
    virtual bool screen_save(int left, int top, int right, int bottom, std::vector<Cell>& saved) = 0;
    virtual bool screen_restore(int left, int top, int right, int bottom,
                                const std::vector<Cell>& saved) = 0;
    // INT 10h functions 0Fh and 00h: the BIOS video mode.
    virtual uint8_t video_mode() = 0;
    virtual void set_video_mode(uint8_t mode) = 0;
    // INT 10h AX=1003h: true makes attribute bit 7 blink, false a bright background.
    virtual void set_blink(bool blink) = 0;
    // The CGA mode-control port 3D8h (bit 5 blink).
    virtual void write_cga_mode_port(uint8_t value) = 0;
    // BIOS data bytes 0040:0087 (EGA/VGA information; 0 on a CGA) and the
    // word at 0040:004C (the regen buffer length in bytes).
    virtual uint8_t bios_video_info() = 0;
    virtual uint16_t bios_regen_length() = 0;
    // Fills the text video buffer from its start with cell over bytes bytes.
    virtual void fill_video_buffer(Cell cell, std::size_t bytes) = 0;
    // The interface takes the screen over and gives it back (on a terminal:
    // the alternate screen and raw mode). Nothing in batch mode calls them.
    // False when this machine cannot give the program a full screen (no
    // terminal); the program then says so and ends.
    virtual bool enter_full_screen() = 0;
    virtual void leave_full_screen() = 0;

    // --- Input -----------------------------------------------------------
    // Function 0Bh: never blocks.
    virtual bool key_available() = 0;
    // Function 07h: waits; an extended key gives 0, then its scan code.
    virtual uint8_t read_key() = 0;

    // --- Mouse (INT 33h; positions in the driver's 640x200 space) ---------
    // The state behind these calls is dos/mouse_driver.h.
    // Function 0: true when a driver answered (it is then reset).
    virtual bool mouse_reset() = 0;
    virtual void mouse_show() = 0;   // function 1
    virtual void mouse_hide() = 0;   // function 2
    // Function 3: BX. BL bit 0 left down, bit 1 right down; BH the wheel's
    // notches since the last call (signed, positive towards the user), once
    // function 11h has turned the wheel on.
    virtual uint16_t mouse_buttons(int& x, int& y) = 0;
    // Function 11h, the CuteMouse wheel API (see WHEEL_API_SIGNATURE).
    virtual WheelApiAnswer mouse_wheel_check() = 0;
    // Function 6: releases of button (0 left, 1 right) since the last call,
    // and the position of the last one.
    virtual uint16_t mouse_releases(int button, int& x, int& y) = 0;

    // --- Time ------------------------------------------------------------
    // BIOS timer ticks (18.2 a second) since the program started.
    virtual int32_t ticks() = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual uint32_t posix_time() = 0;
    // A POSIX time as the local date and time (the DOS clock's).
    virtual DateTime local_time(uint32_t posix_seconds) = 0;
};

}  // namespace vask::dos
