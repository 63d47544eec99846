// A sector volume: a block device, or a regular file holding a raw FAT volume
// (sector 0 at offset 0), as the DOS absolute disk services see it: its
// transfers and its locks. What the host tells of the device behind it (its
// kind, size, loop device and mount point) is host/disks/device_probe.h's.
//
// Safety contract:
// - The volume is opened read-only until a write or a lock needs it for
//   writing; a source is therefore never opened for writing.
// - Transfers never pass the volume's end (the file size or the device size);
//   a file is never extended. A short or failed transfer is a failed call.
// - A partition window (a partition of a disk image or a whole-disk device)
//   is the volume: sector 0 is the window's first sector, and every transfer
//   lies inside the window; the rest of the disk is never read for the
//   volume nor written. Its locks cover the window's bytes only, so two
//   windows of one image file can be used at once.
// - A CD-ROM is never written.
// - On a floppy device the driver is given each medium's format before
//   anything past sector 0 is read or written: sector 0 is read from the
//   medium (it reads under any geometry), the format its parameter block
//   states is looked up (host/disks/floppy_formats.h) and set unless the driver
//   reads the disk so already; pages the page cache holds of the device go,
//   as they may have been read under the driver's guess. A format refused
//   (none matches, the drive cannot hold it, the driver takes it not) fails
//   every transfer but a read of sector 0, and says why (medium_refusal).
//   A new medium since then fails the next transfer, as a media change
//   does, and the next call takes its format from its own boot sector: a
//   transfer looks at the driver's record of media changes; identification
//   asks the driver for the geometry it reads with (it forgets the one it
//   was given when it finds the disk changed).
// - Once this object has written the volume, and while it is asked to
//   (set_reads_from_medium), reads come from the medium: an O_DIRECT
//   descriptor (the kernel writes the range back before a direct read, so
//   no flush is needed), or, where that is refused, fdatasync and dropping
//   the range from the page cache before an ordinary read.
// - Reads of a volume this object has not written come from the page cache,
//   read ahead while the program writes nothing between them
//   (host/transfers/read_ahead.h).
// - Writes go through a chunk writer, gathered to about a megabyte in whole
//   pages (host/transfers/buffered_io.h), until the volume is read back; from then on
//   (a copy with compare) each write goes to the medium at its call, direct
//   where the volume takes 512-byte direct I/O, and the chunks of a copy
//   with compare are on their way several at once (host/transfers/verified_writes.h).
//   Everything is out of the chunk writer, and nothing is on its way, before
//   any other read or write of the volume, a lock change, a flush or the end
//   of the object. A write failure that surfaces after its call (gathered
//   bytes, a failed writeback) is reported once, by the next write, flush or
//   unlock (or by a read that had to write it out first, as that read's
//   failure): never lost.
// - flush() commits: false when a write failed or fdatasync failed.
// - Locks: lock() is an exclusive open (block device) or an open-file-
//   description write lock (file; refused while a loop device holds the
//   file). Readers of a file take a read lock where they can, and read anyway
//   when a writer holds the file (DOS readers do not wait). Everything is
//   flushed and released when the object goes.
// - A volume that something else holds is never written, locked or not: the
//   write open makes the lock's checks (a device opened exclusively: it is
//   not mounted nor held; a file no loop device holds, with no lock of
//   another open file description on it). A partition window's file must
//   have no such lock anywhere but inside the disk's other partitions (an
//   emulator locks bytes of the partition table's sector; another run of
//   this program on another partition locks that partition only).
// - The writes are accounted: take_written_span() gives the sectors that
//   writes the kernel took have changed since it was last asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/services.h"
#include "host/base/unique_fd.h"
#include "host/disks/device_probe.h"
#include "host/disks/floppy_driver.h"
#include "host/disks/volume_holders.h"
#include "host/transfers/buffered_io.h"
#include "host/transfers/read_ahead.h"
#include "host/transfers/verified_writes.h"

namespace vask::host {

// The sectors of a disk that make a volume: a partition.
struct VolumeWindow {
    uint64_t first_sector = 0;  // from the start of the disk
    uint64_t sector_count = 0;
};

class SectorVolume {
public:
    // path must name a regular file or a block device; drive_index 0 = A:.
    // With a window the volume is that part of the disk, never a floppy.
    // writes counts the program's writes (its cached reads are read ahead
    // while none comes between them); it must outlive this object.
    // open_verified_writes makes the queue of a copy with compare's chunks
    // on a direct descriptor (VerifiedWrites::open unless given: tests put a
    // faulty one there).
    // floppy_driver: the driver of a floppy device; by default the Linux one
    // for a floppy device and none for anything else (a test gives its own,
    // and the volume behind it is then a floppy whatever its path is).
    using VerifiedWritesOpener = std::function<std::unique_ptr<VerifiedWrites>(int fd)>;
    SectorVolume(std::string path, uint8_t drive_index, std::optional<VolumeWindow> window = std::nullopt,
                 const WriteCount& writes = WriteCount::none(), VerifiedWritesOpener open_verified_writes = {},
                 std::unique_ptr<FloppyDriver> floppy_driver = nullptr);
    ~SectorVolume();
    SectorVolume(const SectorVolume&) = delete;
    SectorVolume& operator=(const SectorVolume&) = delete;

    const std::string& path() const { return path_; }
    const VolumeDevice& device() const { return device_; }

    // 0 on success, -1 on failure (as INT 25h/26h).
    int read(uint32_t first, uint16_t count, void* buffer);
    int write(uint32_t first, uint16_t count, const void* buffer);
    // While on, reads come from the medium as they do after a write (a benchmark).
    void set_reads_from_medium(bool on);

    // The chunks of a copy with compare on their way (dos/services.h): on a
    // volume that takes 512-byte direct I/O, up to VerifiedWrites::DEPTH,
    // each written and then read back through an O_DIRECT descriptor; on any
    // other, one at a time, a write and a read-back from the medium at their
    // calls. start fails at once where write would; every other transfer, a
    // lock change, a flush and the end of the object wait for the chunks on
    // their way first (their outcomes are kept for finish).
    uint16_t verified_write_depth();
    int start_verified_write(uint32_t first, uint16_t count, const void* buffer);
    dos::Services::VerifiedWrite finish_verified_write(uint32_t first, uint16_t count, void* read_back);
    void abandon_verified_writes();

    // Built from the boot sector; false when DOS would not mount the volume
    // or it cannot be read.
    bool drive_param_block(dos::DriveParamBlock& block);
    // False when there is no medium.
    bool device_params(dos::DeviceParams& params);
    // The BIOS drive type of a floppy (1 360K ... 5 2.88M), 0 when not one.
    uint8_t bios_floppy_type();
    // Why drive_param_block failed, when it failed for a floppy's format.
    dos::MediumRefusal medium_refusal() const { return floppy_refusal_; }
    // The sectors the medium, file or window holds now; nullopt when it
    // cannot be asked (no medium).
    std::optional<uint64_t> device_sectors();

    // lock fails on a CD-ROM and on a volume held elsewhere (a device
    // mounted or open exclusively, a file attached to a loop device or
    // locked, by a reader too, through another open file description); a
    // lock held already stands.
    // unlock fails without a lock; it releases the lock even when the commit
    // it makes first fails, and answers failed then.
    dos::LockResult lock();
    dos::LockResult unlock();
    bool locked() const { return locked_; }
    // What holds the volume so that it must not be written ("mounted on
    // /mnt", "held by the loop device /dev/loop3", "held by process 12
    // (qemu-system-i38)"); nullopt when nothing does (this object's own
    // descriptors and locks never count).
    std::optional<std::string> holder();
    // The sectors (of the volume) that writes the kernel took have changed
    // since the last call; what the chunk writer holds is written out first.
    dos::SectorSpan take_written_span();
    // True when everything written has reached the medium.
    bool flush();

private:
    bool open_for_reading();
    bool open_for_writing();
    bool media_changed(int fd);
    bool within_volume(int fd, uint32_t first, uint16_t count);
    int read_from_medium(uint64_t offset, std::size_t length, uint8_t* buffer);
    // The bytes at offset as the medium holds them, exactly that span where
    // the device allows (no settling of writes: read_from_medium's part).
    int read_medium_span(uint64_t offset, std::size_t length, uint8_t* buffer);
    // Everything handed to the chunk writer is written and no chunk is on
    // its way; false when a write of the chunk writer failed (that failure
    // is then reported).
    bool settle_writes();
    // The checks every write makes (the medium, the range, a failure kept),
    // and the volume marked written; false when the write must fail.
    bool ready_to_write(uint32_t first, uint16_t count);
    // Ends the chunk writer and the direct descriptor of write_fd_ before it
    // changes; a failure found is kept for the next write or flush.
    void release_writers();
    int write_through(uint64_t offset, std::size_t length, const uint8_t* buffer);
    bool direct_writes_possible();
    void take_read_lock();
    void release_read_lock();
    // A floppy's format (see the contract above): true when the driver reads
    // this medium with it.
    // A geometry the driver no longer has is another medium: taken afresh
    // when take_new_medium, else false as at a media change.
    bool floppy_format_ready(bool take_new_medium);
    bool take_floppy_format();
    void refuse_floppy_format(dos::MediumRefusal refusal);
    bool read_sector_zero_from_medium(uint8_t* buffer);
    void forget_floppy_medium();
    // The byte ranges of the file where a lock of another open file
    // description stands in the way of writing (see the safety contract;
    // a window's partition table read through read_fd), and whether one is
    // there (asked through probe_fd, whose own locks do not count).
    std::vector<ByteRange> ranges_others_must_not_lock(int read_fd);
    bool held_by_locks(int probe_fd, int read_fd);
    // write_all_at, the bytes the kernel took accounted.
    int write_accounted(int fd, const uint8_t* data, std::size_t length, uint64_t offset);
    void note_written(uint64_t offset, std::size_t length);

    // The byte offset on the disk of the volume's byte offset; the bytes of
    // the volume on a disk (or file) of disk_bytes; the bytes a lock covers
    // from disk_offset(0) (0: the whole file however long it grows).
    uint64_t disk_offset(uint64_t volume_offset) const;
    uint64_t volume_bytes(uint64_t disk_bytes) const;
    uint64_t lock_length() const;
    std::optional<uint64_t> size_bytes(int fd) const;

    std::string path_;
    uint8_t drive_index_ = 0;
    std::optional<VolumeWindow> window_;
    const VolumeDevice device_;
    // The volume's size in bytes, read once per medium: a transfer checks
    // its range against it without a system call of its own.
    std::optional<uint64_t> size_;

    const WriteCount& writes_;
    const VerifiedWritesOpener open_verified_writes_;
    // The disk's bytes that writes changed since take_written_span: from the
    // lowest offset written to one past the highest.
    std::optional<uint64_t> written_start_;
    uint64_t written_end_ = 0;
    UniqueFd read_fd_;
    std::unique_ptr<ReadAhead> read_ahead_;  // the cached reads of read_fd_
    UniqueFd write_fd_;            // the exclusive descriptor while a device is locked
    UniqueFd direct_fd_;
    bool direct_refused_ = false;
    bool written_ = false;         // this object has written the volume
    bool direct_reads_ = false;    // reads come from the medium, written or not
    std::unique_ptr<ChunkWriter> writer_;  // on write_fd_, gathered, while the volume is not read back
    bool read_back_ = false;       // read from the medium since written: writes go through
    UniqueFd direct_write_fd_;     // O_DIRECT on the volume, for writes that go through
    bool direct_write_refused_ = false;
    AlignedBuffer direct_bounce_;  // a write that goes direct, copied to aligned memory
    std::unique_ptr<VerifiedWrites> verified_;  // on direct_write_fd_: the chunks on their way
    AlignedBuffer read_bounce_;    // for a caller's buffer placed for a slow copy (identification)
    AlignedBuffer medium_bounce_;  // the aligned span of a direct read from the medium
    std::size_t medium_bounce_alignment_ = 0;
    bool write_failed_ = false;    // a write failure found where it could not be reported
    bool unsynced_ = false;        // written since the last fdatasync
    bool locked_ = false;
    bool read_locked_ = false;
    std::optional<uint64_t> disk_sequence_;

    std::unique_ptr<FloppyDriver> floppy_;  // a floppy device's driver; null for anything else
    enum class FloppyFormatState { unknown, set, refused };
    FloppyFormatState floppy_state_ = FloppyFormatState::unknown;
    FloppyGeometry floppy_geometry_{};      // the medium's, while set
    int floppy_generation_ = 0;             // the driver's count of media when it was set
    dos::MediumRefusal floppy_refusal_{};   // while refused
};

}  // namespace vask::host
