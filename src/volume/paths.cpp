#include "volume/paths.h"

#include <algorithm>

#include "dos/short_names.h"
#include "dos/text_format.h"
#include "state/drive_flags.h"
#include "volume/drive_table.h"

namespace vask {

namespace {

bool is_root(const std::string& path) {
    return path.size() == 3 && path[1] == ':' && path[2] == '\\';
}

// One edit of normalize_path at the leftmost place that needs one; false when
// the path needs none. The "previous backslash" starts at index 0, so that a
// ".." right after the root removes everything after the drive letter.
bool normalize_once(std::string& path) {
    std::size_t previous = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\\') continue;
        const std::size_t after = i + 1;
        const auto ends_component = [&](std::size_t at) {
            return at == path.size() || path[at] == '\\';
        };
        // The position after may equal the path's size, which compare accepts as an empty rest.
        // The end test keeps names that merely begin with two dots. For "C:\A\..\B", previous is 2
        // and "A\..\" is erased, leaving "C:\B".
        if (path.compare(after, 2, "..") == 0 && ends_component(after + 2)) {
            const std::size_t end = std::min(after + 3, path.size());  // past the following '\'
            path.erase(previous + 1, end - (previous + 1));
            return true;
        }
        if (path.compare(after, 1, ".") == 0 && ends_component(after + 1)) {
            // The dot goes together with the backslash behind it, if there is one. "C:\A\."
            // becomes "C:\A\", whose last backslash normalize_path removes.
            path.erase(after, std::min<std::size_t>(2, path.size() - after));
            return true;
        }
        if (after < path.size() && path[after] == '\\') {
            path.erase(i, 1);
            return true;
        }
        previous = i;
    }
    return false;
}

// Steps 1 to 3 of resolve_path: typed upper-cased (and '/' made '\\') in
// place, then the normalised full path it names from base. False when its
// drive letter is unusable or that drive's current directory is unknown.
bool full_path_of(Program& program, const std::string& base, std::string& typed, std::string& full) {
    upper_case_ascii(typed);
    std::replace(typed.begin(), typed.end(), '/', '\\');
    if (typed.size() >= 2 && typed[1] == ':') {
        const char letter = typed[0];
        if (drive_letter_usable(program, letter) != 0) return false;
        if (typed.size() > 2 && typed[2] == '\\') {
            full = typed;
        } else {
            std::string current;
            const auto drive = static_cast<uint8_t>(letter - 'A' + 1);
            if (!program.dos.current_directory(drive, current)) return false;
            full = format("%c:\\%s\\%s", letter, current.c_str(), typed.c_str() + 2);
        }
    } else if (!typed.empty() && typed[0] == '\\') {
        if (base.empty()) return false;
        full = format("%c:%s", base[0], typed.c_str());
    } else {
        full = format("%s\\%s", base.c_str(), typed.c_str());
    }
    normalize_path(full);
    return true;
}

// The first component of the normalised full path that is no 8.3 name, when
// its drive keeps names of its own; empty otherwise.
std::string component_not_8_3(const Program& program, const std::string& full) {
    if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return "";
    constexpr uint8_t KEEPS_ITS_NAMES = DRIVE_NO_IOCTL | DRIVE_REMOTE;
    if ((drive_entry(program, full[0] - 'A' + 1) & KEEPS_ITS_NAMES) == 0) return "";
    for (std::size_t start = 3; start < full.size();) {
        std::size_t end = full.find('\\', start);
        if (end == std::string::npos) end = full.size();
        const std::string component = full.substr(start, end - start);
        if (!dos::is_8_3_name(component, end == full.size())) return component;
        start = end + 1;
    }
    return "";
}

}  // namespace

std::string name_not_8_3(Program& program, const std::string& base, std::string& typed) {
    std::string full;
    return full_path_of(program, base, typed, full) ? component_not_8_3(program, full) : "";
}

std::string not_8_3_message(const std::string& component) {
    return format("Not a DOS 8.3 name (8 characters, '.', 3): %s", component.c_str());
}

Result<dos::Block> allocate_block(Program& program, uint32_t bytes) {
    dos::Block block = program.dos.allocate(bytes);
    if (!block) return failure_of("Memory allocation error.", ERR_NO_MEMORY);
    return block;
}

void upper_case_ascii(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

ProbeResult probe_path(Program& program, const std::string& path) {
    dos::DirSearch search;
    dos::DirEntry found;
    // find_first only opens the search, and the first entry comes from find_next. With several
    // matches the first one decides.
    if (!program.dos.find_first(path, dos::ATTR_ALL, search) || !program.dos.find_next(search, found))
        return PROBE_NOTHING;
    return (found.attributes & dos::ATTR_DIRECTORY) ? PROBE_DIRECTORY : PROBE_FILE;
}

void normalize_path(std::string& path) {
    // Each edit shortens the path, so the loop ends. Starting again from the left finds what an
    // edit has newly brought together.
    while (normalize_once(path)) {
    }
    if (path.size() >= 2 && path.back() == '\\' && path[path.size() - 2] != ':') path.pop_back();
}

int is_directory_path(Program& program, const std::string& path) {
    if (path.size() < 3 || path.size() > MAX_PATH_LENGTH || path[1] != ':' || path[2] != '\\')
        return 1;
    if (drive_letter_usable(program, path[0]) != 0) return 1;
    // A root has no directory entry that a search could find, so it is accepted on its drive
    // letter alone.
    if (path.size() == 3) return 0;
    return probe_path(program, path) == PROBE_DIRECTORY ? 0 : 1;
}

int resolve_path(Program& program, const std::string& base, std::string& typed,
                 std::string& directory, std::string& name, ResolveMode mode, PathKind& kind) {
    name.clear();
    kind = PATH_DIRECTORY;

    std::string full;
    if (!full_path_of(program, base, typed, full)) return 1;
    if (std::string refused = component_not_8_3(program, full); !refused.empty()) {
        name = std::move(refused);
        return RESOLVE_NOT_8_3;
    }
    directory = full;
    // Longer paths do not fit the 80-byte path buffers: refused, not cut.
    if (full.size() > MAX_PATH_LENGTH) return 1;
    if (full.size() == 3 && full[2] == '\\') return 0;
    if (full.size() < 2) return 1;

    // The last component: the extension keeps at most three characters, and a
    // wildcard anywhere in it makes the kind PATH_WILDCARD.
    const std::size_t last_backslash = full.rfind('\\');
    if (last_backslash == std::string::npos) return 1;
    for (std::size_t i = full.size(); i-- > last_backslash + 1;) {
        if (full[i] == '.') full.resize(std::min(full.size(), i + 4));
        if (full[i] == '*' || full[i] == '?') kind = PATH_WILDCARD;
    }

    if (kind == PATH_DIRECTORY) {
        const ProbeResult found = probe_path(program, full);
        if (found == PROBE_DIRECTORY) {
            directory = full;
            return 0;
        }
        if (found == PROBE_NOTHING && mode == RESOLVE_EXISTING) return 1;
        kind = PATH_FILE;
    }

    name = full.substr(last_backslash + 1);
    full.resize(last_backslash == 2 ? 3 : last_backslash);
    directory = full;
    return (is_root(full) || probe_path(program, full) == PROBE_DIRECTORY) ? 0 : 1;
}

int shorten_path(const std::string& path, std::string& shortened, std::size_t max_length) {
    const std::size_t n = path.size();
    if (n <= max_length) {
        shortened = path;
        return 0;
    }
    std::size_t keep_head;  // index of the last character kept before "..."
    const std::size_t first = path.find('\\');
    if (first != std::string::npos) {
        const std::size_t last = path.rfind('\\');
        keep_head = first;
        // With a single backslash at index 2 this gives 0: for a limit of 28 the result is the
        // drive letter, "..." and the last 24 characters.
        if (last - first < 4) keep_head = last >= 4 ? last - 4 : 0;
    } else {
        keep_head = max_length >= 3 ? (max_length - 3) / 2 : 0;
    }
    // The head, "..." and at least nothing of the tail must fit in max_length.
    if (max_length < 4) {
        shortened = path.substr(0, max_length);
        return 1;
    }
    // The cap keeps the unsigned subtraction below from wrapping. With keep_head 2 and a limit of
    // 28 the tail is 22, and 3 + 3 + 22 makes 28.
    keep_head = std::min(keep_head, max_length - 4);
    const std::size_t tail = max_length - keep_head - 4;
    shortened = path.substr(0, keep_head + 1) + "..." + path.substr(n - tail);
    return 1;
}

}  // namespace vask
