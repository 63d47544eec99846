// The name of the checksum file beside an image: NAME.sha256 next to the
// host file NAME. The directory drive gives a checksum file the DOS name of
// its image's alias (directory_drive.cpp); the checksum file itself is
// checksum_file.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vask::host {

constexpr std::string_view CHECKSUM_SUFFIX = ".sha256";

// NAME.sha256 for the host file NAME.
std::string checksum_file_name(const std::string& host_name);
// The host file whose checksum file host_name would be ("a.img" for
// "a.img.sha256", in any case of the suffix); nothing for any other name.
std::optional<std::string> checksummed_name(const std::string& host_name);

}  // namespace vask::host
