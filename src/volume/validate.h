// Operation validation before a run.
#pragma once

#include "state/program.h"
#include "volume/drive_table.h"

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

// 0 when the run may start, 1 after a reported refusal.
int validate_operation(Program& program, DiskPrompt& prompt);

}  // namespace vask
