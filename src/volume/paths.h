// File names, paths, directory search and the allocator.
//
// Paths are upper-case DOS paths of at most MAX_PATH_LENGTH characters. A full
// path is a drive letter, ':', '\' and components; a drive's root is exactly
// three characters ("C:\"), every other directory has no trailing backslash.
#pragma once

#include <cstdint>
#include <string>

#include "dos/services.h"
#include "state/failure.h"
#include "state/program.h"

namespace vask {

constexpr uint16_t ERR_NO_MEMORY = 251;
// A typed name that is not 8.3 on a drive that keeps names of its own.
constexpr uint16_t ERR_NOT_8_3_NAME = 350;
constexpr std::size_t MAX_PATH_LENGTH = 79;

enum class PathKind { directory, file, wildcard };
constexpr PathKind PATH_DIRECTORY = PathKind::directory;
constexpr PathKind PATH_FILE = PathKind::file;
constexpr PathKind PATH_WILDCARD = PathKind::wildcard;
enum class ProbeResult { nothing, file, directory };
constexpr ProbeResult PROBE_NOTHING = ProbeResult::nothing;
constexpr ProbeResult PROBE_FILE = ProbeResult::file;
constexpr ProbeResult PROBE_DIRECTORY = ProbeResult::directory;
enum class ResolveMode { existing, new_allowed };
constexpr ResolveMode RESOLVE_EXISTING = ResolveMode::existing;
constexpr ResolveMode RESOLVE_NEW_ALLOWED = ResolveMode::new_allowed;

// A new block of bytes, or the failure "Memory allocation error." (251).
Result<dos::Block> allocate_block(Program& program, uint32_t bytes);
// Letters a..z become A..Z; every other byte stays.
void upper_case_ascii(std::string& text);
// A directory search with every attribute: PROBE_NOTHING, PROBE_FILE or PROBE_DIRECTORY.
ProbeResult probe_path(Program& program, const std::string& path);
// Removes "." and ".." components, doubled backslashes and a final backslash
// (unless it follows ':'). A ".." right after the root takes the root with it
// ("C:\.." becomes "C"), which every later test rejects.
void normalize_path(std::string& path);
// 0 when path is a usable directory (a root, or a directory that exists), 1 otherwise.
int is_directory_path(Program& program, const std::string& path);
// Turns typed text (upper-cased in place, and every '/' made a '\', as DOS
// takes either) into a full directory path and a name, relative to base: a
// path typed with '/' is shown, normalised and refused as the same path typed
// with '\'. mode RESOLVE_EXISTING: a file must exist;
// RESOLVE_NEW_ALLOWED: a new name in an existing directory is accepted.
// 0 when the text names something usable (kind: PATH_DIRECTORY with an empty
// name, PATH_FILE, or PATH_WILDCARD), 1 when it is invalid. A full path longer
// than MAX_PATH_LENGTH is invalid. RESOLVE_NOT_8_3 when a component is no 8.3
// name on a drive that keeps names of its own (name_not_8_3); name is then
// that component.
constexpr int RESOLVE_NOT_8_3 = 2;
int resolve_path(Program& program, const std::string& base, std::string& typed,
                 std::string& directory, std::string& name, ResolveMode mode, PathKind& kind);
// The first component of the path typed names (against base, as resolve_path
// reads it; typed upper-cased in place) that is no 8.3 name of name
// characters (a wildcard is one in the last component), when the path's
// drive keeps names of its own: a drive DOS reaches without its IOCTL, or a
// remote one, as a host directory or a network drive is. There a long name
// is not cut as DOS cuts it on its own disks (MYBACKUP2024.IMG and
// MYBACKUP2025.IMG would both be MYBACKUP.IMG, one file): it is refused.
// Empty when every component is 8.3, or the drive cuts names as DOS does.
std::string name_not_8_3(Program& program, const std::string& base, std::string& typed);
// The report of such a name: "Not a DOS 8.3 name (8 characters, '.', 3): %s".
std::string not_8_3_message(const std::string& component);
// 0 when path fitted and was copied unchanged; 1 when it was shortened to
// exactly max_length characters: its head up to the first backslash, "...",
// and as many final characters as fit. Callers use max_length 28 or more.
int shorten_path(const std::string& path, std::string& shortened, std::size_t max_length);

}  // namespace vask
