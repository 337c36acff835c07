// Page 7, the player's window on the self-update, and the shell's two doors into the installer.
#include <cstdio>
#include <ctime>

#include "launcher/shell/app.h"

namespace launcher {

void App::CleanUpdateLeftovers() {
    ++stand_in_calls.leftover_cleanings;
    launcher::CleanUpdateLeftovers(install_folder_);
}

void App::UpdatesPage(const ImRect&) {}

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
