// The keyboard and mouse rules of the interface, driven by scripted mouse
// events: the 5-tick debounce, the double click, the held button, the flush.
#include <gtest/gtest.h>

#include <vector>

#include "state/program.h"
#include "support/scripted_machine.h"
#include "ui/input.h"

namespace vask::test {
namespace {

using dos::MouseButton;

// Button numbers as button_clicked and the driver's release query take them; click_result treats a
// number other than LEFT as the right button.
constexpr int LEFT = 0;
constexpr int RIGHT = 1;

// A machine with a mouse driver, and a program that found it, at tick 100.
struct MouseBench {
    // The order matters: detect_mouse stores what it finds in program, so the driver must be
    // installed before it runs. Tick 100 lies past the first debounce window, so a release at 100
    // counts as a click.
    MouseBench() {
        machine.mouse_installed = true;
        detect_mouse(program);
        machine.set_ticks(100);
    }

    // button_clicked once a click of button on the cell at tick has reached
    // the driver, polled as a wait loop polls.
    int click_result(int32_t tick, int button, int column, int row) {
        machine.click(tick, button == LEFT ? MouseButton::left : MouseButton::right, column, row);
        // The lambda runs for each poll, and the value it gives once the scripted event is in is
        // the result. A rejected release therefore shows as 0, not as a wait without end.
        return machine.poll_through_next_event([&] { return button_clicked(program, button); });
    }

    // Declared before program, whose initializer takes a reference to it: members are built in
    // declaration order and destroyed in reverse.
    ScriptedMachine machine;
    Program program{machine};
};

// googletest builds a new fixture for each test, so ticks, release times and the click position
// start afresh.
class MouseInput : public testing::Test, protected MouseBench {};

struct Release {
    int32_t tick;
    int button;
    int column;
    int row;
    int expected;  // what button_clicked gives
};

struct ClickCase {
    const char* name;
    std::vector<Release> releases;
};

// Follow the fifth row: the right release at 104 is 4 ticks after 100 and gives 0, but the window
// now runs from 104. So 108 is again only 4 ticks on and gives 0, while 113 is 5 ticks after 108
// and gives 1. Rejected releases move the window too.
TEST(MouseClicks, ReleasesAreDebouncedAndPairedIntoDoubleClicks) {
    const ClickCase cases[] = {
        {"same cell 3 ticks apart: a double click", {{100, LEFT, 5, 3, 1}, {103, LEFT, 5, 3, 2}}},
        {"another cell inside the window: nothing, and the cell is forgotten",
         {{100, LEFT, 5, 3, 1}, {103, LEFT, 6, 3, 0}, {106, LEFT, 5, 3, 0}}},
        {"the third release may be on the second cell too",
         {{100, LEFT, 5, 3, 1}, {103, LEFT, 6, 3, 0}, {106, LEFT, 6, 3, 0}}},
        {"5 ticks later a release is a click of its own", {{100, LEFT, 5, 3, 1}, {105, LEFT, 5, 3, 1}}},
        {"a right release 4 ticks after the last is a bounce, and the window starts again from it",
         {{100, RIGHT, 5, 3, 1}, {104, RIGHT, 5, 3, 0}, {108, RIGHT, 9, 9, 0}, {113, RIGHT, 9, 9, 1}}},
        {"the two buttons have windows of their own", {{100, LEFT, 5, 3, 1}, {102, RIGHT, 5, 3, 1}}},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, since the cases start again at tick 100 and must not see the
        // last case's release times. Within a case the releases share it, because each result
        // depends on those before.
        MouseBench bench;
        for (const Release& r : c.releases)
            EXPECT_EQ(bench.click_result(r.tick, r.button, r.column, r.row), r.expected)
                << "release at tick " << r.tick;
    }
}

// Position 0, 0 is no cell of the screen, whose cells count from 1, so a later release inside the
// window finds nothing to pair with. The release time still moves on to 103: a release at 106 is
// measured from there, 3 ticks, and is rejected even on the first cell.
TEST_F(MouseInput, ARejectedSecondReleaseClearsTheClickPosition) {
    EXPECT_EQ(click_result(100, LEFT, 5, 3), 1);
    EXPECT_EQ(program.mouse.last_click_x, 5);
    EXPECT_EQ(program.mouse.last_click_y, 3);
    EXPECT_EQ(click_result(103, LEFT, 6, 3), 0);
    EXPECT_EQ(program.mouse.last_click_x, 0);
    EXPECT_EQ(program.mouse.last_click_y, 0);
    EXPECT_EQ(program.mouse.last_left_release_time, 103);
}

TEST_F(MouseInput, AKeyComesBeforeAClickAndALeftClickBeforeARight) {
    // Everything falls due at the current tick, with the right click scripted before the left, so
    // the order of the answers comes from the poll and not from arrival. Each call takes one
    // input: the key, then Enter for the left click, Esc for the right, and 0 when nothing is
    // left.
    machine.at_tick(100, {.keys = "k", .mouse = {mouse_press(MouseButton::right, 1, 1),
                                                 mouse_release(MouseButton::right, 1, 1),
                                                 mouse_press(MouseButton::left, 2, 2),
                                                 mouse_release(MouseButton::left, 2, 2)}});
    EXPECT_EQ(poll_key_or_click(program), 'k');
    EXPECT_EQ(poll_key_or_click(program), 0x0D);
    EXPECT_EQ(poll_key_or_click(program), 0x1B);
    EXPECT_EQ(poll_key_or_click(program), 0);
}

TEST_F(MouseInput, FlushDropsWhatIsPendingButNotWhatComesLater) {
    machine.push_keys("abc");
    machine.click(100, MouseButton::left, 5, 3);  // released before the flush
    // Still in the future at tick 100. A flush that waited for input would run the clock on to 150
    // and swallow this key as well.
    machine.at_tick(150, {.keys = "z"});
    flush_input(program);
    EXPECT_EQ(machine.script_left(), 1u) << "the flush waits for nothing";
    EXPECT_FALSE(machine.key_available());
    int x = 0;
    int y = 0;
    // Asks the driver itself, not button_clicked: there a 0 could also come from the debounce and
    // would not prove that the release was dropped.
    EXPECT_EQ(machine.mouse_releases(0, x, y), 0);
    EXPECT_EQ(machine.poll_through_next_event([&] { return poll_key_or_click(program); }), 'z');
    EXPECT_EQ(machine.ticks(), 150);
}

TEST_F(MouseInput, TheLeftButtonIsHeldOnlyFiveTicksAfterTheLastRelease) {
    int column = 0;
    int row = 0;
    auto held = [&] { return left_button_held(program, column, row); };
    EXPECT_EQ(click_result(100, LEFT, 5, 3), 1);
    // No release follows this press until tick 106, so the button stays down. At 102 the answer is
    // no because only 2 ticks have passed since the release at 100; at 105 it is yes without a new
    // press, as 5 ticks have passed.
    machine.at_tick(102, {.mouse = {mouse_press(MouseButton::left, 5, 3)}});
    EXPECT_FALSE(machine.poll_through_next_event(held)) << "down again 2 ticks after the release";
    machine.at_tick(105, {.mouse = {mouse_move(7, 4)}});
    EXPECT_TRUE(machine.poll_through_next_event(held));
    ASSERT_TRUE(held());
    EXPECT_EQ(column, 7) << "where the pointer is now";
    EXPECT_EQ(row, 4);
    machine.at_tick(106, {.mouse = {mouse_release(MouseButton::left, 7, 4)}});
    EXPECT_FALSE(machine.poll_through_next_event(held));
}

TEST_F(MouseInput, TheWheelsNotchesAreGatheredByEveryButtonQueryUntilTaken) {
    ASSERT_TRUE(program.mouse.has_wheel) << "the driver answered the wheel API";
    int column = 0;
    int row = 0;
    // A notch down counts +1 and a notch up -1, so these three add up to 1 + 1 - 1 = 1. The last
    // one comes from column 11, which is the column reported.
    machine.at_tick(100, {.mouse = {mouse_wheel_down(10, 12), mouse_wheel_down(10, 12), mouse_wheel_up(11, 12)}});
    EXPECT_FALSE(machine.poll_through_next_event([&] { return left_button_held(program, column, row); }))
        << "a notch is no button";
    EXPECT_EQ(button_clicked(program, LEFT), 0) << "nor a click";
    EXPECT_EQ(wheel_notches(program, column, row), 1) << "gathered by the held-button query";
    EXPECT_EQ(column, 11) << "the pointer's cell";
    EXPECT_EQ(row, 12);
    EXPECT_EQ(program.mouse.wheel_notches, 0) << "taken once";

    machine.at_tick(110, {.mouse = {mouse_wheel_up(3, 3)}});
    // Called only for its side effect: the query moves the notch from the driver into
    // program.mouse.wheel_notches, so the flush has one to drop there and one in the driver.
    machine.poll_through_next_event([&] { return left_button_held(program, column, row); });
    ASSERT_EQ(program.mouse.wheel_notches, -1);
    machine.after_calls(1, {.mouse = {mouse_wheel_up(3, 3)}});  // the next notch comes as the flush begins
    flush_input(program);
    EXPECT_EQ(program.mouse.wheel_notches, 0) << "a flush drops the notches taken and those in the driver";
    EXPECT_FALSE(machine.mouse().wheel_moved());
}

TEST(MouseWheel, ADriverWithoutTheWheelApiGivesNoNotches) {
    ScriptedMachine machine;
    machine.mouse_installed = true;
    // Must be set before detect_mouse, which decides has_wheel; this is why the test builds its
    // own machine instead of using the fixture, where detection has already run.
    machine.mouse_wheel_api = false;
    Program program{machine};
    detect_mouse(program);
    EXPECT_TRUE(program.mouse.has_mouse);
    EXPECT_FALSE(program.mouse.has_wheel);
    machine.at_tick(100, {.mouse = {mouse_wheel_down(10, 12)}});
    int column = 0;
    int row = 0;
    machine.poll_through_next_event([&] { return query_buttons(program, column, row); });
    EXPECT_EQ(wheel_notches(program, column, row), 0);
}

TEST(NoMouse, TheMouseIsNeverAskedAndTheKeyboardAloneAnswers) {
    ScriptedMachine machine;  // no mouse driver
    Program program{machine};
    detect_mouse(program);
    ASSERT_FALSE(program.mouse.has_mouse);
    machine.click(100, MouseButton::left, 5, 3);
    machine.when_waiting("q");
    EXPECT_EQ(machine.poll_through_next_event([&] { return poll_key_or_click(program); }), 0)
        << "the click reached a driver nobody asks";
    EXPECT_EQ(machine.poll_through_next_event([&] { return poll_key_or_click(program); }), 'q');
    // 9 is a marker: a query that wrote a position would replace it, even if it returned 0.
    int column = 9;
    int row = 9;
    EXPECT_EQ(query_buttons(program, column, row), 0);
    EXPECT_FALSE(left_button_held(program, column, row));
    EXPECT_FALSE(program.mouse.has_wheel);
    EXPECT_EQ(wheel_notches(program, column, row), 0);
    EXPECT_EQ(button_clicked(program, LEFT), 0);
    EXPECT_EQ(column, 9) << "nothing is set without a mouse";
}

}  // namespace
}  // namespace vask::test
