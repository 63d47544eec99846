/*
 * Keeps the state of a rescue's bytes as a sorted run of blocks and turns that state into map-file
 * text and back. Changes go through set, which splits and rejoins blocks so that the lookups can
 * search by position and treat one block as one status. encode_rescue_map writes the comments, the
 * status line and then the blocks. decode_rescue_map reads line by line, hands VASK's own comment
 * lines to decode_layout and decode_target, and passes the collected blocks to assign, which sets
 * the domain. Writer and reader share the prefixes and the escaping, so a change on one side needs
 * its match on the other.
 */
#include "volume/rescue_map.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "dos/little_endian.h"

namespace vask {

namespace {

// The decoder compares these prefixes byte for byte, blanks included. After a change, a line in a
// map already on disk no longer matches and is skipped like a free comment.
constexpr std::string_view LAYOUT_PREFIX = "# VASK layout:";
constexpr std::string_view TARGET_PREFIX = "# VASK target:";
constexpr std::string_view CREATED_PREFIX = "# Mapfile. Created by ";
constexpr std::string_view COMMAND_PREFIX = "# Command line: ";
constexpr std::string_view START_PREFIX = "# Start time:   ";
constexpr std::string_view CURRENT_PREFIX = "# Current time: ";

// The characters of BlockStatus. The decoder casts a character to the enum after this test, so a
// status added there has to be added here.
bool valid_block_status(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// Accepts two characters RescuePhase has no value for, 'F' and 'G', so the decoder maps the phase
// case by case and does not cast it.
bool valid_phase(char c) { return c == '?' || c == '/' || c == '-' || c == '+' || c == '*' || c == 'F' || c == 'G'; }

// The status message ddrescue writes above the status line.
std::string phase_text(const RescueMap& map) {
    // backwards() is true for copying pass 2 and even retries alone, so trimming and scraping come
    // out as forwards. Retry 2 gives "Retrying bad sectors... Retry 2 (backwards)".
    const char* direction = map.backwards() ? " (backwards)" : " (forwards)";
    switch (map.phase) {
        case RescuePhase::copying: return "Copying non-tried blocks... Pass " + std::to_string(map.pass) + direction;
        case RescuePhase::trimming: return "Trimming failed blocks..." + std::string(direction);
        case RescuePhase::scraping: return "Scraping failed blocks..." + std::string(direction);
        case RescuePhase::retrying: return "Retrying bad sectors... Retry " + std::to_string(map.pass) + direction;
        case RescuePhase::finished: break;
    }
    return "Finished";
}

// Offsets of the extended block in a FAT12 or FAT16 boot sector. The four serial bytes end where
// the label starts, 0x27 + 4 = 0x2B, and the label ends before 0x36.
constexpr std::size_t BOOT_EXTENDED_SIGNATURE = 0x26;
constexpr std::size_t BOOT_SERIAL = 0x27;
constexpr std::size_t BOOT_LABEL = 0x2B;
constexpr std::size_t BOOT_LABEL_BYTES = 11;
constexpr uint8_t EXTENDED_SERIAL_ONLY = 0x28;  // serial, no label
constexpr uint8_t EXTENDED_FULL = 0x29;         // serial, label and file system type

// A label as one field: blanks and anything unprintable as %XX.
std::string escaped(std::string_view text) {
    // '%' is escaped too, so that a '%' in the result starts a code and unescaped can reverse it:
    // "MY DISK" becomes MY%20DISK, "50%" becomes 50%25. A raw blank would end the field in
    // fields_of.
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7F || c == '%') {
            // '%', two digits and the terminating zero fill the four bytes exactly.
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", unsigned{byte});
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escaped; none when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Both digits must lie inside the text. In "A%4" i is 1, and 1 + 2 reaches the size 3, so
        // it is refused before from_chars could read past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        const char* digits = text.data() + i + 1;
        // from_chars stops at the first character that is no digit, so its end pointer shows
        // whether both were used: "%4G" stops after the 4 and is refused.
        if (std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// At least eight digits, more when the value needs them: 1474560 gives 0x00168000. The longest
// result has 18 characters, within the 24.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

// The fields of a line, split at blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
    // The views point into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Blanks at the end of a line leave i equal to start. Without this test they would add an
        // empty field and upset the decoder's field counts.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A number as ddrescue writes and reads them: 0x hexadecimal, a leading 0
// octal, else decimal.
std::optional<uint64_t> parse_number(std::string_view text) {
    // 0x1F is 31, 010 is 8 and 10 is 10. A single 0 is too short for the octal branch and is read
    // as decimal; "0x" without digits goes to octal and fails at the x.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole field must be used and the value must fit 64 bits: "12k", "-1" and an empty field
    // are refused rather than read in part.
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "key=value" fields after a prefix.
std::optional<uint64_t> keyed_number(const std::vector<std::string_view>& fields, std::string_view key) {
    // The key must start the field and be followed by '=': "sectors" finds sectors=2880 but not
    // cluster_sectors=2. The first match decides, and a value that does not parse gives none, just
    // as a missing key does.
    for (std::string_view field : fields) {
        if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == '=')
            return parse_number(field.substr(key.size() + 1));
    }
    return std::nullopt;
}

// An empty value is found as an empty view, so "label=" differs from no label field; decode_layout
// relies on that.
std::optional<std::string_view> keyed_text(const std::vector<std::string_view>& fields, std::string_view key) {
    for (std::string_view field : fields) {
        if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == '=')
            return field.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::optional<MapLayout> decode_layout(std::string_view rest) {
    const std::vector<std::string_view> fields = fields_of(rest);
    MapLayout layout;
    // Stores a number only when the field's type can hold it. ~Field{0} is computed as int for the
    // narrow types, and the cast back gives the type's largest value: 255 for fats, where fats=258
    // would otherwise become 2.
    const auto field = [&](std::string_view key, auto& into) {
        const std::optional<uint64_t> value = keyed_number(fields, key);
        using Field = std::remove_reference_t<decltype(into)>;
        if (!value || *value > uint64_t{static_cast<Field>(~Field{0})}) return false;
        into = static_cast<Field>(*value);
        return true;
    };
    // The eight numbers are required, in whatever order they stand; one that is missing or too
    // large refuses the line.
    if (!field("sectors", layout.total_sectors) || !field("sector_bytes", layout.bytes_per_sector) ||
        !field("cluster_sectors", layout.sectors_per_cluster) || !field("reserved", layout.reserved_sectors) ||
        !field("fats", layout.fat_count) || !field("fat_sectors", layout.sectors_per_fat) ||
        !field("root_entries", layout.root_entries) || !field("clusters", layout.cluster_count))
        return std::nullopt;
    // The id: serial=none (a boot sector without one), serial=0x... with a
    // label, or neither (a boot sector that could not be read, an older map).
    if (const std::optional<std::string_view> serial = keyed_text(fields, "serial")) {
        // serial=none stores this default id, which other_volume_than can compare. Without a
        // serial field layout.id stays empty, and that comparison reports no difference.
        VolumeId id;
        if (*serial != "none") {
            const std::optional<uint64_t> value = parse_number(*serial);
            const std::optional<std::string_view> label = keyed_text(fields, "label");
            const std::optional<std::string> label_text = label ? unescaped(*label) : std::nullopt;
            // A serial needs its label field, even an empty one, as the encoder writes the two
            // together.
            if (!value || *value > UINT32_MAX || !label_text) return std::nullopt;
            id.present = true;
            id.serial = static_cast<uint32_t>(*value);
            id.label = *label_text;
        }
        layout.id = id;
    }
    return layout;
}

// The first field names the kind and decides which key is required: made for an image, letter for
// a drive. Unknown keys are passed over.
std::optional<MapTarget> decode_target(std::string_view rest) {
    const std::vector<std::string_view> fields = fields_of(rest);
    if (fields.empty()) return std::nullopt;
    MapTarget target;
    if (fields[0] == "image") {
        const std::optional<uint64_t> made = keyed_number(fields, "made");
        if (!made || *made > UINT32_MAX) return std::nullopt;
        target.image = true;
        target.image_time = static_cast<uint32_t>(*made);
    } else if (fields[0] == "drive") {
        const std::optional<std::string_view> letter = keyed_text(fields, "letter");
        if (!letter || letter->size() != 1 || (*letter)[0] < 'A' || (*letter)[0] > 'Z') return std::nullopt;
        target.drive_letter = (*letter)[0];
    } else {
        return std::nullopt;
    }
    // A missing fast leaves the option empty, which is not the same as off; a value other than on
    // or off refuses the line.
    if (const std::optional<std::string_view> fast = keyed_text(fields, "fast")) {
        if (*fast != "on" && *fast != "off") return std::nullopt;
        target.fast = *fast == "on";
    }
    if (const std::optional<std::string_view> name = keyed_text(fields, "name")) target.name = *name;
    return target;
}

}  // namespace

// Without one of the two signatures the serial and label bytes are not read, and the id returned
// has present false.
VolumeId volume_id_of_boot_sector(const uint8_t* boot) {
    VolumeId id;
    const uint8_t signature = boot[BOOT_EXTENDED_SIGNATURE];
    if (signature != EXTENDED_SERIAL_ONLY && signature != EXTENDED_FULL) return id;
    id.present = true;
    id.serial = read_le32(boot, BOOT_SERIAL);
    if (signature == EXTENDED_FULL) {
        // The label is a fixed field padded with blanks, without a terminating zero, hence the
        // explicit length. A label of blanks alone becomes empty.
        id.label.assign(reinterpret_cast<const char*>(boot) + BOOT_LABEL, BOOT_LABEL_BYTES);
        while (!id.label.empty() && id.label.back() == ' ') id.label.pop_back();
    }
    return id;
}

// Leaves the id out, unlike operator==, so that a different format can be told from a different
// disk of the same format. A new geometry field has to be added here, in map_layout_of, in the
// encoder and in decode_layout.
bool MapLayout::same_geometry(const MapLayout& other) const {
    return total_sectors == other.total_sectors && bytes_per_sector == other.bytes_per_sector &&
           sectors_per_cluster == other.sectors_per_cluster && reserved_sectors == other.reserved_sectors &&
           fat_count == other.fat_count && sectors_per_fat == other.sectors_per_fat &&
           root_entries == other.root_entries && cluster_count == other.cluster_count;
}

MapLayout map_layout_of(const VolumeInfo& volume, const uint8_t* boot) {
    MapLayout layout;
    // With a null boot the id stays empty and the encoder writes no serial field; a boot sector
    // without an extended block gives serial=none.
    if (boot != nullptr) layout.id = volume_id_of_boot_sector(boot);
    layout.total_sectors = volume.total_sectors;
    layout.bytes_per_sector = volume.bytes_per_sector;
    layout.sectors_per_cluster = volume.sectors_per_cluster;
    layout.reserved_sectors = volume.reserved_sectors;
    layout.fat_count = volume.fat_count;
    layout.sectors_per_fat = volume.sectors_per_fat;
    layout.root_entries = volume.root_entries;
    layout.cluster_count = volume.cluster_count;
    return layout;
}

RescueMap::RescueMap(uint64_t begin, uint64_t end) : current_pos(begin), begin_(begin), end_(end) {
    // An empty or reversed range makes a map without blocks, on which set returns early and
    // status_at answers non_tried.
    if (end > begin) blocks_.push_back({begin, end - begin, BlockStatus::non_tried});
}

// Adding the size is enough to merge because the blocks are contiguous, which assign checks before
// it calls this. set joins around its own change and does without this full pass.
void RescueMap::join_neighbours() {
    std::vector<MapBlock> joined;
    joined.reserve(blocks_.size());
    for (const MapBlock& block : blocks_) {
        if (!joined.empty() && joined.back().status == block.status) {
            joined.back().size += block.size;
        } else {
            joined.push_back(block);
        }
    }
    blocks_ = std::move(joined);
}

// On an untried [0, 1000), set(200, 100, finished) leaves '?' 0-199, '+' 200-299 and '?' 300-999.
// set(300, 100, finished) then replaces the last block by '+' 300-399 and '?' 400-999, and joining
// makes one '+' block of 200-399.
void RescueMap::set(uint64_t pos, uint64_t size, BlockStatus status) {
    const uint64_t from = std::max(pos, begin_);
    const uint64_t to = std::min(pos + size, end_);
    // A size of 0 and a map without blocks end here too, so below this line some block contains
    // from.
    if (from >= to) return;
    // The blocks that [from, to) touches are replaced by their parts outside
    // it and the new block; a change at the end of a block (the usual case:
    // the rescue moves forwards) touches one or two blocks.
    auto first = std::upper_bound(blocks_.begin(), blocks_.end(), from,
                                  [](uint64_t p, const MapBlock& b) { return p < b.pos; });
    // upper_bound gives the first block that starts after from; the one before it contains from.
    if (first != blocks_.begin()) --first;
    // The loop advances at least once, as first->pos <= from < to, so last - 1 is a valid block.
    auto last = first;
    while (last != blocks_.end() && last->pos < to) ++last;
    std::vector<MapBlock> middle;
    if (first->pos < from) middle.push_back({first->pos, from - first->pos, first->status});
    middle.push_back({from, to - from, status});
    // tail refers into blocks_, so its remainder has to be copied to middle before the erase. It
    // may be the same block as first, which is then split on both sides.
    const MapBlock& tail = *(last - 1);
    if (tail.pos + tail.size > to) middle.push_back({to, tail.pos + tail.size - to, tail.status});
    const auto at = blocks_.erase(first, last);
    // The erase and the insert invalidate earlier iterators, so the steps below start from the
    // returned one.
    const auto inserted = blocks_.insert(at, middle.begin(), middle.end());
    // Join the new blocks with each other and with the neighbours outside.
    const auto start = inserted == blocks_.begin() ? inserted : inserted - 1;
    auto stop = inserted + static_cast<std::ptrdiff_t>(middle.size());
    // Takes in the block after the change, if there is one. Blocks further out need no look: they
    // and their neighbours kept their statuses.
    if (stop != blocks_.end()) ++stop;
    std::vector<MapBlock> joined;
    for (auto it = start; it != stop; ++it) {
        if (!joined.empty() && joined.back().status == it->status) {
            joined.back().size += it->size;
        } else {
            joined.push_back(*it);
        }
    }
    const auto place = blocks_.erase(start, stop);
    blocks_.insert(place, joined.begin(), joined.end());
}

// A position outside the domain gets the same answer as an untried one.
BlockStatus RescueMap::status_at(uint64_t pos) const {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                               [](uint64_t p, const MapBlock& b) { return p < b.pos; });
    if (it == blocks_.begin() || pos >= end_) return BlockStatus::non_tried;
    return (it - 1)->status;
}

std::optional<BlockStatus> RescueMap::uniform_status(uint64_t pos, uint64_t size) const {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                               [](uint64_t p, const MapBlock& b) { return p < b.pos; });
    if (it == blocks_.begin() || pos + size > end_) return std::nullopt;
    const MapBlock& block = *(it - 1);
    // Neighbours differ in status, so a range that runs past the end of its block holds at least
    // two statuses and no further block has to be read.
    if (pos + size > block.pos + block.size) return std::nullopt;
    return block.status;
}

uint64_t RescueMap::bytes_with(BlockStatus status) const {
    uint64_t bytes = 0;
    for (const MapBlock& block : blocks_)
        if (block.status == status) bytes += block.size;
    return bytes;
}

std::optional<MapBlock> RescueMap::next_unfinished(uint64_t pos) const {
    for (const MapBlock& block : blocks_) {
        // A block's end is exclusive: one covering 0-999 is passed over for pos 1000.
        if (block.pos + block.size <= pos || block.status == BlockStatus::finished) continue;
        // A copy, cut to start at pos: for a block at 0 of 1000 bytes, pos 300 gives 300 and a
        // size of 700. The map itself stays as it is.
        MapBlock part = block;
        if (part.pos < pos) {
            part.size -= pos - part.pos;
            part.pos = pos;
        }
        return part;
    }
    return std::nullopt;
}

// The checks come before the first change, so on false the map is as it was. current_pos, phase
// and pass are left alone; the decoder has set them by then.
bool RescueMap::assign(std::vector<MapBlock> blocks) {
    if (blocks.empty()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The second test catches a block that runs past 64 bits: the sum wraps around and comes
        // out smaller than pos.
        if (blocks[i].size == 0 || blocks[i].pos + blocks[i].size < blocks[i].pos) return false;
        if (i > 0 && blocks[i].pos != blocks[i - 1].pos + blocks[i - 1].size) return false;
    }
    // Both ends are read before the move below empties the parameter.
    begin_ = blocks.front().pos;
    end_ = blocks.back().pos + blocks.back().size;
    blocks_ = std::move(blocks);
    join_neighbours();
    return true;
}

std::string encode_rescue_map(const RescueMap& map, const MapFileInfo& info) {
    std::string text;
    text += std::string(CREATED_PREFIX) + info.program + "\n";
    if (!info.command_line.empty()) text += std::string(COMMAND_PREFIX) + info.command_line + "\n";
    text += std::string(START_PREFIX) + info.start_time + "\n";
    text += std::string(CURRENT_PREFIX) + info.current_time + "\n";
    if (info.layout) {
        const MapLayout& l = *info.layout;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%.*s sectors=%" PRIu32 " sector_bytes=%u cluster_sectors=%u reserved=%u fats=%u "
                      "fat_sectors=%u root_entries=%u clusters=%u\n",
                      static_cast<int>(LAYOUT_PREFIX.size()), LAYOUT_PREFIX.data(), l.total_sectors,
                      unsigned{l.bytes_per_sector}, unsigned{l.sectors_per_cluster}, unsigned{l.reserved_sectors},
                      unsigned{l.fat_count}, unsigned{l.sectors_per_fat}, unsigned{l.root_entries},
                      unsigned{l.cluster_count});
        text += line;
        if (l.id) {
            // Takes back the newline just written, so that the id's fields stand on the layout
            // line, where decode_layout looks for them.
            text.pop_back();
            if (l.id->present) {
                std::snprintf(line, sizeof line, " serial=0x%08" PRIX32 " label=", l.id->serial);
                // The label goes straight to the text, not through the fixed buffer, since
                // escaping can triple its length.
                text += line + escaped(l.id->label);
            } else {
                text += " serial=none";
            }
            text += "\n";
        }
    }
    if (info.target) {
        const MapTarget& t = *info.target;
        text += std::string(TARGET_PREFIX);
        if (t.image) {
            text += " image made=" + std::to_string(t.image_time);
        } else {
            text += std::string(" drive letter=") + t.drive_letter;
        }
        // Left out when unknown, so that it is read back as unknown and not as off.
        if (t.fast) text += *t.fast ? " fast=on" : " fast=off";
        if (!t.name.empty()) text += " name=" + t.name;
        text += "\n";
    }
    text += "# " + phase_text(map) + "\n";
    text += "# current_pos  current_status  current_pass\n";
    // The first line without '#', which the decoder takes as the status line, so it has to come
    // before the blocks. The enum values are the file's own characters, hence the plain cast.
    text += hex(map.current_pos) + "     " + static_cast<char>(map.phase) + "               " +
            std::to_string(map.pass) + "\n";
    text += "#      pos        size  status\n";
    for (const MapBlock& block : map.blocks())
        text += hex(block.pos) + "  " + hex(block.size) + "  " + static_cast<char>(block.status) + "\n";
    return text;
}

std::optional<DecodedMap> decode_rescue_map(std::string_view text, std::string& error) {
    DecodedMap decoded;
    std::vector<MapBlock> blocks;
    bool status_line_seen = false;
    std::size_t line_number = 0;
    const auto refuse = [&](const std::string& why) -> std::optional<DecodedMap> {
        error = "line " + std::to_string(line_number) + ": " + why;
        return std::nullopt;
    };
    const auto rest_after = [](std::string_view line, std::string_view prefix) -> std::optional<std::string_view> {
        // substr stops at the end of a line shorter than the prefix, so the comparison simply
        // fails. An empty rest still counts as a match.
        if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
        return line.substr(prefix.size());
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; start then lands past the end and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        // fields_of treats '\r' as a blank anyway; this keeps it out of the comment texts stored
        // below, such as the command line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // '#' counts only as the first character of a line. A layout or target line that cannot be
        // read refuses the map, because it says what the map belongs to; unrecognised comments are
        // skipped.
        if (!line.empty() && line[0] == '#') {
            if (const auto rest = rest_after(line, LAYOUT_PREFIX)) {
                decoded.info.layout = decode_layout(*rest);
                if (!decoded.info.layout) return refuse("a VASK layout line that cannot be read");
            } else if (const auto target = rest_after(line, TARGET_PREFIX)) {
                decoded.info.target = decode_target(*target);
                if (!decoded.info.target) return refuse("a VASK target line that cannot be read");
            } else if (const auto program = rest_after(line, CREATED_PREFIX)) {
                decoded.info.program = *program;
            } else if (const auto command = rest_after(line, COMMAND_PREFIX)) {
                decoded.info.command_line = *command;
            } else if (const auto started = rest_after(line, START_PREFIX)) {
                decoded.info.start_time = *started;
            } else if (const auto now = rest_after(line, CURRENT_PREFIX)) {
                decoded.info.current_time = *now;
            }
            continue;
        }
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        // The first line that is neither blank nor a comment is the status line; later ones are
        // blocks.
        if (!status_line_seen) {
            // current_pos current_status [current_pass]
            if (fields.size() < 2 || fields.size() > 3) return refuse("the status line needs a position and a status");
            const std::optional<uint64_t> pos = parse_number(fields[0]);
            if (!pos) return refuse("not a position: " + std::string(fields[0]));
            if (fields[1].size() != 1 || !valid_phase(fields[1][0]))
                return refuse("not a current status: " + std::string(fields[1]));
            decoded.map.current_pos = *pos;
            const char phase = fields[1][0];
            // ddrescue's fill and generate modes are no rescue's: copying.
            decoded.map.phase = phase == '*'   ? RescuePhase::trimming
                                : phase == '/' ? RescuePhase::scraping
                                : phase == '-' ? RescuePhase::retrying
                                : phase == '+' ? RescuePhase::finished
                                               : RescuePhase::copying;
            // Without a third field the pass keeps its default of 1.
            if (fields.size() == 3) {
                const std::optional<uint64_t> pass = parse_number(fields[2]);
                if (!pass || *pass == 0 || *pass > UINT32_MAX) return refuse("not a pass: " + std::string(fields[2]));
                decoded.map.pass = static_cast<uint32_t>(*pass);
            }
            status_line_seen = true;
            continue;
        }
        if (fields.size() != 3) return refuse("a block needs a position, a size and a status");
        const std::optional<uint64_t> pos = parse_number(fields[0]);
        const std::optional<uint64_t> size = parse_number(fields[1]);
        if (!pos || !size) return refuse("not a position and a size");
        if (fields[2].size() != 1 || !valid_block_status(fields[2][0]))
            return refuse("not a block status: " + std::string(fields[2]));
        // assign makes this test and the next one too; made here, the error names the line at
        // fault.
        if (*size == 0) return refuse("a block of no bytes");
        if (!blocks.empty() && blocks.back().pos + blocks.back().size != *pos)
            return refuse("a block that does not follow the one before it");
        blocks.push_back({*pos, *size, static_cast<BlockStatus>(fields[2][0])});
    }
    if (!status_line_seen) return refuse("no status line");
    if (blocks.empty()) return refuse("no blocks");
    // Empty blocks and gaps were refused above, so what assign can still refuse is a block that
    // runs past 64 bits. It also joins neighbours of one status, so the map may hold fewer blocks
    // than the text.
    if (!decoded.map.assign(std::move(blocks))) return refuse("blocks that overlap or leave a gap");
    return decoded;
}

}  // namespace vask
