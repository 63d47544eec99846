// The mouse driver's state as INT 33h functions 0, 1, 2, 3, 6 and the wheel
// API's 11h answer it.
#include <gtest/gtest.h>

#include "dos/mouse_driver.h"
#include "host/linux_services.h"

namespace vask::test {
namespace {

using dos::MouseAction;
using dos::MouseButton;
using dos::MouseDriver;
using dos::MouseReport;

// Feeds reports in screen cells to the mouse driver and reads back what a program would get:
// button bits, release counts, pointer positions in the driver's 640 by 200 space, and wheel
// notches. Some answers change the state: a query for releases clears that button's count, and
// reading the buttons clears the wheel count, so the order of the calls in a test is part of what
// it checks. The last test asks the same questions through the Linux services, which must pass
// them on to a driver of their own.
MouseReport at(MouseAction action, MouseButton button, int column, int row) {
    return {action, button, column, row};
}

TEST(MouseDriver, ReleasesAreCountedPerButtonUntilAskedFor) {
    MouseDriver mouse;
    mouse.reset();
    mouse.report(at(MouseAction::press, MouseButton::left, 3, 4));
    mouse.report(at(MouseAction::release, MouseButton::left, 3, 4));
    mouse.report(at(MouseAction::press, MouseButton::right, 70, 20));
    mouse.report(at(MouseAction::press, MouseButton::left, 10, 2));
    mouse.report(at(MouseAction::release, MouseButton::left, 12, 2));  // dragged before release

    int x = -1;
    int y = -1;
    // Bit 0 is the left button and bit 1 the right one, so the left button's two releases leave
    // just 0x02.
    EXPECT_EQ(mouse.buttons(x, y), 0x02) << "only the right button is down";
    // A cell is 8 units wide and high: column 12 gives (12 - 1) * 8 = 88 and row 2 gives 8.
    EXPECT_EQ(x, 88);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(mouse.releases(0, x, y), 2);
    EXPECT_EQ(x, 88) << "where the last release was";
    EXPECT_EQ(y, 8);
    EXPECT_EQ(mouse.releases(0, x, y), 0) << "the count is cleared by the query";
    EXPECT_EQ(x, 88) << "the position is kept";
    EXPECT_EQ(mouse.releases(1, x, y), 0);
    // The last cell of the screen gives the largest position, 79 * 8 = 632 and 24 * 8 = 192.
    mouse.report(at(MouseAction::release, MouseButton::right, 80, 25));
    EXPECT_EQ(mouse.releases(1, x, y), 1);
    EXPECT_EQ(x, 632);
    EXPECT_EQ(y, 192);
    EXPECT_EQ(mouse.releases(5, x, y), 0) << "no such button";
}

TEST(MouseDriver, CellsAndTheDriversSpaceConvertBothWays) {
    MouseDriver mouse;
    // Two opposite corners and a cell near the middle. The driver gives the cell's upper left
    // unit, 312 and 96 for column 40 and row 13, and dividing by 8 leads back to the same cell.
    for (auto [column, row] : {std::pair{1, 1}, {40, 13}, {80, 25}}) {
        mouse.report(at(MouseAction::move, MouseButton::none, column, row));
        int x = 0;
        int y = 0;
        mouse.buttons(x, y);
        EXPECT_LT(x, 640);
        EXPECT_LT(y, 200);
        EXPECT_EQ(x / 8 + 1, column);  // the program's own conversion
        EXPECT_EQ(y / 8 + 1, row);
    }
    // Positions outside the screen are brought to its edge: column 90 becomes 80, which is 632,
    // and row 0 becomes 1, which is 0.
    mouse.report(at(MouseAction::move, MouseButton::none, 90, 0));  // a terminal larger than the screen
    int x = 0;
    int y = 0;
    mouse.buttons(x, y);
    EXPECT_EQ(x, 632);
    EXPECT_EQ(y, 0);
}

TEST(MouseDriver, AReleaseOfNoNamedButtonReleasesEveryButtonDown) {
    MouseDriver mouse;
    mouse.report(at(MouseAction::press, MouseButton::left, 5, 5));
    mouse.report(at(MouseAction::press, MouseButton::middle, 5, 5));
    // The two buttons that were down count one release each; the right one was not down and counts
    // none. The position is that of the release, (6 - 1) * 8 = 40, not that of the presses.
    mouse.report(at(MouseAction::release, MouseButton::none, 6, 5));
    int x = 0;
    int y = 0;
    EXPECT_EQ(mouse.buttons(x, y), 0);
    EXPECT_EQ(mouse.releases(0, x, y), 1);
    EXPECT_EQ(mouse.releases(1, x, y), 0);
    EXPECT_EQ(mouse.releases(2, x, y), 1);
    EXPECT_EQ(x, 40);
}

TEST(MouseDriver, ShowAndHideCountAsTheDriverDoes) {
    MouseDriver mouse;
    mouse.reset();
    EXPECT_FALSE(mouse.pointer_visible()) << "a reset hides the pointer";
    // As a counter that is visible at 0 and never rises above it: the reset gives -1, the first
    // show 0, the second still 0, the hide -1. The next hide gives -2, so it takes two shows to
    // get back to 0.
    mouse.show();
    EXPECT_TRUE(mouse.pointer_visible());
    mouse.show();
    mouse.hide();
    EXPECT_FALSE(mouse.pointer_visible()) << "a show while shown does not nest";
    mouse.hide();
    mouse.show();
    EXPECT_FALSE(mouse.pointer_visible()) << "two hides need two shows";
    mouse.show();
    EXPECT_TRUE(mouse.pointer_visible());
}

TEST(MouseDriver, AResetForgetsButtonsAndReleases) {
    MouseDriver mouse;
    mouse.report(at(MouseAction::press, MouseButton::left, 5, 5));
    mouse.report(at(MouseAction::release, MouseButton::right, 5, 5));
    // A button that is down and a release not yet asked for must both be gone afterwards.
    mouse.reset();
    int x = 0;
    int y = 0;
    EXPECT_EQ(mouse.buttons(x, y), 0);
    // The reset puts the pointer in the middle of the driver's space: cell 41, 13 covers 320 to
    // 327 across and 96 to 103 down.
    EXPECT_EQ(x / 8 + 1, 41);
    EXPECT_EQ(y / 8 + 1, 13);
    EXPECT_EQ(mouse.releases(1, x, y), 0);
}

// BH of function 3 as a signed count.
int wheel_of(uint16_t bx) { return static_cast<int8_t>(bx >> 8); }

TEST(MouseDriver, TheWheelCountsInBhOnceFunction11hHasTurnedItOn) {
    MouseDriver mouse;
    mouse.reset();
    int x = 0;
    int y = 0;
    mouse.report(at(MouseAction::wheel_down, MouseButton::none, 20, 10));
    EXPECT_EQ(mouse.buttons(x, y), 0) << "before function 11h the driver gives no wheel";
    EXPECT_EQ(x / 8 + 1, 20) << "the pointer goes where the wheel turned";
    EXPECT_EQ(y / 8 + 1, 10);

    // The check is also the switch: from here on the notches are counted.
    const dos::WheelApiAnswer answer = mouse.check_wheel();
    EXPECT_EQ(answer.ax, 0x574D) << "'WM'";
    EXPECT_EQ(answer.capabilities & dos::WHEEL_SUPPORTED, 1);
    mouse.report(at(MouseAction::press, MouseButton::left, 20, 10));
    for (int i = 0; i < 3; ++i) mouse.report(at(MouseAction::wheel_up, MouseButton::none, 21, 10));
    mouse.report(at(MouseAction::wheel_down, MouseButton::none, 22, 11));
    const uint16_t bx = mouse.buttons(x, y);
    EXPECT_EQ(bx & 0xFF, 0x01) << "BL: the left button, the notches pressed and released nothing";
    // Up counts as negative, so -3 + 1 = -2. It arrives in BH as 0xFE, which wheel_of turns back
    // into a signed number.
    EXPECT_EQ(wheel_of(bx), -2) << "three up, one down";
    EXPECT_EQ(x / 8 + 1, 22);
    EXPECT_EQ(wheel_of(mouse.buttons(x, y)), 0) << "function 3 clears the count";
    EXPECT_EQ(mouse.releases(0, x, y), 0);

    // Without a limit, 200 notches in a signed byte would read as 200 - 256 = -56, a turn the
    // other way. The read in between clears the count, so the upward turns start again from 0.
    for (int i = 0; i < 200; ++i) mouse.report(at(MouseAction::wheel_down, MouseButton::none, 1, 1));
    EXPECT_EQ(wheel_of(mouse.buttons(x, y)), 127) << "the count stops at the byte's limit";
    for (int i = 0; i < 200; ++i) mouse.report(at(MouseAction::wheel_up, MouseButton::none, 1, 1));
    EXPECT_EQ(wheel_of(mouse.buttons(x, y)), -128);

    // One notch on each side of the reset: the first would survive if the count were kept, the
    // second would be counted if the wheel stayed on.
    mouse.report(at(MouseAction::wheel_down, MouseButton::none, 1, 1));
    mouse.reset();
    mouse.report(at(MouseAction::wheel_down, MouseButton::none, 1, 1));
    EXPECT_EQ(wheel_of(mouse.buttons(x, y)), 0) << "a reset clears the count and turns the wheel off";
}

TEST(MouseDriver, TheLinuxLayerAnswersFromItsDriverOnceAMouseIsPresent) {
    host::LinuxServices machine{host::DriveMap{}};
    EXPECT_FALSE(machine.mouse_reset()) << "no mouse on the plain console";
    // The function number comes back unchanged in AX, which is how a caller learns that no wheel
    // API answered.
    EXPECT_EQ(machine.mouse_wheel_check().ax, dos::WHEEL_API_FUNCTION) << "nor a wheel API";
    machine.set_mouse_present(true);
    ASSERT_TRUE(machine.mouse_reset());
    // The wheel check has to follow the reset, because a reset turns the wheel off.
    const dos::WheelApiAnswer wheel = machine.mouse_wheel_check();
    EXPECT_EQ(wheel.ax, dos::WHEEL_API_SIGNATURE);
    EXPECT_EQ(wheel.capabilities, dos::WHEEL_SUPPORTED);
    machine.mouse_driver().report(at(MouseAction::wheel_down, MouseButton::none, 3, 4));
    int wx = 0;
    int wy = 0;
    EXPECT_EQ(wheel_of(machine.mouse_buttons(wx, wy)), 1);
    // Reports are put into the machine's driver directly, and the service calls below must show
    // their effect.
    machine.mouse_driver().report(at(MouseAction::press, MouseButton::left, 12, 7));
    machine.mouse_driver().report(at(MouseAction::release, MouseButton::left, 12, 7));
    int x = 0;
    int y = 0;
    EXPECT_EQ(machine.mouse_releases(0, x, y), 1);
    EXPECT_EQ(x / 8 + 1, 12);
    EXPECT_EQ(y / 8 + 1, 7);
    machine.mouse_show();
    EXPECT_TRUE(machine.mouse_driver().pointer_visible());
}

}  // namespace
}  // namespace vask::test
