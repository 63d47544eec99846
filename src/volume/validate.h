// Operation validation before a run.
#pragma once

#include <optional>

#include "state/failure.h"
#include "state/program.h"

namespace vask {

// A layout refusal's code is the position of the first field that differs.
constexpr uint16_t ERR_LAYOUT_SECTORS_PER_CLUSTER = 1;
constexpr uint16_t ERR_LAYOUT_ROOT_SECTORS = 2;
constexpr uint16_t ERR_LAYOUT_ROOT_ENTRIES = 3;
constexpr uint16_t ERR_LAYOUT_SECTORS_PER_FAT = 4;
constexpr uint16_t ERR_LAYOUT_FAT_COUNT = 5;
constexpr uint16_t ERR_LAYOUT_CLUSTER_COUNT = 6;
constexpr uint16_t ERR_UNKNOWN_ACTION = 92;  // "Program error": the action is none of the three
constexpr uint16_t ERR_NO_SOURCE = 301;
constexpr uint16_t ERR_NO_TARGET = 302;
constexpr uint16_t ERR_FILE_TO_FILE = 303;
constexpr uint16_t ERR_SAME_DRIVE = 304;
constexpr uint16_t ERR_SOURCE_ON_TARGET_DRIVE = 305;
constexpr uint16_t ERR_TARGET_ON_SOURCE_DRIVE = 306;
constexpr uint16_t ERR_COPY_COMPARE_IMAGE = 307;
constexpr uint16_t ERR_TARGET_FILE_MISSING = 308;
constexpr uint16_t ERR_TARGET_FILE_FOREIGN = 309;
constexpr uint16_t ERR_DISK_CHANGED = 310;

// The checks before a run, in three steps: the refusals that need the sides
// as they were identified, then (when source_disk_may_have_changed) the
// caller identifies the source again and asks about a disk that changed
// (ERR_DISK_CHANGED, "Removable disk has been changed"), then the layouts.
//
// The first refusal, or none.
[[nodiscard]] std::optional<Failure> refuse_operation(Program& program);
// An interactive run from a removable disk: the disk may have been swapped
// since it was identified.
bool source_disk_may_have_changed(const Program& program);
// Gives the target the source's layout where the run makes it (an image it
// writes, a volume it creates) and refuses layouts that differ: the failure
// of the first field that does, or none.
[[nodiscard]] std::optional<Failure> match_layouts(Program& program);

}  // namespace vask
