// The scripted machine's input script: when its events happen, how its clock
// moves, and when a test must fail because the program waits for nothing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/scripted_machine.h"

namespace vask::test {
namespace {

// Checks the rules by which a scripted machine tells waiting from working, since these decide when
// a test's inputs arrive. An empty poll repeated with no work in between counts as a wait, which
// brings the next event and moves the clock to its tick. Output between polls breaks the
// repetition, so a busy program gets an event only when its tick or its call count is reached. A
// wait with no event left throws ScriptExhausted, so a program that waits for nothing ends its
// test and does not hang it.
struct BreakMarker {};

TEST(InputScript, AWaitMovesTheClockToTheNextEventAndPollsBeforeItDoNot) {
    ScriptedMachine m;
    m.at_tick(50, {.keys = "a"});
    EXPECT_FALSE(m.key_available());
    EXPECT_EQ(m.ticks(), 0) << "one look at each is no wait";
    EXPECT_TRUE(m.key_available()) << "the same empty poll again is";
    EXPECT_EQ(m.ticks(), 50);
    EXPECT_EQ(m.read_key(), 'a');
}

TEST(InputScript, WorkBetweenPollsIsNoWait) {
    ScriptedMachine m;
    m.at_tick(50, {.keys = "a"});
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(m.key_available());
        m.console_write(".");  // a run between its chunks
    }
    EXPECT_EQ(m.script_left(), 1u);
    m.set_ticks(60);
    EXPECT_TRUE(m.key_available()) << "an event comes by itself once the clock has passed its tick";
}

TEST(InputScript, AnEventAfterSomeCallsComesInTheMiddleOfWork) {
    ScriptedMachine m;
    m.after_calls(5, {.keys = "\x1b"});
    int polls_without_it = 0;
    while (!m.key_available()) {
        ++polls_without_it;
        m.console_write(".");  // work between the polls: never a wait
    }
    EXPECT_EQ(polls_without_it, 2) << "calls 1 to 4 are polls and writes; the poll that begins call 5 finds it";
    EXPECT_EQ(m.ticks(), 0) << "the clock stays";
}

TEST(InputScript, EventsHappenInOrderAndThoseOfOneMomentTogether) {
    ScriptedMachine m;
    m.when_waiting("a");
    // Its tick has already come, yet it stays behind the event queued before it, so b cannot
    // overtake a.
    m.at_tick(0, {.keys = "b"});  // due at once, but after the first
    m.at_tick(20, {.extended_scan_code = 0x48});
    EXPECT_EQ(m.read_key(), 'a');
    EXPECT_EQ(m.read_key(), 'b');
    EXPECT_EQ(m.ticks(), 0);
    // An extended key is read in two calls, first 0 and then its scan code. The first of them has
    // to wait and so moves the clock from 0 to 20.
    EXPECT_EQ(m.read_key(), 0) << "read_key waits through the script";
    EXPECT_EQ(m.read_key(), 0x48);
    EXPECT_EQ(m.ticks(), 20);
}

TEST(InputScript, MouseEventsReachTheDriverAtTheirTick) {
    ScriptedMachine m;
    m.mouse_installed = true;
    ASSERT_TRUE(m.mouse_reset());
    m.at_tick(10, {.mouse = {mouse_move(30, 5)}});
    // The click brings a press and a release of the right button, which is number 1 in the
    // driver's count.
    m.click(12, dos::MouseButton::right, 31, 6);
    m.at_tick(15, {.keys = "k"});
    EXPECT_EQ(m.read_key(), 'k') << "the wait for a key goes through the mouse events";
    int x = 0;
    int y = 0;
    EXPECT_EQ(m.mouse_releases(1, x, y), 1);
    EXPECT_EQ(x / 8 + 1, 31);
    EXPECT_EQ(y / 8 + 1, 6);
}

TEST(InputScript, ScriptedCtrlCRunsTheBreakHandlerInThePoll) {
    ScriptedMachine m;
    int meanwhile = 0;
    // The handler throws, so control leaves the poll through the machine's own code and the test
    // can see that it ran.
    m.set_break_handler([] { throw BreakMarker{}; });
    m.at_tick(40, {.ctrl_c = true, .meanwhile = [&] { ++meanwhile; }});
    EXPECT_FALSE(m.key_available());
    EXPECT_THROW(m.key_available(), BreakMarker);
    // The callback of the same event runs once in spite of the throw, and the event counts as
    // used.
    EXPECT_EQ(meanwhile, 1);
    EXPECT_EQ(m.script_left(), 0u);
}

TEST(InputScript, AWaitWithNothingLeftFailsTheTest) {
    // Each way of waiting gets its own machine, so the polls of one cannot count for another.
    ScriptedMachine keys;
    keys.push_keys("x");
    EXPECT_TRUE(keys.key_available());
    EXPECT_EQ(keys.read_key(), 'x');
    EXPECT_FALSE(keys.key_available());
    EXPECT_THROW(keys.key_available(), ScriptExhausted);

    ScriptedMachine read;
    // read_key cannot return without a key, so it fails at the first call, where the polls need a
    // repetition.
    EXPECT_THROW(read.read_key(), ScriptExhausted);

    ScriptedMachine clock;
    EXPECT_EQ(clock.ticks(), 0);
    EXPECT_THROW(clock.ticks(), ScriptExhausted) << "waiting for time that never comes";

    ScriptedMachine mouse;
    int x = 0;
    int y = 0;
    // Asking once for each button is an ordinary look at the mouse; asking for button 0 again,
    // with nothing done since, is a wait.
    EXPECT_EQ(mouse.mouse_releases(0, x, y), 0);
    EXPECT_EQ(mouse.mouse_releases(1, x, y), 0);
    EXPECT_THROW(mouse.mouse_releases(0, x, y), ScriptExhausted);
}

}  // namespace
}  // namespace vask::test
