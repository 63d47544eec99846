// The hashes a copy makes as it writes, without a second read: the SHA-256 of
// the sectors it wrote, which the report gives (a backup's are sectors 0 to
// the image's last, the bytes a raw dump of that range holds; a restore's or
// a drive copy's are those the target took, as read back from it in a copy
// with compare), and for an image file the SHA-256 of the file's bytes (its
// sectors, then its trailer), kept in the checksum file beside it.
//
// The checksum file belongs to one image: the one of an image the run
// writes over goes as the image is opened to be written, before its first
// byte changes (or, in a resumed rescue, as it is opened to be written
// again); the new one is given once the image is written in full, trailer
// included, and the image's close commits both (they are on the medium before
// the report says "copied", and a checksum file never appears beside an
// image that did not reach it); it goes with an image that a stopped run
// deletes.
//
// A rescue makes no hashes and no checksum file: its chunks are read sector by
// sector past what cannot be read, and a resumed one writes only the sectors
// still missing, so what a rescue writes is no image's bytes in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "dos/sha256.h"
#include "state/program.h"
#include "volume/image_file.h"

namespace vask {

// The image is complete, but its checksum file could not be written (or the
// one of the image it replaces could not be removed).
constexpr uint16_t ERR_CHECKSUM_WRITE = 1022;

struct RunState;

struct RunHashes {
    std::unique_ptr<dos::Sha256Stream> written;    // a copy's, from its first chunk on
    std::optional<dos::Sha256Digest> sectors;      // of the run's sectors, once they are committed
    // The bytes of a chunk as the target now holds them; nothing in a compare.
    void add(const uint8_t* data, uint32_t bytes) {
        if (written) written->add(data, bytes);
    }
};

// A copy's hash, before its first chunk (none for a rescue, nor when the
// program's user turned copies' hashes off: no digest, no checksum file).
void start_run_hashes(Program& program, RunState& run);
// The target image was just created or truncated: a checksum file beside it
// is of what it held. 0 once there is none, or 1 after reporting 1022.
int drop_stale_checksum_file(Program& program);
// A backup is written in full, trailer included, its image still open: the
// sectors' digest, then the file's into its checksum file, which the image's
// close commits (nothing for a rescue). 0, or 1 after reporting 1022.
int write_checksum_file_of_image(Program& program, RunState& run, const ImageHeader& trailer);
// A copy onto a drive is committed: the sectors' digest.
void take_sectors_digest(RunState& run);
// The report's hash of the sectors, when it was taken: "SHA-256 of sectors F
// to L: <64 hex digits>" as a line of its own on the console; in the
// interface a window below the progress window, the range its title and the
// digest its line.
void show_sectors_digest(Program& program, const RunState& run);

}  // namespace vask
