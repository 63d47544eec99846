// The status a piece of the program ends it with, for tests that run code
// which may end the program (an error report, a key that quits).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vask::test {

// The status of the ProgramExit that f ends with, or nothing when it returns.
std::optional<uint16_t> exit_status(const std::function<void()>& f);

}  // namespace vask::test
