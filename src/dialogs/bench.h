// The drive read benchmark of the Bench command.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace vask {

constexpr uint32_t BENCH_FIRST_SECTOR = 1;          // the boot sector is not read
constexpr uint32_t BENCH_MAX_LAST_SECTOR = 100000;
constexpr uint16_t BENCH_CHUNK_SECTORS = 96;        // of 512 bytes: exactly the buffer
constexpr uint32_t BENCH_BUFFER_BYTES = 49152;
constexpr uint16_t ERR_BENCH_READ = 8888;           // shown as 22B8h

// Asks for a drive, reads up to 100,000 sectors of it from sector 1 in chunks
// of 96, and reports the amount, the time and the rate; Esc or a right click
// offers Abort and Ignore. Interactive mode only; the caller redraws its
// screen afterwards.
void run_benchmark(Program& program);

}  // namespace vask
