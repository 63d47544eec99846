// DOS's 8.3 names: what a typed name is cut to.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "volume/dos_names.h"

namespace vask::test {
namespace {

// Only the part after the last backslash or colon is cut: VERYLONGDIR keeps its 11 letters while
// NAME.IMAGE becomes NAME.IMA. The names "..", "*.*" and the empty one stay as they are.
TEST(DosNames, LongLastComponentsAreCutTo83) {
    const std::pair<std::string, std::string> cases[] = {
        {"VERYLONGNAME.IMAGE", "VERYLONG.IMA"}, {"A:LONGERTHAN8", "A:LONGERTH"}, {"DIR.LONG\\X.IMG", "DIR.LONG\\X.IMG"},
        {"C:\\VERYLONGDIR\\NAME.IMAGE", "C:\\VERYLONGDIR\\NAME.IMA"}, {"*.*", "*.*"}, {"..", ".."}, {"", ""},
    };
    for (const auto& [typed, cut] : cases) {
        std::string text = typed;
        cut_to_8_3(text);
        EXPECT_EQ(text, cut) << typed;
    }
}

}  // namespace
}  // namespace vask::test
