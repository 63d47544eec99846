// The partition table decoder on tables made by hand: numbering, the chain of
// logical drives, and every rule that refuses a table (bounds, overlaps,
// loops, a chain too long).
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "dos/little_endian.h"
#include "dos/sector.h"
#include "host/disks/partition_table.h"

namespace vask::host::test {

using dos::SECTOR_BYTES;

namespace {

// One 16-byte slot as a test spells it out. The fields left off at the end of a braced list stay
// 0, so {} is an empty slot and most cases give no status.
struct Entry {
    uint8_t type = 0;
    // Within the chain the base differs by slot: a logical drive counts from the record that holds
    // it, a link from the start of the extended partition.
    uint32_t first = 0;  // as stored: relative for a record of the chain
    uint32_t count = 0;
    uint8_t status = 0;
};

// A disk of sectors that are all zero but those written.
struct HandMadeDisk {
    // The size handed to the decoder. The bounds in the expected texts follow from it.
    uint64_t sectors = 100000;
    std::map<uint64_t, std::array<uint8_t, SECTOR_BYTES>> written;
    // Sectors inside the disk whose read fails, unlike unwritten ones, which read as zeros.
    std::set<uint64_t> unreadable;

    // Builds a signed table or chain record. At most four entries fit: a fifth slot would start at
    // 446 + 64 = 510, on the signature, and run past the sector.
    void record(uint64_t at, std::initializer_list<Entry> entries) {
        auto& sector = written[at];
        // Clears what an earlier call left here, so a second record at the same sector replaces
        // the first.
        sector.fill(0);
        std::size_t slot = 0;
        for (const Entry& e : entries) {
            uint8_t* field = sector.data() + 446 + 16 * slot++;
            field[0] = e.status;
            field[4] = e.type;
            // The start and the length are the slot's only position fields filled in; bytes 1 to 3
            // and 5 to 7 stay 0, so the cases rest on sector numbers alone.
            write_le32(field, 8, e.first);
            write_le32(field, 12, e.count);
        }
        // Written even for an empty list, so record(1000, {}) makes a valid record without drives,
        // while a sector not written at all has no signature.
        sector[510] = 0x55;
        sector[511] = 0xAA;
    }
    PartitionTable decode() const {
        // The decoder reads the disk through this callback, which returns false for a failed read.
        return decode_partition_table(
            [this](uint64_t at, uint8_t* buffer) {
                if (at >= sectors || unreadable.count(at) != 0) return false;
                const auto it = written.find(at);
                // A sector nobody wrote is a successful read of zeros, so a link to one fails on
                // its missing signature and not as a read error.
                if (it == written.end()) std::fill_n(buffer, SECTOR_BYTES, uint8_t{0});
                else std::copy(it->second.begin(), it->second.end(), buffer);
                return true;
            },
            sectors);
    }
};

// A decoded partition, with first counted from the start of the disk, where an Entry of the chain
// holds a relative number.
struct Expected {
    unsigned number;
    uint8_t type;
    uint64_t first;
    uint64_t count;
};

// The results are compared by position, so the order counts too: primaries by slot, the extended
// partition itself among them, then logical drives from number 5 on.
TEST(PartitionTableTest, SoundTablesDecodeAsFdiskNumbersThem) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the builders capture nothing.
        void (*build)(HandMadeDisk&);
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"one primary", [](HandMadeDisk& d) { d.record(0, {{0x06, 2048, 32768, 0x80}}); },
         {{1, 0x06, 2048, 32768}}},
        {"empty slots keep their numbers",
         [](HandMadeDisk& d) { d.record(0, {{}, {0x01, 63, 1000}, {}, {0x83, 2000, 5000}}); },
         {{2, 0x01, 63, 1000}, {4, 0x83, 2000, 5000}}},
        {"an extended partition with two logical drives",
         [](HandMadeDisk& d) {
             d.record(0, {{0x06, 2048, 8192}, {0x05, 10240, 20480}});
             d.record(10240, {{0x04, 2048, 4096}, {0x05, 8192, 8192}});  // next record at 10240 + 8192
             // The drive counts from its own record, 18432 + 2048 = 20480, and not from the
             // extended partition at 10240.
             d.record(18432, {{0x0E, 2048, 6144}});
         },
         {{1, 0x06, 2048, 8192}, {2, 0x05, 10240, 20480}, {5, 0x04, 12288, 4096}, {6, 0x0E, 20480, 6144}}},
        {"an empty first record of the chain still links on",
         [](HandMadeDisk& d) {
             d.record(0, {{0x0F, 1000, 9000}});
             // An empty slot here uses up no number, unlike one in the first table: the drive of
             // the next record, at 3000 + 63 = 3063, is still number 5.
             d.record(1000, {{}, {0x05, 2000, 3000}});
             d.record(3000, {{0x06, 63, 2000}});
         },
         {{1, 0x0F, 1000, 9000}, {5, 0x06, 3063, 2000}}},
        {"an entry of type 0 or 0 sectors is empty",
         [](HandMadeDisk& d) { d.record(0, {{0x00, 63, 100}, {0x06, 0, 0}, {0x06, 200, 100}}); },
         {{3, 0x06, 200, 100}}},
        {"a partition that ends at the disk's end",
         [](HandMadeDisk& d) { d.record(0, {{0x06, 63, 100000 - 63}}); }, {{1, 0x06, 63, 100000 - 63}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeDisk disk;
        c.build(disk);
        const PartitionTable table = disk.decode();
        EXPECT_EQ(table.problem, "");
        // Stops the case on a wrong size, as the loop below indexes both lists.
        ASSERT_EQ(table.partitions.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(table.partitions[i].number, c.expected[i].number);
            EXPECT_EQ(table.partitions[i].type, c.expected[i].type);
            EXPECT_EQ(table.partitions[i].first_sector, c.expected[i].first);
            EXPECT_EQ(table.partitions[i].sector_count, c.expected[i].count);
        }
    }
}

TEST(PartitionTableTest, UnsoundTablesAreRefusedSayingWhy) {
    struct Case {
        const char* name;
        void (*build)(HandMadeDisk&);
        const char* problem;  // what the reason must hold
    };
    const Case cases[] = {
        {"past the disk's end", [](HandMadeDisk& d) { d.record(0, {{0x06, 63, 100000}}); },
         "partition 1 (sectors 63-100062) runs past the disk's end (100000 sectors)"},
        {"a 32-bit end past any disk",
         [](HandMadeDisk& d) { d.record(0, {{0x06, 0xFFFFFFF0u, 0xFFFFFFF0u}}); }, "runs past the disk's end"},
        {"over the table itself", [](HandMadeDisk& d) { d.record(0, {{0x06, 0, 100}}); },
         "starts at the partition table itself"},
        {"two primaries overlap", [](HandMadeDisk& d) { d.record(0, {{0x06, 63, 1000}, {0x01, 1062, 10}}); },
         "partition 1 (sectors 63-1062) and partition 2 (sectors 1062-1071) overlap"},
        {"a primary inside the extended partition",
         [](HandMadeDisk& d) {
             // The extended partition covers sectors 1000-9999, so 5000 falls inside it. The empty
             // record written at 1000 keeps the chain sound, leaving the overlap as the problem.
             d.record(0, {{0x05, 1000, 9000}, {0x06, 5000, 100}});
             d.record(1000, {});
         },
         "overlap"},
        {"a chain that loops back to its first record",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             d.record(1000, {{0x06, 63, 100}, {0x05, 2000, 1000}});
             // Links count from the extended partition's start, so 0 leads back to sector 1000 and
             // not to this record at 3000.
             d.record(3000, {{0x06, 63, 100}, {0x05, 0, 1000}});
         },
         "the chain of partition 1 loops back to its record at sector 1000"},
        {"a record that links to itself",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             d.record(1000, {{0x06, 63, 100}, {0x05, 0, 9000}});
         },
         "loops back"},
        {"a logical drive past its extended partition",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             // The drive starts at 1000 + 63 = 1063 and ends at 1063 + 9000 - 1 = 10062, past the
             // last sector 9999.
             d.record(1000, {{0x06, 63, 9000}});
         },
         "partition 5 (sectors 1063-10062) lies outside its extended partition 1 (sectors 1000-9999)"},
        {"a logical drive that covers its own record",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             d.record(1000, {{0x06, 0, 100}});
         },
         "lies outside its extended partition"},
        {"two logical drives overlap",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             d.record(1000, {{0x06, 4000, 100}, {0x05, 1000, 3000}});  // a chain may run backwards
             // This record lies at 1000 + 1000 = 2000, so its drive covers 4500-5499 and takes in
             // the first one's 5000-5099.
             d.record(2000, {{0x06, 2500, 1000}});
         },
         "partition 5 (sectors 5000-5099) and partition 6 (sectors 4500-5499) overlap"},
        {"a logical drive over the next record",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             d.record(1000, {{0x06, 63, 3000}, {0x05, 2000, 100}});
             d.record(3000, {});
         },
         "partition 5 (sectors 1063-4062) overlaps the extended boot record at sector 3000"},
        {"a link outside the extended partition",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             // 1000 + 9000 = 10000 is one past the partition's last sector, the smallest link that
             // must be refused.
             d.record(1000, {{0x06, 63, 100}, {0x05, 9000, 100}});
         },
         "links to sector 10000, outside the partition"},
        {"a record without its signature",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             // The link leads to sector 3000, which is left unwritten and so reads as zeros.
             d.record(1000, {{0x06, 63, 100}, {0x05, 2000, 100}});
         },
         "the extended boot record at sector 3000 has no boot signature"},
        {"a link of a data type",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 9000}});
             // Sector 3000 is unwritten here as well, yet the reason must name the type: the
             // link's type is judged before a missing signature there.
             d.record(1000, {{0x06, 63, 100}, {0x83, 2000, 100}});
         },
         "links to a record of type Linux"},
        {"a chain longer than the bound",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 90000}});
             // The <= makes one record more than the bound. Each drive lies in its own stretch of
             // 1000 sectors and each link stays inside the extended partition, so no other rule is
             // broken first.
             for (uint32_t i = 0; i <= MAX_LOGICAL_DRIVES; ++i)
                 d.record(1000 + i * 1000, {{0x06, 10, 100}, {0x05, (i + 1) * 1000, 1000}});
         },
         "the chain of partition 1 holds more than 64 logical drives"},
        {"an unreadable record",
         [](HandMadeDisk& d) {
             d.record(0, {{0x05, 1000, 4000}});
             d.record(1000, {{0x06, 63, 100}, {0x05, 2000, 100}});
             // The sector is within both the disk and the extended partition, so the failed read
             // is the one thing wrong.
             d.unreadable.insert(3000);
         },
         "the extended boot record at sector 3000 cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeDisk disk;
        c.build(disk);
        const PartitionTable table = disk.decode();
        // A table that decodes without a problem fails here too, since an empty text holds none of
        // the expected parts.
        EXPECT_NE(table.problem.find(c.problem), std::string::npos) << table.problem;
    }
}

// One sector is changed step by step, and each check builds on the bytes set before it, so the
// order of the steps matters.
TEST(PartitionTableTest, TheFirstSectorIsATableAVolumeOrNeither) {
    std::array<uint8_t, SECTOR_BYTES> sector{};
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::unknown);  // no signature
    sector[510] = 0x55;
    sector[511] = 0xAA;
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::partition_table);
    sector[446] = 0x80;
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::partition_table);
    sector[446 + 16] = 0x01;  // a status byte no MBR holds: boot code, not a table
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::unknown);
    // Takes the bad status back, so that the next check turns on the jump bytes alone.
    sector[446 + 16] = 0;
    // A boot loader's jump alone (GRUB starts EB 63 90) is no parameter block.
    sector[0] = 0xEB;
    sector[1] = 0x63;
    sector[2] = 0x90;
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::partition_table);
    // A boot sector with its parameter block is a volume, signature or not.
    write_le16(sector.data(), 11, 512);
    // With the 512 bytes per sector above, these give 4 sectors per cluster, 1 reserved sector and
    // 2 FATs. The signature and slots are still there, so a parameter block outweighs a valid
    // table.
    sector[13] = 4;
    write_le16(sector.data(), 14, 1);
    sector[16] = 2;
    EXPECT_EQ(classify_first_sector(sector.data()), DiskContent::volume);
}

TEST(PartitionTableTest, DosLettersItsTypesAndFollowsItsExtendedOnes) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int type = 0; type < 256; ++type) {
        const auto t = static_cast<uint8_t>(type);
        // The two sets differ both ways: hidden types such as 0x11 are FAT but get no letter,
        // while FAT32's 0x0B and 0x0C get a letter but do not count as FAT here.
        const bool fat = t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0E || t == 0x11 || t == 0x14 ||
                         t == 0x16 || t == 0x1E;
        EXPECT_EQ(is_fat_partition_type(t), fat) << type;
        // DOS 7.1 letters FAT32 too, and never a hidden type.
        const bool lettered = t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0E || t == 0x0B || t == 0x0C;
        EXPECT_EQ(is_lettered_partition_type(t), lettered) << type;
        EXPECT_EQ(is_extended_partition_type(t), t == 0x05 || t == 0x0F || t == 0x85) << type;
        // 0x85 is the one type that is extended without being one DOS follows.
        EXPECT_EQ(is_dos_extended_partition_type(t), t == 0x05 || t == 0x0F) << type;
    }
    EXPECT_EQ(partition_type_name(0x0C), "FAT32 LBA");
    EXPECT_EQ(partition_type_name(0xEE), "GPT protective");
    EXPECT_EQ(partition_type_name(0x42), "unknown");
}

}  // namespace
}  // namespace vask::host::test
