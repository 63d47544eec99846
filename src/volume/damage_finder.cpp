/*
 * Finds which files and directories of a FAT12 or FAT16 volume are hit by unreadable sectors, and
 * writes the result as text. find_damage first sorts the unreadable sectors by area; a Walker then
 * rebuilds the FAT from its copies, works out where the chain of every cluster leads, and walks
 * the directory tree from the root. Each stage needs the one before: chains come from the FAT, and
 * entries are judged by the chain facts. The findings gather in one DamageReport, which
 * format_damage_report turns into lines. Without an unreadable sector the walk is skipped.
 */
#include "volume/damage_finder.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "dos/little_endian.h"
#include "dos/text_format.h"
#include "volume/fat_scan.h"
#include "volume/identify.h"

namespace vask {

namespace {

constexpr std::size_t DIR_FILE_SIZE = 28;
constexpr uint8_t DIR_KANJI_E5 = 0x05;  // a first name byte of E5h is stored as 05h
// An entry from this value up to FFFh marks the end of a FAT12 chain.
constexpr uint16_t FAT12_END_FIRST = 0xFF8;
constexpr uint16_t FAT16_END_FIRST = 0xFFF8;

// The 8.3 name of a directory entry as DOS shows it ("LETTER.TXT").
std::string entry_name(const uint8_t* entry) {
    // Both parts are padded with spaces on disk. Only trailing ones are cut, so a space inside a
    // name stays.
    std::string base(reinterpret_cast<const char*>(entry), 8);
    std::string extension(reinterpret_cast<const char*>(entry) + 8, 3);
    // On disk a first byte of E5h marks a deleted entry, so the real character is put back only
    // here, after entries_of has sorted out the deleted ones.
    if (!base.empty() && static_cast<uint8_t>(base[0]) == DIR_KANJI_E5) base[0] = static_cast<char>(DIR_DELETED_MARK);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

// Sector numbers as ranges: "5, 700-702".
std::string sector_ranges(const std::vector<uint32_t>& sectors) {
    // The list has to be ascending, since a range grows only while the next number is one higher.
    // For 5, 700, 701, 702 the first pass writes 5 alone and the second runs j on to 702.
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

// "entries 0 to 15 unreadable, the files and directories listed there are lost".
std::string entries_text(const std::vector<EntryRange>& ranges, const char* word, bool comma) {
    // comma picks what joins the closing words: a comma in the notes on a directory, a colon in
    // the root's line, as in "Root entries 0 to 15 unreadable: the files".
    std::string text = word;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += std::to_string(ranges[i].first) + " to " + std::to_string(ranges[i].second);
    }
    return text + " unreadable" + (comma ? ", " : ": ") + "the files and directories listed there are lost";
}

// The singular is for exactly 1, so a count of 0 gives "0 sectors".
std::string count_of(uint32_t count, const char* one, const char* many) {
    return format_thousands(count) + " " + (count == 1 ? one : many);
}

// Where the chain from a cluster goes, once for every cluster: how many
// clusters it has (the cluster itself counted), how it ends, the last cluster
// it reaches, and how far it is to the first of its clusters that holds an
// unreadable sector.
struct ChainFacts {
    // For a chain that loops, the number of different clusters it passes before one repeats.
    uint32_t length = 0;
    DamageKind end = DamageKind::data;  // data: an end-of-chain mark; else why it stops
    bool stops = false;                 // it does not end with an end-of-chain mark
    // When the chain stops early, this is the cluster the report names as the one it breaks after.
    uint32_t last = 0;
    uint32_t to_damage = 0;             // 1: the cluster itself; NO_DAMAGE: none
};
// Greater than any real distance, so std::min replaces it as soon as damage is found.
constexpr uint32_t NO_DAMAGE = UINT32_MAX;

// Holds the tables of one search, indexed by cluster number up to highest(), and adds its findings
// to the caller's report. It keeps references to the volume, both callbacks and the report, so
// these must outlive it. The tables are empty until run fills them.
class Walker {
public:
    Walker(const VolumeInfo& volume, char drive_letter, const UnreadableTest& unreadable,
           const RescuedSectorReader& read, DamageReport& report)
        : volume_(volume), letter_(drive_letter), unreadable_(unreadable), read_(read), report_(report) {}

    void run() {
        load_best_fat();
        learn_chains();
        walk_root();
        for (uint32_t sector : report_.all_unreadable) {
            // Sectors before the data area belong to no cluster, and the subtraction below would
            // wrap for them.
            if (sector < volume_.first_data_sector) continue;
            // Clusters are numbered from 2: with the data area at sector 33 and 2 sectors per
            // cluster, sector 36 lies in cluster 3.
            const uint32_t cluster = (sector - volume_.first_data_sector) / cluster_sectors() + 2;
            // A cluster above highest() comes from sectors left over past the last cluster. It is
            // tested first because covered_ has no element for it.
            if (cluster > highest() || covered_[cluster] == 0) ++report_.data_unreadable_outside_files;
        }
    }

private:
    uint32_t cluster_sectors() const { return volume_.sectors_per_cluster; }
    // The numbering starts at 2, so 100 clusters end at number 101.
    uint32_t highest() const { return uint32_t{volume_.cluster_count} + 1; }
    bool in_volume(uint32_t cluster) const { return cluster >= 2 && cluster <= highest(); }
    uint32_t first_sector_of(uint32_t cluster) const {
        return (cluster - 2) * cluster_sectors() + volume_.first_data_sector;
    }
    uint32_t entries_per_sector() const { return volume_.bytes_per_sector / DIR_ENTRY_BYTES; }

    // For each FAT sector the first copy that was read.
    void load_best_fat() {
        const uint32_t bytes_per_sector = volume_.bytes_per_sector;
        // Sectors read in no copy stay zero here; fat_sector_known_ tells them from real zero
        // entries.
        fat_.assign(std::size_t{volume_.sectors_per_fat} * bytes_per_sector, 0);
        fat_sector_known_.assign(volume_.sectors_per_fat, false);
        for (uint32_t j = 0; j < volume_.sectors_per_fat; ++j) {
            for (uint32_t copy = 0; copy < volume_.fat_count; ++copy) {
                const uint32_t sector = volume_.reserved_sectors + copy * uint32_t{volume_.sectors_per_fat} + j;
                if (unreadable_(sector)) continue;
                // A read that fails although the test passed the sector counts as unreadable too,
                // and the next copy is tried.
                if (!read_(sector, 1, fat_.data() + std::size_t{j} * bytes_per_sector)) continue;
                fat_sector_known_[j] = true;
                break;
            }
            // j counts from the start of a FAT copy, not from the start of the volume.
            if (!fat_sector_known_[j]) report_.fat_sectors_lost.push_back(j);
        }
    }

    enum class Next { link, end, unknown, broken };
    // Classifies the FAT entry of cluster and sets next only for a link. The result is unknown
    // when a FAT sector holding the entry was read in no copy, and broken when the entry lies past
    // the table or holds a number outside the volume, such as the 0 of a free cluster.
    Next next_of(uint32_t cluster, uint32_t& next) const {
        const uint8_t bits = volume_.fat_bits;
        const uint32_t last_byte = fat_bytes_for_entry(bits, cluster) - 1;
        if (last_byte >= fat_.size()) return Next::broken;
        // The entry's bytes may straddle two FAT sectors (FAT12): both must be known.
        const uint32_t first_byte = bits == 12 ? cluster + cluster / 2 : 2 * cluster;
        // With 512-byte sectors the FAT12 entry of cluster 341 occupies bytes 511 and 512, so it
        // needs FAT sectors 0 and 1.
        if (!fat_sector_known_[first_byte / volume_.bytes_per_sector] ||
            !fat_sector_known_[last_byte / volume_.bytes_per_sector])
            return Next::unknown;
        const uint16_t entry = fat_entry(fat_.data(), fat_.size(), bits, cluster);
        // End marks are tested first, because in_volume would turn them down as broken.
        if (entry >= (bits == 12 ? FAT12_END_FIRST : FAT16_END_FIRST)) return Next::end;
        if (!in_volume(entry)) return Next::broken;
        next = entry;
        return Next::link;
    }

    bool holds_unreadable(uint32_t cluster) const {
        const uint32_t first = first_sector_of(cluster);
        for (uint32_t s = first; s < first + cluster_sectors(); ++s)
            if (unreadable_(s)) return true;
        return false;
    }

    // The facts of every cluster's chain: each cluster is followed once. A
    // chain that comes round to a cluster it passed stops there, broken.
    void learn_chains() {
        // Each pass of the outer loop follows new clusters until it meets an end, a known cluster
        // or its own path, and then fills in the facts backwards along that path. The tables have
        // elements for 0 and 1 as well, so that a cluster number is the index without an offset.
        const uint32_t top = highest();
        facts_.assign(top + 1, ChainFacts{});
        next_.assign(top + 1, 0);
        std::vector<uint8_t> state(top + 1, 0);  // 0 new, 1 on the path being followed, 2 known
        std::vector<uint32_t> path;
        for (uint32_t start = 2; start <= top; ++start) {
            if (state[start] != 0) continue;
            path.clear();
            uint32_t c = start;
            for (;;) {
                state[c] = 1;
                path.push_back(c);
                uint32_t next = 0;
                const Next kind = next_of(c, next);
                if (kind != Next::link) {
                    // The chain ends at c.
                    ChainFacts& f = facts_[c];
                    // The facts of c are complete within this block, so it leaves the path; the
                    // clusters before it are filled in from it afterwards.
                    f.length = 1;
                    f.stops = kind != Next::end;
                    f.end = kind == Next::unknown ? DamageKind::chain_unknown
                            : kind == Next::broken ? DamageKind::chain_broken
                                                   : DamageKind::data;
                    f.last = c;
                    f.to_damage = holds_unreadable(c) ? 1 : NO_DAMAGE;
                    state[c] = 2;
                    path.pop_back();
                    break;
                }
                next_[c] = next;
                // Running into a known chain ends the search: c stays on the path and takes its
                // facts from next.
                if (state[next] == 2) break;
                if (state[next] == 1) {
                    // A loop: next .. c. Each of its clusters goes round once.
                    const auto from = std::find(path.begin(), path.end(), next);
                    // If the path is 5, 6, 7 and 7 links back to 6, the loop is 6, 7. Cluster 5
                    // stays on the path and later gets length 3 and last cluster 7.
                    const std::vector<uint32_t> loop(from, path.end());
                    const std::size_t k = loop.size();
                    uint32_t nearest = NO_DAMAGE;  // distance to damage, walking back round twice
                    std::vector<uint32_t> to_damage(k, NO_DAMAGE);
                    // One round would miss damage that lies across the seam of the list. With the
                    // loop 6, 7, 8 and damage in 6, the first round finds only the distance 1 of
                    // cluster 6; the second gives 8 the distance 2 and 7 the distance 3.
                    for (std::size_t step = 0; step < 2 * k; ++step) {
                        const std::size_t i = k - 1 - step % k;
                        if (holds_unreadable(loop[i])) {
                            nearest = 1;
                        } else if (nearest != NO_DAMAGE) {
                            ++nearest;
                        }
                        to_damage[i] = std::min(to_damage[i], nearest);
                    }
                    for (std::size_t i = 0; i < k; ++i) {
                        ChainFacts& f = facts_[loop[i]];
                        f.length = static_cast<uint32_t>(k);
                        f.stops = true;
                        f.end = DamageKind::chain_broken;
                        // The last cluster reached is the one just before the starting point in
                        // the loop; for the first element that is the end of the list.
                        f.last = loop[(i + k - 1) % k];
                        f.to_damage = to_damage[i] > k ? NO_DAMAGE : to_damage[i];
                        state[loop[i]] = 2;
                    }
                    path.erase(from, path.end());
                    break;
                }
                c = next;
            }
            // What led here takes its facts from its successor, back to front.
            while (!path.empty()) {
                const uint32_t cluster = path.back();
                path.pop_back();
                const ChainFacts& after = facts_[next_[cluster]];
                ChainFacts& f = facts_[cluster];
                // Takes over how and where the chain ends, then corrects the figures for the one
                // cluster put in front. Before a successor with length 4 and distance 2 it gets 5
                // and 3, or distance 1 when it holds an unreadable sector itself.
                f = after;
                ++f.length;
                f.to_damage = holds_unreadable(cluster) ? 1 : after.to_damage == NO_DAMAGE ? NO_DAMAGE : after.to_damage + 1;
                state[cluster] = 2;
            }
        }
        covered_.assign(top + 1, 0);
    }

    // The chain from first, its first limit clusters (0: all), claims the
    // unreadable sectors it holds for a file or directory: each cluster is
    // claimed again only for a longer stretch than before.
    void cover(uint32_t first, uint32_t limit) {
        // first must lie in the volume. left is the number of clusters still to claim: a file of 3
        // clusters from 10 leaves 3, 2, 1 on clusters 10, 11, 12, so another of 2 clusters from 11
        // stops at once. A looping chain ends as well, because it comes back to a value that is
        // not below left.
        uint32_t left = limit == 0 ? UINT32_MAX : limit;
        for (uint32_t c = first; left > 0 && covered_[c] < left; --left) {
            covered_[c] = left;
            // Length 1 means that no further cluster follows. After an end next_ holds 0, which
            // must not be taken for a link.
            if (facts_[c].length == 1) break;
            c = next_[c];
        }
    }

    // The entries of one directory's sectors, from entry number first_entry
    // on; subdirectories go on the queue. False once the end mark was met.
    bool entries_of(const uint8_t* bytes, std::size_t count, const std::string& directory_path) {
        for (std::size_t offset = 0; offset + DIR_ENTRY_BYTES <= count; offset += DIR_ENTRY_BYTES) {
            const uint8_t* entry = bytes + offset;
            // The end mark closes the whole directory, so walk_directory stops there too and
            // leaves the later sectors unread.
            if (entry[0] == DIR_END_MARK) return false;
            if (entry[0] == DIR_DELETED_MARK) continue;
            const uint8_t attributes = entry[DIR_ATTRIBUTES];
            if (attributes == ATTR_LONG_NAME || (attributes & dos::ATTR_VOLUME_LABEL) != 0) continue;
            const std::string name = entry_name(entry);
            // These two point to the directory itself and to its parent, which would otherwise be
            // judged and queued again under another path.
            if (name == "." || name == "..") continue;
            const std::string path = directory_path + "\\" + name;
            const bool directory = (attributes & dos::ATTR_DIRECTORY) != 0;
            const uint16_t first_cluster = read_le16(entry, DIR_FIRST_CLUSTER);
            const uint32_t size = read_le32(entry, DIR_FILE_SIZE);
            if (!directory && (first_cluster == 0 || size == 0)) continue;  // an empty file holds no cluster
            const uint32_t cluster_bytes = cluster_sectors() * volume_.bytes_per_sector;
            // The size is rounded up to whole clusters: 1,025 bytes in clusters of 1,024 need 2. A
            // directory gets 0, the whole chain, as its size field is not used.
            const uint32_t limit = directory ? 0 : (size + cluster_bytes - 1) / cluster_bytes;
            DamagedEntry damaged{path, directory, DamageKind::data, 0, false, {}};
            bool hit = false;
            if (!in_volume(first_cluster)) {
                damaged.kind = DamageKind::chain_broken;
                damaged.cluster = first_cluster;
                damaged.first_out = true;
                hit = true;
            } else {
                cover(first_cluster, limit);
                const ChainFacts& f = facts_[first_cluster];
                const uint32_t reach = limit == 0 ? f.length : limit;
                // Damage counts only within the clusters the entry uses: with a limit of 2, an
                // unreadable sector in the third cluster of the chain is no hit.
                hit = f.to_damage != NO_DAMAGE && f.to_damage <= reach;
                // An early stop matters to a file only when the chain is shorter than its size
                // needs; for a directory any such stop does. It replaces the kind set for plain
                // data damage.
                if (f.stops && (limit == 0 || f.length < limit)) {
                    damaged.kind = f.end;
                    damaged.cluster = f.last;
                    hit = true;
                }
            }
            std::optional<std::size_t> listed;
            if (hit) {
                // An index and not a pointer, because report_.damaged may reallocate as more
                // entries are added.
                listed = report_.damaged.size();
                report_.damaged.push_back(damaged);
            }
            // Queued even when it is not hit itself, since files below it may be.
            if (directory && in_volume(first_cluster)) queue_.push_back({path, first_cluster, listed});
        }
        return true;
    }

    // A directory's sectors that were read, in order, each cluster once: the
    // entries of those that could not be read are lost.
    void walk_directory(const std::string& path, const std::vector<uint32_t>& sectors, std::vector<EntryRange>& lost) {
        const uint32_t bytes_per_sector = volume_.bytes_per_sector;
        std::vector<uint8_t> buffer(bytes_per_sector);
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            // Entry numbers follow from the sector's place in the directory, so a lost sector does
            // not shift those after it: with 16 entries per sector the third sector starts at
            // entry 32.
            const uint32_t first_entry = static_cast<uint32_t>(i) * entries_per_sector();
            if (unreadable_(sectors[i]) || !read_(sectors[i], 1, buffer.data())) {
                const uint32_t last_entry = first_entry + entries_per_sector() - 1;
                // Neighbouring lost sectors merge into one range: 0 to 15 followed by 16 to 31
                // becomes 0 to 31.
                if (!lost.empty() && lost.back().second + 1 == first_entry) {
                    lost.back().second = last_entry;
                } else {
                    lost.emplace_back(first_entry, last_entry);
                }
                continue;
            }
            if (!entries_of(buffer.data(), buffer.size(), path)) return;
        }
    }

    void walk_root() {
        std::vector<uint32_t> sectors;
        // The root directory is a fixed run of sectors without a cluster chain, so it is walked on
        // its own; its subdirectories are the first to enter the queue.
        for (uint32_t i = 0; i < volume_.root_dir_sectors; ++i) sectors.push_back(volume_.first_root_sector + i);
        walk_directory(std::string(1, letter_) + ":", sectors, report_.root_entries_lost);
        walked_.assign(highest() + 1, false);
        // Breadth first: a directory's own entries before those of its
        // subdirectories. A cluster walked once (a chain that loops, or runs
        // into another directory's) is not walked again.
        while (!queue_.empty()) {
            // Taken off the queue before the walk, because walk_directory appends further
            // subdirectories to it meanwhile.
            const Directory directory = std::move(queue_.front());
            queue_.pop_front();
            std::vector<uint32_t> dir_sectors;
            for (uint32_t c = directory.first_cluster, n = 0; n < facts_[directory.first_cluster].length && !walked_[c]; ++n) {
                walked_[c] = true;
                for (uint32_t k = 0; k < cluster_sectors(); ++k) dir_sectors.push_back(first_sector_of(c) + k);
                if (facts_[c].length == 1) break;
                c = next_[c];
            }
            std::vector<EntryRange> lost;
            walk_directory(directory.path, dir_sectors, lost);
            if (!lost.empty() && directory.listed) report_.damaged[*directory.listed].entries_lost = lost;
        }
    }

    struct Directory {
        std::string path;
        uint32_t first_cluster = 0;
        std::optional<std::size_t> listed;  // its place in report_.damaged when it is listed
    };

    const VolumeInfo& volume_;
    const char letter_;
    const UnreadableTest& unreadable_;
    const RescuedSectorReader& read_;
    DamageReport& report_;
    std::vector<uint8_t> fat_;
    std::vector<bool> fat_sector_known_;
    std::vector<ChainFacts> facts_;   // by cluster
    std::vector<uint32_t> next_;      // by cluster: the next of a link
    std::vector<uint32_t> covered_;   // by cluster: the longest stretch a file or directory claimed it for
    std::vector<bool> walked_;        // by cluster: read as a directory's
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
        // Reserved sectors other than sector 0 are listed in all_unreadable but counted for none
        // of the areas.
        if (sector == 0) {
            report.boot_sector_unreadable = true;
        } else if (sector >= volume.reserved_sectors && sector < volume.first_root_sector) {
            // With 1 reserved sector and 9 sectors per FAT, sector 12 gives (12 - 1) / 9 = 1, the
            // second copy. The index stays in range as long as the root directory follows directly
            // on the last copy.
            report.fat_copy_unreadable[(sector - volume.reserved_sectors) / volume.sectors_per_fat].push_back(sector);
        } else if (sector >= volume.first_root_sector && sector < volume.first_data_sector) {
            report.root_unreadable.push_back(sector);
        } else if (sector >= volume.first_data_sector) {
            ++report.data_unreadable;
        }
    }
    report.unreadable_sectors = static_cast<uint32_t>(report.all_unreadable.size());
    if (report.unreadable_sectors == 0) return report;
    // run goes through all_unreadable at its end, so the list has to be complete by now.
    Walker(volume, drive_letter, unreadable, read, report).run();
    return report;
}

std::string format_damage_report(const DamageReport& report) {
    std::string text = "Unreadable sectors: " + format_thousands(report.unreadable_sectors) + " of " +
                       format_thousands(report.total_sectors) + "\n";
    if (report.unreadable_sectors == 0) return text;
    text += "Sectors: " + sector_ranges(report.all_unreadable) + "\n";
    text += std::string("Boot sector: ") + (report.boot_sector_unreadable ? "unreadable" : "read");
    // find_damage does not set layout_origin, so this part appears only when the caller has filled
    // it in.
    if (!report.layout_origin.empty()) text += " (the layout from " + report.layout_origin + ")";
    text += "\n";
    // Copies are numbered from 1 in the text and from 0 in the vector.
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
        // These are positions within a FAT copy, counted from 0, and not sector numbers of the
        // volume; hence the words "of each copy".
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
    if (!report.root_entries_lost.empty()) text += entries_text(report.root_entries_lost, "Root entries", false) + "\n";
    text += "Data area: " + count_of(report.data_unreadable, "sector", "sectors") + " unreadable\n";
    if (!report.damaged.empty()) {
        text += "Files and directories hit:\n";
        for (const DamagedEntry& entry : report.damaged) {
            std::string chain;
            // Tested before the kind, since such an entry is also chain_broken, but its cluster is
            // the bad starting number and not the last one reached.
            if (entry.first_out) {
                chain = "its first cluster " + std::to_string(entry.cluster) + " is out of the volume";
            } else if (entry.kind == DamageKind::chain_unknown) {
                chain = "its chain passes a FAT sector read in no copy after cluster " + std::to_string(entry.cluster);
            } else if (entry.kind == DamageKind::chain_broken) {
                chain = "its chain breaks after cluster " + std::to_string(entry.cluster);
            }
            text += "  " + entry.path;
            if (entry.directory) {
                std::string notes;
                if (!entry.entries_lost.empty()) notes = entries_text(entry.entries_lost, "entries", true);
                if (!chain.empty()) notes += (notes.empty() ? "" : "; ") + chain + ": the entries past it are lost";
                // Reached when the directory was hit but no entries of it were noted as lost, for
                // instance because the unreadable sector comes after the end mark or its cluster
                // was already walked for another directory.
                if (notes.empty()) notes = "a cluster of it holds an unreadable sector";
                text += "\\ (directory: " + notes + ")";
            } else if (!chain.empty()) {
                text += " (" + chain + ")";
            }
            text += "\n";
        }
    }
    if (report.data_unreadable_outside_files != 0)
        text += "In no file or directory found: " +
                count_of(report.data_unreadable_outside_files, "sector", "sectors") + "\n";
    return text;
}

}  // namespace vask
