// An interactive program on a scripted machine with a mouse, as the event
// loop runs the dialogs: the screen is the interface's, the clock is past the
// first debounce window.
#pragma once

#include <string>

#include "support/interface_program.h"
#include "support/scripted_machine.h"

namespace vask::test {

struct DialogScreen {
    explicit DialogScreen(ScriptedMachine& machine) : m(machine), program(machine) {
        m.set_ticks(100);
        program.options.sound = true;  // a beep shows as '\a' on the console
        own_the_screen(program, m);
        program.screen.dialog_shadow_attr = 0x90;
    }
    void answer_when_waiting(Input answer, std::string* shown = nullptr) {
        test::answer_when_waiting(m, std::move(answer), shown);
    }
    std::size_t beeps() const {
        std::size_t n = 0;
        for (char c : m.console_output()) n += c == '\a';
        return n;
    }

    ScriptedMachine& m;
    Program program;
};

}  // namespace vask::test
