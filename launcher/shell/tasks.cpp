#include "launcher/shell/tasks.h"

#include <chrono>
#include <utility>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/ui/interact.h"

namespace launcher {

AchievementBodies BuiltInAchievementBodies() {
    AchievementBodies bodies;
    bodies.read = [](const std::filesystem::path& folder, LanguageCode language) -> std::optional<AchievementList> {
        AchievementList list = ReadAchievements(folder, language);
        if (!list.list_read) return std::nullopt;
        return list;
    };
    bodies.load_title_picture = LoadTitlePicture;
    bodies.request_list = [](const std::filesystem::path& folder) { return RequestAchievementList(folder); };
    return bodies;
}

AchievementsRead ReadAchievementsTask(const AchievementBodies& bodies, const std::filesystem::path& folder,
                                      LanguageCode language, bool may_ask) {
    AchievementsRead read;
    const auto lists_none = [](const std::optional<AchievementList>& list) {
        return list && list->list_read && list->achievements.empty();
    };
    read.list = bodies.read(folder, language);
    read.picture = bodies.load_title_picture(folder);
    read.title_has_none = lists_none(read.list);
    if (read.list && (read.picture || !may_ask)) return read;
    const AchievementRequest request = bodies.request_list(folder);
    if (request) {
        read.list = bodies.read(folder, language);
        read.picture = bodies.load_title_picture(folder);
        if (!read.list) read.request_failure_code = request.failure_code;
        read.title_has_none = lists_none(read.list) || (request.written && !read.list);
    }
    return read;
}

void App::LoadAchievements() {
    achievements.requested = true;
    // A read may be running the game for half a minute: the next one waits for it to be taken
    // instead of the window waiting for it.
    if (achievements.task.Running()) {
        achievements.read_again = true;
        return;
    }
    const bool may_ask = !achievements.asked && !achievements.title_texture;
    achievements.asked = true;
    achievements.task.Start(
        "the achievements' reading",
        [bodies = achievement_bodies_, folder = install_folder_, language = language_, may_ask] {
            return ReadAchievementsTask(bodies, folder, language, may_ask);
        },
        [](std::string) { return AchievementsRead{}; });
}

void App::PollAchievements() {
    if (!achievements.task.Finished()) return;
    AchievementsRead read = achievements.task.Take();
    if (achievements.read_again) {
        achievements.read_again = false;
        LoadAchievements();
    }
    if (read.picture) {
        if (!achievements.title_texture) {
            achievements.title_texture =
                CreateTexture(read.picture->pixels.data(), read.picture->width, read.picture->height);
        }
        achievements.title_png = std::move(read.picture->png);
        const ProfileStore& store = profiles.store;
        if (store.loaded && !store.newer_schema) store.WriteGameIcon(kGameTitleId, achievements.title_png);
    }
    for (TextureId& icon : achievements.icons) {
        if (icon) ReleaseTexture(icon);
    }
    achievements.icons.clear();
    achievements.list = std::move(read.list);
    achievements.request_failure_code = read.request_failure_code;
    achievements.title_has_none = read.title_has_none;
    if (achievements.list) achievements.icons.assign(achievements.list->achievements.size(), nullptr);
    if (profiles.store.Current() &&
        profiles.store.ImportAchievementList(kGameTitleId, AchievementListPath(install_folder_).parent_path()) &&
        profiles.games.empty()) {
        LoadProfileGames();
    }
}

TextureId App::AchievementIcon(std::size_t index) {
    if (!achievements.list || index >= achievements.icons.size()) return nullptr;
    Achievement& achievement = achievements.list->achievements[index];
    if (!achievements.icons[index] && !achievement.icon_pixels.empty()) {
        achievements.icons[index] =
            CreateTexture(achievement.icon_pixels.data(), achievement.icon_width, achievement.icon_height);
        achievement.icon_pixels.clear();
        achievement.icon_pixels.shrink_to_fit();
    }
    return achievements.icons[index];
}

void App::ReleaseTextures() {
    for (TextureId& icon : achievements.icons) {
        if (icon) ReleaseTexture(icon);
        icon = nullptr;
    }
    if (achievements.title_texture) ReleaseTexture(achievements.title_texture);
    achievements.title_texture = nullptr;
    ReleaseProfileGameTextures();
    ReleaseAvatarTextures();
    if (profiles.photo_texture) ReleaseTexture(profiles.photo_texture);
    profiles.photo_texture = nullptr;
}

PendingAction ActionAfterUpdate(PendingAction pending, UpdateState state) {
    if (state == UpdateState::Done && pending == PendingAction::kNone) return PendingAction::kCloseForNewVersion;
    return pending;
}

bool App::IsBusy() const { return pipelines.preparing || !BusyReason().empty(); }

std::string App::BusyReason() const {
    std::string text;
    const auto add = [&text](bool holds, const char* reason) {
        if (!holds) return;
        if (!text.empty()) text += ", ";
        text += reason;
    };
    add(controls.capture.control >= 0 || controls.assigned_control >= 0, "a key being assigned");
    add(controls.calibration != CalibrationState::kIdle, "the whammy calibration");
    add(ui::FocusRequestPending(), "a focus request");
    add(page_focus_request_ && !setup_mode_, "the page's focus");
    add(controls.panel_focus_request, "the controls' focus");
    add(controls.notice_until_ns != 0 && steady_clock_ns() < controls.notice_until_ns, "a notice");
    add(achievements.task.Pending(), "the achievements' reading");
    add(profiles.games_task.Pending(), "the profile's games");
    add(game_running, "the game");
    add(updates.task.Pending(), "the update check");
    add(UpdateWorking(updates.update.Progress().state), "an update");
    add(dlc.Busy(), "the DLC");
    add(controls.meter.stream_open, "the microphone's meter");
    add(setup_mode_ && (setup.iso_task.Pending() || setup.extraction.Progress().state == ExtractionState::Running),
        "the install");
    return text;
}

void App::Close() {
    const auto wait = [](const auto& task, const char* name) {
        if (!task.Running()) return;
        Log("closing: waiting for %s", name);
        const auto start = std::chrono::steady_clock::now();
        task.Wait();
        Log("closing: %s done after %.1f s", name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    wait(achievements.task, "the achievements' reading");
    wait(updates.task, "the update check");
    wait(setup.iso_task, "the ISO check");
    wait(dlc.search, "the DLC search");
    wait(dlc.installed_task, "the installed DLC's listing");
    wait(profiles.games_task, "the profile's games");
}

}  // namespace launcher
