#include "host/integrity/checksum_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/files/directory_drive.h"
#include "host/files/whole_file.h"

namespace vask::host {

namespace {

constexpr std::size_t HEX_DIGITS = 2 * dos::SHA256_DIGEST_BYTES;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool needs_escapes(const std::string& name) { return name.find_first_of("\\\n\r") != std::string::npos; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The name of an escaped line, its escapes undone; nothing for an escape
// sha256sum does not write, a backslash at the end, or a NUL.
std::optional<std::string> unescaped(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\0') return std::nullopt;
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        switch (name[i]) {
            case '\\': plain += '\\'; break;
            case 'n': plain += '\n'; break;
            case 'r': plain += '\r'; break;
            default: return std::nullopt;
        }
    }
    return plain;
}

std::optional<dos::Sha256Digest> digest_of_hex(std::string_view hex) {
    if (hex.size() != HEX_DIGITS) return std::nullopt;
    dos::Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return digest;
}

bool names_file(const std::string& listed, const std::string& host_name) {
    if (listed == host_name) return true;
    return listed.size() > host_name.size() && listed.ends_with(host_name) &&
           listed[listed.size() - host_name.size() - 1] == '/';
}

struct ListedDigest {
    std::string name;
    dos::Sha256Digest digest{};
};

// The lines of a checksum file read as `sha256sum -c` reads them: comment
// lines ('#' first) and blank ones skipped, a line's LF and then its CR taken
// off, blanks before a line ignored, a leading backslash for a line whose
// name holds escapes; then either the BSD tag form "SHA256 (NAME) = HEX"
// (one space before the parenthesis at most, blanks around the '=') or
// "HEX  NAME" / "HEX *NAME". As in sha256sum, "HEX NAME" with one blank is
// taken too (the reversed BSD form) when it is the file's first line of the
// two kinds, and then every later "HEX ..." line is read that way.
class ChecksumLines {
public:
    // The line's name and digest; nothing for a line sha256sum calls
    // improperly formatted (which it passes over with a warning).
    std::optional<ListedDigest> parse(std::string_view line) {
        std::size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        const bool escaped = i < line.size() && line[i] == '\\';
        if (escaped) ++i;
        line.remove_prefix(i);
        if (line.starts_with(BSD_TAG)) return tagged(line.substr(BSD_TAG.size()), escaped);

        // The digest, one blank, and then the name, after a type mark in the
        // usual form.
        if (line.size() < HEX_DIGITS + 2 || !is_blank(line[HEX_DIGITS])) return std::nullopt;
        const std::optional<dos::Sha256Digest> digest = digest_of_hex(line.substr(0, HEX_DIGITS));
        if (!digest) return std::nullopt;
        std::string_view name = line.substr(HEX_DIGITS + 1);
        if (name.size() == 1 || (name[0] != ' ' && name[0] != '*')) {
            if (reversed_ == Form::usual) return std::nullopt;
            reversed_ = Form::reversed;
        } else if (reversed_ != Form::reversed) {
            reversed_ = Form::usual;
            name.remove_prefix(1);
        }
        return listed(name, escaped, *digest);
    }

private:
    static constexpr std::string_view BSD_TAG = "SHA256";
    enum class Form { undecided, usual, reversed };

    // What follows the tag: " (NAME) = HEX", the name ending at the line's last ')'.
    static std::optional<ListedDigest> tagged(std::string_view rest, bool escaped) {
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        if (rest.empty() || rest[0] != '(') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t close = rest.rfind(')');
        if (close == std::string_view::npos) return std::nullopt;
        std::size_t i = close + 1;
        while (i < rest.size() && is_blank(rest[i])) ++i;
        if (i == rest.size() || rest[i] != '=') return std::nullopt;
        ++i;
        while (i < rest.size() && is_blank(rest[i])) ++i;
        const std::optional<dos::Sha256Digest> digest = digest_of_hex(rest.substr(i));
        if (!digest) return std::nullopt;
        return listed(rest.substr(0, close), escaped, *digest);
    }

    static std::optional<ListedDigest> listed(std::string_view name, bool escaped, const dos::Sha256Digest& digest) {
        if (escaped) {
            const std::optional<std::string> plain = unescaped(name);
            if (!plain) return std::nullopt;
            return ListedDigest{*plain, digest};
        }
        // sha256sum takes the name as a C string: it ends at a NUL.
        return ListedDigest{std::string(name.substr(0, name.find('\0'))), digest};
    }

    Form reversed_ = Form::undecided;
};

}  // namespace

std::string checksum_line(const dos::Sha256Digest& digest, const std::string& host_name) {
    if (!needs_escapes(host_name)) return dos::hex_digest(digest) + "  " + host_name + "\n";
    std::string name;
    for (const char c : host_name) {
        if (c == '\\') name += "\\\\";
        else if (c == '\n') name += "\\n";
        else if (c == '\r') name += "\\r";
        else name += c;
    }
    return "\\" + dos::hex_digest(digest) + "  " + name + "\n";
}

std::vector<dos::Sha256Digest> checksums_for(std::string_view text, const std::string& host_name) {
    std::vector<dos::Sha256Digest> digests;
    ChecksumLines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line[0] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (const std::optional<ListedDigest> listed = lines.parse(line); listed && names_file(listed->name, host_name))
            digests.push_back(listed->digest);
    }
    return digests;
}

std::unique_ptr<StagedFile> stage_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                                                   const dos::Sha256Digest& digest,
                                                   const std::vector<std::string>* names) {
    // Made as any new file is: 0666 less the umask.
    return StagedFile::write(host_directory + "/" + checksum_file_name(host_name), checksum_line(digest, host_name),
                             0666 & ~current_umask(), names);
}

bool write_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                            const dos::Sha256Digest& digest) {
    const std::unique_ptr<StagedFile> staged = stage_checksum_file_at(host_directory, host_name, digest);
    return staged && staged->commit();
}

bool delete_checksum_file_at(const std::string& host_directory, const std::string& host_name) {
    const std::string path = host_directory + "/" + checksum_file_name(host_name);
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    return sync_directory(host_directory);
}

dos::ChecksumFile read_checksum_file_at(const std::string& host_directory, const std::string& host_name) {
    std::string text;
    switch (read_whole_file(host_directory + "/" + checksum_file_name(host_name), CHECKSUM_FILE_MAX_BYTES, text)) {
        case WholeFileRead::read: break;
        case WholeFileRead::absent: return {dos::ChecksumFileState::absent, {}};
        case WholeFileRead::not_regular: return {dos::ChecksumFileState::not_a_file, {}};
        case WholeFileRead::too_large:
        case WholeFileRead::failed: return {dos::ChecksumFileState::not_valid, {}};
    }
    // sha256sum -c checks every line that names the file: lines that
    // disagree cannot all hold.
    const std::vector<dos::Sha256Digest> digests = checksums_for(text, host_name);
    if (digests.empty()) return {dos::ChecksumFileState::not_valid, {}};
    for (const dos::Sha256Digest& digest : digests)
        if (digest != digests.front()) return {dos::ChecksumFileState::contradictory, {}};
    return {dos::ChecksumFileState::present, digests.front()};
}

}  // namespace vask::host
