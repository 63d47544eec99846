// A failure as a value: what a call that can fail gives back in place of
// reporting it. The caller that owns the screen or the console (the engine,
// a dialog, start-up) reports it with report() (ui/messages.h), at the point
// of the program where the failing call stood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dos/services.h"

namespace vask {

// The fixed messages of a report, by number; MSG_CURRENT is a text of the
// failure's own.
enum MessageId : int {
    MSG_CURRENT = 0,  // use the text given (Program::current_message for the dialogs)
    MSG_SOURCE_FILE_READ = 1,
    MSG_SOURCE_DISK_READ = 2,
    MSG_TARGET_FILE_WRITE = 3,
    MSG_TARGET_DISK_WRITE = 4,
    MSG_TARGET_FILE_READ = 5,
    MSG_TARGET_DISK_READ = 6,
    MSG_CANT_OPEN_TARGET = 7,
    MSG_INTERRUPT_BY_USER = 8,
};

struct Failure {
    uint16_t code = 0;                       // the catalogue's code (startup/error_codes.h); never 0
    MessageId message = MSG_CURRENT;         // a fixed message, or MSG_CURRENT for text
    std::string text;                        // the message when message is MSG_CURRENT
    std::optional<dos::SectorSpan> sectors;  // the sectors a transfer failed on, when it was one
    std::string note;                        // the machine's own line under the message (drive_note, holders)
};

// The failure of message text with code (and the machine's note).
inline Failure failure_of(std::string text, uint16_t code, std::string note = {}) {
    return Failure{code, MSG_CURRENT, std::move(text), std::nullopt, std::move(note)};
}

// A value, or the failure that stopped it being made.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The failure; only when !ok().
    const Failure& failure() const { return *failure_; }

private:
    std::optional<T> value_;
    std::optional<Failure> failure_;
};

}  // namespace vask
