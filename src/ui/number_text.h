// Numbers as the screens and reports write them.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

// A size in 512-byte sectors as "%lu KB", "%lu MB" or "%lu GB": KB below
// 10,240 KB, MB (to the nearest, halves up) below 10,240 MB, else GB.
std::string format_size(uint32_t sectors);
// The decimal form with a comma between groups of three digits: 1234567 -> "1,234,567".
std::string format_thousands(uint32_t value);

}  // namespace vask
