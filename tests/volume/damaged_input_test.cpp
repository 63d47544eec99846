// Damaged boot sectors, FATs and trailers never make identification read or
// write outside its buffers (the sanitizer build checks every access): each
// either identifies the volume or ends with one of its own error codes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/identification.h"
#include "volume/fat_volumes.h"
#include "volume/identify.h"
#include "volume/image_file.h"

namespace vask::test {
namespace {

// Damages a small FAT volume and an image of it, first in chosen ways and then at random, and runs
// identification on both. Each test changes its own copies and hands them to identify_everything,
// which tries them as source and as target, on a fresh machine each round. No case expects a
// particular result: a return passes, and so does an exit whose status is in this set, so a new
// identification code has to be added here too.
const std::set<uint16_t> IDENTIFICATION_CODES = {1,   3,   4,   5,   101, 103, 104, 105, 161, 162, 163,
                                                 164, 165, 166, 181, 182, 183, 184, 185, 186, 251};

// Shared by both tests and returned const, so they copy the bytes before damaging them.
const CachedVolume& base_volume() {
    return cached_volume("mkfs.fat -C $IMG 360",
                         "mcopy -i $IMG a.bin ::A.BIN && mcopy -i $IMG c.bin ::BOOTSECT.DOS && mmd -i $IMG ::D");
}

// Identifies volume on D: and image as C:\X.IMG, as source and as target; every
// way out must be a return or an exit with an identification code.
void identify_everything(const std::vector<uint8_t>& volume, const std::vector<uint8_t>& image) {
    // Rounds 0 and 1 identify the source, 2 and 3 the target; odd rounds use the image, even ones
    // drive D:, which is number 4.
    for (int round = 0; round < 4; ++round) {
        FileFaultMachine machine;
        machine.add_volume('D', volume);
        machine.add_directory_drive('C');
        machine.put_file("C:\\X.IMG", image);
        BatchSession session(machine);
        session.survey();
        Program& p = session.program;
        const bool image_side = round % 2 == 1;
        p.sides.source_image_path = p.sides.target_image_path = "C:\\X.IMG";
        const auto status = exit_status([&] {
            if (round < 2) {
                p.sides.source_drive = image_side ? DRIVE_IMAGE : 4;
                identify_source_or_report(p);
            } else {
                p.sides.target_drive = image_side ? DRIVE_IMAGE : 4;
                identify_target_or_report(p);
            }
        });
        // An empty status means that identification returned, which passes; only an exit has a
        // code to look up.
        if (status) {
            EXPECT_EQ(IDENTIFICATION_CODES.count(*status), 1u) << *status;
        }
        // Checked after a return and an exit alike, so an error path that leaves the image open
        // fails here.
        EXPECT_EQ(machine.open_files, 0);
        }
}

TEST(DamagedInput, CraftedBootSectorsAndTrailers) {
    const CachedVolume& v = base_volume();
    const std::vector<uint8_t> image = image_of(v.bytes);
    const std::size_t trailer = image.size() - 512;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>& volume, std::vector<uint8_t>& image)> damage;
    };
    // In vol, byte 13 is the sectors per cluster, word 19 the total sectors and word 22 the
    // sectors per FAT. One FAT sector holds at most 341 12-bit entries, far fewer than 65535
    // sectors need with small clusters.
    const std::vector<Case> cases = {
        {"boot_sector_only", [](auto& vol, auto&) { vol.resize(512); }},
        {"fat_cut_short", [](auto& vol, auto&) { vol.resize(2 * 512); }},
        {"root_cut_short", [](auto& vol, auto&) { vol.resize(8 * 512); }},
        {"one_fat_sector_many_clusters", [](auto& vol, auto&) { put16(vol, 22, 1); put16(vol, 19, 0xFFFF); }},
        {"boot_clusters_of_128_sectors", [](auto& vol, auto&) { vol[13] = 128; }},
        {"header_sector_size_0", [trailer](auto&, auto& img) { put16(img, trailer + 2, 0); }},
        {"header_sector_size_16", [trailer](auto&, auto& img) { put16(img, trailer + 2, 16); }},
        {"header_cluster_of_256_sectors", [trailer](auto&, auto& img) { img[trailer + 4] = 255; }},
        {"header_highest_cluster_0", [trailer](auto&, auto& img) { put16(img, trailer + 13, 0); }},
        {"header_highest_cluster_1", [trailer](auto&, auto& img) { put16(img, trailer + 13, 1); }},
        {"header_no_root_entries", [trailer](auto&, auto& img) { put16(img, trailer + 9, 0); put16(img, trailer + 11, 5); }},
        {"header_no_fat", [trailer](auto&, auto& img) { put16(img, trailer + 15, 0); put16(img, trailer + 17, 1); put16(img, trailer + 11, 8); }},
        {"header_first_data_sector_0", [trailer](auto&, auto& img) {
             // With no reserved sectors, FATs or root entries, the root and the data area both
             // start at sector 0, so the fields still agree with one another.
             put16(img, trailer + 6, 0); img[trailer + 8] = 0; put16(img, trailer + 17, 0);
             put16(img, trailer + 9, 0); put16(img, trailer + 11, 0); }},
        {"header_range_wraps", [trailer](auto&, auto& img) { put32(img, trailer + 30, 5); put32(img, trailer + 34, 3); }},
        {"header_huge_fat", [trailer](auto&, auto& img) {
             // One reserved sector and a FAT of 65535 sectors add up to 65536, which is 0 in 16
             // bits. The root start of 0 and the data start of 7 fit that wrapped sum, so only
             // wider arithmetic shows the contradiction.
             put16(img, trailer + 15, 0xFFFF); img[trailer + 8] = 1; put16(img, trailer + 6, 1);
             put16(img, trailer + 17, 0); put16(img, trailer + 11, 7); }},
        {"fat_all_ones", [&v](auto& vol, auto& img) {
             std::fill(vol.begin() + 512, vol.begin() + 512 * (1 + v.layout.sectors_per_fat), 0xFF);
             std::fill(img.begin() + 512, img.begin() + 512 * (1 + v.layout.sectors_per_fat), 0xFF); }},
        {"root_all_labels", [&v](auto& vol, auto&) {
             // Byte 11 of a 32-byte directory entry holds its attributes, and 08h marks a volume
             // label. Unused entries get it as well.
             for (std::size_t at = v.layout.first_root_sector * 512u; at < v.layout.first_data_sector * 512u; at += 32)
                 vol[at + 11] = 0x08; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> volume = v.bytes, damaged_image = image;
        c.damage(volume, damaged_image);
        identify_everything(volume, damaged_image);
    }
}

// Field values: mostly small, sometimes anything.
uint16_t random_value(std::mt19937& random) {
    return random() % 4 ? static_cast<uint16_t>(random() % 64) : static_cast<uint16_t>(random());
}

TEST(DamagedInput, RandomBootSectorsFatsAndTrailers) {
    const CachedVolume& v = base_volume();
    const std::vector<uint8_t> image = image_of(v.bytes);
    // The fixed seed repeats the cases on each run. They share one generator, so case n can be
    // reached again only by drawing the numbers of all cases before it.
    std::mt19937 random(20240601);
    constexpr int CASES = 3000;
    for (int n = 0; n < CASES; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> volume = v.bytes, damaged = image;
        const std::size_t trailer = damaged.size() - 512;
        switch (random() % 5) {
            case 0:  // a few boot-sector parameter fields
                // The word starts at any byte from 11 to 34, so it can straddle two fields and
                // damage both.
                for (int k = 1 + random() % 3; k > 0; --k) put16(volume, 11 + random() % 24, random_value(random));
                break;
            case 1:  // FAT bytes, in both
                for (int k = 1 + random() % 40; k > 0; --k) {
                    const std::size_t at = 512 + random() % (512 * v.layout.sectors_per_fat);
                    volume[at] = damaged[at] = static_cast<uint8_t>(random());
                }
                break;
            case 2:  // trailer fields
                for (int k = 1 + random() % 3; k > 0; --k) put16(damaged, trailer + 2 + random() % 38, random_value(random));
                break;
            case 3:  // truncated volume and image
                // The volume keeps 0 to 13 whole sectors, so it may be empty. The image is cut at
                // any byte and always loses at least one, so its last 512 bytes are no longer the
                // trailer.
                volume.resize(512 * (random() % 14));
                damaged.resize(random() % damaged.size());
                break;
            case 4:  // random boot sector and trailer bytes
                for (std::size_t i = 11; i < 36; ++i) volume[i] = static_cast<uint8_t>(random());
                for (std::size_t i = 0; i < 40; ++i) damaged[trailer + i] = static_cast<uint8_t>(random());
                break;
        }
        identify_everything(volume, damaged);
        // Stops at the first failing case, so that its trace is not buried under those of later
        // ones.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace vask::test
