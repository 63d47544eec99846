// DOS's 8.3 file names: at most 8 characters before the first '.', 3 after it.
#pragma once

#include <string>

namespace vask {

// Cuts the last component of text (after the last '\' or ':') to DOS's 8.3:
// 8 characters before its first '.', 3 after it. Earlier components stay.
void cut_to_8_3(std::string& text);

}  // namespace vask
