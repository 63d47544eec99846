#include "host/disks/floppy_formats.h"

namespace vask::host {

namespace {

constexpr uint32_t FD_STRETCH = 1;  // linux/fd.h

// The timing of the driver's own entries (drivers/block/floppy.c,
// floppy_type[]): gap, data rate, step rate / head unload, format gap.
// The 160, 180 and 320 KB formats have no entry of their own: they are the
// 360 KB disk's tracks with fewer sectors or one side, read at its timing.
constexpr FloppyTiming D360{"d360", 0x2A, 0x02, 0xDF, 0x50, false};    // 5.25" DD in a 360 KB drive, 250 kb/s
constexpr FloppyTiming H360{"h360", 0x23, 0x01, 0xDF, 0x50, true};     // 5.25" DD in a 1.2 MB drive, 300 kb/s
constexpr FloppyTiming H720{"h720", 0x23, 0x01, 0xDF, 0x50, false};    // 80-track DD in a 1.2 MB drive
constexpr FloppyTiming D720{"D720", 0x2A, 0x02, 0xDF, 0x50, false};    // 3.5" DD
constexpr FloppyTiming H1200{"h1200", 0x1B, 0x00, 0xDF, 0x54, false};  // 5.25" HD
constexpr FloppyTiming H1440{"H1440", 0x1B, 0x00, 0xCF, 0x6C, false};  // 3.5" HD
constexpr FloppyTiming H1680{"H1680", 0x1C, 0x00, 0xCF, 0x0C, false};  // DMF
constexpr FloppyTiming H1722{"H1722", 0x25, 0x00, 0xDF, 0x0C, false};  // 21 sectors on 82 cylinders
constexpr FloppyTiming E2880{"E2880", 0x1B, 0x43, 0xAF, 0x54, false};  // 3.5" ED, 1 Mb/s perpendicular

//                                     360 KB  1.2 MB  720 KB  1.44 MB  2.88 MB drive
constexpr std::array<FloppyFormat, 10> FORMATS{{
    {"160 KB", 8, 1, 40, {&D360, &H360, nullptr, nullptr, nullptr}},
    {"180 KB", 9, 1, 40, {&D360, &H360, nullptr, nullptr, nullptr}},
    {"320 KB", 8, 2, 40, {&D360, &H360, nullptr, nullptr, nullptr}},
    {"360 KB", 9, 2, 40, {&D360, &H360, nullptr, nullptr, nullptr}},
    {"720 KB", 9, 2, 80, {nullptr, &H720, &D720, &D720, &D720}},
    {"1.2 MB", 15, 2, 80, {nullptr, &H1200, nullptr, nullptr, nullptr}},
    {"1.44 MB", 18, 2, 80, {nullptr, nullptr, nullptr, &H1440, &H1440}},
    {"DMF 1.68 MB", 21, 2, 80, {nullptr, nullptr, nullptr, &H1680, &H1680}},
    {"1.72 MB", 21, 2, 82, {nullptr, nullptr, nullptr, &H1722, &H1722}},
    {"2.88 MB", 36, 2, 80, {nullptr, nullptr, nullptr, nullptr, &E2880}},
}};

constexpr int CMOS_2880K_AMI = 5;
constexpr int CMOS_2880K = 6;
constexpr uint8_t FORTY_TRACK_DRIVE_TRACKS = 80;  // below this a drive cannot step 80 cylinders
constexpr uint8_t RPS_360_RPM = 6;
constexpr unsigned long ED_DATA_RATE_KBPS = 1000;
constexpr unsigned long HD_DATA_RATE_KBPS = 500;

}  // namespace

FloppyDrive floppy_drive_of(const FloppyDriveParams& params) {
    if (params.cmos >= 1 && params.cmos <= 4) return static_cast<FloppyDrive>(params.cmos);
    if (params.cmos == CMOS_2880K_AMI || params.cmos == CMOS_2880K) return FloppyDrive::d2880k;
    if (params.tracks < FORTY_TRACK_DRIVE_TRACKS) return FloppyDrive::d360k;
    if (params.rotations_per_second == RPS_360_RPM) return FloppyDrive::d1200k;
    if (params.max_data_rate_kbps >= ED_DATA_RATE_KBPS) return FloppyDrive::d2880k;
    if (params.max_data_rate_kbps >= HD_DATA_RATE_KBPS) return FloppyDrive::d1440k;
    return FloppyDrive::d720k;
}

std::string_view floppy_drive_name(FloppyDrive drive) {
    switch (drive) {
        case FloppyDrive::d360k: return "360 KB";
        case FloppyDrive::d1200k: return "1.2 MB";
        case FloppyDrive::d720k: return "720 KB";
        case FloppyDrive::d1440k: return "1.44 MB";
        case FloppyDrive::d2880k: return "2.88 MB";
    }
    return "?";
}

std::span<const FloppyFormat> floppy_formats() { return FORMATS; }

FloppyChoice choose_floppy_geometry(const dos::BootGeometry& stated, FloppyDrive drive) {
    FloppyChoice choice;
    const uint32_t per_cylinder = uint32_t{stated.sectors_per_track} * stated.heads;
    if (per_cylinder == 0 || stated.total_sectors == 0) return choice;
    const uint32_t cylinders = (stated.total_sectors + per_cylinder - 1) / per_cylinder;
    for (const FloppyFormat& format : FORMATS) {
        if (format.sectors_per_track != stated.sectors_per_track || format.heads != stated.heads ||
            format.cylinders != cylinders)
            continue;
        choice.format = &format;
        const FloppyTiming* timing = format.timing[static_cast<std::size_t>(drive) - 1];
        if (timing == nullptr) {
            choice.outcome = FloppyChoice::Outcome::drive_cannot_hold;
            return choice;
        }
        choice.outcome = FloppyChoice::Outcome::geometry;
        choice.geometry = {format.sectors(), format.sectors_per_track, format.heads, format.cylinders,
                           timing->double_step ? FD_STRETCH : 0, timing->gap, timing->rate, timing->spec1,
                           timing->fmt_gap};
        return choice;
    }
    return choice;
}

}  // namespace vask::host
