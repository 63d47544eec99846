/*
 * Turns numbers into text with integer arithmetic alone, rounding by adding half the divisor
 * before it divides. The size, thousands and amount texts are all built on format; report_figures
 * gives numbers only, its time in the hundredths that amount_and_time_text splits into seconds.
 */
#include "dos/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace vask {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Only measures the text. It uses up copy, because a va_list cannot be read twice and args is
    // still needed for the writing below.
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

std::string format_size(uint32_t sectors) {
    const uint32_t kb = (sectors + 1u) / 2u;
    if (kb < 10240u) return format("%lu KB", static_cast<unsigned long>(kb));
    const uint32_t mb = (sectors + 1024u) / 2048u;
    if (mb < 10240u) return format("%lu MB", static_cast<unsigned long>(mb));
    const uint32_t gb = (sectors + 1048576u) / 2097152u;
    return format("%lu GB", static_cast<unsigned long>(gb));
}

std::string format_thousands(uint32_t value) {
    const std::string digits = format("%lu", static_cast<unsigned long>(value));
    if (digits.size() < 4) return digits;
    // The first group takes the digits left over: seven digits give 1, then 3 and 3. Six give 0,
    // made 3 so that no comma leads.
    std::size_t group = digits.size() % 3;
    if (group == 0) group = 3;
    std::string text = digits.substr(0, group);
    for (std::size_t at = group; at < digits.size(); at += 3) {
        text += ',';
        text += digits.substr(at, 3);
    }
    return text;
}

ReportFigures report_figures(uint32_t kb, int32_t ticks) {
    ReportFigures figures;
    // ticks x 1000 / 18.2, halves up; the product in 64 bits, so that a run of
    // more than 32 hours cannot wrap.
    figures.hundredths = static_cast<unsigned long>(static_cast<int32_t>((int64_t{ticks} * 1000 + 91) / 182));
    // kb x 18.2 / ticks, halves up.
    const auto t = static_cast<uint32_t>(ticks);
    // 18.2 is split into 18 and 1/5: 1,440 KB in 91 ticks give (25,920 + 288 + 45) / 91 = 288.
    if (t != 0) figures.kb_per_second = (kb * 18 + kb / 5 + t / 2) / t;
    return figures;
}

std::string amount_and_time_text(uint32_t kb, const char* verb, unsigned long hundredths) {
    return format("%s KB %s in %lu.%02lu seconds", format_thousands(kb).c_str(), verb, hundredths / 100,
                  hundredths % 100);
}

}  // namespace vask
