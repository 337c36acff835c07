/*
 * Turns durations, day counts and moments into short texts, taking day words and the decimal
 * separator from the language's table. Durations get coarser units as they grow. Last-play times
 * are first reduced to local day numbers, whose difference chooses between today, yesterday and a
 * date.
 */
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/profiles/play_session.h"
#include "launcher/setup/achievements.h"
#include "launcher/shell/texts.h"

namespace launcher {
namespace {

// The local calendar day of a time, counted from one local noon to the next.
std::int64_t NoonDayNumber(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm date{};
    if (!localtime_r(&time, &date)) return 0;
    date.tm_hour = 12;
    date.tm_min = date.tm_sec = 0;
    // A negative value makes mktime work out whether daylight saving applies at that noon, instead
    // of keeping the flag of the original time.
    date.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&date)) / 86400;
}

}  // namespace

std::string FormatPlayTime(std::int64_t seconds, LanguageCode language) {
    char text[32];
    if (seconds < 1) return "0 h";
    // A session of a few seconds is no minute of play.
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%d s", static_cast<int>(seconds));
        return text;
    }
    if (seconds <= 3599) {
        std::snprintf(text, sizeof text, "%d min", static_cast<int>(seconds / 60));
        return text;
    }
    const double hours = static_cast<double>(seconds) / 3600.0;
    // From 9.95 the tenths would round up to 10.0, so whole hours start here: 35820 seconds gives
    // "10 h".
    if (hours >= 9.95) {
        std::snprintf(text, sizeof text, "%ld h", std::lround(hours));
        return text;
    }
    // Rounding to tenths first lets one integer supply both digits: 5400 seconds gives 15, split
    // into 1 and 5, while 7200 gives 20 and prints "2 h".
    const long tenths = std::lround(hours * 10);
    if (tenths % 10 == 0) {
        std::snprintf(text, sizeof text, "%ld h", tenths / 10);
    } else {
        std::snprintf(text, sizeof text, "%ld%s%ld h", tenths / 10, Texts(language)[291], tenths % 10);
    }
    return text;
}

std::string FormatDayCount(std::uint32_t count, LanguageCode language) {
    if (count == 1) return Texts(language)[365];
    return FillText(Texts(language)[366], {std::to_string(count)});
}

std::string FormatLastPlayed(std::int64_t time, LanguageCode language, std::int64_t now) {
    const std::int64_t back = NoonDayNumber(now) - NoonDayNumber(time);
    if (back <= 0) return Texts(language)[349];
    if (back == 1) return Texts(language)[350];
    constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
    // FormatDate is given 100 ns steps counted from 1601, so the seconds are multiplied up before
    // the offset to 1970 is added.
    return FormatDate(static_cast<std::uint64_t>(time) * 10000000ull + kSteps1601To1970, language);
}

std::string FormatLastPlayed(std::int64_t time, LanguageCode language) {
    return FormatLastPlayed(time, language, static_cast<std::int64_t>(std::time(nullptr)));
}

std::uint64_t MonotonicTime100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 1.5 seconds on this clock reads 15000000. Its starting point is arbitrary, so only
    // differences between readings have meaning.
    return static_cast<std::uint64_t>(now.tv_sec) * 10000000ull + static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

}  // namespace launcher
