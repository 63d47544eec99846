#include "ui/number_text.h"

#include "ui/messages.h"

namespace vask {

std::string format_size(uint32_t sectors) {
    const uint32_t kb = (sectors + 1u) / 2u;
    if (kb < 10240u) return format("%lu KB", static_cast<unsigned long>(kb));
    const uint32_t mb = (sectors + 1024u) / 2048u;
    if (mb < 10240u) return format("%lu MB", static_cast<unsigned long>(mb));
    const uint32_t gb = (sectors + 1048576u) / 2097152u;
    return format("%lu GB", static_cast<unsigned long>(gb));
}

}  // namespace vask
