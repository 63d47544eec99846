// The console key prompts.
#include <gtest/gtest.h>

#include <string>

#include "support/scripted_machine.h"
#include "ui/error_dialog.h"
#include "ui/input.h"

namespace vask::test {
namespace {

struct PromptCase {
    const char* keys;       // the key set of the prompt
    std::string typed;      // what the user types
    int answer;
    const char* console;    // everything the prompt writes
};

TEST(AskKey, ConsoleFormAnswersAndEchoes) {
    const PromptCase cases[] = {
        {"", "x", -1, "Press any key to continue : \n"},
        {"", "\x1b", 0, "Press any key to continue : \n"},
        {"", std::string("\0H", 2), -1, "Press any key to continue : \n"},  // an extended key
        {"ai", "I", 2, "i\n"},
        {"ai", "qza", 1, "a\n"},
        {"ai", std::string("\0\x17" "\x1b", 3), 0, "\n"},  // the extended key is not 'i' (scan 17h)
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(std::string("keys \"") + c.keys + "\"");
        ScriptedMachine machine;
        Program program(machine);
        machine.when_waiting(c.typed);
        // The any-key prompt drops keys typed ahead.
        if (*c.keys == '\0') machine.push_keys("typed ahead");
        EXPECT_EQ(ask_key(program, c.keys), c.answer);
        EXPECT_EQ(machine.console_output(), c.console);
        EXPECT_FALSE(machine.key_available()) << "every typed key was read";
    }
}

TEST(ReadKey, AnExtendedKeyGivesOneAndItsScanCodeIsGone) {
    ScriptedMachine machine;
    Program program(machine);
    machine.push_extended_key(0x48);  // up arrow
    machine.push_keys("z");
    EXPECT_EQ(read_key(program, false), 1);
    EXPECT_EQ(poll_key_or_click(program), 'z');
    EXPECT_EQ(read_key(program, false), 0);
}

}  // namespace
}  // namespace vask::test
