#pragma once
// The App's records of what the set-up screens, the pipeline preparation, the DLC page and the
// achievements own: here at the least the shell reads (their tasks and workers, for the busy test and
// the closing wait, and the achievements' result); their owners complete them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/setup/achievements.h"
#include "launcher/setup/dlc_installer.h"
#include "launcher/setup/game_files_extraction.h"
#include "launcher/setup/iso_check.h"
#include "launcher/setup/pipeline_preparation.h"
#include "launcher/setup/setup_texts.h"
#include "launcher/shell/device.h"
#include "launcher/shell/language.h"
#include "launcher/shell/tasks.h"
#include "launcher/ui/path_prompt.h"

namespace launcher {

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
};

// The set-up screens: the step, the disc image's check and the extraction of the game's files.
struct SetupState {
    int step = 0;                // 0 welcome, 1 disc image, 2 installation, 3 ready
    bool focus_request = true;   // the step's main button takes the focus on the next frame
    std::string name_under_check;  // the file name of the image being checked
    Task<IsoCheck> iso_task;
    std::optional<IsoCheck> iso;  // the last finished check
    std::string error_text;       // empty, or why the extraction did not start
    GameFilesExtraction extraction;
    RateSampler rate;             // the extraction's bytes per second, for the time left
    ui::PathPrompt prompt;        // the typed image path where no dialog can be shown
    // The free bytes of a folder's volume (0: unknown); tests give their own.
    std::function<std::uint64_t(const std::filesystem::path&)> free_disk_space = FreeDiskSpace;
};

struct PipelinesState {
    PipelinePreparation preparation;
    bool preparing = false;  // the pipelines screen shows
    bool prepared = false;   // the next Play starts without checking again
    bool first = true;       // the first preparation here, else one made again after a change
};

}  // namespace launcher
