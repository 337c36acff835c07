#pragma once
// The Play page's pieces that other pages and the tests use.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/shell/language.h"
#include "launcher/shell/texts.h"

namespace launcher {

class App;

// The settings card's chips, in order: output size, display mode, renderer, frame rate (only a
// listed one), then with the game's own renderer the upscaler and the antialiasing.
std::vector<std::string> SettingsChips(const App& app);
// An exit code as the banner names it: decimal below 0x10000, else "0x%08X".
std::string ExitCodeText(std::uint32_t code);
// The current profile's play time ("Last session: ... played"), from its game list; "Not played yet
// with this profile" when this game has no recorded session.
std::string LastSessionText(const std::vector<ProfileGame>& games, const TextTable& texts, LanguageCode language);
// A release tag without its leading "v" or "V" (a tag of that letter alone stays).
std::string ReleaseVersionText(const std::string& tag);

// The frame of a summary card; true when pressed. `title` may be null.
bool SummaryCard(std::string_view id, const ImRect& rect, const char* title, bool clickable);
// A banner with an optional link; target 12 opens the logs folder, any other is a page.
void NoticeBanner(App& app, const ImRect& rect, bool attention, std::string_view message, const char* link,
                  int target);

}  // namespace launcher
