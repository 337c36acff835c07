#pragma once
// The set-up screens' state: the step, the disc image's check and the extraction of the game's
// files, and what each step does between frames.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/setup/game_files_extraction.h"
#include "launcher/setup/iso_check.h"
#include "launcher/setup/setup_texts.h"
#include "launcher/shell/dialog_result.h"
#include "launcher/shell/tasks.h"
#include "launcher/ui/path_prompt.h"

namespace launcher {

class App;

struct SetupState {
    int step = 0;                  // 0 welcome, 1 disc image, 2 installation, 3 ready
    bool focus_request = true;     // the step's main button takes the focus on the next frame
    std::string name_under_check;  // the file name of the image being checked
    Task<IsoCheck> iso_task;
    std::optional<IsoCheck> iso;  // the last finished check
    std::string error_text;       // empty, or why the extraction did not start
    GameFilesExtraction extraction;
    RateSampler rate;       // the extraction's bytes per second, for the time left
    ui::PathPrompt prompt;  // the typed image path where no dialog can be shown
    // The free bytes of a folder's volume (0: unknown); tests give their own.
    std::function<std::uint64_t(const std::filesystem::path&)> free_disk_space = FreeDiskSpace;
    std::shared_ptr<DialogResult> iso_dialog = std::make_shared<DialogResult>();  // the image dialog's choice

    // The disc image's file dialog, or the typed-path prompt where no dialog can be shown.
    void OpenIsoDialog(App& app);
    // Checks the image off the UI thread, unless a check runs.
    void StartIsoCheck(const std::string& path);
    // Takes the dialog's choice and the check's result, and samples the extraction's rate.
    void Poll(App& app);
    // The screen over the whole window, with its own chrome.
    void Draw(App& app, ImVec2 size);
};

}  // namespace launcher
