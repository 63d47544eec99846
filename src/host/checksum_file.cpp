/*
 * Keeps the SHA-256 digest of a file in a text file beside it, in sha256sum's line form. On the
 * way out, checksum_line formats the digest and name, and the text goes through a StagedFile that
 * has to be committed. On the way in, a bounded read hands the text to checksum_for, which tries
 * line_digest line by line until one names the file. Writer and parser must agree on the escapes,
 * or a name with a backslash or line break would not be found again.
 */
#include "host/checksum_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/directory_drive.h"
#include "host/unique_fd.h"

namespace vask::host {

namespace {

constexpr std::size_t HEX_DIGITS = 2 * dos::SHA256_DIGEST_BYTES;

// Takes both cases, so an upper-case digest reads the same; -1 marks a character that is no hex
// digit, which line_digest tests before it combines two values.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool needs_escapes(const std::string& name) { return name.find_first_of("\\\n\r") != std::string::npos; }

// The name of an escaped line, its escapes undone; nothing for an escape
// sha256sum does not write.
std::optional<std::string> unescaped(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        // Steps onto the character after the backslash; a name that ends in a lone backslash is
        // refused here, before the index could run past the end.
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

// A listed path counts when host_name is its whole last component: out/disk.img names disk.img,
// mydisk.img does not. The size test keeps the index of the '/' from wrapping below zero.
bool names_file(const std::string& listed, const std::string& host_name) {
    if (listed == host_name) return true;
    return listed.size() > host_name.size() && listed.ends_with(host_name) &&
           listed[listed.size() - host_name.size() - 1] == '/';
}

// One line of a checksum file in sha256sum's form: its digest when it names host_name.
std::optional<dos::Sha256Digest> line_digest(std::string_view line, const std::string& host_name) {
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.remove_prefix(1);
    // At least 67 characters: 64 digits, a space, a space or '*', and one of the name. The length
    // is tested first, so the indexing here and in the loop stays inside the line.
    if (line.size() < HEX_DIGITS + 3 || line[HEX_DIGITS] != ' ' ||
        (line[HEX_DIGITS + 1] != ' ' && line[HEX_DIGITS + 1] != '*'))
        return std::nullopt;
    dos::Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_value(line[2 * i]);
        const int low = hex_value(line[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    const std::string_view name = line.substr(HEX_DIGITS + 2);
    const std::optional<std::string> listed = escaped ? unescaped(name) : std::string(name);
    if (!listed || !names_file(*listed, host_name)) return std::nullopt;
    return digest;
}

}  // namespace

std::string checksum_file_name(const std::string& host_name) { return host_name + std::string(CHECKSUM_SUFFIX); }

// The inverse of checksum_file_name, with the suffix taken in any case. Only the name's letters
// are lowered, so CHECKSUM_SUFFIX itself must stay lower case. A name that is nothing but the
// suffix gives no result, so the name returned is never empty.
std::optional<std::string> checksummed_name(const std::string& host_name) {
    const std::size_t suffix = CHECKSUM_SUFFIX.size();
    if (host_name.size() <= suffix) return std::nullopt;
    const std::string_view tail = std::string_view(host_name).substr(host_name.size() - suffix);
    for (std::size_t i = 0; i < suffix; ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != CHECKSUM_SUFFIX[i]) return std::nullopt;
    }
    return host_name.substr(0, host_name.size() - suffix);
}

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

// The first line that parses and names the file wins; malformed lines and other files' lines are
// passed over.
std::optional<dos::Sha256Digest> checksum_for(std::string_view text, const std::string& host_name) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (const std::optional<dos::Sha256Digest> digest = line_digest(line, host_name)) return digest;
        // A last line without a newline has been tried by now. Going on would wrap npos + 1 to 0,
        // remove nothing and loop forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::unique_ptr<StagedFile> stage_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                                                   const dos::Sha256Digest& digest) {
    // Made as any new file is: 0666 less the umask.
    return StagedFile::write(host_directory + "/" + checksum_file_name(host_name), checksum_line(digest, host_name),
                             0666 & ~current_umask());
}

bool write_checksum_file_at(const std::string& host_directory, const std::string& host_name,
                            const dos::Sha256Digest& digest) {
    const std::unique_ptr<StagedFile> staged = stage_checksum_file_at(host_directory, host_name, digest);
    return staged && staged->commit();
}

bool delete_checksum_file_at(const std::string& host_directory, const std::string& host_name) {
    const std::string path = host_directory + "/" + checksum_file_name(host_name);
    // A checksum file that is already gone counts as deleted.
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    return sync_directory(host_directory);
}

dos::ChecksumFile read_checksum_file_at(const std::string& host_directory, const std::string& host_name) {
    const std::string path = host_directory + "/" + checksum_file_name(host_name);
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return {errno == ENOENT ? dos::ChecksumFileState::absent : dos::ChecksumFileState::not_valid, {}};
    // One byte more than the limit, so a file of exactly the limit is accepted and a longer one is
    // noticed. The room left never reaches zero before the length test returns, so a read of 0
    // means the end of the file.
    std::string text(CHECKSUM_FILE_MAX_BYTES + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = read(file.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {dos::ChecksumFileState::not_valid, {}};
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (length > CHECKSUM_FILE_MAX_BYTES) return {dos::ChecksumFileState::not_valid, {}};
    }
    text.resize(length);
    const std::optional<dos::Sha256Digest> digest = checksum_for(text, host_name);
    // A file that exists without a usable line for this name is not_valid; absent is kept for
    // ENOENT.
    if (!digest) return {dos::ChecksumFileState::not_valid, {}};
    return {dos::ChecksumFileState::present, *digest};
}

}  // namespace vask::host
