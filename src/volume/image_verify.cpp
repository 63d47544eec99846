/*
 * Checks a stored volume image using only the file itself and, where they exist, its checksum file
 * and rescue map. The trailer comes first, because its layout says where the FAT copies lie and
 * how many sectors to read. A rescue's map is judged next and can end the check before a sector is
 * read. The sectors then pass once, in order, through a checker that shares the caller's verdict,
 * while a hash of the same bytes builds up. Findings in the sectors and the checksum raise the
 * verdict's code but never lower it. A second entry point reads the trailer alone for a short
 * summary.
 */
#include "volume/image_verify.h"

#include <algorithm>
#include <cstring>

#include "dos/boot_sector.h"
#include "dos/little_endian.h"
#include "dos/sector.h"
#include "dos/text_format.h"
#include "volume/identify.h"
#include "volume/image_file.h"
#include "volume/paths.h"
#include "volume/rescue_map.h"

namespace vask {

namespace {

using dos::SECTOR_BYTES;
constexpr uint32_t READ_SECTORS = 128;  // each read of the image: 64 KB

// The nine fields a trailer and a drive parameter block share, with the
// layout derived from them.
bool same_layout(const VolumeInfo& a, const VolumeInfo& b) {
    return a.bytes_per_sector == b.bytes_per_sector && a.sectors_per_cluster == b.sectors_per_cluster &&
           a.reserved_sectors == b.reserved_sectors && a.fat_count == b.fat_count &&
           a.root_entries == b.root_entries && a.first_data_sector == b.first_data_sector &&
           a.cluster_count == b.cluster_count && a.sectors_per_fat == b.sectors_per_fat &&
           a.first_root_sector == b.first_root_sector;
}

// The check of one image as it is read, sector by sector from 0.
class ImageCheck {
public:
    // first_fat holds the first FAT copy's bytes (fat_block_bytes(layout)).
    ImageCheck(const VolumeInfo& layout, ImageVerdict& verdict, dos::Block first_fat)
        : layout_(layout), verdict_(verdict), first_fat_(std::move(first_fat)) {}

    static uint32_t fat_block_bytes(const VolumeInfo& layout) {
        // At least 1 byte, so that a FAT length of 0 does not ask for an empty block. Nine sectors
        // per FAT give 4608 bytes.
        return std::max<uint32_t>(uint32_t{layout.sectors_per_fat} * SECTOR_BYTES, 1);
    }

    // Sector s of the image, in order from 0.
    void sector(uint32_t s, const uint8_t* data) {
        if (s == 0) boot_sector(data);
        const uint32_t first_fat = layout_.reserved_sectors;
        const uint32_t fat_end = first_fat + uint32_t{layout_.fat_count} * layout_.sectors_per_fat;
        // Sectors outside the FAT copies need no more than the hash. A FAT length of 0 must leave
        // here, since the next line divides by it.
        if (s < first_fat || s >= fat_end || layout_.sectors_per_fat == 0) return;
        // The sector's place within its own copy. With 1 reserved sector and 2 copies of 9
        // sectors, the copies end before sector 19; sector 12 is 11 past the start, and 11 % 9 =
        // 2, so it is compared with sector 3.
        const uint32_t in_fat = (s - first_fat) % layout_.sectors_per_fat;
        uint8_t* kept = first_fat_.get() + in_fat * SECTOR_BYTES;
        // The first copy is only stored. As sectors arrive in order from 0, each sector of it is
        // in the buffer before a later copy needs it; out of order, the compare would read bytes
        // not yet filled.
        if (s - first_fat < layout_.sectors_per_fat) {
            std::memcpy(kept, data, SECTOR_BYTES);
            return;
        }
        compare_with_first_fat(s, kept, data);
    }

private:
    // The higher code wins, whatever order the findings come in: after a boot sector mismatch
    // (174), differing FAT copies (172) still add their lines but leave the code at 174.
    void fail(uint16_t code) { verdict_.code = std::max(verdict_.code, code); }

    void boot_sector(const uint8_t* data) {
        dos::DriveParamBlock block{};
        VolumeInfo boot;
        // A boot sector that yields no parameter block and one that yields another layout end in
        // the same failure below.
        if (dos::build_drive_param_block(data, SECTOR_BYTES, 0, false, block)) {
            // Decoded and derived by the same calls as the trailer in trailer_layout, so that the
            // two layouts can be compared field by field.
            decode_dpb_fields(boot, block.data(), false);
            derive_layout(boot);
            if (same_layout(boot, layout_)) return;
        }
        fail(ERR_VERIFY_BOOT_SECTOR);
    }

    // Each run of differing bytes within the sector, as a compare reports it.
    void compare_with_first_fat(uint32_t s, const uint8_t* first, const uint8_t* data) {
        // Both paths through the body move start forward, so the loop needs no step of its own. A
        // run that goes on into the next sector is reported as two, because each sector is
        // compared alone.
        for (uint32_t start = 0; start < SECTOR_BYTES;) {
            if (first[start] == data[start]) {
                ++start;
                continue;
            }
            uint32_t end = start;
            while (end < SECTOR_BYTES && first[end] != data[end]) ++end;
            // The end is printed inclusive: a single differing byte at 488 has start 488 and end
            // 489, and reads "1E8h to 1E8h".
            verdict_.differences.push_back(format("Compare error at offset %Xh to %Xh of sector %lu", start,
                                                  end - 1, static_cast<unsigned long>(s)));
            fail(ERR_VERIFY_FAT_COPIES);
            start = end;
        }
    }

    const VolumeInfo& layout_;
    ImageVerdict& verdict_;
    const dos::Block first_fat_;  // the first FAT copy as far as it is stored
};

// The trailer's layout, when it describes a volume whose sectors 0 to its
// last stored sector exist; the failure's code otherwise.
uint16_t trailer_layout(const ImageHeader& header, VolumeInfo& layout) {
    decode_dpb_fields(layout, header.data(), false);
    derive_layout(layout);
    if (!layout_is_consistent(layout)) return ERR_VERIFY_TRAILER;
    // The reading loop takes the file's first byte as sector 0, so an image that starts at a later
    // sector cannot be checked this way.
    if (read_le32(header.data(), HDR_FIRST_SECTOR) != 0) return ERR_VERIFY_TRAILER;
    // The last sector is an index, not a count: a volume of 2880 sectors allows 2879 at most. This
    // also keeps last + 1 in verify_image from wrapping to 0.
    if (read_le32(header.data(), HDR_LAST_SECTOR) >= layout.total_sectors) return ERR_VERIFY_TRAILER;
    return 0;
}

// The rescue that made an image marked as a rescue's, judged by its map:
// true, with the verdict, when the image is not that of a complete rescue.
bool rescue_not_complete(Program& program, const ImageHeader& header, const std::string& location,
                         ImageVerdict& verdict) {
    // Sets the code outright, as nothing has been found yet when the map is judged, and returns
    // true so that each refusal is a single return.
    const auto fail = [&](uint16_t code, std::string message) {
        verdict.code = code;
        verdict.message = std::move(message);
        return true;
    };
    if (location.empty())
        return fail(ERR_VERIFY_RESCUE_UNFINISHED,
                    "Image of a rescue that is not complete (its map's name is too long to be kept in the image)");
    std::string text;
    std::string why;
    std::optional<DecodedMap> decoded;
    if (program.dos.read_rescue_map(location, text) == dos::MapFileRead::read) decoded = decode_rescue_map(text, why);
    if (!decoded) return fail(ERR_RESCUE_MAP_READ, format("Image of a rescue whose map can't be read: %s", location.c_str()));

    // The map of this image: made into it (where the map still says so), over its range.
    const uint64_t end = (uint64_t{read_le32(header.data(), HDR_LAST_SECTOR)} + 1) * SECTOR_BYTES;
    // A map that names no target is judged by its range alone. One that does must name an image
    // with this trailer's creation time. In both cases the range must run from 0 to the end of the
    // stored sectors: a last sector of 2879 asks for 1474560 bytes.
    const std::optional<MapTarget>& target = decoded->info.target;
    const bool this_image = (!target || (target->image && target->image_time == read_le32(header.data(), HDR_CREATED_TIME))) &&
                            decoded->map.domain_begin() == 0 && decoded->map.domain_end() == end;
    if (!this_image)
        return fail(ERR_RESCUE_MAP_FOREIGN,
                    format("Image of a rescue whose map belongs to another target: %s", location.c_str()));

    const RescueMap& map = decoded->map;
    const uint64_t rescued = map.bytes_with(BlockStatus::finished);
    // The comparison with end holds only because the map's range was just found to be 0 to end.
    // The verdict stays untouched, and the normal checks follow.
    if (rescued == end) return false;
    const std::string total = format_thousands(static_cast<uint32_t>(end / SECTOR_BYTES));
    const uint64_t bad = map.bytes_with(BlockStatus::bad_sector);
    // Every byte is either rescued or known bad, so the rescue has ended. Of 2880 sectors, 2800
    // finished and 80 bad end here; 2800 finished and 10 bad leave 70 undecided and count as
    // unfinished.
    if (rescued + bad == end)
        return fail(ERR_VERIFY_RESCUE_INCOMPLETE,
                    format("Image of an incomplete rescue: %s of %s sectors could not be read; its map is %s",
                           format_thousands(static_cast<uint32_t>(bad / SECTOR_BYTES)).c_str(), total.c_str(),
                           location.c_str()));
    return fail(ERR_VERIFY_RESCUE_UNFINISHED,
                format("Image of an unfinished rescue: %s of %s sectors not read yet; its map is %s",
                       format_thousands(static_cast<uint32_t>((end - rescued) / SECTOR_BYTES)).c_str(), total.c_str(),
                       location.c_str()));
}

uint16_t header_test_code(uint16_t failed_test) {
    switch (failed_test) {
        case TEST_RANGE: return ERR_VERIFY_SIZE;
        case TEST_SEEK:
        case TEST_READ: return ERR_VERIFY_READ;
        // Too short a file and a missing signature both mean that there is no trailer to go by.
        default: return ERR_VERIFY_TRAILER;
    }
}

}  // namespace

Result<ImageVerdict> verify_image(Program& program, const std::string& name) {
    ImageVerdict verdict;
    FileCloser file(program, program.dos.open_named_file(name));
    if (file.handle() == dos::NO_HANDLE) {
        verdict.code = ERR_VERIFY_READ;
        return verdict;
    }
    ImageHeader header{};
    if (const uint16_t failed = test_image_header(program, file.handle(), header); failed != 0) {
        verdict.code = header_test_code(failed);
        return verdict;
    }
    VolumeInfo layout;
    if (const uint16_t failed = trailer_layout(header, layout); failed != 0) {
        verdict.code = failed;
        return verdict;
    }

    // Judged before the buffers are allocated, since an incomplete rescue returns without needing
    // them.
    if (const std::optional<std::string> map = rescue_map_of(header))
        if (rescue_not_complete(program, header, *map, verdict)) return verdict;

    const uint32_t last = read_le32(header.data(), HDR_LAST_SECTOR);
    const Result<dos::Block> buffer_block = allocate_block(program, READ_SECTORS * SECTOR_BYTES);
    if (!buffer_block) return buffer_block.failure();
    const dos::Block& buffer = *buffer_block;
    Result<dos::Block> first_fat = allocate_block(program, ImageCheck::fat_block_bytes(layout));
    if (!first_fat) return first_fat.failure();
    // The checker keeps references to layout and verdict, so both must outlive it; its findings
    // appear in verdict while the loop runs.
    ImageCheck check(layout, verdict, std::move(*first_fat));
    // The image is hashed only where a checksum file can judge the hash.
    const dos::ChecksumFile checksum = program.dos.read_checksum_file(name);
    // Null for every other state, so the loop tests it before use; the present case below can use
    // it untested.
    const std::unique_ptr<dos::Sha256Stream> hash =
        checksum.state == dos::ChecksumFileState::present ? program.dos.start_sha256() : nullptr;
    // The header test has read the end of the file, so the position must go back to sector 0.
    if (program.dos.seek_file(file.handle(), 0) != 0) {
        verdict.code = ERR_VERIFY_READ;
        return verdict;
    }
    for (uint32_t sector = 0; sector <= last;) {
        // The last read is cut to what remains, so that the trailer is not taken for sectors: with
        // last at 2879, 22 reads of 128 sectors are followed by one of 64.
        const uint32_t count = std::min<uint32_t>(READ_SECTORS, last + 1 - sector);
        const uint32_t bytes = count * SECTOR_BYTES;
        if (program.dos.read_file(file.handle(), buffer.get(), bytes) != static_cast<int32_t>(bytes)) {
            // Set without a max, as it is higher than the codes the sector checks can have left
            // (172 and 174). Differences already listed stay in the verdict.
            verdict.code = ERR_VERIFY_READ;
            return verdict;
        }
        if (hash) hash->add(buffer.get(), bytes);
        for (uint32_t i = 0; i < count; ++i) check.sector(sector + i, buffer.get() + i * SECTOR_BYTES);
        sector += count;
    }
    if (hash) hash->add(header.data(), header.size());  // the file's last bytes, read first

    switch (checksum.state) {
        case dos::ChecksumFileState::absent: break;
        case dos::ChecksumFileState::not_valid:
            verdict.code = std::max(verdict.code, ERR_VERIFY_CHECKSUM_FILE);
            break;
        case dos::ChecksumFileState::not_a_file:
            // The message stands in for the code's own text, so it is set only when this is the
            // worst finding; otherwise it would hide, say, differing FAT copies.
            if (verdict.code < ERR_VERIFY_CHECKSUM_FILE) {
                verdict.code = ERR_VERIFY_CHECKSUM_FILE;
                verdict.message = "Checksum file not valid: not a regular file";
            }
            break;
        case dos::ChecksumFileState::contradictory:
            // No file matches every line that names it.
            verdict.code = std::max(verdict.code, ERR_VERIFY_DIGEST);
            break;
        case dos::ChecksumFileState::present:
            if (hash->digest() == checksum.digest)
                verdict.checksum_checked = true;
            else
                verdict.code = std::max(verdict.code, ERR_VERIFY_DIGEST);
            break;
    }
    return verdict;
}

std::optional<TrailerSummary> read_trailer_summary(Program& program, const std::string& name) {
    FileCloser file(program, program.dos.open_named_file(name));
    if (file.handle() == dos::NO_HANDLE) return std::nullopt;
    ImageHeader header{};
    const uint16_t failed = test_image_header(program, file.handle(), header);
    // The range test is the last of the five, so when only it fails the header is filled and its
    // signature has held.
    if (failed != 0 && failed != TEST_RANGE) return std::nullopt;
    TrailerSummary summary;
    summary.size_matches = failed == 0;
    const uint32_t first = read_le32(header.data(), HDR_FIRST_SECTOR);
    const uint32_t last = read_le32(header.data(), HDR_LAST_SECTOR);
    // A range that ends before it starts counts as 0 instead of wrapping to a huge number; 0 to
    // 2879 gives 2880.
    summary.stored_sectors = last >= first ? last - first + 1 : 0;
    VolumeInfo layout;
    // The width also stays 0 when the image does not start at sector 0 or runs past its volume, as
    // trailer_layout refuses those too.
    if (trailer_layout(header, layout) == 0) summary.fat_bits = layout.fat_bits;
    return summary;
}

const char* verify_message(uint16_t code) {
    switch (code) {
        case ERR_VERIFY_CHECKSUM_FILE: return "Checksum file not valid";
        case ERR_VERIFY_FAT_COPIES: return "FAT copies differ";
        case ERR_VERIFY_DIGEST: return "SHA-256 does not match the checksum file";
        case ERR_VERIFY_BOOT_SECTOR: return "Trailer does not match the boot sector";
        case ERR_VERIFY_SIZE: return "File size does not match the trailer";
        case ERR_VERIFY_TRAILER: return "No valid trailer: not an image, or cut short";
        case ERR_VERIFY_READ: return "Can not read file";
        case ERR_VERIFY_RESCUE_INCOMPLETE: return "Image of an incomplete rescue";
        case ERR_VERIFY_RESCUE_UNFINISHED: return "Image of an unfinished rescue";
        // Also reached by codes not listed, such as those for an unreadable or foreign rescue map.
        // Their text is in the verdict's message, which a caller must look at first.
        default: return "OK";
    }
}

}  // namespace vask
