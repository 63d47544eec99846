#include "volume/damage_finder.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <utility>

#include "dos/little_endian.h"
#include "ui/number_text.h"
#include "volume/fat_scan.h"
#include "volume/identify.h"

namespace vask {

namespace {

constexpr std::size_t DIR_FILE_SIZE = 28;
constexpr uint8_t DIR_KANJI_E5 = 0x05;  // a first name byte of E5h is stored as 05h
constexpr uint16_t FAT12_END_FIRST = 0xFF8;
constexpr uint16_t FAT16_END_FIRST = 0xFFF8;

// The 8.3 name of a directory entry as DOS shows it ("LETTER.TXT").
std::string entry_name(const uint8_t* entry) {
    std::string base(reinterpret_cast<const char*>(entry), 8);
    std::string extension(reinterpret_cast<const char*>(entry) + 8, 3);
    if (!base.empty() && static_cast<uint8_t>(base[0]) == DIR_KANJI_E5) base[0] = static_cast<char>(DIR_DELETED_MARK);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

// Sector numbers as ranges: "5, 700-702".
std::string sector_ranges(const std::vector<uint32_t>& sectors) {
    std::string text;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(sectors[i]);
        if (j > i) text += "-" + std::to_string(sectors[j]);
        i = j + 1;
    }
    return text;
}

std::string count_of(uint32_t count, const char* one, const char* many) {
    return format_thousands(count) + " " + (count == 1 ? one : many);
}

class Walker {
public:
    Walker(const VolumeInfo& volume, char drive_letter, const UnreadableTest& unreadable,
           const RescuedSectorReader& read, DamageReport& report)
        : volume_(volume), letter_(drive_letter), unreadable_(unreadable), read_(read), report_(report) {}

    void run() {
        load_best_fat();
        walk_root();
        for (uint32_t sector : report_.all_unreadable) {
            if (sector >= volume_.first_data_sector && claimed_unreadable_.count(sector) == 0)
                ++report_.data_unreadable_outside_files;
        }
    }

private:
    uint32_t cluster_sectors() const { return volume_.sectors_per_cluster; }
    uint32_t first_sector_of(uint32_t cluster) const {
        return (cluster - 2) * cluster_sectors() + volume_.first_data_sector;
    }
    uint32_t cluster_bytes() const { return cluster_sectors() * volume_.bytes_per_sector; }

    // For each FAT sector the first copy that was read.
    void load_best_fat() {
        const uint32_t bytes_per_sector = volume_.bytes_per_sector;
        fat_.assign(std::size_t{volume_.sectors_per_fat} * bytes_per_sector, 0);
        fat_sector_known_.assign(volume_.sectors_per_fat, false);
        for (uint32_t j = 0; j < volume_.sectors_per_fat; ++j) {
            for (uint32_t copy = 0; copy < volume_.fat_count; ++copy) {
                const uint32_t sector = volume_.reserved_sectors + copy * uint32_t{volume_.sectors_per_fat} + j;
                if (unreadable_(sector)) continue;
                if (!read_(sector, 1, fat_.data() + std::size_t{j} * bytes_per_sector)) continue;
                fat_sector_known_[j] = true;
                break;
            }
            if (!fat_sector_known_[j]) report_.fat_sectors_lost.push_back(j);
        }
    }

    enum class Next { link, end, unknown, broken };
    Next next_of(uint32_t cluster, uint32_t& next) const {
        const uint8_t bits = volume_.fat_bits;
        const uint32_t last_byte = fat_bytes_for_entry(bits, cluster) - 1;
        if (last_byte >= fat_.size()) return Next::broken;
        // The entry's bytes may straddle two FAT sectors (FAT12): both must be known.
        const uint32_t first_byte = bits == 12 ? cluster + cluster / 2 : 2 * cluster;
        if (!fat_sector_known_[first_byte / volume_.bytes_per_sector] ||
            !fat_sector_known_[last_byte / volume_.bytes_per_sector])
            return Next::unknown;
        const uint16_t entry = fat_entry(fat_.data(), fat_.size(), bits, cluster);
        if (entry >= (bits == 12 ? FAT12_END_FIRST : FAT16_END_FIRST)) return Next::end;
        if (entry < 2 || entry > uint32_t{volume_.cluster_count} + 1) return Next::broken;
        next = entry;
        return Next::link;
    }

    // The chain from first, at most limit clusters (0: to its end). kind
    // says why it could not be followed to the end.
    std::vector<uint32_t> chain_of(uint32_t first, uint32_t limit, std::optional<DamageKind>& kind) const {
        std::vector<uint32_t> chain;
        std::set<uint32_t> seen;
        const uint32_t highest = uint32_t{volume_.cluster_count} + 1;
        uint32_t cluster = first;
        if (cluster < 2 || cluster > highest) {
            kind = DamageKind::chain_broken;
            return chain;
        }
        for (;;) {
            if (!seen.insert(cluster).second) {
                kind = DamageKind::chain_broken;
                return chain;
            }
            chain.push_back(cluster);
            if (limit != 0 && chain.size() >= limit) return chain;
            uint32_t next = 0;
            switch (next_of(cluster, next)) {
                case Next::end: return chain;
                case Next::unknown: kind = DamageKind::chain_unknown; return chain;
                case Next::broken: kind = DamageKind::chain_broken; return chain;
                case Next::link: cluster = next; break;
            }
        }
    }

    // Claims the chain's unreadable sectors for a file or directory (only they
    // are counted against the files in the end); true when there is one.
    bool claim(const std::vector<uint32_t>& chain) {
        bool hit = false;
        for (uint32_t cluster : chain) {
            const uint32_t first = first_sector_of(cluster);
            for (uint32_t s = first; s < first + cluster_sectors(); ++s) {
                if (!unreadable_(s)) continue;
                claimed_unreadable_.insert(s);
                hit = true;
            }
        }
        return hit;
    }

    // The entries of one directory's bytes; subdirectories go on the queue.
    void entries_of(const std::vector<uint8_t>& bytes, const std::vector<bool>& sector_read,
                    const std::string& directory_path) {
        const uint32_t bytes_per_sector = volume_.bytes_per_sector;
        for (std::size_t offset = 0; offset + DIR_ENTRY_BYTES <= bytes.size(); offset += DIR_ENTRY_BYTES) {
            if (!sector_read[offset / bytes_per_sector]) continue;  // entries there are lost
            const uint8_t* entry = bytes.data() + offset;
            if (entry[0] == DIR_END_MARK) return;
            if (entry[0] == DIR_DELETED_MARK) continue;
            const uint8_t attributes = entry[DIR_ATTRIBUTES];
            if (attributes == ATTR_LONG_NAME || (attributes & dos::ATTR_VOLUME_LABEL) != 0) continue;
            const std::string name = entry_name(entry);
            if (name == "." || name == "..") continue;
            const std::string path = directory_path + "\\" + name;
            const bool directory = (attributes & dos::ATTR_DIRECTORY) != 0;
            const uint16_t first_cluster = read_le16(entry, DIR_FIRST_CLUSTER);
            const uint32_t size = read_le32(entry, DIR_FILE_SIZE);
            if (!directory && (first_cluster == 0 || size == 0)) continue;  // an empty file holds no cluster
            const uint32_t limit = directory ? 0 : (size + cluster_bytes() - 1) / cluster_bytes();
            std::optional<DamageKind> kind;
            const std::vector<uint32_t> chain = chain_of(first_cluster, limit, kind);
            if (claim(chain) && !kind) kind = DamageKind::data;
            if (kind) {
                report_.damaged.push_back({path, directory, *kind});
                continue;
            }
            if (directory && walked_.insert(first_cluster).second) queue_.push_back({path, chain});
        }
    }

    void walk_root() {
        const uint32_t bytes_per_sector = volume_.bytes_per_sector;
        std::vector<uint8_t> root(std::size_t{volume_.root_dir_sectors} * bytes_per_sector, 0);
        std::vector<bool> read(volume_.root_dir_sectors, false);
        for (uint32_t i = 0; i < volume_.root_dir_sectors; ++i) {
            const uint32_t sector = volume_.first_root_sector + i;
            read[i] = !unreadable_(sector) && read_(sector, 1, root.data() + std::size_t{i} * bytes_per_sector);
        }
        const std::string root_path = std::string(1, letter_) + ":";
        entries_of(root, read, root_path);
        // Breadth first: a directory's own entries before those of its subdirectories.
        while (!queue_.empty()) {
            const Directory directory = std::move(queue_.front());
            queue_.pop_front();
            std::vector<uint8_t> bytes(directory.chain.size() * std::size_t{cluster_bytes()}, 0);
            std::vector<bool> sector_read(directory.chain.size() * cluster_sectors(), false);
            for (std::size_t c = 0; c < directory.chain.size(); ++c) {
                for (uint32_t k = 0; k < cluster_sectors(); ++k) {
                    const uint32_t sector = first_sector_of(directory.chain[c]) + k;
                    const std::size_t index = c * cluster_sectors() + k;
                    sector_read[index] = read_(sector, 1, bytes.data() + index * bytes_per_sector);
                }
            }
            entries_of(bytes, sector_read, directory.path);
        }
    }

    struct Directory {
        std::string path;
        std::vector<uint32_t> chain;
    };

    const VolumeInfo& volume_;
    const char letter_;
    const UnreadableTest& unreadable_;
    const RescuedSectorReader& read_;
    DamageReport& report_;
    std::vector<uint8_t> fat_;
    std::vector<bool> fat_sector_known_;
    std::set<uint32_t> claimed_unreadable_;  // unreadable sectors of the files and directories found
    std::set<uint32_t> walked_;  // first clusters of the directories queued
    std::deque<Directory> queue_;
};

}  // namespace

DamageReport find_damage(const VolumeInfo& volume, char drive_letter, const UnreadableTest& unreadable,
                         const RescuedSectorReader& read) {
    DamageReport report;
    report.total_sectors = volume.total_sectors;
    report.fat_copy_unreadable.resize(volume.fat_count);
    for (uint32_t sector = 0; sector < volume.total_sectors; ++sector) {
        if (!unreadable(sector)) continue;
        report.all_unreadable.push_back(sector);
        if (sector == 0) {
            report.boot_sector_unreadable = true;
        } else if (sector >= volume.reserved_sectors && sector < volume.first_root_sector) {
            report.fat_copy_unreadable[(sector - volume.reserved_sectors) / volume.sectors_per_fat].push_back(sector);
        } else if (sector >= volume.first_root_sector && sector < volume.first_data_sector) {
            report.root_unreadable.push_back(sector);
        } else if (sector >= volume.first_data_sector) {
            ++report.data_unreadable;
        }
    }
    report.unreadable_sectors = static_cast<uint32_t>(report.all_unreadable.size());
    if (report.unreadable_sectors == 0) return report;
    Walker(volume, drive_letter, unreadable, read, report).run();
    return report;
}

std::string format_damage_report(const DamageReport& report) {
    std::string text = "Unreadable sectors: " + format_thousands(report.unreadable_sectors) + " of " +
                       format_thousands(report.total_sectors) + "\n";
    if (report.unreadable_sectors == 0) return text;
    text += "Sectors: " + sector_ranges(report.all_unreadable) + "\n";
    text += std::string("Boot sector: ") + (report.boot_sector_unreadable ? "unreadable" : "read");
    if (!report.layout_origin.empty()) text += " (the layout from " + report.layout_origin + ")";
    text += "\n";
    for (std::size_t copy = 0; copy < report.fat_copy_unreadable.size(); ++copy) {
        const std::vector<uint32_t>& bad = report.fat_copy_unreadable[copy];
        text += "FAT copy " + std::to_string(copy + 1) + ": ";
        text += bad.empty() ? std::string("read")
                            : count_of(static_cast<uint32_t>(bad.size()), "sector", "sectors") + " unreadable (" +
                                  sector_ranges(bad) + ")";
        text += "\n";
    }
    if (report.fat_sectors_lost.empty()) {
        text += "Every FAT sector was read in at least one copy\n";
    } else {
        std::vector<uint32_t> lost = report.fat_sectors_lost;
        text += "FAT sectors read in no copy: " +
                count_of(static_cast<uint32_t>(lost.size()), "sector", "sectors") + " (" + sector_ranges(lost) +
                " of each copy)\n";
    }
    text += "Root directory: ";
    text += report.root_unreadable.empty()
                ? std::string("read")
                : count_of(static_cast<uint32_t>(report.root_unreadable.size()), "sector", "sectors") +
                      " unreadable (" + sector_ranges(report.root_unreadable) + ")";
    text += "\n";
    text += "Data area: " + count_of(report.data_unreadable, "sector", "sectors") + " unreadable\n";
    if (!report.damaged.empty()) {
        text += "Files and directories hit:\n";
        for (const DamagedEntry& entry : report.damaged) {
            text += "  " + entry.path;
            if (entry.directory) text += "\\ (directory, not walked)";
            if (entry.kind == DamageKind::chain_unknown) text += " (its chain passes a FAT sector read in no copy)";
            if (entry.kind == DamageKind::chain_broken) text += " (its chain is broken)";
            text += "\n";
        }
    }
    if (report.data_unreadable_outside_files != 0)
        text += "In no file or directory found: " +
                count_of(report.data_unreadable_outside_files, "sector", "sectors") + "\n";
    return text;
}

}  // namespace vask
