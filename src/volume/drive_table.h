// The drive table and the DOS drive services behind it.
//
// drive_table holds one flag byte per letter (entry 0 = A:). Only entries
// 0 .. drive_count - 1 are filled by the survey; every reader treats a drive
// outside 1..drive_count (including zero and negative numbers, which the
// command line can produce) as absent.
#pragma once

#include <optional>

#include "state/failure.h"
#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_DRIVE_ACCESS = 201;
constexpr uint32_t SURVEY_BUFFER_BYTES = 0x9000;
constexpr uint16_t MAX_DRIVE_LETTERS = 26;

enum class Side { source, target };
constexpr Side SIDE_SOURCE = Side::source;
constexpr Side SIDE_TARGET = Side::target;

// The number of drive letters DOS reports, limited to 26.
uint16_t query_drive_count(Program& program);
// Fills drive_table for drives 0 .. drive_count - 1; every other entry is 0.
// None, or the failure of the allocation the survey claims (251).
[[nodiscard]] std::optional<Failure> survey_drives(Program& program);
// 0 when drive (1 = A:) can read its sector 0, or has its medium in by its
// device parameters (a volume file whose boot sector fails is no missing
// disk); 1 otherwise.
int drive_media_ready(Program& program, int drive);
// The insert-disk prompt: the caller's, as it owns the screen or the console.
class DiskPrompt {
public:
    virtual ~DiskPrompt() = default;
    // Asks for a disk in drive (1 = A:), which has none, and waits for the
    // user: true once the drive can be read, false when the user cancelled
    // or it stays unreadable (what the prompt has told the user).
    virtual bool insert_disk(int drive) = 0;
};
// Readies the drive of side (for an image, the drive of its path) for its
// identification: true when it may proceed, the prompt asked when the
// drive is removable and has no disk. The interface's cursor is hidden
// afterwards.
[[nodiscard]] bool ensure_drive_ready(Program& program, Side side, DiskPrompt& prompt);
// "Fail to access drive %c:" (201): a drive the prompt could not ready.
Failure drive_access_failure(char letter);
// 0 when letter (either case) names a drive with a non-zero entry, 1 otherwise.
int drive_letter_usable(const Program& program, char letter);
// The drive_table entry of drive (1 = A:), 0 for any drive outside 1..drive_count.
uint8_t drive_entry(const Program& program, int drive);

}  // namespace vask
