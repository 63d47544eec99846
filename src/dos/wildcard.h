// DOS's match of a file name against a search pattern, as function 4Eh does it.
//
// Name and extension are matched as separate fields, each padded with blanks
// to its width (8 and 3), the way a directory entry holds them. In a pattern
// '?' matches any one character of the field or its blank padding (so "??"
// also matches a one-character name), and '*' fills the rest of its field
// with '?' (so anything after a '*' in the same field is ignored: "A*B" is
// "A???????"). A pattern without a dot has an empty extension and so matches
// only names without one. "." and ".." are names of their own, never split at
// the dot.
#pragma once

#include <string>
#include <string_view>

namespace vask::dos {

// The 11-character directory-entry form of a name or pattern: base padded to
// 8, extension to 3 with blanks, '*' expanded; longer fields are cut.
std::string fcb_form(std::string_view name);

// Both in upper case ("NAME.EXT"); the pattern may hold '*' and '?'.
bool dos_name_matches(std::string_view pattern, std::string_view name);

}  // namespace vask::dos
