// The image file: the volume's sectors from sector 0, then the 512-byte header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "dos/drive_param_block.h"
#include "dos/sector.h"
#include "state/failure.h"
#include "state/program.h"
#include "volume/drive_table.h"

namespace vask {

constexpr std::size_t IMAGE_HEADER_BYTES = dos::SECTOR_BYTES;  // one sector after the volume's
constexpr uint16_t ERR_IMAGE_OPEN = 250;
constexpr uint16_t ERR_IMAGE_SEEK = 162;  // either image file could not be positioned
constexpr uint16_t ERR_HEADER_WRITE = 1021;
constexpr uint16_t ERR_HEADER_OPEN = 186;
constexpr uint16_t ERR_HEADER_BASE = 180;  // + the failed test, 181..185
// An image file that another program holds (writes or reads): the code of
// the run's lock refusal of a drive.
constexpr uint16_t ERR_IMAGE_LOCK = 322;
constexpr const char* IMAGE_LOCK_MESSAGE = "Can't lock file %s.";

// Header fields. Offsets 2 to 18 have the layout of a DOS 4 drive parameter
// block, so that one decoder reads both.
constexpr std::size_t HDR_FORMAT_MARK = 0;
constexpr std::size_t HDR_BYTES_PER_SECTOR = dos::DPB_BYTES_PER_SECTOR;
constexpr std::size_t HDR_HIGHEST_SECTOR_IN_CLUSTER = dos::DPB_HIGHEST_SECTOR_IN_CLUSTER;
constexpr std::size_t HDR_RESERVED_SECTORS = dos::DPB_RESERVED_SECTORS;
constexpr std::size_t HDR_FAT_COUNT = dos::DPB_FAT_COUNT;
constexpr std::size_t HDR_ROOT_ENTRIES = dos::DPB_ROOT_ENTRIES;
constexpr std::size_t HDR_FIRST_DATA_SECTOR = dos::DPB_FIRST_DATA_SECTOR;
constexpr std::size_t HDR_HIGHEST_CLUSTER = dos::DPB_HIGHEST_CLUSTER;
constexpr std::size_t HDR_SECTORS_PER_FAT = dos::DPB_SECTORS_PER_FAT;
constexpr std::size_t HDR_FIRST_ROOT_SECTOR = dos::DPB_FIRST_ROOT_SECTOR_DOS4;
constexpr std::size_t HDR_CREATED_TIME = 20;
constexpr std::size_t HDR_SOURCE_DRIVE_NUMBER = 24;
constexpr std::size_t HDR_SIGNATURE = 25;
constexpr std::size_t HDR_SIGNATURE_BYTES = 5;  // four swapped characters and a 0
constexpr std::size_t HDR_FIRST_SECTOR = 30;
constexpr std::size_t HDR_LAST_SECTOR = 34;
constexpr std::size_t HDR_FIXED_ONE_A = 38;
constexpr std::size_t HDR_FIXED_ONE_B = 39;
// A rescue's image, until the rescue has read every sector, says so in bytes
// of the header that every other image leaves 0: a mark, the length of its
// map's location (0 when it was too long to be kept) and the location.
constexpr std::size_t HDR_RESCUE_MARK = 40;
constexpr std::size_t HDR_RESCUE_MARK_BYTES = 8;
constexpr std::size_t HDR_RESCUE_MAP_LENGTH = 48;
constexpr std::size_t HDR_RESCUE_MAP = 50;
constexpr std::size_t RESCUE_MAP_LOCATION_MAX_BYTES = IMAGE_HEADER_BYTES - HDR_RESCUE_MAP;
constexpr char RESCUE_MARK[HDR_RESCUE_MARK_BYTES + 1] = "RESCUING";
constexpr uint8_t HDR_FORMAT_MARK_VALUE = '1';
constexpr char IMAGE_SIGNATURE[] = "VASK";
constexpr std::size_t SIGNATURE_SCRATCH_BYTES = 10;

enum class ImageOpenMode { input, output, update };
constexpr ImageOpenMode IMAGE_INPUT = ImageOpenMode::input;
constexpr ImageOpenMode IMAGE_OUTPUT = ImageOpenMode::output;
// An existing image opened for reading and writing as it is (a rescue that
// goes on where an earlier run stopped).
constexpr ImageOpenMode IMAGE_UPDATE = ImageOpenMode::update;

using ImageHeader = std::array<uint8_t, IMAGE_HEADER_BYTES>;

// Owns one open DOS file and closes it on every way out (a batch-mode report
// leaves by throwing). The destructor's close is a service call like any
// other: a break served at it ends the program from there, unless another
// exception is already on its way out, when the close is made quietly.
class FileCloser {
public:
    explicit FileCloser(Program& program, int handle = dos::NO_HANDLE) : program_(program), handle_(handle) {}
    ~FileCloser() noexcept(false);
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

    int handle() const { return handle_; }
    // Takes handle (dos::NO_HANDLE: none) while none is held.
    void hold(int handle);
    // Closes now: false when what was written did not reach the medium (the
    // commit failed), true when none was open. A close that ends the program
    // leaves the handle held, so that the destructor closes it on the way out.
    bool close();

private:
    Program& program_;
    int handle_;
    const int exceptions_when_made_ = std::uncaught_exceptions();
};

// Exchanges the 4-bit halves of each byte, stopping at the first 0 byte or after 10 bytes.
void swap_nibbles(uint8_t* text);

// The header of an image of volume, made from source_drive at created_time.
ImageHeader encode_image_header(const VolumeInfo& volume, uint8_t source_drive,
                                uint32_t created_time, uint32_t first_sector,
                                uint32_t last_sector, uint8_t fixed_one_a, uint8_t fixed_one_b);

// Marks header as the image of a rescue that is not complete, whose map is
// at map_location (dos::RescueFiles::map_location).
void mark_rescue_image(ImageHeader& header, const std::string& map_location);
// The map's location when header is so marked ("" when it was too long to
// be kept); none for any other image.
std::optional<std::string> rescue_map_of(const ImageHeader& header);

// IMAGE_INPUT opens read-only, IMAGE_OUTPUT creates or truncates for reading
// and writing, IMAGE_UPDATE opens an existing file for both, untruncated.
// The handle, or the failure "Can not open input (output) file PATH" (250);
// an output file that another program holds is "Can't lock file PATH." (322)
// with the holder as its note.
Result<int> open_image_file(Program& program, const std::string& path, ImageOpenMode mode);
// Appends the header of source_volume at handle's current position; none, or
// the failure of a short write (1021). written, when given, receives the
// header's bytes (the file's last 512, for its hash).
[[nodiscard]] std::optional<Failure> write_image_header(Program& program, int handle, uint32_t first_sector,
                                                        uint32_t last_sector, uint8_t fixed_one_a,
                                                        uint8_t fixed_one_b, ImageHeader* written = nullptr);
// The header tests in the order they run; the number is added to
// ERR_HEADER_BASE for the report.
enum HeaderTest : uint16_t {
    TEST_LENGTH = 1,     // the file holds at least the header
    TEST_SEEK = 2,       // the header's position can be reached
    TEST_READ = 3,       // all 512 bytes arrive
    TEST_SIGNATURE = 4,  // the swapped signature reads "VASK"
    TEST_RANGE = 5,      // the stored sector range fills the rest of the file
};

// The header tests of handle's file (an image opened for reading), silent:
// the number of the first that fails (the code less ERR_HEADER_BASE), or 0
// when the file passes all five and header holds its last 512 bytes.
uint16_t test_image_header(Program& program, int handle, ImageHeader& header);
// The signature and range tests of a trailer already read from a file of
// file_bytes, silent: TEST_SIGNATURE, TEST_RANGE, or 0.
uint16_t test_image_trailer(const ImageHeader& header, uint64_t file_bytes);
// Reads and tests the side's image header and loads its layout; none, or the
// failure: "Can't open file." (186), or "File PATH not created by VASK"
// (181..185, the test that failed) with the path shortened.
[[nodiscard]] std::optional<Failure> read_image_header(Program& program, Side side);

}  // namespace vask
