// The catalogue of error codes: every code the program reports, with the
// message it is reported with. Each code is the constant of the code that
// reports it, defined once in that layer's header; the catalogue includes
// those headers and defines no code of its own, which is why it sits at the
// top of the tree. The manual page's table of exit statuses is checked
// against this list, so a code added to the program without a row here (or a
// row without a code) shows up as a test failure rather than as a wrong
// manual.
//
// A code has one row for each message it is reported with: several numbers
// stand for more than one failure (1 is an old DOS, an unreadable target and
// the first layout field that differs). A message is the program's text as the
// reporting code writes it, with printf conversions where it fills something
// in. Reports that carry no code (code 0: the lock question, "Interrupt by
// user", the notes after a stopped copy) are not listed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dialogs/bench.h"
#include "dialogs/file_dialog.h"
#include "engine/checksums.h"
#include "engine/chunk.h"
#include "engine/rescue.h"
#include "volume/rescue_source.h"
#include "engine/run.h"
#include "startup/command_line.h"
#include "startup/start_up.h"
#include "volume/drive_table.h"
#include "volume/fat_scan.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/image_verify.h"
#include "volume/paths.h"
#include "volume/validate.h"

namespace vask {

// How far a report with the code can reach.
enum class ErrorReach {
    // Reported on the console in batch mode (and before the interface is up),
    // which ends the program with exit_status(code); a window in the interface.
    ends_program,
    // Only ever a window of the full-screen interface, which the user answers;
    // the program never ends with it.
    window_only,
};

struct ErrorCodeEntry {
    uint16_t code = 0;
    std::string_view message;
    ErrorReach reach = ErrorReach::ends_program;
};

// The exit status of a program ended by an error report: the code's low 8 bits.
constexpr int exit_status(uint16_t code) { return code & 0xFF; }

constexpr ErrorReach WINDOW_ONLY = ErrorReach::window_only;

inline constexpr std::array ERROR_CODES{
    ErrorCodeEntry{ERR_OLD_DOS, "Need DOS v3.20 or later version."},
    ErrorCodeEntry{ERR_TARGET_NO_DPB, "Target drive not recognized."},
    ErrorCodeEntry{ERR_TARGET_FAT_AREA, "Target drive not recognized."},
    ErrorCodeEntry{ERR_TARGET_ROOT_AREA, "Target drive not recognized."},
    ErrorCodeEntry{ERR_TARGET_SECTOR_SIZE, "Target drive not recognized."},
    ErrorCodeEntry{ERR_INVALID_OPTION, "Invalid option : %s"},
    ErrorCodeEntry{ERR_INVALID_ARGUMENT, "Invalid argument : %s"},
    ErrorCodeEntry{ERR_FILE_NOT_FOUND, "File not found: %s"},
    ErrorCodeEntry{ERR_LAYOUT_SECTORS_PER_CLUSTER, "Source and target layouts differ in sectors per cluster"},
    ErrorCodeEntry{ERR_LAYOUT_ROOT_SECTORS, "Source and target layouts differ in root directory sectors"},
    ErrorCodeEntry{ERR_LAYOUT_ROOT_ENTRIES, "Source and target layouts differ in root directory entries"},
    ErrorCodeEntry{ERR_LAYOUT_SECTORS_PER_FAT, "Source and target layouts differ in sectors per FAT"},
    ErrorCodeEntry{ERR_LAYOUT_FAT_COUNT, "Source and target layouts differ in number of FATs"},
    ErrorCodeEntry{ERR_LAYOUT_CLUSTER_COUNT, "Source and target layouts differ in number of clusters"},
    ErrorCodeEntry{ERR_FILE_DIALOG_ALREADY_OPEN, "Program error", WINDOW_ONLY},
    ErrorCodeEntry{ERR_UNKNOWN_ACTION, "Program error"},
    ErrorCodeEntry{ERR_SOURCE_NO_DPB, "Source drive not recognized."},
    ErrorCodeEntry{ERR_SOURCE_FAT_AREA, "Source drive not recognized."},
    ErrorCodeEntry{ERR_SOURCE_ROOT_AREA, "Source drive not recognized."},
    ErrorCodeEntry{ERR_SOURCE_SECTOR_SIZE, "Source drive not recognized."},
    ErrorCodeEntry{ERR_SCAN_OPEN, "Can't open file."},
    ErrorCodeEntry{ERR_IMAGE_SEEK, "Source file read error"},
    ErrorCodeEntry{ERR_SCAN_DISK_READ, "Source disk read error"},
    ErrorCodeEntry{ERR_SCAN_FILE_READ, "Source file read error"},
    ErrorCodeEntry{ERR_FAT12_ENTRY, "Error found in FAT."},
    ErrorCodeEntry{ERR_FAT16_ENTRY, "Error found in FAT."},
    ErrorCodeEntry{ERR_HEADER_BASE + 1, "File %s not created by VASK"},
    ErrorCodeEntry{ERR_HEADER_BASE + 2, "File %s not created by VASK"},
    ErrorCodeEntry{ERR_HEADER_BASE + 3, "File %s not created by VASK"},
    ErrorCodeEntry{ERR_HEADER_BASE + 4, "File %s not created by VASK"},
    ErrorCodeEntry{ERR_HEADER_BASE + 5, "File %s not created by VASK"},
    ErrorCodeEntry{ERR_HEADER_OPEN, "Can't open file."},
    ErrorCodeEntry{ERR_DRIVE_ACCESS, "Fail to access drive %c:"},
    ErrorCodeEntry{ERR_IMAGE_OPEN, "Can not open input file %s"},
    ErrorCodeEntry{ERR_IMAGE_OPEN, "Can not open output file %s"},
    ErrorCodeEntry{ERR_NO_MEMORY, "Memory allocation error."},
    ErrorCodeEntry{ERR_NOT_8_3_NAME, "Not a DOS 8.3 name (8 characters, '.', 3): %s"},
    ErrorCodeEntry{ERR_NO_SOURCE, "Source not yet specified"},
    ErrorCodeEntry{ERR_NO_TARGET, "Target not yet specified"},
    ErrorCodeEntry{ERR_FILE_TO_FILE, "Can't %s file to file"},
    ErrorCodeEntry{ERR_SAME_DRIVE, "Target identical to source"},
    ErrorCodeEntry{ERR_SOURCE_ON_TARGET_DRIVE, "Source and target on same drive"},
    ErrorCodeEntry{ERR_TARGET_ON_SOURCE_DRIVE, "Source and target on same drive"},
    ErrorCodeEntry{ERR_COPY_COMPARE_IMAGE, "Can't copy+compare an image file"},
    ErrorCodeEntry{ERR_TARGET_FILE_MISSING, "Target file not found"},
    ErrorCodeEntry{ERR_TARGET_FILE_FOREIGN, "Target file not created by VASK"},
    ErrorCodeEntry{ERR_DISK_CHANGED, "Removable disk has been changed", WINDOW_ONLY},
    ErrorCodeEntry{ERR_NO_SPACE, "Not enough free disk space to write image file"},
    ErrorCodeEntry{ERR_LOCK, "Can't lock drive %c:. Reboot with Win95/DOS start-up disk and run VASK again."},
    ErrorCodeEntry{ERR_IMAGE_LOCK, "Can't lock file %s."},
    ErrorCodeEntry{ERR_IDENTITY_FILE_READ, "Target file read error"},
    ErrorCodeEntry{ERR_IDENTITY_DISK_READ, "Target disk read error"},
    // What the platform refuses of a drive's medium at identification.
    ErrorCodeEntry{ERR_FLOPPY_FORMAT_UNKNOWN,
                   "Floppy in drive %c: has no standard format: %u sectors a track, %u heads, %lu sectors"},
    ErrorCodeEntry{ERR_FLOPPY_FORMAT_NOT_FOR_DRIVE, "Drive %c: is a %s drive: it can't read a %s floppy"},
    ErrorCodeEntry{ERR_VOLUME_LARGER_THAN_DEVICE,
                   "Volume on drive %c: is larger than its device: %lu sectors, the device holds %lu"},
    ErrorCodeEntry{ERR_FLOPPY_FORMAT_REFUSED, "Can't give drive %c: the %s format of its floppy: %s"},
    ErrorCodeEntry{ERR_SOURCE_DISK_READ, "Source disk read error"},
    ErrorCodeEntry{ERR_SOURCE_FILE_READ, "Source file read error"},
    ErrorCodeEntry{ERR_TARGET_DISK_WRITE, "Target disk write error"},
    ErrorCodeEntry{ERR_TARGET_FILE_WRITE, "Target file write error"},
    ErrorCodeEntry{ERR_TARGET_DISK_READ, "Target disk read error"},
    ErrorCodeEntry{ERR_TARGET_FILE_READ, "Target file read error"},
    ErrorCodeEntry{ERR_COMPARE, "Compare error at offset %Xh to %Xh of sector %lu"},
    ErrorCodeEntry{ERR_TARGET_DISK_COMMIT, "Target disk write error"},
    ErrorCodeEntry{ERR_HEADER_WRITE, "Target file write error"},
    ErrorCodeEntry{ERR_BENCH_READ, "Source disk read error", WINDOW_ONLY},
    // A rescue (--rescue).
    ErrorCodeEntry{ERR_RESCUE_SOURCE_IMAGE, "Rescue reads a drive: the source is an image file"},
    ErrorCodeEntry{ERR_RESCUE_ACTION, "Rescue copies only: choose COPY", WINDOW_ONLY},
    ErrorCodeEntry{ERR_RESCUE_MAP_RANGE, "Rescue map %s covers the range of /f%c: give /f%c as its first run did"},
    ErrorCodeEntry{ERR_RESCUE_NO_LAYOUT, "Boot sector of drive %c: unreadable: give the disk's layout with --layout IMAGE"},
    ErrorCodeEntry{ERR_RESCUE_LAYOUT_IMAGE, "Can't read layout image %s"},
    ErrorCodeEntry{ERR_RESCUE_LAYOUT_IMAGE, "Layout image %s is no image file"},
    ErrorCodeEntry{ERR_RESCUE_LAYOUT_IMAGE, "Layout image %s is of a volume of %lu sectors, the drive holds %lu"},
    ErrorCodeEntry{ERR_RESCUE_INCOMPLETE, "Sectors that could not be read: %s"},
    ErrorCodeEntry{ERR_RESCUE_MAP_READ, "Can't read rescue map %s"},
    ErrorCodeEntry{ERR_RESCUE_MAP_READ, "Can't read rescue map %s: not a regular file"},
    ErrorCodeEntry{ERR_RESCUE_MAP_READ, "Rescue map %s is not a map: %s"},
    ErrorCodeEntry{ERR_RESCUE_MAP_READ, "Image of a rescue whose map can't be read: %s"},
    ErrorCodeEntry{ERR_RESCUE_MAP_FOREIGN, "Rescue map %s belongs to another source: its %s differs"},
    ErrorCodeEntry{ERR_RESCUE_MAP_FOREIGN, "Rescue map %s belongs to another target"},
    ErrorCodeEntry{ERR_RESCUE_MAP_FOREIGN, "Image of a rescue whose map belongs to another target: %s"},
    ErrorCodeEntry{ERR_RESCUE_MAP_WRITE, "Can't write rescue map %s"},
    // A backup's checksum file, and the checks of --verify (one line per image).
    ErrorCodeEntry{ERR_CHECKSUM_WRITE, "Target file write error"},
    ErrorCodeEntry{ERR_VERIFY_CHECKSUM_FILE, "Checksum file not valid"},
    ErrorCodeEntry{ERR_VERIFY_CHECKSUM_FILE, "Checksum file not valid: not a regular file"},
    ErrorCodeEntry{ERR_VERIFY_FAT_COPIES, "FAT copies differ"},
    ErrorCodeEntry{ERR_VERIFY_DIGEST, "SHA-256 does not match the checksum file"},
    ErrorCodeEntry{ERR_VERIFY_BOOT_SECTOR, "Trailer does not match the boot sector"},
    ErrorCodeEntry{ERR_VERIFY_SIZE, "File size does not match the trailer"},
    ErrorCodeEntry{ERR_VERIFY_TRAILER, "No valid trailer: not an image, or cut short"},
    ErrorCodeEntry{ERR_VERIFY_READ, "Can not read file"},
    ErrorCodeEntry{ERR_VERIFY_RESCUE_INCOMPLETE,
                   "Image of an incomplete rescue: %s of %s sectors could not be read; its map is %s"},
    ErrorCodeEntry{ERR_VERIFY_RESCUE_UNFINISHED, "Image of an unfinished rescue: %s of %s sectors not read yet; its map is %s"},
    ErrorCodeEntry{ERR_VERIFY_RESCUE_UNFINISHED,
                   "Image of a rescue that is not complete (its map's name is too long to be kept in the image)"},
};

}  // namespace vask
