// Messages and error reports.
//
// While the full-screen interface owns the screen an error becomes a dialog
// and the caller carries on; otherwise (batch mode, start-up) the console form
// prints the message and its code and ends the program with the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dos/text_format.h"  // format(), which the reports' texts are made with
#include "state/failure.h"
#include "state/program.h"

namespace vask {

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

// Reports failure (a value from volume/) as report_error or report_error_id
// reports its message, code and note: the screen form returns 1, the console
// form never returns.
int report(Program& program, const Failure& failure);
// The value of result, or T{} (a null block) after reporting its failure.
template <typename T>
T value_or_report(Program& program, Result<T> result) {
    if (result) return std::move(*result);
    report(program, result.failure());
    return T{};
}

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

}  // namespace vask
