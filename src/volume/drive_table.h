// The drive table and the DOS drive services behind it.
#pragma once

#include "startup/program.h"

namespace vask {

constexpr uint16_t ERR_DRIVE_ACCESS = 201;
constexpr uint32_t SURVEY_BUFFER_BYTES = 0x9000;

enum Side : int { SIDE_SOURCE = 0, SIDE_TARGET = 1 };

// The number of drive letters DOS reports.
uint16_t query_drive_count(Program& program);
// Fills drive_table for drives 0 .. drive_count - 1.
void survey_drives(Program& program);
// 0 when drive (1 = A:) can read its sector 0, 1 otherwise.
int drive_media_ready(Program& program, int drive);
// The insert-disk prompt for side (1 source, 2 target): 0 when identification
// may proceed, 1 when cancelled or the drive stays unreadable (201 reported).
int ensure_drive_ready(Program& program, int side);
// 0 when letter (either case) names a drive with a non-zero entry, 1 otherwise.
int drive_letter_usable(const Program& program, char letter);
// The drive_table entry of drive (1 = A:), 0 for any drive outside 1..drive_count.
uint8_t drive_entry(const Program& program, int drive);

}  // namespace vask
