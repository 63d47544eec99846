/*
 * Settles the layout of a source drive whose boot sector may not be readable.
 * load_rescue_source_layout tries sector 0 first; once that reads, the layout comes from a drive
 * parameter block and the fallbacks are not considered. Otherwise a layout image is asked for, and
 * when there is none the medium's size is looked up among the standard floppies. The layout ends
 * up in program.sides.source_volume and the circumstances in program.rescue.found.
 */
#include "volume/rescue_source.h"

#include <algorithm>
#include <array>

#include "dos/boot_sector.h"
#include "dos/little_endian.h"
#include "dos/sector.h"
#include "dos/text_format.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/medium_reads.h"

namespace vask {

namespace {

using dos::SECTOR_BYTES;

// The parameter block DOS's FORMAT gives each standard floppy.
struct StandardFloppy {
    const char* name;
    uint32_t sectors;
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t sectors_per_fat;
};
constexpr StandardFloppy STANDARD_FLOPPIES[] = {
    {"360K", 720, 2, 112, 2},    {"720K", 1440, 2, 112, 3},  {"1.2M", 2400, 1, 224, 7},
    {"1.44M", 2880, 1, 224, 9},  {"2.88M", 5760, 2, 240, 9},
};

// Sets the stored fields and leaves total_sectors alone. For 1.44M the root directory starts at 1
// + 2 * 9 = 19, the data at 19 + 224 * 32 / 512 = 33, and (2880 - 33) / 1 gives 2847 clusters.
void take_standard_layout(VolumeInfo& volume, const StandardFloppy& floppy) {
    volume.bytes_per_sector = SECTOR_BYTES;
    volume.sectors_per_cluster = floppy.sectors_per_cluster;
    volume.reserved_sectors = 1;
    volume.fat_count = 2;
    volume.root_entries = floppy.root_entries;
    volume.sectors_per_fat = floppy.sectors_per_fat;
    volume.first_root_sector = static_cast<uint16_t>(1 + 2 * floppy.sectors_per_fat);
    volume.first_data_sector = static_cast<uint16_t>(volume.first_root_sector + floppy.root_entries * 32 / SECTOR_BYTES);
    volume.cluster_count = static_cast<uint16_t>((floppy.sectors - volume.first_data_sector) / floppy.sectors_per_cluster);
}

// The layout from the image named with --layout: its trailer, when it is an
// image's and of a volume the size of the medium (where that is known).
std::optional<Failure> layout_from_image(Program& program, const dos::LayoutImage& image, uint32_t medium_sectors) {
    const std::string name = program.rescue.files->layout_image_name();
    ImageHeader trailer{};
    std::copy(image.last_bytes.begin(), image.last_bytes.end(), trailer.begin());
    VolumeInfo layout;
    // A trailer that fails the test leaves the scratch layout as constructed, so the consistency
    // check below decides both cases with one message.
    if (test_image_trailer(trailer, image.bytes) == 0) {
        decode_dpb_fields(layout, trailer.data(), false);
        derive_layout(layout);
    }
    if (!layout_is_consistent(layout)) {
        return failure_of(format("Layout image %s is no image file", name.c_str()), ERR_RESCUE_LAYOUT_IMAGE);
    }
    // A medium size of 0 means it is not known, and the comparison is skipped.
    if (medium_sectors != 0 && layout.total_sectors != medium_sectors) {
        return failure_of(format("Layout image %s is of a volume of %lu sectors, the drive holds %lu", name.c_str(),
                                 static_cast<unsigned long>(layout.total_sectors),
                                 static_cast<unsigned long>(medium_sectors)),
                          ERR_RESCUE_LAYOUT_IMAGE);
    }
    // The source volume is written only after both checks, so a refused image leaves it as it was.
    decode_dpb_fields(program.sides.source_volume, trailer.data(), false);
    program.rescue.found.layout_origin = "the image " + name;
    return std::nullopt;
}

}  // namespace

std::optional<Failure> load_rescue_source_layout(Program& program) {
    RescueSourceFindings& found = program.rescue.found;
    found = RescueSourceFindings{};
    const DriveCode drive = program.sides.source_drive;
    const uint8_t index = drive_index(drive);
    // The flag goes to both the building and the decoding of the block, which must agree on its
    // form: DOS 4 widened the sectors-per-FAT field from a byte to a word.
    const bool dos3 = program.dos.version().major < 4;
    // Room for a sector of the largest size a volume may report.
    std::array<uint8_t, 4096> sector{};
    bool read = false;
    {
        // The braces end this object's life before DOS is asked for its parameter block below.
        const MediumReads medium(program, index);
        for (uint32_t attempt = 0; attempt <= program.rescue.retries && !read; ++attempt)
            read = program.dos.read_sectors(index, 1, 0, sector.data()) == 0;
    }
    if (read) {
        found.boot_sector.emplace();
        std::copy_n(sector.begin(), SECTOR_BYTES, found.boot_sector->begin());
        // DOS's own block; the sector as read stands in where DOS's read of
        // it fails again (a weak sector).
        dos::DriveParamBlock block{};
        // The block is built from the sector only when DOS's own call fails; when both fail, the
        // drive is refused without trying the layout image.
        if (!program.dos.drive_param_block(static_cast<uint8_t>(drive), block) &&
            !dos::build_drive_param_block(sector.data(), sector.size(), index, dos3, block))
            return side_not_recognized(SIDE_SOURCE);
        decode_dpb(program, SIDE_SOURCE, block.data(), dos3);
        return std::nullopt;
    }
    found.unreadable.insert(0);
    dos::DeviceParams params;
    // A failed query gives 0, which matches no standard floppy and lets a layout image of any size
    // through.
    const uint32_t medium_sectors = program.dos.ioctl_device_params(static_cast<uint8_t>(drive), params) ? params.medium_sectors : 0;
    dos::LayoutImage image;
    // An image that can't be read ends the search here; only the lack of one leads on to the
    // floppy table.
    switch (program.rescue.files->read_layout_image(image)) {
        case dos::LayoutImageRead::read: return layout_from_image(program, image, medium_sectors);
        case dos::LayoutImageRead::failed:
            return failure_of(format("Can't read layout image %s", program.rescue.files->layout_image_name().c_str()),
                              ERR_RESCUE_LAYOUT_IMAGE);
        case dos::LayoutImageRead::none: break;
    }
    for (const StandardFloppy& floppy : STANDARD_FLOPPIES) {
        if (floppy.sectors != medium_sectors) continue;
        take_standard_layout(program.sides.source_volume, floppy);
        found.layout_origin = std::string("the standard ") + floppy.name + " floppy format";
        return std::nullopt;
    }
    return failure_of(
        format("Boot sector of drive %c: unreadable: give the disk's layout with --layout IMAGE", drive_letter(drive)),
        ERR_RESCUE_NO_LAYOUT);
}

}  // namespace vask
