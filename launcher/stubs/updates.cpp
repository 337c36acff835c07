// Stands in for the updates page and the installer until they are built: an empty page, nothing to
// clean, an update that stays idle, and the last check's time as the language's date and the local
// time.
#include <cstdio>
#include <ctime>

#include "launcher/shell/app.h"

namespace launcher {

void App::UpdatesPage(const ImRect&) {}
void App::CleanUpdateLeftovers() { ++stand_in_calls.leftover_cleanings; }
UpdateProgress Update::Progress() const { return {}; }

std::string App::FormatDateTime() const {
    const std::int64_t when = options().values.launcher_last_update_check;
    if (when <= 0) return Text(22);
    constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
    const std::time_t time = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&time, &local);
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d", local.tm_hour, local.tm_min);
    return FormatDate(static_cast<std::uint64_t>(when) * 10000000ull + kSteps1601To1970, language()) + clock;
}

}  // namespace launcher
