#pragma once
// The Achievements page's state: the list and the title picture read off the UI thread, their
// textures, and the page's filter and selection; what the Play page's card and the profiles read.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "launcher/setup/achievements.h"
#include "launcher/shell/device.h"
#include "launcher/shell/language.h"
#include "launcher/shell/tasks.h"

namespace launcher {

class App;

struct AchievementsRead {
    std::optional<AchievementList> list;
    std::optional<TitlePicture> picture;
    std::optional<std::uint32_t> request_failure_code;  // the game was asked and failed to write them
    bool title_has_none = false;  // the game's list names none, or the game wrote no list when asked
};

// The three bodies of the achievements' read, run on the task's thread with copies of their inputs.
struct AchievementBodies {
    std::function<std::optional<AchievementList>(const std::filesystem::path& folder, LanguageCode language)> read;
    std::function<std::optional<TitlePicture>(const std::filesystem::path& folder)> load_title_picture;
    // Runs the game so that it writes the list; started when it could be started.
    std::function<AchievementRequest(const std::filesystem::path& folder)> request_list;
};
// The bodies of this build: ReadAchievements (none when the list was not read), LoadTitlePicture and
// RequestAchievementList.
AchievementBodies BuiltInAchievementBodies();

// The read's whole body: the list and the picture, and when the list is missing (or the picture is,
// and the game may be asked) the game asked to write them and both read again.
AchievementsRead ReadAchievementsTask(const AchievementBodies& bodies, const std::filesystem::path& folder,
                                      LanguageCode language, bool may_ask);

struct AchievementsState {
    Task<AchievementsRead> task;
    std::optional<AchievementList> list;
    // The exit code of the last request whose game could not write the list; none after a read that
    // found one.
    std::optional<std::uint32_t> request_failure_code;
    // The title has no achievements: playing will not bring any, so the page does not promise them.
    bool title_has_none = false;
    std::vector<TextureId> icons;  // one slot per achievement, empty until first drawn
    bool requested = false;
    bool read_again = false;
    bool asked = false;  // the game was already asked once in this run
    TextureId title_texture = nullptr;
    std::vector<std::uint8_t> title_png;
    // The page's own: the filter (0 all, 1 unlocked, 2 locked), the selected index into the whole
    // list, and the secret ones the player revealed in this run.
    int filter = 0;
    std::uint64_t selected = 0;
    std::set<std::uint32_t> revealed;
    AchievementBodies bodies = BuiltInAchievementBodies();

    // Reads the list and the title picture off the UI thread; a read asked for while one runs
    // follows it once it is taken.
    void Load(App& app);
    // Takes a finished read: the textures made afresh, the title picture and the list handed to the
    // profile store; every frame.
    void Poll(App& app);
    // The texture of an achievement's icon, made on first use; none without a list or icon.
    TextureId Icon(std::size_t index);
    void ReleaseTextures();
    // The page, into the content rectangle.
    void Draw(App& app, const ImRect& content);

private:
    // The page's parts: the grid of the visible cards (the selection moved to the first when it was
    // filtered out) and the selected achievement's detail.
    void DrawCardGrid(App& app, const ImRect& area, const std::vector<std::uint64_t>& visible, bool fell_back);
    void DrawDetail(App& app, const ImRect& panel);
    // A locked secret the player has not revealed: its name and description stay hidden.
    bool Hidden(const Achievement& achievement) const;
};

}  // namespace launcher
