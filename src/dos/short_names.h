// DOS's 8.3 file names, as a directory entry holds them: a base of 1 to 8
// characters, then optionally '.' and an extension of at most 3.
#pragma once

#include <string_view>

namespace vask::dos {

constexpr std::size_t NAME_BASE_LENGTH = 8;
constexpr std::size_t NAME_EXTENSION_LENGTH = 3;

// A character a name may hold: a letter (either case), a digit or one of
// !#$%&'()-@^_`{}~. Bytes from 80h on are left out: the host's names are
// UTF-8, so a host name that holds them is reached by its alias.
bool is_name_character(char c);

// name (one component of a path) is an 8.3 name of name characters, a final
// '.' allowed ("NAME." is NAME); with wildcards_allowed, '*' and '?' count as
// name characters.
bool is_8_3_name(std::string_view name, bool wildcards_allowed);

}  // namespace vask::dos
