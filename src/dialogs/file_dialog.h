// The image-file dialog of Source > File and Target > File: a name field,
// the directory line, the file browser's three lists (dialogs/browser.h) and,
// for the target, the free space of the directory's drive on row 25.
//
// The user types a name, a directory, a drive or a wildcard pattern, or picks
// a list entry, by keys or mouse. A directory or a drive moves the dialog
// there, a pattern filters the file list, a file closes the dialog and becomes
// the side's image path. The dialog keeps its directory (browser_dir) from one
// opening to the next and proposes the next name of a numbered series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "state/program.h"

namespace vask {

constexpr std::size_t NAME_FIELD_MAX = 60;  // characters typing can put in the name field
constexpr int FOCUS_NAME_FIELD = 3;         // the focus values 0-2 are the lists (ListIndex)
constexpr uint16_t ERR_FILE_DIALOG_ALREADY_OPEN = 91;  // "Program error": the dialog is opened twice

// Shows the dialog for the side of the current drop-down item (the target for
// Target > File, else the source; the title shows the current top and
// drop-down labels). 0 when a file was chosen: the side's image path holds its
// full, normalised path (the caller makes the side an image and identifies
// it). 1 when the dialog was cancelled (Esc, a right click) or could not
// open. The screen under the dialog is not restored: the caller redraws.
int select_image_file(Program& program);

// The next name of a numbered series: one added to the number its digits
// write, read from the last digit leftwards across any other characters
// (A1B9.IMG -> A2B0.IMG); a carry past the first digit is dropped
// (A9.IMG -> A0.IMG). False, and the name unchanged, when it has no digit.
bool increment_name_number(std::string& file_name);

}  // namespace vask
