// The checksum file beside an image: NAME.sha256 next to the host file NAME,
// one line in the form sha256sum writes and `sha256sum -c` checks:
//   <64 lower-case hex digits><two spaces><NAME>
// A name holding a backslash, a line feed or a carriage return is written as
// sha256sum writes it: the line starts with a backslash and those characters
// are escaped (\\, \n, \r).
//
// The file is written whole under a hidden temporary name, committed, renamed
// over the old one and its directory committed, so that a checksum file is
// never seen half written and is on the medium before the run says "copied";
// staged, those steps are left to the commit of its image (host/files/file_handles.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/sha256.h"
#include "host/files/checksum_names.h"
#include "host/files/staged_file.h"

namespace vask::host {

// A checksum file longer than this is no checksum file of an image.
constexpr std::size_t CHECKSUM_FILE_MAX_BYTES = 64u << 10;

std::string checksum_line(const dos::Sha256Digest& digest, const std::string& host_name);
// The digests that text (a checksum file) gives for host_name, in the order
// of their lines: every line that `sha256sum -c` reads as a proper line
// (checksum_file.cpp says which) and that names host_name, alone or as the
// last component of a path.
std::vector<dos::Sha256Digest> checksums_for(std::string_view text, const std::string& host_name);

// Writes the checksum file of host_directory/host_name as described above:
// true once it is on the medium under its name. On failure nothing is left
// under the temporary name, and an older checksum file is kept as it was.
bool write_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                            const dos::Sha256Digest& digest);
// The same, written under its temporary name only: null when that failed.
// names: the directory's entries where the caller keeps them.
std::unique_ptr<StagedFile> stage_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                                                   const dos::Sha256Digest& digest,
                                                   const std::vector<std::string>* names = nullptr);
// Removes the checksum file of host_directory/host_name; true when there is
// none left (also when there was none), the removal committed.
bool delete_checksum_file_at(const std::string& host_directory, const std::string& host_name);
// What the checksum file of host_directory/host_name says about it: present
// when its lines for the file give one digest, contradictory when they give
// several; a checksum file that is no regular file is never opened for long
// enough to wait on it (host/files/whole_file.h).
dos::ChecksumFile read_checksum_file_at(const std::string& host_directory, const std::string& host_name);

}  // namespace vask::host
