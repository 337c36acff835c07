// Stands in for the updates page and the installer until they are built: an empty page, nothing to
// clean, and the last check's time as local date and time.
#include <ctime>

#include "launcher/shell/app.h"

namespace launcher {

void App::UpdatesPage(const ImRect&) {}
void App::CleanUpdateLeftovers() { ++stand_in_calls.leftover_cleanings; }

std::string App::FormatDateTime() const {
    const std::int64_t when = options().values.launcher_last_update_check;
    if (when <= 0) return Text(22);
    const std::time_t time = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace launcher
