// An image checked on its own: a table of images damaged one way each, and
// the code each gets; the differences of the FAT copies listed as a compare
// lists them; every byte of the file read once and nothing written.
#include <gtest/gtest.h>

#include <functional>

#include "dos/little_endian.h"
#include "host/integrity/sha256_stream.h"
#include "support/engine_bench.h"
#include "volume/image_file.h"
#include "volume/image_verify.h"
#include "volume/rescue_map.h"

namespace vask::test {
namespace {

const FatLayout FLOPPY;  // 2,880 sectors: FAT 1 at 1..9, FAT 2 at 10..18, data from 33

dos::Sha256Digest sha256(const std::vector<uint8_t>& bytes) {
    host::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.digest();
}

// Built at the first call and shared from then on. Tests copy it before they change a byte, since
// its digest also stands for the undamaged state.
const std::vector<uint8_t>& intact_image() {
    static const std::vector<uint8_t> image = backup_image(FLOPPY, 5);  // the whole volume
    return image;
}

// Counted from the end of the vector as it is now, so a change that alters the length must ask for
// the position before it does so.
std::size_t trailer_at(const std::vector<uint8_t>& image) { return image.size() - IMAGE_HEADER_BYTES; }

// One row of the table. An empty change leaves the image intact, code 0 means that nothing was
// found, and differences holds the expected lines in the order they are listed.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;  // of the image's bytes
    // The checksum file beside it: of the intact image, of the image as changed,
    // none, one that names another file, a FIFO or device in its place, or one
    // whose lines for the image disagree.
    enum class Checksum { of_intact, of_changed, none, not_valid, not_a_file, contradictory } checksum;
    uint16_t code;
    std::vector<std::string> differences;
};

std::vector<Damage> damages() {
    using C = Damage::Checksum;
    // XOR with a nonzero value changes the byte whatever it held before. The offset is captured by
    // value because the inner lambda outlives this call.
    const auto flip = [](std::size_t offset) { return [offset](std::vector<uint8_t>& b) { b[offset] ^= 0xA5; }; };
    // The checksum column separates the checks: of_changed makes the digest agree with the damaged
    // bytes, so that just the check of the contents can object, while of_intact lets the digest
    // object as well. The cluster rows write a highest cluster, which is normally cluster_count +
    // 1: so cluster_count + 2 is one more than the truth, and cluster_count one less. The rows
    // with a broken trailer or a wrong size get that code even where the digest would disagree
    // too.
    return {
        {"intact", nullptr, C::of_intact, 0, {}},
        {"intact, no checksum file", nullptr, C::none, 0, {}},
        {"a checksum file that names another file", nullptr, C::not_valid, ERR_VERIFY_CHECKSUM_FILE, {}},
        {"no regular file in the checksum file's place", nullptr, C::not_a_file, ERR_VERIFY_CHECKSUM_FILE, {}},
        {"a checksum file whose lines for the image disagree", nullptr, C::contradictory, ERR_VERIFY_DIGEST, {}},
        {"a byte of the data area changed", flip(40 * SECTOR + 7), C::of_intact, ERR_VERIFY_DIGEST, {}},
        {"a byte of the trailer's time changed", [](auto& b) { b[trailer_at(b) + HDR_CREATED_TIME] ^= 1; },
         C::of_intact, ERR_VERIFY_DIGEST, {}},
        {"the second FAT changed, no checksum file", flip(10 * SECTOR + 5), C::none, ERR_VERIFY_FAT_COPIES,
         {"Compare error at offset 5h to 5h of sector 10"}},
        {"the first FAT changed in two runs: listed at the second's sectors",
         [](auto& b) {
             // Sector 3 is in the first FAT, and its counterpart in the second is 3 + 9 = 12, the
             // sector listed. The two neighbouring bytes 1E8h and 1E9h make one run with an
             // inclusive end.
             b[3 * SECTOR + 0x1E8] ^= 1;
             b[3 * SECTOR + 0x1E9] ^= 1;
             // The last byte of the last sector of the first FAT, listed at 9 + 9 = 18; it shows
             // that the comparison reaches the very end of the copies.
             b[9 * SECTOR + 0x1FF] ^= 1;
         },
         C::of_changed, ERR_VERIFY_FAT_COPIES,
         {"Compare error at offset 1E8h to 1E9h of sector 12", "Compare error at offset 1FFh to 1FFh of sector 18"}},
        {"the FATs changed and the checksum file of the intact image: the worse wins", flip(10 * SECTOR + 5),
         C::of_intact, ERR_VERIFY_DIGEST, {"Compare error at offset 5h to 5h of sector 10"}},
        {"the boot sector's sectors per FAT changed", [](auto& b) { write_le16(b.data(), 22, 10); }, C::of_changed,
         ERR_VERIFY_BOOT_SECTOR, {}},
        {"the boot sector without its jump", [](auto& b) { b[0] = 0; }, C::of_changed, ERR_VERIFY_BOOT_SECTOR, {}},
        {"the trailer's cluster count one more",
         [](auto& b) { write_le16(b.data(), trailer_at(b) + HDR_HIGHEST_CLUSTER, FLOPPY.cluster_count + 2); },
         C::of_changed, ERR_VERIFY_BOOT_SECTOR, {}},
        {"the trailer's cluster count one less: the stored range passes the volume's end",
         [](auto& b) { write_le16(b.data(), trailer_at(b) + HDR_HIGHEST_CLUSTER, FLOPPY.cluster_count); },
         C::of_changed, ERR_VERIFY_TRAILER, {}},
        {"the trailer's sectors per FAT changed: no layout",
         [](auto& b) { write_le16(b.data(), trailer_at(b) + HDR_SECTORS_PER_FAT, 10); }, C::of_changed,
         ERR_VERIFY_TRAILER, {}},
        {"the trailer's signature changed", [](auto& b) { b[trailer_at(b) + HDR_SIGNATURE] ^= 1; }, C::of_intact,
         ERR_VERIFY_TRAILER, {}},
        {"cut short by a sector: the trailer is gone", [](auto& b) { b.resize(b.size() - SECTOR); }, C::of_intact,
         ERR_VERIFY_TRAILER, {}},
        {"cut to 100 bytes", [](auto& b) { b.resize(100); }, C::of_intact, ERR_VERIFY_TRAILER, {}},
        {"a sector lost before the trailer",
         [](auto& b) { b.erase(b.begin() + 100 * SECTOR, b.begin() + 101 * SECTOR); }, C::of_changed,
         ERR_VERIFY_SIZE, {}},
        {"a sector added before the trailer",
         [](auto& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(trailer_at(b)), SECTOR, uint8_t{0}); },
         C::of_intact, ERR_VERIFY_SIZE, {}},
    };
}

TEST(ImageVerify, EachDamageGetsItsCodeAndTheWholeFileIsReadOnce) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        // A new bench for each row, so neither the files nor the count of bytes read carry over
        // from the row before.
        Bench bench;
        std::vector<uint8_t> image = intact_image();
        // An empty std::function must not be called: it would throw std::bad_function_call.
        if (d.change) d.change(image);
        bench.machine.put_file("E:\\A.IMG", image);
        switch (d.checksum) {
            case Damage::Checksum::of_intact:
                // The digest of the image before the change, so it disagrees as soon as the row
                // changes a byte.
                bench.machine.put_checksum_file("E:\\A.IMG", {dos::ChecksumFileState::present, sha256(intact_image())});
                break;
            case Damage::Checksum::of_changed:
                // The digest is taken after the change, so the checksum file agrees with the
                // damaged image.
                bench.machine.put_checksum_file("E:\\A.IMG", {dos::ChecksumFileState::present, sha256(image)});
                break;
            case Damage::Checksum::not_valid:
                // For the states other than present the digest is left empty; the state is what
                // the check has to act on.
                bench.machine.put_checksum_file("E:\\A.IMG", {dos::ChecksumFileState::not_valid, {}});
                break;
            case Damage::Checksum::not_a_file:
                bench.machine.put_checksum_file("E:\\A.IMG", {dos::ChecksumFileState::not_a_file, {}});
                break;
            case Damage::Checksum::contradictory:
                bench.machine.put_checksum_file("E:\\A.IMG", {dos::ChecksumFileState::contradictory, {}});
                break;
            case Damage::Checksum::none: break;
        }

        // Damage is part of the verdict and not a failure of verify_image, so the result can be
        // dereferenced for every row.
        const ImageVerdict verdict = *verify_image(bench.program, "E:\\A.IMG");
        EXPECT_EQ(verdict.code, d.code) << verify_message(verdict.code);
        // The verdict carries a text of its own just for the irregular checksum file; for the
        // other rows it is empty, and verify_message gives the text for the code.
        EXPECT_EQ(verdict.message, d.checksum == Damage::Checksum::not_a_file
                                       ? "Checksum file not valid: not a regular file"
                                       : "");
        EXPECT_EQ(verdict.differences, d.differences);
        // checksum_checked stands for a digest that was compared and agreed, not merely for a
        // checksum file being there: with of_intact that holds only if the row changes nothing.
        const bool checksum_agrees = d.checksum == Damage::Checksum::of_changed ||
                                     (d.checksum == Damage::Checksum::of_intact && !d.change);
        // A bad trailer or a wrong size settles the verdict before the sectors are read, so no
        // digest of the whole file exists to compare.
        if (d.code != ERR_VERIFY_TRAILER && d.code != ERR_VERIFY_SIZE) {
            EXPECT_EQ(verdict.checksum_checked, checksum_agrees);
        }
        EXPECT_EQ(bench.machine.file("E:\\A.IMG"), image) << "nothing is written";
        // A check that reads the sectors reads every byte once, the trailer first.
        if (d.code != ERR_VERIFY_TRAILER && d.code != ERR_VERIFY_SIZE) {
            EXPECT_EQ(bench.machine.bytes_read_from("E:\\A.IMG"), image.size());
        }
    }
}

// The image of a rescue that is not complete (its trailer names its map) is
// judged by that map, and its sectors are not checked: what it lacks, or
// that the map is gone or another's. One whose map shows it complete is
// checked as any image.
TEST(ImageVerify, TheImageOfARescueIsJudgedByItsMap) {
    constexpr const char* MAP = "/rescues/a.map";
    // The end of the volume's sectors, 2880 * 512 = 1,474,560 bytes, exclusive; the trailer behind
    // them is not part of the map's range.
    constexpr uint64_t END = 2880 * SECTOR;
    std::vector<uint8_t> image = intact_image();
    ImageHeader trailer{};
    std::copy(image.end() - SECTOR, image.end(), trailer.begin());
    // This creation time links image and map: a map made for this image carries the same value,
    // and made + 1 below stands for another image's map.
    const uint32_t made = read_le32(trailer.data(), HDR_CREATED_TIME);
    mark_rescue_image(trailer, MAP);
    // The marked trailer replaces the old one, and all the cases below share this image; what
    // differs between them is the map alone.
    std::copy(trailer.begin(), trailer.end(), image.end() - SECTOR);

    // A map over [0, end) with the sectors given their statuses, made into
    // the image (made_time) or, as ddrescue leaves a map it went on with,
    // without VASK's lines.
    const auto map = [](uint64_t end, std::vector<std::pair<uint32_t, BlockStatus>> sectors,
                        std::optional<uint32_t> made_time) {
        RescueMap blocks(0, end);
        // Starts with everything finished, so a case has to name just the sectors that deviate.
        blocks.set(0, end, BlockStatus::finished);
        for (const auto& [sector, status] : sectors) blocks.set(uint64_t{sector} * SECTOR, SECTOR, status);
        MapFileInfo info;
        // Without a made time the map names no target and there is nothing but its range to judge
        // it by: the full range is accepted as this image's map, one that is a sector short is
        // not.
        if (made_time) info.target = MapTarget{true, *made_time, 0, "E:\\A.IMG", std::nullopt};
        return encode_rescue_map(blocks, info);
    };
    std::vector<std::pair<uint32_t, BlockStatus>> not_tried;
    // Sectors 2000 to 2099 are 100 not tried; with the bad sector 300 the message counts 101.
    // While a rescue is unfinished, a bad sector counts as not read yet.
    for (uint32_t s = 2000; s < 2100; ++s) not_tried.emplace_back(s, BlockStatus::non_tried);
    not_tried.emplace_back(300, BlockStatus::bad_sector);
    std::vector<std::pair<uint32_t, BlockStatus>> nothing_read;
    for (uint32_t s = 0; s < 2880; ++s) nothing_read.emplace_back(s, BlockStatus::non_tried);

    struct Case {
        const char* what;
        std::optional<std::string> map;  // none: no map there
        uint16_t code;
        std::string message;
    };
    // The statuses decide between the two codes. If bad sectors are all that is missing, the
    // rescue has done what it could and the image is incomplete; one sector not tried, not trimmed
    // or not scraped makes it unfinished. A map that can't be parsed gets the same code as one
    // that is gone.
    const Case cases[] = {
        {"its map says every sector was read", map(END, {}, made), 0, ""},
        {"two sectors could not be read", map(END, {{40, BlockStatus::bad_sector}, {41, BlockStatus::bad_sector}}, made),
         ERR_VERIFY_RESCUE_INCOMPLETE,
         "Image of an incomplete rescue: 2 of 2,880 sectors could not be read; its map is /rescues/a.map"},
        {"killed at its start", map(END, nothing_read, made), ERR_VERIFY_RESCUE_UNFINISHED,
         "Image of an unfinished rescue: 2,880 of 2,880 sectors not read yet; its map is /rescues/a.map"},
        {"stopped, a sector bad so far", map(END, not_tried, made), ERR_VERIFY_RESCUE_UNFINISHED,
         "Image of an unfinished rescue: 101 of 2,880 sectors not read yet; its map is /rescues/a.map"},
        {"a scrape under way", map(END, {{7, BlockStatus::non_scraped}}, made), ERR_VERIFY_RESCUE_UNFINISHED,
         "Image of an unfinished rescue: 1 of 2,880 sectors not read yet; its map is /rescues/a.map"},
        {"its map as ddrescue left it", map(END, {{7, BlockStatus::non_trimmed}}, std::nullopt),
         ERR_VERIFY_RESCUE_UNFINISHED,
         "Image of an unfinished rescue: 1 of 2,880 sectors not read yet; its map is /rescues/a.map"},
        {"the map is gone", std::nullopt, ERR_RESCUE_MAP_READ,
         "Image of a rescue whose map can't be read: /rescues/a.map"},
        {"no map there", "not a map\n", ERR_RESCUE_MAP_READ, "Image of a rescue whose map can't be read: /rescues/a.map"},
        {"the map of another image", map(END, {}, made + 1), ERR_RESCUE_MAP_FOREIGN,
         "Image of a rescue whose map belongs to another target: /rescues/a.map"},
        {"the map of a shorter range", map(END - SECTOR, {}, std::nullopt), ERR_RESCUE_MAP_FOREIGN,
         "Image of a rescue whose map belongs to another target: /rescues/a.map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        bench.machine.put_file("E:\\A.IMG", image);
        // For the case of the lost map nothing is stored, so the lookup by the name in the trailer
        // finds none.
        if (c.map) bench.machine.rescue_maps[MAP] = *c.map;
        const ImageVerdict verdict = *verify_image(bench.program, "E:\\A.IMG");
        EXPECT_EQ(verdict.code, c.code);
        EXPECT_EQ(verdict.message, c.message);
        // No checksum file is put beside the image, so this is false even for the complete rescue
        // that gets code 0.
        EXPECT_FALSE(verdict.checksum_checked);
        EXPECT_EQ(bench.machine.bytes_read_from("E:\\A.IMG"), c.code == 0 ? image.size() : IMAGE_HEADER_BYTES)
            << "the sectors are checked only for a complete rescue's image";
    }

    // A map's name too long for the trailer: the image still says it is no complete one.
    mark_rescue_image(trailer, std::string(RESCUE_MAP_LOCATION_MAX_BYTES + 1, 'm'));
    // An empty name is a result of its own: the trailer is marked as a rescue's but can't say
    // where the map is.
    EXPECT_EQ(rescue_map_of(trailer), "");
    std::copy(trailer.begin(), trailer.end(), image.end() - SECTOR);
    Bench bench;
    bench.machine.put_file("E:\\A.IMG", image);
    const ImageVerdict verdict = *verify_image(bench.program, "E:\\A.IMG");
    // The verdict comes from the mark alone, as there is no map to look at; the image is taken as
    // unfinished instead of passing as a whole one.
    EXPECT_EQ(verdict.code, ERR_VERIFY_RESCUE_UNFINISHED);
    EXPECT_EQ(verdict.message,
              "Image of a rescue that is not complete (its map's name is too long to be kept in the image)");
}

TEST(ImageVerify, AFileThatIsNotThereCannotBeRead) {
    Bench bench;
    // A missing file is reported in the verdict's code like any damage, so the result holds a
    // value here too.
    const ImageVerdict verdict = *verify_image(bench.program, "E:\\NONE.IMG");
    EXPECT_EQ(verdict.code, ERR_VERIFY_READ);
    EXPECT_STREQ(verify_message(ERR_VERIFY_READ), "Can not read file");
}

// A fast backup stores the sectors up to the active end; the check reads
// those and the trailer, and the layout is the whole volume's.
TEST(ImageVerify, AFastBackupIsCheckedOverTheSectorsItStores) {
    // Runs a real fast backup instead of building the image by hand, so the trailer and the
    // checksum file are those the program itself writes.
    Bench backup;
    backup.add_drive('C', FLOPPY, 1);
    backup.source_drive('C');
    backup.target_image("E:\\F.IMG");
    backup.program.options.fast = true;
    backup.identify();
    ASSERT_EQ(backup.run(), std::nullopt) << backup.out();
    // A reference into the first bench's machine, which therefore has to live until the end of the
    // test.
    const std::vector<uint8_t>& image = backup.machine.file("E:\\F.IMG");
    // Even with its trailer the file is smaller than the volume's 1,474,560 bytes, which proves
    // that sectors were left out and the test covers what it is meant to.
    ASSERT_LT(image.size(), std::size_t{FLOPPY.total_sectors()} * SECTOR);

    // A second bench gets nothing but the image and its checksum file, so the verdict can't lean
    // on state left by the backup, and the count of bytes read starts at zero.
    Bench bench;
    bench.machine.put_file("E:\\F.IMG", image);
    bench.machine.put_checksum_file("E:\\F.IMG", backup.machine.checksum_file("E:\\F.IMG"));
    const ImageVerdict verdict = *verify_image(bench.program, "E:\\F.IMG");
    EXPECT_EQ(verdict.code, 0) << verify_message(verdict.code);
    EXPECT_TRUE(verdict.checksum_checked) << "the checksum file the backup wrote";
    // The expected amount is the short file's size and not the volume's: the sectors left out must
    // be neither asked for nor taken as missing.
    EXPECT_EQ(bench.machine.bytes_read_from("E:\\F.IMG"), image.size());
}

}  // namespace
}  // namespace vask::test
