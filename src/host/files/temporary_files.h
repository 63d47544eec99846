// The hidden temporaries under which a small file (a checksum file, a rescue
// map or list) is written before it is renamed over the file it replaces:
// ".NAME.vask-tmp.XXXXXX" beside NAME, the six characters mkostemp's. While
// it is written, a temporary is held: an open-file-description lock on it
// stays until it has been renamed into place.
//
// A run killed while it writes one leaves it behind. The next run that
// replaces the same NAME removes what such runs left, and nothing else: a
// name of exactly that form, for that NAME, that is a regular file, on which
// no process holds a lock, and that has not been changed for
// STALE_TEMPORARY_SECONDS (a temporary another run has only just made, and
// not yet locked, stays). Where the file system takes no locks, nothing is
// removed.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "host/base/unique_fd.h"

namespace vask::host {

constexpr std::time_t STALE_TEMPORARY_SECONDS = 10;

// The template to give mkostemp for a temporary of directory/name.
std::string temporary_template(const std::string& directory, const std::string& name);

// Takes the lock on a temporary just made (fd); it is held until the
// returned descriptor goes, whatever becomes of fd. An invalid descriptor
// when the file system takes no locks (the temporary is then written all
// the same).
UniqueFd hold_temporary(int fd);

// Removes the temporaries of directory/name that runs killed while writing
// them left behind (the rules above). The removals are committed with the
// directory's next commit. names: the directory's entries where the caller
// keeps them (a drive's listing): the directory is then not read again.
void remove_stale_temporaries(const std::string& directory, const std::string& name,
                              const std::vector<std::string>* names = nullptr);

}  // namespace vask::host
