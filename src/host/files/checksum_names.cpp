/*
 * Adds the checksum suffix to a host name or strips it, working on the text alone: neither
 * function checks that a file exists.
 */
#include "host/files/checksum_names.h"

namespace vask::host {

std::string checksum_file_name(const std::string& host_name) { return host_name + std::string(CHECKSUM_SUFFIX); }

std::optional<std::string> checksummed_name(const std::string& host_name) {
    const std::size_t suffix = CHECKSUM_SUFFIX.size();
    // A bare ".sha256" has no name before it; a shorter name would wrap the subtraction below.
    if (host_name.size() <= suffix) return std::nullopt;
    const std::string_view tail = std::string_view(host_name).substr(host_name.size() - suffix);
    for (std::size_t i = 0; i < suffix; ++i) {
        // Only the name is folded, so CHECKSUM_SUFFIX must stay lower case.
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != CHECKSUM_SUFFIX[i]) return std::nullopt;
    }
    return host_name.substr(0, host_name.size() - suffix);
}

}  // namespace vask::host
