// The console of batch mode: standard output with a tracked cursor, and keys
// from the terminal or from standard input.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace vask::host {

// Writes all of text to fd (EINTR retried); gives up when the output is gone.
void write_all(int fd, std::string_view text);

}  // namespace vask::host

namespace vask::host {

// Standard output with the cursor tracked from what was written (DOS rows
// are 1 to 25; the screen scrolls at the bottom). No escape sequences are
// ever written. A positioned write (console_goto back on the current row,
// as the progress number does) is shown in place with a carriage return when
// output is a terminal; otherwise it replaces the pending tail of the line,
// which is written at the next newline or at the end, so a log holds only the
// final text. Every complete line reaches the sink as its newline is written,
// so a log or a pipe read while the program runs has all of them, and so
// does the bell character, which rings as it is written; a line
// left unfinished when the console goes (the program ended by Ctrl-C or a
// signal in the middle of "Sector N") is ended, so the shell's prompt starts
// a line of its own.
class ConsoleOutput {
public:
    // Output goes to sink (standard output, in the program); terminal decides
    // between the two behaviours.
    using Sink = std::function<void(std::string_view)>;
    ConsoleOutput(Sink sink, bool terminal) : sink_(std::move(sink)), terminal_(terminal) {}
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    void write(std::string_view text);
    void cursor(int& column, int& row) const {
        column = column_;
        row = row_;
    }
    void go_to(int column, int row);
    // Writes out what is buffered (a held-back positioned tail stays held).
    void flush();
    // Writes out everything, the held-back tail too: before the program
    // waits for the user, who must see the prompt.
    void show_held_text();

private:
    void put_char(char c);
    void end_line();
    // Not a terminal: writes what the held-back line now shows beyond what
    // was written of it already.
    void emit_held();
    void emit(std::string_view text);

    Sink sink_;
    bool terminal_;
    std::string pending_;      // bytes not yet written to fd_
    std::string line_;         // the current line as it shows
    std::size_t emitted_ = 0;  // not a terminal: characters of line_ already written
    std::string emitted_text_; // not a terminal: what those characters were
    bool positioned_ = false;  // not a terminal: the line was written to by position
    int column_ = 1;
    int row_ = 1;
};

// Keys: from the terminal in raw mode without echo when standard input is a
// terminal, else bytes of standard input. Raw mode lasts only while keys are
// awaited: from the first key call of a wait until end_wait (the services
// call it as the program does anything else), so that the terminal is as the
// user left it during a run, for Ctrl-C, typed-ahead text and a program that
// is killed. The terminal's hand-overs around a stop are those of
// hold_terminal (host/base/signals.h). At the end of standard input every
// key read answers Esc, so a script never hangs; key_available then answers
// true and false in turn (true again after each false), so that both a loop
// that waits for a key and one that discards pending keys come to an end.
// Input that is not a terminal is read for its first NON_TERMINAL_INPUT_LIMIT
// bytes only, and after them it counts as ended: a script answers the few
// questions of a run in a handful of bytes, and an endless stream (yes,
// /dev/zero) can then neither keep a discard of typed-ahead keys draining it
// nor keep a question that its bytes do not answer waiting for ever.
class KeyInput {
public:
    static constexpr std::size_t NON_TERMINAL_INPUT_LIMIT = 4096;

    // interrupted is called whenever a wait was cut short by a signal or a
    // Ctrl-C arrived as a byte; it may throw (the break handler ends the
    // program by unwinding). Keys come from input_fd (standard input in the
    // program); when it is a terminal they are read from the controlling
    // terminal.
    explicit KeyInput(std::function<void()> interrupted, int input_fd = 0);
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

    // Never blocks longer than wait_ms (0: not at all).
    bool key_available(int wait_ms);
    // Waits for a key; an extended key gives 0, then its scan code.
    uint8_t read_key();
    // The wait for keys is over: the terminal goes back to its own settings.
    void end_wait();

private:
    void enter_raw_mode();
    void restore_mode();
    // Reads one byte; false at the end of input. wait_ms < 0 waits for ever.
    bool read_byte(uint8_t& byte, int wait_ms);
    // Turns one byte read into DOS key bytes in keys_.
    void decode(uint8_t byte);
    void decode_escape();

    std::function<void()> interrupted_;
    int fd_ = 0;
    bool own_fd_ = false;
    bool terminal_ = false;
    bool raw_ = false;  // a wait holds the terminal in raw mode
    bool at_end_ = false;
    bool end_key_offered_ = false;  // at the end: key_available answers true
    std::size_t bytes_read_ = 0;    // not a terminal: bytes read so far
    std::deque<uint8_t> keys_;  // decoded DOS key bytes not yet read
};

}  // namespace vask::host
