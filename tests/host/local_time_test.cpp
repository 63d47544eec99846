// The DOS clock's local time on Linux: a POSIX time in the process's time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// TZ as given for the test's length, then as it was.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* found = std::getenv("TZ")) saved_ = found;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(LocalTime, APosixTimeInTheProcesssTimeZone) {
    struct Case {
        const char* zone;
        uint32_t posix;
        dos::DateTime expected;
    };
    const Case cases[] = {
        {"UTC0", 1'798'139'651u, {2026, 12, 24, 19, 14, 11}},
        {"EST5", 1'798'139'651u, {2026, 12, 24, 14, 14, 11}},
        {"EST5", 946'702'800u, {2000, 1, 1, 0, 0, 0}},   // midnight in New York, 05:00 UTC
        {"UTC0", 4'294'967'295u, {2106, 2, 7, 6, 28, 15}},  // the trailer's last second
    };
    LinuxServices services(map_of({}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.posix);
        const TimeZone zone(c.zone);
        const dos::DateTime t = services.local_time(c.posix);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
    }
}

}  // namespace
}  // namespace vask::host::test
