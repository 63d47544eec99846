// A scripted machine whose user types only once the program waits.
//
// Keys pushed on a ScriptedMachine are pending input, which a prompt's
// flush_input discards. Here each batch of typed keys arrives at the second
// empty key poll in a row: after the prompt has flushed the input, while it
// waits. A batch may also change the machine (a disk inserted) or press Ctrl-C.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "support/scripted_machine.h"

namespace vask::test {

class TypingMachine : public ScriptedMachine {
public:
    struct Typing {
        std::string keys{};              // pushed as they are ("\x1b" is Esc)
        int extended_scan_code = -1;     // pushed as an extended key when >= 0
        std::function<void()> meanwhile{};  // what else happens at that moment
        bool ctrl_c = false;             // the break flag: the next service call runs the handler
    };

    void type_while_waiting(Typing typing) { typings_.push_back(std::move(typing)); }
    void type_while_waiting(std::string keys) { type_while_waiting(Typing{std::move(keys)}); }

    bool key_available() override {
        if (ScriptedMachine::key_available()) {
            empty_polls_in_a_row_ = 0;
            return true;
        }
        if (++empty_polls_in_a_row_ < 2 || typings_.empty()) return false;
        empty_polls_in_a_row_ = 0;
        Typing typing = std::move(typings_.front());
        typings_.pop_front();
        if (typing.meanwhile) typing.meanwhile();
        push_keys(typing.keys);
        if (typing.extended_scan_code >= 0) push_extended_key(static_cast<uint8_t>(typing.extended_scan_code));
        if (typing.ctrl_c) request_break();
        return ScriptedMachine::key_available();
    }

    std::size_t typings_left() const { return typings_.size(); }

private:
    std::deque<Typing> typings_;
    int empty_polls_in_a_row_ = 0;
};

}  // namespace vask::test
