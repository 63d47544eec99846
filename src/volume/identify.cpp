#include "volume/identify.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "dos/boot_sector.h"
#include "dos/drive_param_block.h"
#include "dos/little_endian.h"
#include "dos/sector.h"
#include "dos/text_format.h"
#include "volume/fat_scan.h"
#include "volume/image_file.h"
#include "volume/paths.h"
#include "volume/rescue_source.h"
#include "volume/side_sectors.h"

namespace vask {

namespace {

VolumeInfo& volume_of(Program& program, Side side) {
    return side == SIDE_SOURCE ? program.sides.source_volume : program.sides.target_volume;
}

// DOS's parameter block of drive (1 = A:) into the side's VolumeInfo; false when
// DOS has none. A code outside 1..26 names no drive and is never passed on.
bool load_drive_layout(Program& program, Side side, DriveCode drive) {
    if (!is_drive_letter(drive)) return false;
    dos::DriveParamBlock block{};
    if (!program.dos.drive_param_block(static_cast<uint8_t>(drive), block)) return false;
    // DOS 4 widened the sectors-per-FAT field from a byte to a word, which moved the fields behind
    // it, so the DOS version selects the layout.
    decode_dpb(program, side, block.data(), program.dos.version().major < 4);
    return true;
}

// What the machine adds when drive has no parameter block (not mapped there,
// a directory of files).
std::string sectors_note(Program& program, DriveCode drive) {
    if (!is_drive_letter(drive)) return {};
    return program.dos.drive_note(static_cast<uint8_t>(drive), dos::DriveUse::sectors);
}

// The consistency tests, in the order they run; the first that fails counts.
enum class Inconsistency { none, fat_area, root_area, sector_size };

Inconsistency check_layout(const VolumeInfo& volume) {
    // Both sums are taken in 16 bits, as the fields are stored.
    const auto fat_area_end =
        static_cast<uint16_t>(volume.fat_count * volume.sectors_per_fat + volume.reserved_sectors);
    if (fat_area_end != volume.first_root_sector) return Inconsistency::fat_area;
    const auto root_area_end = static_cast<uint16_t>(volume.first_root_sector + volume.root_dir_sectors);
    if (root_area_end != volume.first_data_sector) return Inconsistency::root_area;
    if (volume.bytes_per_sector != dos::SECTOR_BYTES) return Inconsistency::sector_size;
    return Inconsistency::none;
}

uint16_t inconsistency_code(Inconsistency failed, Side side) {
    switch (failed) {
        case Inconsistency::fat_area:
            return side == SIDE_SOURCE ? ERR_SOURCE_FAT_AREA : ERR_TARGET_FAT_AREA;
        case Inconsistency::root_area:
            return side == SIDE_SOURCE ? ERR_SOURCE_ROOT_AREA : ERR_TARGET_ROOT_AREA;
        case Inconsistency::sector_size:
            return side == SIDE_SOURCE ? ERR_SOURCE_SECTOR_SIZE : ERR_TARGET_SECTOR_SIZE;
        // derive_and_check returns before asking for a code when no test failed; the case keeps
        // the switch complete.
        case Inconsistency::none:
            break;
    }
    return 0;
}

// Derives the side's layout and runs the consistency tests; the failure of
// the first that fails ("not recognized", with the test's code).
std::optional<Failure> derive_and_check(Program& program, Side side) {
    VolumeInfo& volume = volume_of(program, side);
    derive_layout(volume);
    const Inconsistency failed = check_layout(volume);
    if (failed == Inconsistency::none) return std::nullopt;
    Failure failure = side_not_recognized(side);
    failure.code = inconsistency_code(failed, side);
    return failure;
}

// No parameter block for drive: the platform's reason when it has one (a
// floppy whose format is refused), else DOS's "not recognized".
Failure no_layout_failure(Program& program, Side side, DriveCode drive) {
    const dos::MediumRefusal refusal = program.dos.medium_refusal(static_cast<uint8_t>(drive));
    const char letter = drive_letter(drive);
    using Reason = dos::MediumRefusal::Reason;
    switch (refusal.reason) {
        case Reason::unknown_floppy_format:
            return failure_of(
                format("Floppy in drive %c: has no standard format: %u sectors a track, %u heads, %lu sectors", letter,
                       unsigned{refusal.sectors_per_track}, unsigned{refusal.heads},
                       static_cast<unsigned long>(refusal.total_sectors)),
                ERR_FLOPPY_FORMAT_UNKNOWN);
        case Reason::floppy_format_not_for_drive:
            return failure_of(format("Drive %c: is a %s drive: it can't read a %s floppy", letter,
                                     refusal.drive.c_str(), refusal.format.c_str()),
                              ERR_FLOPPY_FORMAT_NOT_FOR_DRIVE);
        case Reason::floppy_geometry_refused:
            return failure_of(format("Can't give drive %c: the %s format of its floppy: %s", letter,
                                     refusal.format.c_str(), refusal.why.c_str()),
                              ERR_FLOPPY_FORMAT_REFUSED);
        case Reason::none:
            break;
    }
    return side_not_recognized(side, sectors_note(program, drive));
}

// A drive's volume must lie on its device: one whose boot sector counts more
// sectors than the device (the medium, the file, the partition) holds could
// only fail part way, or be read from the wrong place (332). A platform that
// cannot tell the device's size (DOS) passes it.
std::optional<Failure> volume_fits_device(Program& program, DriveCode drive, const VolumeInfo& volume) {
    const std::optional<uint64_t> held = program.dos.device_sectors(static_cast<uint8_t>(drive));
    if (!held || *held >= volume.total_sectors + uint32_t{volume.sectors_per_cluster}) return std::nullopt;
    // The sectors past the last whole cluster count too: the boot sector's own total.
    uint64_t stated = volume.total_sectors;
    std::vector<uint8_t> boot(std::max<std::size_t>(volume.bytes_per_sector, 512));
    if (program.dos.read_sectors(drive_index(drive), 1, 0, boot.data()) == 0)
        stated = std::max<uint64_t>(stated, dos::boot_sector_total_sectors(boot.data()));
    if (*held >= stated) return std::nullopt;
    return failure_of(format("Volume on drive %c: is larger than its device: %lu sectors, the device holds %lu",
                             drive_letter(drive), static_cast<unsigned long>(stated),
                             static_cast<unsigned long>(*held)),
                      ERR_VOLUME_LARGER_THAN_DEVICE);
}

// The source's stored fields, from wherever its kind of side keeps them.
std::optional<Failure> load_source_layout(Program& program) {
    const DriveCode drive = program.sides.source_drive;
    if (drive == DRIVE_IMAGE) return read_image_header(program, SIDE_SOURCE);
    // A failing drive: its boot sector read with the retries, or the layout
    // from elsewhere.
    if (program.rescue.on()) return load_rescue_source_layout(program);
    if (!load_drive_layout(program, SIDE_SOURCE, drive)) return no_layout_failure(program, SIDE_SOURCE, drive);
    return std::nullopt;
}

// The source's layout, checked, and its active region from its FAT.
std::optional<Failure> describe_source(Program& program) {
    if (std::optional<Failure> failure = load_source_layout(program)) return failure;
    if (std::optional<Failure> failure = derive_and_check(program, SIDE_SOURCE)) return failure;
    if (program.sides.source_drive != DRIVE_IMAGE)
        if (std::optional<Failure> failure =
                volume_fits_device(program, program.sides.source_drive, program.sides.source_volume))
            return failure;
    program.sides.source.active_end = program.sides.source_volume.total_sectors - 1;
    return scan_fat(program);
}

// Reads the root directory of the side (its root_dir_sectors sectors) into root;
// false on any failure, without a message.
bool read_root_directory(Program& program, Side side, uint8_t* root) {
    // The buffer must hold root_dir_sectors * bytes_per_sector bytes. The chain stops at the first
    // step that fails, so nothing is read from a side that did not open or seek.
    const VolumeInfo& volume = volume_of(program, side);
    SideSectors sectors(program, side);
    return sectors.open_quietly() && sectors.seek_quietly(volume.first_root_sector) &&
           sectors.read_quietly(volume.root_dir_sectors, volume.first_root_sector, root);
}

}  // namespace

Failure side_not_recognized(Side side, std::string note) {
    return side == SIDE_SOURCE ? failure_of("Source drive not recognized.", ERR_SOURCE_NO_DPB, std::move(note))
                               : failure_of("Target drive not recognized.", ERR_TARGET_NO_DPB, std::move(note));
}

void decode_dpb(Program& program, Side side, const uint8_t* block, bool dos3_layout) {
    decode_dpb_fields(volume_of(program, side), block, dos3_layout);
}

bool layout_is_consistent(const VolumeInfo& volume) { return check_layout(volume) == Inconsistency::none; }

// Fills only the stored fields; root_dir_sectors, fat_bits and total_sectors are stale until
// derive_layout runs.
void decode_dpb_fields(VolumeInfo& volume, const uint8_t* block, bool dos3_layout) {
    volume.bytes_per_sector = read_le16(block, dos::DPB_BYTES_PER_SECTOR);
    // The block stores the highest sector index within a cluster, so a stored 3 means 4 sectors.
    volume.sectors_per_cluster = static_cast<uint8_t>(block[dos::DPB_HIGHEST_SECTOR_IN_CLUSTER] + 1);
    volume.reserved_sectors = read_le16(block, dos::DPB_RESERVED_SECTORS);
    volume.fat_count = block[dos::DPB_FAT_COUNT];
    volume.root_entries = read_le16(block, dos::DPB_ROOT_ENTRIES);
    volume.first_data_sector = read_le16(block, dos::DPB_FIRST_DATA_SECTOR);
    // Cluster numbers start at 2, so the highest number is one more than the count: 2848 means
    // 2847 clusters.
    volume.cluster_count = static_cast<uint16_t>(read_le16(block, dos::DPB_HIGHEST_CLUSTER) - 1);
    if (dos3_layout) {
        volume.sectors_per_fat = block[dos::DPB_SECTORS_PER_FAT];
        volume.first_root_sector = read_le16(block, dos::DPB_FIRST_ROOT_SECTOR_DOS3);
    } else {
        volume.sectors_per_fat = read_le16(block, dos::DPB_SECTORS_PER_FAT);
        volume.first_root_sector = read_le16(block, dos::DPB_FIRST_ROOT_SECTOR_DOS4);
    }
}

void derive_layout(VolumeInfo& volume) {
    // A directory entry takes 32 bytes, hence the shift by 5: a 512-byte sector holds 16.
    const uint16_t entries_per_sector = static_cast<uint16_t>(volume.bytes_per_sector >> 5);
    if (entries_per_sector == 0) {
        // A sector too small for one entry: the sector-size test refuses the layout.
        volume.root_dir_sectors = 0;
    } else {
        volume.root_dir_sectors = static_cast<uint16_t>(volume.root_entries / entries_per_sector);
        // A partly used last sector still counts as a whole one, and root_entries grows to match:
        // 230 entries become 15 sectors and 240 entries. Running this again on the result changes
        // nothing.
        if (volume.root_entries % entries_per_sector != 0) {
            ++volume.root_dir_sectors;
            volume.root_entries = static_cast<uint16_t>(volume.root_dir_sectors * entries_per_sector);
        }
    }
    // 4084 clusters give FAT12, 4085 give FAT16. The width is not stored in the block, so the
    // cluster count alone decides it.
    volume.fat_bits = volume.cluster_count < FAT12_CLUSTER_LIMIT ? 12 : 16;
    // Counts up to the end of the last cluster, for example 2847 * 1 + 33 = 2880.
    volume.total_sectors =
        uint32_t{volume.cluster_count} * volume.sectors_per_cluster + volume.first_data_sector;
}

std::optional<Failure> identify_source(Program& program, DiskPrompt& prompt) {
    if (program.sides.source_drive == DRIVE_NONE) return std::nullopt;
    program.sides.source_volume.volume_label.clear();
    if (!ensure_drive_ready(program, SIDE_SOURCE, prompt)) {
        program.sides.source_drive = DRIVE_NONE;
        return std::nullopt;
    }
    if (std::optional<Failure> failure = describe_source(program)) {
        program.sides.source_drive = DRIVE_NONE;
        return failure;
    }
    return scan_root_directory(program, SIDE_SOURCE);
}

std::optional<Failure> identify_target(Program& program, DiskPrompt& prompt) {
    if (program.sides.target_drive == DRIVE_NONE) return std::nullopt;
    program.sides.target_image_state = IMAGE_NOT_FOUND;
    program.sides.target_volume.volume_label.clear();

    const bool image = program.sides.target_drive == DRIVE_IMAGE;
    std::optional<Failure> failure;
    const auto identified = [&]() -> bool {
        if (!ensure_drive_ready(program, SIDE_TARGET, prompt)) return false;
        if (image) {
            if (probe_path(program, program.sides.target_image_path) == PROBE_NOTHING) return false;
            program.sides.target_image_state = IMAGE_FOREIGN;
            // A file of another kind is a foreign target, no failure to report.
            if (read_image_header(program, SIDE_TARGET)) return false;
            program.sides.target_image_state = IMAGE_VALID;
        } else if (target_volume_to_create(program)) {
            // Nothing to read yet: the volume will have the source's layout.
            if (program.sides.source_drive == DRIVE_NONE) {
                failure = side_not_recognized(SIDE_TARGET);
                return false;
            }
            adopt_source_layout(program);
        } else if (!load_drive_layout(program, SIDE_TARGET, program.sides.target_drive)) {
            failure = no_layout_failure(program, SIDE_TARGET, program.sides.target_drive);
            return false;
        } else {
            failure = derive_and_check(program, SIDE_TARGET);
            if (!failure) failure = volume_fits_device(program, program.sides.target_drive, program.sides.target_volume);
            return !failure;
        }
        failure = derive_and_check(program, SIDE_TARGET);
        return !failure;
    };

    if (identified()) {
        if (!target_volume_to_create(program)) return scan_root_directory(program, SIDE_TARGET);
        return std::nullopt;
    }
    if (image) {
        if (program.sides.target_image_state == IMAGE_VALID) program.sides.target_image_state = IMAGE_FOREIGN;
    } else {
        program.sides.target_drive = DRIVE_NONE;
    }
    return failure;
}

std::optional<Failure> scan_root_directory(Program& program, Side side) {
    VolumeInfo& volume = volume_of(program, side);
    const bool source = side == SIDE_SOURCE;
    if (source) {
        program.sides.source.boot_file_cluster = 0;
        program.sides.source.boot_file_sector = 0;
    }
    volume.volume_label.clear();

    const uint32_t root_bytes = uint32_t{volume.root_dir_sectors} * volume.bytes_per_sector;
    if (root_bytes == 0) return std::nullopt;  // nothing to read
    const Result<dos::Block> block = allocate_block(program, root_bytes);
    if (!block) return block.failure();
    const dos::Block& root = *block;
    if (!read_root_directory(program, side, root.get())) {
        if (source && program.rescue.on() && program.sides.source_drive != DRIVE_IMAGE)
            program.rescue.found.failed_reads.emplace_back(volume.first_root_sector, volume.root_dir_sectors);
        return std::nullopt;
    }

    bool boot_file_found = false;
    for (uint32_t offset = 0; offset + DIR_ENTRY_BYTES <= root_bytes; offset += DIR_ENTRY_BYTES) {
        const uint8_t* entry = root.get() + offset;
        if (entry[0] == DIR_END_MARK) break;
        if (entry[0] == DIR_DELETED_MARK) continue;
        const uint8_t attributes = entry[DIR_ATTRIBUTES];
        if ((attributes & dos::ATTR_VOLUME_LABEL) != 0 && attributes != ATTR_LONG_NAME) {
            const char* name = reinterpret_cast<const char*>(entry);
            volume.volume_label.assign(name, strnlen(name, DIR_NAME_BYTES));
            if (!source) break;
        }
        if (source && !boot_file_found &&
            std::memcmp(entry, BOOT_FILE_DIR_NAME, DIR_NAME_BYTES) == 0) {
            boot_file_found = true;
            SourceDetails& details = program.sides.source;
            details.boot_file_cluster = read_le16(entry, DIR_FIRST_CLUSTER);
            // An empty file (cluster 0) or a damaged entry below cluster 2 has no
            // first sector; 0 keeps it "none" rather than a sector before the data area.
            if (details.boot_file_cluster >= 2)
                details.boot_file_sector =
                    (uint32_t{details.boot_file_cluster} - 2) * volume.sectors_per_cluster +
                    volume.first_data_sector;
        }
    }
    return std::nullopt;
}

bool target_volume_to_create(Program& program) {
    const DriveCode target = program.sides.target_drive;
    // The range test comes first, so the codes for an image or no drive are never passed to DOS as
    // a drive number.
    return is_drive_letter(target) && program.dos.volume_to_create(static_cast<uint8_t>(target));
}

// Copies neither the label nor fat_bits; the caller must run derive_layout afterwards.
void adopt_source_layout(Program& program) {
    const VolumeInfo& from = program.sides.source_volume;
    VolumeInfo& to = program.sides.target_volume;
    to.total_sectors = from.total_sectors;
    to.bytes_per_sector = from.bytes_per_sector;
    to.reserved_sectors = from.reserved_sectors;
    to.root_entries = from.root_entries;
    to.first_data_sector = from.first_data_sector;
    to.cluster_count = from.cluster_count;
    to.sectors_per_fat = from.sectors_per_fat;
    to.first_root_sector = from.first_root_sector;
    to.root_dir_sectors = from.root_dir_sectors;
    to.sectors_per_cluster = from.sectors_per_cluster;
    to.fat_count = from.fat_count;
}

}  // namespace vask
