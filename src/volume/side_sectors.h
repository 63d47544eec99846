// The sectors of one side of an operation, wherever the side keeps them.
//
// A drive side is read and written with the sector services; an image side
// through a file handle that this object opens, positions and closes (sector
// n of an image is at n sector sizes from its start; the trailer follows the
// last sector stored). Callers ask for sectors by number and never for the kind of side:
// the choice between file and sector services, and the message a failure is
// reported with, are made here alone.
//
// The contract of every reporting call: 0 when done, or 1 after the failure
// was reported (on the console that ends the program by throwing; the
// destructor closes the image on that way out too). A quiet call reports
// nothing and answers false on failure. A short read or write of an image is
// a failure; nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/failure.h"
#include "state/program.h"
#include "volume/drive_table.h"
#include "volume/image_file.h"

namespace vask {

// The codes of one kind of transfer, by the kind of side it fails on. The
// message is the side's and the direction's: "Source file read error",
// "Source disk read error", "Target file write error" and so on.
struct TransferCodes {
    uint16_t image = 0;
    uint16_t drive = 0;
};

class SideSectors {
public:
    // The side as the sides record names it now: its drive code, and its image
    // path when the code is DRIVE_IMAGE. Opens nothing; the destructor closes
    // an image left open (as FileCloser does).
    SideSectors(Program& program, Side side);
    SideSectors(const SideSectors&) = delete;
    SideSectors& operator=(const SideSectors&) = delete;

    bool is_image() const { return drive_ == DRIVE_IMAGE; }

    // --- The image file. On a drive side these do nothing and succeed. -----
    // Opens the image for a run: input read-only, output created or
    // truncated, update as it is for reading and writing; 0, or 1 after
    // reporting "Can not open input (output) file PATH" (250).
    int open(ImageOpenMode mode);
    // Opens the image read-only without a report; false when it cannot be opened.
    bool open_quietly();
    // Positions the image at sector: 0, or 1 after reporting "Source file
    // read error" with ERR_IMAGE_SEEK, which stands for either side.
    int seek(uint32_t sector);
    bool seek_quietly(uint32_t sector);
    // Appends the image trailer of the source's layout where the last write
    // ended; 0, or 1 after reporting a short write (1021). written, when
    // given, receives the trailer's bytes.
    int write_trailer(uint32_t first_sector, uint32_t last_sector, uint8_t fixed_one_a, uint8_t fixed_one_b,
                      ImageHeader* written = nullptr);
    // Closes the image; false when what was written to it did not reach the
    // medium (a commit that failed), true when nothing was open.
    bool close();
    // The image was created or truncated by open(IMAGE_OUTPUT) and not yet
    // discarded: it holds no valid image until its trailer is committed.
    bool made_image() const { return made_image_; }
    // Closes and deletes the image that open(IMAGE_OUTPUT) made, and its
    // checksum file (first: the image's name leads to it). The deletes are
    // made even when the close ends the program (a second Ctrl-C is served at
    // the next service call), so that no partial image outlives it.
    void discard_made_image();

    // --- Transfers of n sectors at sector. An image that a failure, a seek or
    // a trailer left elsewhere is positioned at sector first (reported as a
    // seek); one already there is not. -----------------------------------------
    int read(uint16_t n, uint32_t sector, uint8_t* buffer, TransferCodes codes);
    bool read_quietly(uint16_t n, uint32_t sector, uint8_t* buffer);
    // The target side only: the source is never written.
    int write(uint16_t n, uint32_t sector, const uint8_t* buffer, TransferCodes codes);

    // --- Transfers whose failure is reported later: a copy with compare
    // reports what the chunks before one come to first. report_read and
    // report_write report a failed outcome as read and write do (0 for done,
    // else 1 after the report). -------------------------------------------------
    enum class Outcome { done, seek_failed, transfer_failed };
    Outcome read_unreported(uint16_t n, uint32_t sector, uint8_t* buffer);
    Outcome write_unreported(uint16_t n, uint32_t sector, const uint8_t* buffer);
    int report_read(Outcome outcome, TransferCodes codes);
    int report_write(Outcome outcome, TransferCodes codes);
    // The failure of an outcome, as read and write report it; none for done.
    [[nodiscard]] std::optional<Failure> transfer_failure(Outcome outcome, bool write, TransferCodes codes) const;

    // --- A copy with compare onto a drive: chunks on their way to the medium
    // and back (dos/services.h). An image side has depth 1: a start is its
    // write and a finish its read. The target side only. ------------------------
    uint16_t verified_write_depth();
    Outcome start_verified_write(uint16_t n, uint32_t sector, const uint8_t* buffer);
    dos::Services::VerifiedWrite finish_verified_write(uint16_t n, uint32_t sector, uint8_t* read_back);
    void abandon_verified_writes();

private:
    // Exactly one of read_into and write_from is given: the direction.
    Outcome transfer(uint16_t n, uint32_t sector, uint8_t* read_into, const uint8_t* write_from);
    bool position_at(uint32_t sector);
    int report(Outcome outcome, bool write, TransferCodes codes);
    uint32_t sector_bytes() const;

    Program& program_;
    const Side side_;
    const DriveCode drive_;
    const std::string image_path_;        // empty unless the side is an image
    FileCloser image_;                    // the open image
    std::optional<uint32_t> position_;    // the sector the open image is at; none when not known
    bool made_image_ = false;
};

}  // namespace vask
