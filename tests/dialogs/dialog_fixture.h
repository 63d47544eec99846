// An interactive program on a scripted machine with a mouse, as the event
// loop runs the dialogs: the screen is the interface's, the clock is past the
// first debounce window.
#pragma once

#include <string>

#include "support/scripted_machine.h"
#include "ui/screen.h"

namespace vask::test {

struct DialogScreen {
    explicit DialogScreen(ScriptedMachine& machine) : m(machine), program(machine) {
        m.mouse_installed = true;
        m.set_ticks(100);
        program.options.interactive = true;
        program.options.sound = true;  // a beep shows as '\a' on the console
        setup_screen(program);
        program.mouse.has_mouse = m.mouse_reset();
        program.screen.screen_active = true;
        program.screen.dialog_shadow_attr = 0x90;
    }
    // The next wait shows the screen (kept in shown when given); the wait
    // after it gets answer.
    void answer_when_waiting(Input answer, std::string* shown = nullptr) {
        m.when_waiting(Input{.meanwhile = [this, shown] {
            if (shown) *shown = m.rect_text(1, 1, 80, 25);
        }});
        m.when_waiting(std::move(answer));
    }
    std::size_t beeps() const {
        std::size_t n = 0;
        for (char c : m.console_output()) n += c == '\a';
        return n;
    }

    ScriptedMachine& m;
    Program program;
};

inline Input left_click(int column, int row) {
    return {.mouse = {mouse_press(dos::MouseButton::left, column, row),
                      mouse_release(dos::MouseButton::left, column, row)}};
}
inline Input right_click(int column, int row) {
    return {.mouse = {mouse_press(dos::MouseButton::right, column, row),
                      mouse_release(dos::MouseButton::right, column, row)}};
}

}  // namespace vask::test
