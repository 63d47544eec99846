#include "volume/drive_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dos/text_format.h"
#include "volume/paths.h"

namespace vask {

namespace {

constexpr uint8_t DEVICE_CHANGE_LINE = 0x02;

// Remembered device types of A: and B: start as two values that no device
// type takes, so that they compare equal only when both were floppies.
constexpr int UNSEEN_TYPE_A = 99;
constexpr int UNSEEN_TYPE_B = 999;

// A change-line floppy drive as DOS's default device parameters describe it.
bool is_change_line_floppy(const dos::DeviceParams& params) {
    const uint8_t type = params.device_type;
    const bool floppy_type = type <= 2 || type == 7 || type == 9;
    const uint8_t cylinders = static_cast<uint8_t>(params.cylinders & 0xFF);
    return floppy_type && (params.attributes & DEVICE_CHANGE_LINE) != 0 &&
           (cylinders == 40 || cylinders == 80);
}

uint8_t survey_one(Program& program, uint8_t drive, int& remembered_type) {
    if (program.dos.cdrom_drive_check(drive)) return DRIVE_CDROM_ENTRY;

    const dos::IoctlAnswer removable = program.dos.ioctl_is_removable(drive);
    if (removable.failed) return removable.value == dos::DOS_ERROR_INVALID_DRIVE ? 0 : DRIVE_NO_IOCTL;

    uint8_t entry = DRIVE_BLOCK_DEVICE;
    if (removable.value == 0) entry |= DRIVE_REMOVABLE;

    const dos::IoctlAnswer remote = program.dos.ioctl_is_remote(drive);
    if (!remote.failed && (remote.value & dos::DEVICE_ATTR_REMOTE) != 0) entry |= DRIVE_REMOTE;

    dos::DeviceParams params;
    if (program.dos.ioctl_device_params(drive, params) && is_change_line_floppy(params)) {
        entry |= DRIVE_FLOPPY;
        remembered_type = params.device_type;
    }
    return entry;
}

// The drive an insert-disk prompt concerns: the side's drive, or the drive of
// its image path. Any value outside 1..drive_count means "no such drive".
int drive_of_side(const Program& program, Side side) {
    const DriveCode code = side == SIDE_SOURCE ? program.sides.source_drive : program.sides.target_drive;
    if (code != DRIVE_IMAGE) return code;
    return drive_of_path(side == SIDE_SOURCE ? program.sides.source_image_path : program.sides.target_image_path);
}

}  // namespace

uint16_t query_drive_count(Program& program) {
    return std::min(program.dos.drive_count(), MAX_DRIVE_LETTERS);
}

std::optional<Failure> survey_drives(Program& program) {
    // The buffer of DOS's device-parameter calls: the service layer gives the
    // fields themselves, but the survey still claims (and may fail on) it.
    const Result<dos::Block> parameter_buffer = allocate_block(program, SURVEY_BUFFER_BYTES);
    if (!parameter_buffer) return parameter_buffer.failure();

    program.drive_table.fill(0);
    int type_a = UNSEEN_TYPE_A;
    int type_b = UNSEEN_TYPE_B;
    const uint16_t count = std::min(program.drive_count, MAX_DRIVE_LETTERS);
    for (uint16_t index = 0; index < count; ++index) {
        int remembered = index == 0 ? type_a : index == 1 ? type_b : 0;
        program.drive_table[index] = survey_one(program, static_cast<uint8_t>(index + 1), remembered);
        if (index == 0) type_a = remembered;
        if (index == 1) type_b = remembered;
    }

    // DOS invents a B: on a machine with one floppy drive; the BIOS knows better.
    if (type_a == type_b && program.dos.floppy_unit_type(0) != program.dos.floppy_unit_type(1))
        program.drive_table[1] = 0;
    return std::nullopt;
}

int drive_media_ready(Program& program, int drive) {
    if (drive < 1 || drive > MAX_DRIVE_LETTERS) return 1;
    const auto dos_drive = static_cast<uint8_t>(drive);
    dos::DeviceParams params;
    if (!program.dos.ioctl_device_params(dos_drive, params)) return 1;
    program.dos.flush_disk_buffers();
    // Room for one sector of the largest size a volume may report, so that an
    // unusual sector size cannot overrun the buffer.
    std::vector<uint8_t> sector(4096);
    if (program.dos.read_sectors(drive_index(dos_drive), 1, 0, sector.data()) == 0) return 0;
    // A drive that knows its medium is in (a volume file) has a boot sector
    // that cannot be read, not a missing disk: identification meets it.
    return params.medium_sectors != 0 ? 0 : 1;
}

bool ensure_drive_ready(Program& program, Side side, DiskPrompt& prompt) {
    const int drive = drive_of_side(program, side);
    const uint8_t entry = drive_entry(program, drive);
    const bool may_lack_medium = (entry & DRIVE_BLOCK_DEVICE) && (entry & DRIVE_REMOVABLE) &&
                                 !(entry & DRIVE_REMOTE);
    if (may_lack_medium && drive_media_ready(program, drive) != 0) return prompt.insert_disk(drive);
    if (program.screen.screen_active) program.dos.set_cursor_shape(dos::CursorShape::hidden);
    return true;
}

Failure drive_access_failure(char letter) {
    return failure_of(format("Fail to access drive %c:", letter), ERR_DRIVE_ACCESS);
}

int drive_letter_usable(const Program& program, char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return drive_entry(program, letter - 'A' + 1) != 0 ? 0 : 1;
}

uint8_t drive_entry(const Program& program, int drive) {
    if (drive < 1 || drive > program.drive_count || drive > MAX_DRIVE_LETTERS) return 0;
    return program.drive_table[static_cast<std::size_t>(drive - 1)];
}

}  // namespace vask
