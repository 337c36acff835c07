#pragma once
// The launcher's pages by number, and the action the main loop is asked for.
#include <string_view>

namespace launcher {

enum class PendingAction { kNone, kPlay, kClose, kCloseForNewVersion };

// 0 Play, 1 DLC, 2 Achievements, 3 Controls, 4 to 6 the Settings pages, 7 Updates, 8 to 11 the
// profile pages.
using Page = int;
inline constexpr Page kPlayPage = 0;
inline constexpr Page kDlcPage = 1;
inline constexpr Page kAchievementsPage = 2;
inline constexpr Page kControlsPage = 3;
inline constexpr Page kVideoPage = 4;
inline constexpr Page kGraphicsPage = 5;
inline constexpr Page kGamePage = 6;
inline constexpr Page kUpdatesPage = 7;
inline constexpr Page kProfilesPage = 8;
inline constexpr Page kProfilePage = 9;
inline constexpr Page kProfileGamePage = 10;
inline constexpr Page kProfileEditPage = 11;

// The page's name for the log; "?" for a number that is no page.
std::string_view PageName(Page page);

}  // namespace launcher
