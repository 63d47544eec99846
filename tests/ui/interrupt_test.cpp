// The interrupt poll of long operations: Esc or a right click between chunks.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dos/keys.h"
#include "support/interface_program.h"
#include "support/scripted_machine.h"
#include "ui/draw.h"
#include "ui/interrupt.h"

namespace vask::test {
namespace {

// An interactive program that owns the screen as the event loop leaves it to
// a run, set up as the dialogs' tests set it up: the clock past the first
// debounce window.
struct RunScreen {
    explicit RunScreen(ScriptedMachine& machine) : m(machine), program(machine) {
        m.set_ticks(100);
        program.options.sound = true;
        own_the_screen(program, m);
        program.screen.dialog_shadow_attr = 0x90;
    }
    void answer_when_waiting(Input answer, std::string* shown = nullptr) {
        test::answer_when_waiting(m, std::move(answer), shown);
    }

    ScriptedMachine& m;
    Program program;
};

// Esc or a right click between chunks asks; Abort interrupts, Ignore goes on.
TEST(InterruptPoll, EscOrARightClickAsksAbortOrIgnore) {
    struct Case {
        const char* what;
        Input asked;        // waiting when the poll comes
        const char* answer; // in the dialog; nullptr when no dialog opens
        int result;
    };
    const Case cases[] = {
        {"Esc, Abort", {.keys = "\x1b"}, "a", 1},
        {"Esc, Ignore", {.keys = "\x1b"}, "I", 0},
        {"Esc, Esc", {.keys = "\x1b"}, "\x1b", 1},
        {"right click, Ignore", right_click(40, 10), "i", 0},
        {"right click, right click", right_click(40, 10), nullptr, 1},
        {"another key", {.keys = "x"}, nullptr, 0},
        {"an extended key", {.extended_scan_code = dos::SCAN_F1}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine machine;
        RunScreen s(machine);
        fill_box(s.program, 1, 1, 80, 25, 9);
        const std::string before = machine.rect_text(1, 1, 80, 25);
        machine.at_tick(200, c.asked);
        machine.set_ticks(200);
        std::string dialog;
        if (c.answer != nullptr) {
            s.answer_when_waiting({.keys = c.answer}, &dialog);
        } else if (c.result == 1) {
            machine.when_waiting(Input{.meanwhile = [&] { dialog = machine.rect_text(1, 1, 80, 25); }});
            machine.at_tick(300, right_click(40, 10));
        }
        EXPECT_EQ(poll_user_interrupt(s.program), c.result);
        if (!dialog.empty()) {
            EXPECT_NE(dialog.find("Interrupt by user"), std::string::npos) << dialog;
        }
        if (c.answer == nullptr && c.result == 0) {
            EXPECT_FALSE(machine.key_available()) << "the key was read and dropped";
        }
        EXPECT_EQ(machine.rect_text(1, 1, 80, 25), before) << "the dialog gives the screen back";
        EXPECT_EQ(machine.script_left(), 0u);
    }
}

TEST(InterruptPoll, BatchModeNeverAsksAndLeavesTheKeyWaiting) {
    ScriptedMachine machine;
    RunScreen s(machine);
    s.program.screen.screen_active = false;
    machine.push_keys("\x1b");
    EXPECT_EQ(poll_user_interrupt(s.program), 0);
    EXPECT_TRUE(machine.key_available());
}

}  // namespace
}  // namespace vask::test
