/*
 * Moves sectors between memory and one side of a run, be it a drive or an image file. The reading
 * and writing calls, quiet, reporting or deferred, end in transfer, which picks the service and
 * answers with an Outcome; transfer_failure turns that into a message and code, and report shows
 * it. For an image, position_ tracks where the file stands, so that a sequential run needs no
 * seeks. An image side must be opened before its first transfer, and the verified-write calls fall
 * back to plain transfers on it.
 */
#include "volume/side_sectors.h"

#include <algorithm>
#include <cassert>

#include "ui/messages.h"

namespace vask {

namespace {

// The direction is tested first because writes go to the target alone; the side matters just for
// reads.
MessageId failure_message(Side side, bool image, bool write) {
    if (write) return image ? MSG_TARGET_FILE_WRITE : MSG_TARGET_DISK_WRITE;
    if (side == SIDE_SOURCE) return image ? MSG_SOURCE_FILE_READ : MSG_SOURCE_DISK_READ;
    return image ? MSG_TARGET_FILE_READ : MSG_TARGET_DISK_READ;
}

DriveCode drive_of(const Program& program, Side side) {
    return side == SIDE_SOURCE ? program.sides.source_drive : program.sides.target_drive;
}

std::string image_path_of(const Program& program, Side side) {
    if (drive_of(program, side) != DRIVE_IMAGE) return {};
    return side == SIDE_SOURCE ? program.sides.source_image_path : program.sides.target_image_path;
}

}  // namespace

// The drive code and the path are copied here, so later changes to the sides record do not reach
// this object. The sector size is not copied: sector_bytes looks it up in the volume at each call.
SideSectors::SideSectors(Program& program, Side side)
    : program_(program),
      side_(side),
      drive_(drive_of(program, side)),
      image_path_(image_path_of(program, side)),
      image_(program) {}

// The side's own sector size: 512 for every identified layout, so that the
// two sides of a run agree.
uint32_t SideSectors::sector_bytes() const {
    return side_ == SIDE_SOURCE ? program_.sides.source_volume.bytes_per_sector
                                : program_.sides.target_volume.bytes_per_sector;
}

int SideSectors::open(ImageOpenMode mode) {
    if (!is_image()) return 0;
    const Result<int> opened = open_image_file(program_, image_path_, mode);
    if (!opened) return vask::report(program_, opened.failure());
    // From here on image_ owns the handle and closes it.
    image_.hold(*opened);
    position_ = 0;
    // Set after the open has succeeded, so that discard_made_image never deletes a file this call
    // failed to open. Opening in another mode clears it.
    made_image_ = mode == IMAGE_OUTPUT;
    return 0;
}

bool SideSectors::open_quietly() {
    if (!is_image()) return true;
    // The result is held before it is tested; after a failed open image_ has NO_HANDLE, which
    // transfer checks for.
    image_.hold(program_.dos.open_file(image_path_, dos::OpenMode::read_only));
    if (image_.handle() == dos::NO_HANDLE) return false;
    position_ = 0;
    return true;
}

bool SideSectors::position_at(uint32_t sector) {
    // A 32-bit offset, as the file services take it.
    const uint32_t offset = sector * sector_bytes();
    // The offset is widened to 64 bits for the comparison, so one above 2 GB is not taken for a
    // negative result. Sector 2880 of 512 bytes must land at 1474560.
    if (program_.dos.seek_file(image_.handle(), offset) != int64_t{offset}) {
        // With the place unknown, the next transfer seeks again instead of trusting the old
        // number.
        position_.reset();
        return false;
    }
    position_ = sector;
    return true;
}

bool SideSectors::seek_quietly(uint32_t sector) { return !is_image() || position_at(sector); }

int SideSectors::seek(uint32_t sector) {
    if (seek_quietly(sector)) return 0;
    report_error_id(program_, MSG_SOURCE_FILE_READ, ERR_IMAGE_SEEK);
    return 1;
}

int SideSectors::write_trailer(uint32_t first_sector, uint32_t last_sector, uint8_t fixed_one_a,
                               uint8_t fixed_one_b, ImageHeader* written) {
    if (!is_image()) return 0;
    position_.reset();  // the trailer is no sector
    if (const std::optional<Failure> failure = write_image_header(program_, image_.handle(), first_sector,
                                                                   last_sector, fixed_one_a, fixed_one_b, written))
        return vask::report(program_, *failure);
    return 0;
}

bool SideSectors::close() {
    // Forgotten before the close, so it is gone even when the close throws.
    position_.reset();
    return image_.close();
}

void SideSectors::discard_made_image() {
    if (!made_image_) return;
    // Cleared before anything can throw, so a second call does not delete again.
    made_image_ = false;
    try {
        close();
    } catch (...) {
        program_.dos.delete_checksum_file(image_path_);
        program_.dos.delete_file(image_path_);
        throw;
    }
    program_.dos.delete_checksum_file(image_path_);
    program_.dos.delete_file(image_path_);
}

// The shared path of reads and writes. With an image at sector 36, a transfer of 18 sectors leaves
// position_ at 54, and the next one at 54 goes ahead without a seek.
SideSectors::Outcome SideSectors::transfer(uint16_t n, uint32_t sector, uint8_t* read_into,
                                           const uint8_t* write_from) {
    dos::Services& dos = program_.dos;
    const bool write = write_from != nullptr;
    if (!is_image()) {
        // Identification lets no other code through to a transfer.
        if (!is_drive_letter(drive_)) return Outcome::transfer_failed;
        const uint8_t index = drive_index(drive_);
        const int result = write ? dos.write_sectors(index, n, sector, write_from)
                                 : dos.read_sectors(index, n, sector, read_into);
        return result == 0 ? Outcome::done : Outcome::transfer_failed;
    }
    if (image_.handle() == dos::NO_HANDLE) return Outcome::transfer_failed;
    // An empty position_ compares unequal to any sector, so an unknown place always leads to a
    // seek.
    if (position_ != sector && !position_at(sector)) return Outcome::seek_failed;
    const uint32_t bytes = uint32_t{n} * sector_bytes();
    const int32_t moved = write ? dos.write_file(image_.handle(), write_from, bytes) : dos.read_file(image_.handle(), read_into, bytes);
    // The cast loses nothing: 65535 sectors of 512 bytes are 33553920 bytes, well within 31 bits.
    // A negative error result fails the same test as a short count.
    if (moved != static_cast<int32_t>(bytes)) {
        position_.reset();  // a short transfer moved the file by what it did
        return Outcome::transfer_failed;
    }
    position_ = sector + n;
    return Outcome::done;
}

// Builds the failure without showing it, so a caller can hold it back. The codes passed in are for
// failed transfers; a failed seek has its own fixed code.
std::optional<Failure> SideSectors::transfer_failure(Outcome outcome, bool write, TransferCodes codes) const {
    Failure failure;
    switch (outcome) {
        case Outcome::done:
            return std::nullopt;
        case Outcome::seek_failed:
            failure.message = MSG_SOURCE_FILE_READ;
            failure.code = ERR_IMAGE_SEEK;
            return failure;
        case Outcome::transfer_failed:
            break;
    }
    failure.message = failure_message(side_, is_image(), write);
    failure.code = is_image() ? codes.image : codes.drive;
    return failure;
}

int SideSectors::report(Outcome outcome, bool write, TransferCodes codes) {
    const std::optional<Failure> failure = transfer_failure(outcome, write, codes);
    return failure ? vask::report(program_, *failure) : 0;
}

int SideSectors::read(uint16_t n, uint32_t sector, uint8_t* buffer, TransferCodes codes) {
    return report(transfer(n, sector, buffer, nullptr), false, codes);
}

bool SideSectors::read_quietly(uint16_t n, uint32_t sector, uint8_t* buffer) {
    return transfer(n, sector, buffer, nullptr) == Outcome::done;
}

int SideSectors::write(uint16_t n, uint32_t sector, const uint8_t* buffer, TransferCodes codes) {
    assert(side_ == SIDE_TARGET);
    return report(transfer(n, sector, nullptr, buffer), true, codes);
}

SideSectors::Outcome SideSectors::read_unreported(uint16_t n, uint32_t sector, uint8_t* buffer) {
    return transfer(n, sector, buffer, nullptr);
}

SideSectors::Outcome SideSectors::write_unreported(uint16_t n, uint32_t sector, const uint8_t* buffer) {
    assert(side_ == SIDE_TARGET);
    return transfer(n, sector, nullptr, buffer);
}

int SideSectors::report_read(Outcome outcome, TransferCodes codes) { return report(outcome, false, codes); }

int SideSectors::report_write(Outcome outcome, TransferCodes codes) { return report(outcome, true, codes); }

uint16_t SideSectors::verified_write_depth() {
    assert(side_ == SIDE_TARGET);
    if (is_image() || !is_drive_letter(drive_)) return 1;
    // A depth of 0 from the services is raised to 1, so at least one chunk can be under way.
    return std::max<uint16_t>(program_.dos.verified_write_depth(drive_index(drive_)), 1);
}

SideSectors::Outcome SideSectors::start_verified_write(uint16_t n, uint32_t sector, const uint8_t* buffer) {
    assert(side_ == SIDE_TARGET);
    // The image is written at once, so a write error shows up in this outcome and not in the
    // finish.
    if (is_image()) return transfer(n, sector, nullptr, buffer);
    if (!is_drive_letter(drive_)) return Outcome::transfer_failed;
    return program_.dos.start_verified_write(drive_index(drive_), n, sector, buffer) == 0 ? Outcome::done
                                                                                         : Outcome::transfer_failed;
}

dos::Services::VerifiedWrite SideSectors::finish_verified_write(uint16_t n, uint32_t sector, uint8_t* read_back) {
    assert(side_ == SIDE_TARGET);
    using Verified = dos::Services::VerifiedWrite;
    // Reading back needs a seek to the chunk's start, since the write left the file behind its
    // end. A failed seek counts as a failed read back.
    if (is_image()) return transfer(n, sector, read_back, nullptr) == Outcome::done ? Verified::read_back : Verified::read_back_failed;
    if (!is_drive_letter(drive_)) return Verified::write_failed;
    return program_.dos.finish_verified_write(drive_index(drive_), n, sector, read_back);
}

void SideSectors::abandon_verified_writes() {
    if (!is_image() && is_drive_letter(drive_)) program_.dos.abandon_verified_writes(drive_index(drive_));
}

}  // namespace vask
