/*
 * Brings pattern and name to the same 11-character form, then compares them place by place. Case
 * is not folded here, so both must come in the same case.
 */
#include "dos/wildcard.h"

namespace vask::dos {

namespace {

constexpr std::size_t BASE_LENGTH = 8;
constexpr std::size_t EXTENSION_LENGTH = 3;

std::string field(std::string_view part, std::size_t width) {
    std::string out;
    for (char c : part) {
        // Once the field is full the rest is dropped, a '*' included: "LONGFILENAME" gives
        // "LONGFILE".
        if (out.size() == width) break;
        if (c == '*') {
            out.append(width - out.size(), '?');
            break;
        }
        out += c;
    }
    out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

std::string fcb_form(std::string_view name) {
    std::string_view base = name;
    std::string_view extension;
    if (name != "." && name != "..") {
        const std::size_t dot = name.find('.');
        if (dot != std::string_view::npos) {
            base = name.substr(0, dot);
            extension = name.substr(dot + 1);
        }
    }
    return field(base, BASE_LENGTH) + field(extension, EXTENSION_LENGTH);
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
    const std::string want = fcb_form(pattern);
    const std::string have = fcb_form(name);
    // Only the pattern's '?' is a wildcard; both forms have 11 characters, so one index serves
    // both.
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != '?' && want[i] != have[i]) return false;
    return true;
}

}  // namespace vask::dos
