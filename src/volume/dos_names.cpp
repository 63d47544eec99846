/*
 * Shortens a path's final component in place, splitting it at its first dot.
 */
#include "volume/dos_names.h"

#include <algorithm>

namespace vask {

void cut_to_8_3(std::string& text) {
    const std::size_t separator = text.find_last_of("\\:");
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
        if (text.size() - start > 8) text.resize(start + 8);
        return;
    }
    // Later dots count among the three: "A.B.CD" becomes "A.B.C"; a trailing dot stays, with an
    // empty extension.
    std::string extension = text.substr(dot + 1, 3);
    std::string base = text.substr(start, std::min<std::size_t>(dot - start, 8));
    text = text.substr(0, start) + base + "." + extension;
}

}  // namespace vask
