// The drive-letter dialog and its drive grid. (The size text of a volume,
// format_size, is in dos/text_format.h.)
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

constexpr int DRIVES_PER_ROW = 8;

// Answers of select_drive_letter.
constexpr int DRIVE_CHOSEN = 0;
constexpr int DRIVE_CANCELLED = 1;

// The modal dialog over the current screen, titled with the current menu
// labels. DRIVE_CHOSEN with the drive in chosen (1 = A:), or DRIVE_CANCELLED
// (Esc, a right click). Only block devices are offered; with none, the
// grid's one row says how to map one. The screen under it is not restored.
int select_drive_letter(Program& program, DriveCode& chosen);
// The drive whose grid cell holds the screen position (1-based), or -1.
DriveCode drive_cell_at(const Program& program, int row, int column);
// One cell of the grid, normal or highlighted; nothing for a code of 0 or less
// or a drive that is not offered.
void draw_drive_cell(Program& program, bool highlighted, DriveCode drive);

}  // namespace vask
