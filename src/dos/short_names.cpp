/*
 * Decides whether one path component is an 8.3 name by cutting it at its first dot and testing the
 * length and characters of both parts.
 */
#include "dos/short_names.h"

#include <algorithm>

namespace vask::dos {

bool is_name_character(char c) {
    constexpr std::string_view PUNCTUATION_ALLOWED = "!#$%&'()-@^_`{}~";
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return PUNCTUATION_ALLOWED.find(c) != std::string_view::npos;
}

bool is_8_3_name(std::string_view name, bool wildcards_allowed) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const auto allowed = [wildcards_allowed](char c) {
        return is_name_character(c) || (wildcards_allowed && (c == '*' || c == '?'));
    };
    // A second dot falls into the extension and fails there, as '.' is no name character: "A.B.C"
    // is refused, and so are "." and "..", whose base is empty.
    return !base.empty() && base.size() <= NAME_BASE_LENGTH && extension.size() <= NAME_EXTENSION_LENGTH &&
           std::all_of(base.begin(), base.end(), allowed) && std::all_of(extension.begin(), extension.end(), allowed);
}

}  // namespace vask::dos
