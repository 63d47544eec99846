/*
 * Decides whether a run may start, from the action, the two sides and their layouts.
 * refuse_operation checks what was chosen and stops at the first refusal;
 * source_disk_may_have_changed tells the caller whether the source needs identifying again;
 * match_layouts then compares the volumes, after giving the target the source's layout where the
 * run creates it. The order matters, because match_layouts works on the source volume as it stands
 * at that moment. Refusals are returned as Failure values.
 */
#include "volume/validate.h"

#include <array>
#include <string>
#include <utility>

#include "dos/text_format.h"
#include "volume/identify.h"

namespace vask {

namespace {

// The layout fields a run needs equal on both sides, in the order they are
// compared; the code of a refusal is the field's position, 1 to 6.
struct LayoutField {
    uint16_t code;
    const char* message;
    // Widens each field to 32 bits, so that one comparison serves them all.
    uint32_t (*value)(const VolumeInfo&);
};

const std::array<LayoutField, 6> LAYOUT_FIELDS = {{
    {ERR_LAYOUT_SECTORS_PER_CLUSTER, "Source and target layouts differ in sectors per cluster",
     [](const VolumeInfo& v) -> uint32_t { return v.sectors_per_cluster; }},
    {ERR_LAYOUT_ROOT_SECTORS, "Source and target layouts differ in root directory sectors",
     [](const VolumeInfo& v) -> uint32_t { return v.root_dir_sectors; }},
    {ERR_LAYOUT_ROOT_ENTRIES, "Source and target layouts differ in root directory entries",
     [](const VolumeInfo& v) -> uint32_t { return v.root_entries; }},
    {ERR_LAYOUT_SECTORS_PER_FAT, "Source and target layouts differ in sectors per FAT",
     [](const VolumeInfo& v) -> uint32_t { return v.sectors_per_fat; }},
    {ERR_LAYOUT_FAT_COUNT, "Source and target layouts differ in number of FATs",
     [](const VolumeInfo& v) -> uint32_t { return v.fat_count; }},
    {ERR_LAYOUT_CLUSTER_COUNT, "Source and target layouts differ in number of clusters",
     [](const VolumeInfo& v) -> uint32_t { return v.cluster_count; }},
}};

Failure refusal(std::string message, uint16_t code) { return failure_of(std::move(message), code); }

}  // namespace

// Besides checking, this records in the sides whether either volume has a reserved sector count
// other than 1. That comes first, so it is up to date even after a refusal.
std::optional<Failure> refuse_operation(Program& program) {
    program.sides.reserved_not_one =
        program.sides.source_volume.reserved_sectors != 1 || program.sides.target_volume.reserved_sectors != 1;

    const ActionCode action = program.action;
    if (action != ACTION_COPY && action != ACTION_COMPARE && action != ACTION_COPY_COMPARE)
        return refusal("Program error", ERR_UNKNOWN_ACTION);

    const DriveCode source = program.sides.source_drive;
    const DriveCode target = program.sides.target_drive;
    // Both sides are tested for DRIVE_NONE before they are compared; two unset sides would
    // otherwise be called identical.
    if (source == DRIVE_NONE) return refusal("Source not yet specified", ERR_NO_SOURCE);
    if (target == DRIVE_NONE) return refusal("Target not yet specified", ERR_NO_TARGET);
    if (source == target) {
        // Two image sides share the code DRIVE_IMAGE whatever their paths, so this also refuses
        // two different files.
        if (source == DRIVE_IMAGE)
            return refusal(format("Can't %s file to file", action == ACTION_COMPARE ? "compare" : "copy"),
                           ERR_FILE_TO_FILE);
        return refusal("Target identical to source", ERR_SAME_DRIVE);
    }
    // An image may not lie on the drive at the other end of the run: with the source image
    // C:\A.IMG and target drive C:, the run is refused.
    if (source == DRIVE_IMAGE && drive_of_path(program.sides.source_image_path) == target)
        return refusal("Source and target on same drive", ERR_SOURCE_ON_TARGET_DRIVE);
    if (target == DRIVE_IMAGE && drive_of_path(program.sides.target_image_path) == source)
        return refusal("Source and target on same drive", ERR_TARGET_ON_SOURCE_DRIVE);
    if (action == ACTION_COPY_COMPARE && target == DRIVE_IMAGE)
        return refusal("Can't copy+compare an image file", ERR_COPY_COMPARE_IMAGE);

    // The state of the target file matters to a compare alone, as a copy replaces the file.
    if (target == DRIVE_IMAGE && action == ACTION_COMPARE) {
        if (program.sides.target_image_state == IMAGE_NOT_FOUND)
            return refusal("Target file not found", ERR_TARGET_FILE_MISSING);
        if (program.sides.target_image_state == IMAGE_FOREIGN)
            return refusal("Target file not created by VASK", ERR_TARGET_FILE_FOREIGN);
    }
    return std::nullopt;
}

bool source_disk_may_have_changed(const Program& program) {
    // A backup into an image file too: one made of a disk swapped since it
    // was identified would take the old disk's layout.
    const bool removable_source = (drive_entry(program, program.sides.source_drive) & DRIVE_REMOVABLE) != 0;
    return program.options.interactive && removable_source;
}

std::optional<Failure> match_layouts(Program& program) {
    // Returns before the field comparison, since the target has just taken the source's layout.
    if (program.sides.target_drive == DRIVE_IMAGE && program.action != ACTION_COMPARE) {
        // The run overwrites whatever file has that name (after confirmation).
        adopt_source_layout(program);
        return std::nullopt;
    }
    // A volume the copy creates gets the layout of the source as it is now.
    if (target_volume_to_create(program)) {
        adopt_source_layout(program);
        // The derived fields are worked out again for the target, and the comparison below still
        // runs on the result.
        derive_layout(program.sides.target_volume);
    }

    for (const LayoutField& field : LAYOUT_FIELDS) {
        // Stops at the first difference, so the order of LAYOUT_FIELDS decides which one is
        // reported when several differ.
        if (field.value(program.sides.target_volume) != field.value(program.sides.source_volume))
            return refusal(field.message, field.code);
    }
    return std::nullopt;
}

}  // namespace vask
