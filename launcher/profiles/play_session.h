#pragma once
// Play-time texts for the pages: hours, day counts and the day of the last play.
#include <cstdint>
#include <string>

#include "launcher/shell/language.h"

namespace launcher {

// "0 h" under a second, whole minutes under an hour, then hours in tenths (with the language's
// decimal separator, the tenth left out when 0) and whole hours from ten on.
std::string FormatPlayTime(std::int64_t seconds, LanguageCode language);
// "1 day", else "%d days".
std::string FormatDayCount(std::uint32_t count, LanguageCode language);
// "today" (also for a time after `now`), "yesterday" or the date, counted between local noons so
// that a daylight-saving change does not move a day. Both times are seconds since 1970.
std::string FormatLastPlayed(std::int64_t time, LanguageCode language, std::int64_t now);
std::string FormatLastPlayed(std::int64_t time, LanguageCode language);

// The clocks of a play session: a monotonic reading in 100 ns units that stands still while the
// machine sleeps, and the wall clock in whole seconds.
std::uint64_t MonotonicTime100ns();

}  // namespace launcher
