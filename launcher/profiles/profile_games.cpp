// This game's place in the shared store, and the current profile's game list read off the UI thread.
#include "launcher/profiles/profile_games.h"

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/update/version.h"
#include "platform/known_folders.h"

namespace launcher {

inline constexpr const char* kThisGameIcon =
    "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
    "<path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 2.8-.3z'/>";

void App::RegisterThisGame() {
    const ProfileStore& store = profiles.store;
    if (store.newer_schema || !store.loaded) return;
    GameRecord record;
    record.title_id = kGameTitleId;
    record.name = "Stagefire";
    record.accent = 0xFF3D9A;
    record.icon = kThisGameIcon;
    record.launcher = platform::ExecutablePath();
    record.version = std::string(kBuildVersion);
    record.seen = wall_clock_seconds_();
    store.WriteGame(record);
    store.WriteGameIcon(kGameTitleId, achievements.title_png);
    store.ImportAchievementList(kGameTitleId, AchievementsFolder(install_folder_));
}

void App::LoadProfileGames() {
    if (!profiles.store.Current()) return;
    // Only one read is kept: an earlier one is waited for and its result dropped.
    profiles.games_task.Wait();
    profiles.games_task = {};
    ++profiles.reads_started;
    profiles.games_task.Start(
        "the profile's games",
        [store = profiles.store, language = language_] { return ReadProfileGames(store, language); },
        [](const std::string&) { return ProfileGamesRead{}; });
}

void App::ReleaseProfileGameTextures() {
    for (ProfileGame& game : profiles.games) {
        for (TextureId& texture : game.achievement_textures) {
            if (texture) ReleaseTexture(texture);
            texture = nullptr;
        }
        if (game.icon_texture) ReleaseTexture(game.icon_texture);
        game.icon_texture = nullptr;
    }
}

void App::ApplyProfileGames() {
    if (!profiles.games_task.Finished()) return;
    ReleaseProfileGameTextures();
    ProfileGamesRead read = profiles.games_task.Take();
    profiles.games_task = {};
    profiles.games = std::move(read.games);
    profiles.gamerscore = std::move(read.gamerscore);
    for (ProfileGame& game : profiles.games) {
        game.achievement_textures.assign(game.list.list_read ? game.list.achievements.size() : 0, nullptr);
        if (game.icon_picture) {
            game.icon_texture = CreateTexture(game.icon_picture->pixels.data(), static_cast<int>(game.icon_picture->width),
                                              static_cast<int>(game.icon_picture->height));
            game.icon_picture.reset();
        }
    }
    if (profiles.selected_game >= profiles.games.size()) profiles.selected_game = 0;
    profiles.play_stats = ComputePlayStats(profiles.games, LocalDayNumber(wall_clock_seconds_()));
}

}  // namespace launcher
