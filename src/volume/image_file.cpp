/*
 * Puts a fixed-size header at the end of an image file and reads it back from there, so the sector
 * data starts at offset 0. Writing encodes the source volume's stored fields, the sector range and
 * a nibble-swapped signature. Reading tests length, signature and range before it decodes anything
 * into a side's volume fields. File handles are plain integers: the header reader leaves closing
 * to a FileCloser, while open_image_file hands its handle to the caller.
 */
#include "volume/image_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dos/text_format.h"
#include "volume/identify.h"
#include "dos/little_endian.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr std::size_t SHORT_PATH_LENGTH = 30;
constexpr char CANT_OPEN_FILE[] = "Can't open file.";

// Undoes the nibble swap on a zeroed copy, so the caller's header stays as read from the file.
bool signature_matches(const ImageHeader& header) {
    uint8_t scratch[SIGNATURE_SCRATCH_BYTES] = {};
    std::memcpy(scratch, header.data() + HDR_SIGNATURE, HDR_SIGNATURE_BYTES);
    swap_nibbles(scratch);
    // scratch holds at least five trailing zeros, so it is a terminated string.
    return std::strcmp(reinterpret_cast<const char*>(scratch), IMAGE_SIGNATURE) == 0;
}

}  // namespace

// Returns 0 when the header passes, otherwise the number of the first test that failed;
// read_image_header adds that number to its base error code. The length test comes first because
// the subtraction for the header's offset would wrap on a shorter file.
uint16_t test_image_header(Program& program, int handle, ImageHeader& header) {
    const uint32_t length = static_cast<uint32_t>(program.dos.file_length(handle));
    if (length < IMAGE_HEADER_BYTES) return TEST_LENGTH;
    const uint32_t header_offset = length - static_cast<uint32_t>(IMAGE_HEADER_BYTES);
    if (program.dos.seek_file(handle, header_offset) != int64_t{header_offset}) return TEST_SEEK;
    if (program.dos.read_file(handle, header.data(), IMAGE_HEADER_BYTES) !=
        static_cast<int32_t>(IMAGE_HEADER_BYTES))
        return TEST_READ;
    return test_image_trailer(header, length);
}

uint16_t test_image_trailer(const ImageHeader& header, uint64_t file_bytes) {
    if (!signature_matches(header)) return TEST_SIGNATURE;
    const uint32_t first_sector = read_le32(header.data(), HDR_FIRST_SECTOR);
    const uint32_t last_sector = read_le32(header.data(), HDR_LAST_SECTOR);
    // The range is inclusive: sectors 0 to 719 of 512 bytes give 720 * 512 = 368640 bytes, and the
    // file must be exactly that plus the header.
    const uint32_t stored_bytes =
        (last_sector - first_sector + 1) * uint32_t{read_le16(header.data(), HDR_BYTES_PER_SECTOR)};
    if (file_bytes < IMAGE_HEADER_BYTES || stored_bytes != file_bytes - IMAGE_HEADER_BYTES) return TEST_RANGE;
    return 0;
}

// May throw, because close_file may. During unwinding a second exception would end the program, so
// there it is swallowed. The result of the close is dropped here; a caller that must know whether
// it succeeded calls close() first.
FileCloser::~FileCloser() noexcept(false) {
    if (handle_ == dos::NO_HANDLE) return;
    if (std::uncaught_exceptions() > exceptions_when_made_) {
        try {
            program_.dos.close_file(handle_);
        } catch (...) {
            // The program is already on its way out.
        }
        return;
    }
    program_.dos.close_file(handle_);
}

// Does not close a handle held before, so the object should be empty when this is called.
void FileCloser::hold(int handle) { handle_ = handle; }

bool FileCloser::close() {
    if (handle_ == dos::NO_HANDLE) return true;
    const bool committed = program_.dos.close_file(handle_);
    // Forgetting the handle keeps the destructor from closing it a second time.
    handle_ = dos::NO_HANDLE;
    return committed;
}

// Its own inverse: 0x41 becomes 0x14 and back again. A nonzero byte never becomes zero, so the
// terminator stays where it was and one routine serves both writing and testing.
void swap_nibbles(uint8_t* text) {
    for (std::size_t i = 0; i < SIGNATURE_SCRATCH_BYTES && text[i] != 0; ++i)
        text[i] = static_cast<uint8_t>(((text[i] & 0x0F) << 4) | (text[i] >> 4));
}

ImageHeader encode_image_header(const VolumeInfo& volume, uint8_t source_drive,
                                uint32_t created_time, uint32_t first_sector,
                                uint32_t last_sector, uint8_t fixed_one_a, uint8_t fixed_one_b) {
    ImageHeader header{};
    uint8_t* h = header.data();
    h[HDR_FORMAT_MARK] = HDR_FORMAT_MARK_VALUE;
    write_le16(h, HDR_BYTES_PER_SECTOR, volume.bytes_per_sector);
    // Stored the way a drive parameter block holds it, one less than the count; decode_dpb_fields
    // adds the one back. Likewise 354 clusters are stored as highest cluster 355, since numbering
    // starts at 2.
    h[HDR_HIGHEST_SECTOR_IN_CLUSTER] = static_cast<uint8_t>(volume.sectors_per_cluster - 1);
    write_le16(h, HDR_RESERVED_SECTORS, volume.reserved_sectors);
    h[HDR_FAT_COUNT] = volume.fat_count;
    write_le16(h, HDR_ROOT_ENTRIES, volume.root_entries);
    write_le16(h, HDR_FIRST_DATA_SECTOR, volume.first_data_sector);
    write_le16(h, HDR_HIGHEST_CLUSTER, static_cast<uint16_t>(volume.cluster_count + 1));
    write_le16(h, HDR_SECTORS_PER_FAT, volume.sectors_per_fat);
    write_le16(h, HDR_FIRST_ROOT_SECTOR, volume.first_root_sector);
    write_le32(h, HDR_CREATED_TIME, created_time);
    h[HDR_SOURCE_DRIVE_NUMBER] = source_drive;

    uint8_t signature[SIGNATURE_SCRATCH_BYTES] = {};
    std::memcpy(signature, IMAGE_SIGNATURE, sizeof IMAGE_SIGNATURE);
    swap_nibbles(signature);
    std::memcpy(h + HDR_SIGNATURE, signature, HDR_SIGNATURE_BYTES);

    write_le32(h, HDR_FIRST_SECTOR, first_sector);
    write_le32(h, HDR_LAST_SECTOR, last_sector);
    h[HDR_FIXED_ONE_A] = fixed_one_a;
    h[HDR_FIXED_ONE_B] = fixed_one_b;
    return header;
}

// A location too long for its field is stored as length 0 rather than cut short, since a truncated
// path would name something else. The mark is set either way.
void mark_rescue_image(ImageHeader& header, const std::string& map_location) {
    uint8_t* h = header.data();
    std::memcpy(h + HDR_RESCUE_MARK, RESCUE_MARK, HDR_RESCUE_MARK_BYTES);
    const bool fits = map_location.size() <= RESCUE_MAP_LOCATION_MAX_BYTES;
    write_le16(h, HDR_RESCUE_MAP_LENGTH, static_cast<uint16_t>(fits ? map_location.size() : 0));
    std::memset(h + HDR_RESCUE_MAP, 0, RESCUE_MAP_LOCATION_MAX_BYTES);
    if (fits) std::memcpy(h + HDR_RESCUE_MAP, map_location.data(), map_location.size());
}

// No value means the header carries no rescue mark; an empty string means a rescue image without a
// recorded map location.
std::optional<std::string> rescue_map_of(const ImageHeader& header) {
    const uint8_t* h = header.data();
    if (std::memcmp(h + HDR_RESCUE_MARK, RESCUE_MARK, HDR_RESCUE_MARK_BYTES) != 0) return std::nullopt;
    // The length comes from the file, so it is capped to keep the string inside its field.
    const std::size_t length = std::min<std::size_t>(read_le16(h, HDR_RESCUE_MAP_LENGTH), RESCUE_MAP_LOCATION_MAX_BYTES);
    return std::string(reinterpret_cast<const char*>(h + HDR_RESCUE_MAP), length);
}

// On success the caller owns the handle and must close it. The holder is asked for only when
// opening for output has failed.
Result<int> open_image_file(Program& program, const std::string& path, ImageOpenMode mode) {
    const bool output = mode != IMAGE_INPUT;
    const int handle = mode == IMAGE_OUTPUT   ? program.dos.create_file(path)
                       : mode == IMAGE_UPDATE ? program.dos.open_file(path, dos::OpenMode::read_write)
                                              : program.dos.open_file(path, dos::OpenMode::read_only);
    if (handle != dos::NO_HANDLE) return handle;
    // A file that another program holds is the lock refusal: nothing of it
    // was changed.
    std::string holder = output ? program.dos.file_holder(path) : std::string();
    if (!holder.empty()) return failure_of(format(IMAGE_LOCK_MESSAGE, path.c_str()), ERR_IMAGE_LOCK, std::move(holder));
    return failure_of(format(output ? "Can not open output file %s" : "Can not open input file %s", path.c_str()),
                      ERR_IMAGE_OPEN);
}

// Writes at the current file position without seeking, so the caller must already stand right
// after the last sector, where test_image_header will look. A short write counts as failure.
std::optional<Failure> write_image_header(Program& program, int handle, uint32_t first_sector,
                                          uint32_t last_sector, uint8_t fixed_one_a, uint8_t fixed_one_b,
                                          ImageHeader* written) {
    const ImageHeader header = encode_image_header(
        program.sides.source_volume, static_cast<uint8_t>(program.sides.source_drive & 0xFF),
        program.dos.posix_time(), first_sector, last_sector, fixed_one_a, fixed_one_b);
    // Filled before the write, so the caller has the header even when the write fails.
    if (written != nullptr) *written = header;
    if (program.dos.write_file(handle, header.data(), IMAGE_HEADER_BYTES) ==
        static_cast<int32_t>(IMAGE_HEADER_BYTES))
        return std::nullopt;
    Failure failure;
    failure.code = ERR_HEADER_WRITE;
    failure.message = MSG_TARGET_FILE_WRITE;
    return failure;
}

std::optional<Failure> read_image_header(Program& program, Side side) {
    const std::string& path =
        side == SIDE_SOURCE ? program.sides.source_image_path : program.sides.target_image_path;
    const int handle = program.dos.open_file(path, dos::OpenMode::read_only);
    if (handle == dos::NO_HANDLE) return failure_of(CANT_OPEN_FILE, ERR_HEADER_OPEN);
    FileCloser file(program, handle);

    ImageHeader header{};
    const uint16_t failed_test = test_image_header(program, handle, header);
    if (failed_test != 0) {
        std::string shortened;
        shorten_path(path, shortened, SHORT_PATH_LENGTH);
        return failure_of(format("File %s not created by VASK", shortened.c_str()),
                          static_cast<uint16_t>(ERR_HEADER_BASE + failed_test));
    }

    // Nothing in the sides changes until all tests have passed.
    if (side == SIDE_SOURCE) {
        program.sides.source.image_time = read_le32(header.data(), HDR_CREATED_TIME);
        program.sides.source.image_source_drive = header[HDR_SOURCE_DRIVE_NUMBER];
    }
    // Sets the stored fields only; root_dir_sectors, fat_bits and total_sectors stay stale until
    // derive_layout runs.
    decode_dpb(program, side, header.data(), false);
    return std::nullopt;
}

}  // namespace vask
