// A program that owns the screen on a scripted machine, as interactive
// start-up leaves it, for the tests of the interface and its dialogs.
#pragma once

#include <string>

#include "state/program.h"
#include "support/scripted_machine.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace vask::test {

// The screen set up and the interface's; with mouse, the machine has a mouse
// driver and the drop-downs stay open, without one only the highlighted
// drop-down shows.
inline void own_the_screen(Program& program, ScriptedMachine& machine, bool mouse = true) {
    machine.mouse_installed = mouse;
    program.options.interactive = true;
    setup_screen(program);
    detect_mouse(program);
    if (!program.mouse.has_mouse) program.menu.menus_always_open = false;
    program.screen.screen_active = true;
}

// The next wait shows the screen (kept in shown when given); the wait after
// it gets answer.
inline void answer_when_waiting(ScriptedMachine& machine, Input answer, std::string* shown = nullptr) {
    machine.when_waiting(Input{.meanwhile = [&machine, shown] {
        if (shown) *shown = machine.rect_text(1, 1, 80, 25);
    }});
    machine.when_waiting(std::move(answer));
}

// A click of a button on a cell: its press, then its release.
inline Input left_click(int column, int row) {
    return {.mouse = {mouse_press(dos::MouseButton::left, column, row),
                      mouse_release(dos::MouseButton::left, column, row)}};
}
inline Input right_click(int column, int row) {
    return {.mouse = {mouse_press(dos::MouseButton::right, column, row),
                      mouse_release(dos::MouseButton::right, column, row)}};
}

}  // namespace vask::test
