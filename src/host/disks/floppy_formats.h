// The floppy formats DOS and its tools wrote, as the Linux floppy driver must
// be told them. The driver guesses a medium's format from the first sector
// it can read (a DMF disk reads as 1.44 MB, its sectors 19-21 of each track
// never reached); DOS instead drives the controller with the geometry the
// boot sector's parameter block states. This table turns that parameter
// block into the driver's geometry (linux/fd.h's floppy_struct): sectors per
// track, heads and cylinders from the disk, data rate, gaps and double
// stepping from the driver's own entry for that format in that kind of drive
// (the formats its /dev/fdNuSIZE nodes name). Pure: no device is touched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dos/boot_sector.h"

namespace vask::host {

// The kinds of floppy drive, numbered as the driver's CMOS drive types.
enum class FloppyDrive : uint8_t { d360k = 1, d1200k = 2, d720k = 3, d1440k = 4, d2880k = 5 };
constexpr std::size_t FLOPPY_DRIVE_KINDS = 5;

// What the driver says of a drive (FDGETDRVPRM).
struct FloppyDriveParams {
    int cmos = 0;                       // the CMOS drive type; 0 or above 6: not known
    unsigned long max_data_rate_kbps = 500;
    uint8_t tracks = 80;                // the most the drive steps to
    uint8_t rotations_per_second = 5;
};

// The drive's kind: its CMOS type, or for a type the driver does not know,
// what its parameters make it (the driver's own default for such a drive,
// 500 kb/s and 80 tracks at 300 rpm, makes it a 1.44 MB drive).
FloppyDrive floppy_drive_of(const FloppyDriveParams& params);
// "1.44 MB", as the drive is called.
std::string_view floppy_drive_name(FloppyDrive drive);

// The driver's geometry of a medium: floppy_struct without its name.
struct FloppyGeometry {
    uint32_t size = 0;     // sectors
    uint32_t sect = 0;     // sectors per track
    uint32_t head = 0;
    uint32_t track = 0;    // cylinders
    uint32_t stretch = 0;  // FD_STRETCH: each cylinder stepped twice (a 40-track disk in an 80-track drive)
    uint8_t gap = 0;       // read/write gap
    uint8_t rate = 0;      // data rate (0 500, 1 300, 2 250 kb/s; 0x43 1 Mb/s perpendicular)
    uint8_t spec1 = 0;     // step rate and head unload time
    uint8_t fmt_gap = 0;   // format gap
    bool operator==(const FloppyGeometry&) const = default;
};

// How one kind of drive reads a format: the timing of the driver's entry
// for it (named as the driver names the entry).
struct FloppyTiming {
    std::string_view driver_entry;  // "H1440"
    uint8_t gap = 0;
    uint8_t rate = 0;
    uint8_t spec1 = 0;
    uint8_t fmt_gap = 0;
    bool double_step = false;
};

// One standard format: a named record of its geometry and of the timing each
// kind of drive reads it with (none where that drive cannot hold it).
struct FloppyFormat {
    std::string_view name;  // "DMF 1.68 MB"
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    uint16_t cylinders = 0;
    std::array<const FloppyTiming*, FLOPPY_DRIVE_KINDS> timing{};  // by FloppyDrive - 1
    uint32_t sectors() const { return uint32_t{sectors_per_track} * heads * cylinders; }
};

// Every format of the table, smallest first.
std::span<const FloppyFormat> floppy_formats();

// The answer for one boot sector in one drive.
struct FloppyChoice {
    enum class Outcome {
        geometry,           // the driver is to read the disk with geometry
        no_such_format,     // the parameter block matches no format of the table
        drive_cannot_hold,  // a format of the table, not for this drive
    };
    Outcome outcome = Outcome::no_such_format;
    const FloppyFormat* format = nullptr;  // set unless no_such_format
    FloppyGeometry geometry{};             // set for geometry
};

// The format whose sectors per track and heads the parameter block states,
// and whose cylinders its total sectors fill (a last cylinder only partly
// counted still counts), in drive.
FloppyChoice choose_floppy_geometry(const dos::BootGeometry& stated, FloppyDrive drive);

}  // namespace vask::host
