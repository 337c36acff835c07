// Stands in for the profile screens until they are built: the store is loaded but nothing is
// created, moved or read from it, no dialog opens, no photo is loaded, no play time is counted, and
// an avatar is its colour's ring round a plain disc. The formatters give the plain forms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/profiles/avatars.h"
#include "launcher/shell/app.h"
#include "launcher/ui/fonts.h"

namespace launcher {

void App::ChooseProfileAtStart() {
    ++stand_in_calls.profile_choices;
    profiles.store = ProfileStore::Load();
}

void App::CheckInstallationMigration() {}

// Changes the current id of the store in memory and drops the notice; no save is made here.
void App::UseProfile(const Profile& profile) {
    profiles.store.current = profile.id;
    profiles.notice.clear();
}

void App::ProfilesDialog(ImVec2) {}
void App::LoadProfileGames() { ++stand_in_calls.profile_game_reads; }
void App::ApplyProfileGames() {}
TextureId App::AvatarTexture(const Profile&) { return nullptr; }
void App::StartPlaySession() {}
void App::FlushPlaySession() {}
void App::EndPlaySession() {}

std::string FormatPlayTime(std::int64_t seconds, LanguageCode language) {
    char text[32];
    if (seconds < 1) return "0 h";
    if (seconds < 3600) {
        // Whole minutes, rounded down: 3599 s gives 59 min. Below 60 s the division yields 0,
        // which max lifts to 1 min.
        std::snprintf(text, sizeof text, "%d min", static_cast<int>(std::max<std::int64_t>(1, seconds / 60)));
        return text;
    }
    const double hours = static_cast<double>(seconds) / 3600.0;
    // From 9.95 h on, one decimal would round to 10.0, so whole hours take over: 35820 s is 9.95 h
    // and shows as 10 h.
    if (hours >= 9.95) {
        std::snprintf(text, sizeof text, "%d h", static_cast<int>(std::lround(hours)));
        return text;
    }
    // Rounding to tenths first keeps both digits consistent: 5400 s gives 15, shown as 1 and 5
    // with the language's separator between them; 7200 s gives 20, shown as 2 h.
    const long tenths = std::lround(hours * 10);
    if (tenths % 10 == 0) {
        std::snprintf(text, sizeof text, "%ld h", tenths / 10);
    } else {
        std::snprintf(text, sizeof text, "%ld%s%ld h", tenths / 10, Texts(language)[291], tenths % 10);
    }
    return text;
}

std::string FormatLastPlayed(std::int64_t time, LanguageCode language) {
    const std::time_t now = std::time(nullptr);
    const std::time_t then = static_cast<std::time_t>(time);
    std::tm today{};
    std::tm day{};
    localtime_r(&now, &today);
    localtime_r(&then, &day);
    // Moves a date to noon and numbers its day, so the difference counts calendar days, not spans
    // of 24 hours: 23:50 and 00:10 the next day are one apart. A tm_isdst of -1 lets mktime work
    // out summer time for that date.
    const auto day_number = [](std::tm date) {
        date.tm_hour = 12;
        date.tm_min = date.tm_sec = 0;
        date.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&date)) / 86400;
    };
    const std::int64_t back = day_number(today) - day_number(day);
    // A time later than today also lands here, as the difference is then negative.
    if (back <= 0) return Texts(language)[349];
    if (back == 1) return Texts(language)[350];
    constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
    return FormatDate(static_cast<std::uint64_t>(time) * 10000000ull + kSteps1601To1970, language);
}

namespace ui {

void DrawAvatar(ImVec2 position, float size, std::string_view, TextureId, int colour) {
    static constexpr std::uint32_t kColours[] = {0x4FC1B5, 0xF07B6B, 0xA48BF0, 0xE8C547, 0x5BB8F2, 0xF28AB2};
    const std::uint32_t rgb = kColours[std::clamp(colour, 0, 5)];
    // The table holds red, green, blue; ImGui's default packing wants alpha, blue, green, red, so
    // the outer bytes swap: 0x4FC1B5 becomes 0xffb5c14f.
    const ImU32 ring = 0xff000000u | (rgb & 0xff) << 16 | (rgb & 0xff00) | (rgb >> 16 & 0xff);
    const float s = size * Scale();
    // Chosen by the unscaled size, so a 42 avatar keeps the 2 unit ring at any scale.
    const float thickness = (size >= 96 ? 4 : size >= 48 ? 3 : 2) * Scale();
    const ImVec2 centre(std::floor(position.x + s / 2 + 0.5f), std::floor(position.y + s / 2 + 0.5f));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, s / 2, ring, 64);
    // The smaller disc covers the middle of the larger one; what stays visible is the ring.
    list->AddCircleFilled(centre, s / 2 - thickness, 0xff3a3434, 64);
}

}  // namespace ui
}  // namespace launcher
