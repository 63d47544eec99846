// Messages and error reports.
//
// While the full-screen interface owns the screen an error becomes a dialog
// and the caller carries on; otherwise (batch mode, start-up) the console form
// prints the message and its code and ends the program with the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/program.h"

namespace vask {

enum MessageId : int {
    MSG_CURRENT = 0,  // use current_message
    MSG_SOURCE_FILE_READ = 1,
    MSG_SOURCE_DISK_READ = 2,
    MSG_TARGET_FILE_WRITE = 3,
    MSG_TARGET_DISK_WRITE = 4,
    MSG_TARGET_FILE_READ = 5,
    MSG_TARGET_DISK_READ = 6,
    MSG_CANT_OPEN_TARGET = 7,
    MSG_INTERRUPT_BY_USER = 8,
};

// The text of a fixed message; current_message for MSG_CURRENT.
const std::string& message_text(const Program& program, MessageId id);

// Report text with code. Screen form: the error dialog, returns 1.
// Console form: never returns. A note, when given, is a line of the machine's
// own under the message (how to map a drive, what holds a volume): the DOS
// text stays as it is.
int report_error(Program& program, std::string_view text, uint16_t code, std::string_view note = {});
// Report a fixed message (or current_message for MSG_CURRENT) with code.
// Console form with code 0 prints nothing and ends with status 0.
int report_error_id(Program& program, MessageId id, uint16_t code, std::string_view note = {});

// The critical-error handler: disk errors are answered so that every
// operation sees the failure in its own result.
void install_critical_error_handler(Program& program);
void restore_critical_error_handler(Program& program);

// Console form only: the messages of an error were written already (a batch
// compare's list of differences); writes "Error code : %u", rings the bell
// and ends the program with the code.
[[noreturn]] void end_with_reported_error(Program& program, uint16_t code);

// The bell, when the sound option is on.
void beep(Program& program);

// printf-style formatting into a std::string, for the system's own formats.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vask
