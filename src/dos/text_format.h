// Text as the screens and reports write it: printf-style formatting, sizes,
// numbers with their thousands, a run's time and rate. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

// printf-style formatting into a std::string, for the system's own formats.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A size in 512-byte sectors as "%lu KB", "%lu MB" or "%lu GB": KB below
// 10,240 KB, MB (to the nearest, halves up) below 10,240 MB, else GB.
std::string format_size(uint32_t sectors);
// The decimal form with a comma between groups of three digits: 1234567 -> "1,234,567".
std::string format_thousands(uint32_t value);

// The time and the rate that a report gives for kb KB moved in ticks of the
// 18.2 Hz clock.
struct ReportFigures {
    unsigned long hundredths = 0;  // the time in hundredths of a second, to the nearest one
    uint32_t kb_per_second = 0;    // to the nearest KB per second; 0 when no tick passed
};
ReportFigures report_figures(uint32_t kb, int32_t ticks);
// The amount and the time as a report writes them: "1,440 KB copied in 0.05
// seconds", verb being "copied", "compared" or "read".
std::string amount_and_time_text(uint32_t kb, const char* verb, unsigned long hundredths);

}  // namespace vask
