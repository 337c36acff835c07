#pragma once
// The App's records of what the set-up screens, the DLC page and the achievements own: here at the
// least the shell reads (the achievements' read task and its result); their owners complete them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/shell/language.h"
#include "launcher/shell/tasks.h"

namespace launcher {

using TextureId = void*;

struct Achievement {
    std::string name;
    std::vector<std::uint8_t> icon_pixels;  // RGBA; freed once the texture is made
    int icon_width = 0;
    int icon_height = 0;
};

struct AchievementList {
    std::vector<Achievement> achievements;
    std::uint32_t unlocked = 0;
    std::uint32_t gamerscore_earned = 0;
    std::uint32_t gamerscore_total = 0;
};

// The game's "title.png": its bytes and its decoded RGBA pixels.
struct TitlePicture {
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

struct AchievementsRead {
    std::optional<AchievementList> list;
    std::optional<TitlePicture> picture;
};

// The three bodies of the achievements' read, run on the task's thread with copies of their inputs.
struct AchievementBodies {
    std::function<std::optional<AchievementList>(const std::filesystem::path& folder, LanguageCode language)> read;
    std::function<std::optional<TitlePicture>(const std::filesystem::path& folder)> load_title_picture;
    // Runs the game so that it writes the list; true when it could be started.
    std::function<bool(const std::filesystem::path& folder)> request_list;
};
// The bodies of this build.
AchievementBodies BuiltInAchievementBodies();

// The read's whole body: the list and the picture, and when the list is missing (or the picture is,
// and the game may be asked) the game asked to write them and both read again.
AchievementsRead ReadAchievementsTask(const AchievementBodies& bodies, const std::filesystem::path& folder,
                                      LanguageCode language, bool may_ask);

struct AchievementsState {
    Task<AchievementsRead> task;
    std::optional<AchievementList> list;
    std::vector<TextureId> icons;  // one slot per achievement, empty until first drawn
    bool requested = false;
    bool read_again = false;
    bool asked = false;  // the game was already asked once in this run
    TextureId title_texture = nullptr;
    std::vector<std::uint8_t> title_png;
};

}  // namespace launcher
