/*
 * Turns sector counts and plain numbers into display text with integer arithmetic alone.
 */
#include "ui/number_text.h"

#include "ui/messages.h"

namespace vask {

std::string format_size(uint32_t sectors) {
    // An odd sector rounds up: 3 sectors are 2 KB.
    const uint32_t kb = (sectors + 1u) / 2u;
    if (kb < 10240u) return format("%lu KB", static_cast<unsigned long>(kb));
    const uint32_t mb = (sectors + 1024u) / 2048u;
    if (mb < 10240u) return format("%lu MB", static_cast<unsigned long>(mb));
    const uint32_t gb = (sectors + 1048576u) / 2097152u;
    return format("%lu GB", static_cast<unsigned long>(gb));
}

std::string format_thousands(uint32_t value) {
    const std::string digits = format("%lu", static_cast<unsigned long>(value));
    if (digits.size() < 4) return digits;
    // The leading group takes the remainder: seven digits split into 1, 3 and 3. Six split into 3
    // and 3, without an empty group and a leading comma.
    std::size_t group = digits.size() % 3;
    if (group == 0) group = 3;
    std::string text = digits.substr(0, group);
    for (std::size_t at = group; at < digits.size(); at += 3) {
        text += ',';
        text += digits.substr(at, 3);
    }
    return text;
}

}  // namespace vask
