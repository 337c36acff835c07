/*
 * Gets the achievement list and the title picture on a task, then hands them to the window's
 * textures and the profile store. Load starts a read, or only notes that another is wanted while
 * one runs; Poll takes the finished read, replaces the list with its icon slots and starts the
 * noted one. The task works on copies of its inputs and may run the game when something is
 * missing. Icon textures are made one at a time, when Icon is first called for them.
 */
#include "launcher/pages/achievements_state.h"

#include <string>
#include <utility>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"

namespace launcher {

AchievementBodies BuiltInAchievementBodies() {
    AchievementBodies bodies;
    bodies.read = [](const std::filesystem::path& folder, LanguageCode language) -> std::optional<AchievementList> {
        AchievementList list = ReadAchievements(folder, language);
        // The reader reports failure by a flag inside the list; turning it into an empty optional
        // lets the code below treat "not read" and "read, but naming none" as different cases.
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
    // With a list in hand, only a missing picture together with may_ask leads on to the request. A
    // missing list leads there whatever may_ask says.
    if (read.list && (read.picture || !may_ask)) return read;
    const AchievementRequest request = bodies.request_list(folder);
    if (request) {
        read.list = bodies.read(folder, language);
        read.picture = bodies.load_title_picture(folder);
        // The code is kept only if the second read found no list either, so a list that did turn
        // up is not shown beside a failure.
        if (!read.list) read.request_failure_code = request.failure_code;
        read.title_has_none = lists_none(read.list) || (request.written && !read.list);
    }
    return read;
}

void AchievementsState::Load(App& app) {
    requested = true;
    // A read may be running the game for half a minute: the next one waits for it to be taken
    // instead of the window waiting for it.
    if (task.Running()) {
        read_again = true;
        return;
    }
    // Worked out before asked is set, so it can be true only on the first started read, and only
    // without a title texture.
    const bool may_ask = !asked && !title_texture;
    asked = true;
    task.Start(
        "the achievements' reading",
        [bodies = bodies, folder = app.InstallFolder(), language = app.language(), may_ask] {
            return ReadAchievementsTask(bodies, folder, language, may_ask);
        },
        [](std::string) { return AchievementsRead{}; });
}

void AchievementsState::Poll(App& app) {
    if (!task.Finished()) return;
    AchievementsRead read = task.Take();
    // The result has already been moved out of the task, so Load can start it again here while the
    // rest of Poll works on the local copy.
    if (read_again) {
        read_again = false;
        Load(app);
    }
    if (read.picture) {
        if (!title_texture) {
            title_texture = CreateTexture(read.picture->pixels.data(), read.picture->width, read.picture->height);
        }
        title_png = std::move(read.picture->png);
        const ProfileStore& store = app.profiles.store;
        if (store.loaded && !store.newer_schema) store.WriteGameIcon(kGameTitleId, title_png);
    }
    // The slots are matched to achievements by index, so the old textures go before the new list
    // brings its own order and size.
    for (TextureId& icon : icons) {
        if (icon) ReleaseTexture(icon);
    }
    icons.clear();
    list = std::move(read.list);
    request_failure_code = read.request_failure_code;
    title_has_none = read.title_has_none;
    if (list) icons.assign(list->achievements.size(), nullptr);
    if (app.profiles.store.Current() &&
        app.profiles.store.ImportAchievementList(kGameTitleId,
                                                 AchievementListPath(app.InstallFolder()).parent_path()) &&
        app.profiles.games.empty()) {
        app.profiles.LoadProfileGames(app);
    }
}

TextureId AchievementsState::Icon(std::size_t index) {
    if (!list || index >= icons.size()) return nullptr;
    Achievement& achievement = list->achievements[index];
    // The pixels are freed once the texture is made, which leaves one copy of each icon in use.
    if (!icons[index] && !achievement.icon_pixels.empty()) {
        icons[index] = CreateTexture(achievement.icon_pixels.data(), achievement.icon_width, achievement.icon_height);
        achievement.icon_pixels.clear();
        achievement.icon_pixels.shrink_to_fit();
    }
    return icons[index];
}

void AchievementsState::ReleaseTextures() {
    for (TextureId& icon : icons) {
        if (icon) ReleaseTexture(icon);
        icon = nullptr;
    }
    if (title_texture) ReleaseTexture(title_texture);
    title_texture = nullptr;
}

}  // namespace launcher
