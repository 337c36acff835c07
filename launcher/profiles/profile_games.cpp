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

void ProfilesState::RegisterThisGame(App& app) {
    // A store that is not loaded, or whose schema is newer, must not be written by this launcher.
    if (store.newer_schema || !store.loaded) return;
    GameRecord record;
    record.title_id = kGameTitleId;
    record.name = "Stagefire";
    // Game records keep accents as 0xRRGGBB, unlike the UI's own constants, so they go through a
    // conversion before drawing.
    record.accent = 0xFF3D9A;
    record.icon = kThisGameIcon;
    record.launcher = platform::ExecutablePath();
    record.version = std::string(kBuildVersion);
    record.seen = app.WallClock();
    store.WriteGame(record);
    store.WriteGameIcon(kGameTitleId, app.achievements.title_png);
    store.ImportAchievementList(kGameTitleId, AchievementsFolder(app.InstallFolder()));
}

void ProfilesState::LoadProfileGames(App& app) {
    if (!store.Current()) return;
    // Only one read is kept: an earlier one is waited for and its result dropped.
    games_task.Wait();
    games_task = {};
    ++reads_started;
    // The worker gets its own copy of the store, so the UI thread may go on changing the original.
    // If the read fails, the second function supplies an empty result and the page is left without
    // games.
    games_task.Start(
        "the profile's games", [store = store, language = app.language()] { return ReadProfileGames(store, language); },
        [](const std::string&) { return ProfileGamesRead{}; });
}

// Handles are cleared as they are released, so calling this twice does not release a texture
// twice.
void ProfilesState::ReleaseProfileGameTextures() {
    for (ProfileGame& game : games) {
        for (TextureId& texture : game.achievement_textures) {
            if (texture) ReleaseTexture(texture);
            texture = nullptr;
        }
        if (game.icon_texture) ReleaseTexture(game.icon_texture);
        game.icon_texture = nullptr;
    }
}

// Does nothing until the read has finished. The old textures must go before games is replaced,
// because their only handles live in it. Textures are created here because the worker reads only
// files.
void ProfilesState::ApplyProfileGames(App& app) {
    if (!games_task.Finished()) return;
    ReleaseProfileGameTextures();
    ProfileGamesRead read = games_task.Take();
    games_task = {};
    games = std::move(read.games);
    gamerscore = std::move(read.gamerscore);
    for (ProfileGame& game : games) {
        // One empty slot per achievement, which ProfileAchievementIcon fills when a card first
        // needs it.
        game.achievement_textures.assign(game.list.list_read ? game.list.achievements.size() : 0, nullptr);
        if (game.icon_picture) {
            game.icon_texture = CreateTexture(game.icon_picture->pixels.data(), static_cast<int>(game.icon_picture->width),
                                              static_cast<int>(game.icon_picture->height));
            game.icon_picture.reset();
        }
    }
    if (selected_game >= games.size()) selected_game = 0;
    play_stats = ComputePlayStats(games, LocalDayNumber(app.WallClock()));
}

}  // namespace launcher
