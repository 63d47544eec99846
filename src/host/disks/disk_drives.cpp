/*
 * Picks partitions from surveyed disks and hands out drive letters for them. partition_of and
 * check_disk refuse a disk by throwing, with a message that names it, whereas assign_disk_letters
 * silently passes over disks and partitions it cannot use. Lettering makes three passes over the
 * disks in the order given, sharing one letter counter, so both the order of the passes and the
 * order of the disks decide the result.
 */
#include "host/disks/disk_drives.h"

#include <cstdio>

namespace vask::host {

namespace {

constexpr int FIRST_HARD_DISK_LETTER = 2;  // C:
constexpr int LETTERS = 26;

std::string refusal(const DiskSurvey& disk) {
    return "the partition table of " + disk.path + " is refused: " + disk.table.problem;
}

bool bare_fat_volume(const DiskSurvey& disk) {
    return disk.content == DiskContent::volume && disk.volume.dos_mounts;
}

}  // namespace

// The content is tested before the table, and the table's problem before the lookup, so the
// message names the most basic obstacle. The partition is returned by value and does not depend on
// the survey's lifetime.
Partition partition_of(const DiskSurvey& disk, unsigned number) {
    if (disk.content == DiskContent::volume)
        throw DiskDriveError(disk.path + " holds a volume, not a partition table: map it without :" +
                             std::to_string(number));
    if (disk.content != DiskContent::partition_table)
        throw DiskDriveError(disk.path + " holds no partition table");
    if (!disk.table.problem.empty()) throw DiskDriveError(refusal(disk));
    const Partition* partition = disk.table.find(number);
    if (partition == nullptr) {
        std::string numbers;
        // Builds a list such as "1, 2, 5" for the message, so the user sees which numbers would be
        // found.
        for (const Partition& p : disk.table.partitions) numbers += (numbers.empty() ? "" : ", ") + std::to_string(p.number);
        throw DiskDriveError(disk.path + " has no partition " + std::to_string(number) +
                             (numbers.empty() ? ": it has none" : ": its partitions are " + numbers));
    }
    if (is_extended_partition_type(partition->type))
        throw DiskDriveError("partition " + std::to_string(number) + " of " + disk.path +
                             " is an extended partition: its logical drives are numbered from 5");
    return *partition;
}

// A volume passes whatever its file system; one without dos_mounts simply gets no letter in
// assign_disk_letters.
void check_disk(const DiskSurvey& disk) {
    if (disk.content == DiskContent::unknown)
        throw DiskDriveError(disk.path + " holds neither a partition table nor a FAT volume");
    if (disk.content == DiskContent::partition_table && !disk.table.problem.empty())
        throw DiskDriveError(refusal(disk));
}

// A logical partition needs more than a suitable type of its own: the extended partition that
// holds it must be found in the table and be of a type DOS follows.
bool dos_gives_letter(const PartitionTable& table, const Partition& p) {
    if (!is_lettered_partition_type(p.type)) return false;
    if (!p.logical()) return true;
    const Partition* chain = table.find(p.extended);
    return chain != nullptr && is_dos_extended_partition_type(chain->type);
}

// With partitions 1, 2 (primary) and 5 (logical) on disk 0 and primary 1 on disk 1, nothing taken,
// C: is disk 0's 1, D: disk 1's 1, E: disk 0's 5 and F: disk 0's 2.
std::vector<DiskLetter> assign_disk_letters(const std::vector<DiskSurvey>& disks,
                                            const std::array<bool, 26>& taken) {
    std::vector<DiskLetter> letters;
    int next = FIRST_HARD_DISK_LETTER;
    // The counter only moves forward, so letters come out ascending. Once it passes Z: further
    // calls do nothing.
    const auto give = [&](std::size_t disk, unsigned partition) {
        while (next < LETTERS && taken[static_cast<std::size_t>(next)]) ++next;
        if (next == LETTERS) return;
        letters.push_back({next++, disk, partition});
    };
    const auto usable = [](const DiskSurvey& disk) {
        return disk.content == DiskContent::partition_table && disk.table.problem.empty();
    };
    // Remembers what the first pass used on each disk, so that the last pass does not letter it
    // twice; 0 means none.
    std::vector<unsigned> first_primary(disks.size(), 0);
    for (std::size_t d = 0; d < disks.size(); ++d) {
        if (bare_fat_volume(disks[d])) {
            give(d, 0);
            continue;
        }
        if (!usable(disks[d])) continue;
        for (const Partition& p : disks[d].table.partitions) {
            if (p.logical() || !dos_gives_letter(disks[d].table, p)) continue;
            first_primary[d] = p.number;
            give(d, p.number);
            break;
        }
    }
    for (std::size_t d = 0; d < disks.size(); ++d) {
        if (!usable(disks[d])) continue;
        for (const Partition& p : disks[d].table.partitions)
            if (p.logical() && dos_gives_letter(disks[d].table, p)) give(d, p.number);
    }
    for (std::size_t d = 0; d < disks.size(); ++d) {
        if (!usable(disks[d])) continue;
        for (const Partition& p : disks[d].table.partitions)
            if (!p.logical() && dos_gives_letter(disks[d].table, p) && p.number != first_primary[d])
                give(d, p.number);
    }
    return letters;
}

std::string size_text(uint64_t bytes) {
    constexpr uint64_t KB = 1024;
    constexpr uint64_t MB = KB * 1024;
    constexpr uint64_t GB = MB * 1024;
    char text[32];
    if (bytes >= 10 * GB) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / GB);
    } else if (bytes >= 10 * MB) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / MB);
    } else {
        // Whole kilobytes, rounded down: 1474560 bytes give "1440 KB" and 1536 give "1 KB".
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes / KB));
    }
    return text;
}

}  // namespace vask::host
