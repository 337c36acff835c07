#pragma once
// The launcher's one owner of its state: the frame (background, header, tabs, footer), the polls of
// the background tasks, the focus bookkeeping that lets a gamepad or keyboard move around the pages,
// and the routing between them. Each page's own state and functions are its type beside the page.
// One instance, on the UI thread.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/controls/controls_state.h"
#include "launcher/options/options.h"
#include "launcher/pages/achievements_state.h"
#include "launcher/pages/dlc_state.h"
#include "launcher/pages/pipelines_state.h"
#include "launcher/pages/play_state.h"
#include "launcher/pages/settings_state.h"
#include "launcher/pages/setup_screen.h"
#include "launcher/pages/updates_state.h"
#include "launcher/profiles/profiles_state.h"
#include "launcher/shell/app_environment.h"
#include "launcher/shell/footer_hint.h"
#include "launcher/shell/game_run_state.h"
#include "launcher/shell/options_saving.h"
#include "launcher/shell/page_focus.h"
#include "launcher/shell/page_numbers.h"
#include "launcher/shell/texts.h"
#include "launcher/ui/hints.h"
#include "launcher/update/update_state.h"

struct SDL_Window;

namespace launcher {

class App {
public:
    using FooterHint = launcher::FooterHint;
    static constexpr std::int32_t kGlyphShoulders = kFooterGlyphShoulders;
    static constexpr std::int32_t kGlyphLeftRight = kFooterGlyphLeftRight;
    App(Options options, LanguageCode language, AppEnvironment environment = ProcessEnvironment());
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    void SetWindow(SDL_Window* window) { window_ = window; }
    // The window the dialogs belong to; none before it is set.
    SDL_Window* Window() const { return window_; }
    // True when the event was taken and goes nowhere else (Dear ImGui does not see it).
    bool HandleEvent(const sdl3::Event& event);
    // One frame of the whole interface; the window's size in pixels.
    void Frame(int width, int height);
    void GoToPage(Page page, bool focus);
    // Ends a key capture, a controller assignment and a calibration that waits (as a page change does).
    void CancelAssignment();
    // Saves the options and tells the player when that did not happen: a failed save once per
    // process, a read-only file once per run (the pages then say so in place of "saved").
    void SaveOptions() { saving_.Save(options_, language_); }
    // How the last save went; before any, written, or read-only when the file was so at start.
    const SaveOutcome& LastSave() const { return saving_.Last(); }
    void SetLanguage(LanguageCode code);
    bool InSetupMode() const { return setup_mode_; }
    void EndSetupMode() { setup_mode_ = false; }
    // Set by a page while it draws: the item that takes the focus when the page opens, and the item
    // Back returns to before it leaves the page.
    void SetFirstItem(ImGuiID id) { focus_.first_item = id; }
    void SetBackTarget(ImGuiID id) { focus_.back_target = id; }
    // A Settings value is being changed with the arrows: Back ends that first, the footer follows it.
    void SetValueChanging(bool changing) { focus_.value_changing = changing; }
    bool ValueChanging() const { return focus_.value_changing; }
    // A pad's button that an assignment took is still held: the global keys wait for its release.
    void WaitForButtonRelease() { focus_.wait_for_release = true; }
    bool WaitingForButtonRelease() const { return focus_.wait_for_release; }
    // The last input came from a gamepad (mouse users see no hover highlights then).
    bool GamepadDrivesUi() const { return input_.gamepad_drives_ui; }
    // Background tasks: the reasons that hold joined by ", ", empty when not busy.
    bool IsBusy() const;
    std::string BusyReason() const;
    // Waits for every running task, with two log lines each.
    void Close();
    void ReleaseTextures();
    // The window's frame.
    void DrawBackground(ImVec2 size, float overlay);
    void DrawChrome(ImVec2 size);
    void DrawHeader(const ImRect& rect);
    void DrawGameLogo(const ImRect& rect, float icon_size);
    std::vector<FooterHint> FooterHints() const;
    void DrawFooter(const ImRect& rect, const std::vector<FooterHint>& hints);
    void DrawSetupSteps(const ImRect& rect, float left, float right);
    void CycleTab(int direction);
    Page BackTarget() const;
    void OpenDonationPage();
    // For pages whose items form rows of one or two columns: (first item, second item or 0) per row.
    // True when it took this frame's Up or Down move.
    bool MoveListFocus(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows);
    // The game's start and end as the pages see them (`end_signal`: the signal that ended it, 0 when
    // it exited by itself).
    void OnGameStarted();
    void OnGameEnded(std::uint32_t exit_code, int end_signal = 0);
    PendingAction Pending() const { return pending_; }
    void SetPending(PendingAction action) { pending_ = action; }
    Page CurrentPage() const { return page_; }
    ui::ControllerFamily Family() const { return input_.family; }
    Options& options() { return options_; }
    const Options& options() const { return options_; }
    LanguageCode language() const { return language_; }
    const TextTable& texts() const { return *texts_; }
    // Seconds since 1970, UTC.
    std::int64_t WallClock() const { return wall_clock_seconds_(); }
    const char* Text(int number) const { return (*texts_)[number]; }
    const std::filesystem::path& InstallFolder() const { return install_folder_; }
    // The state of the game's run and of each page, each beside its page.
    GameRunState game;
    AchievementsState achievements;
    ControlsState controls;
    SettingsState settings;
    SetupState setup;
    PipelinesState pipelines;
    DlcState dlc;
    ProfilesState profiles;
    UpdatesState updates;
    PlayState play;
    // The steady clock in ns (the Controls page's notice); tests give their own.
    std::function<std::int64_t()> steady_clock_ns;
private:
    void ApplyFamily(int gamepad_type);
    void ApplyEdgeNavigation();
    void ApplyGlobalKeys(bool popup);
    void ServePageFocus(Page page_at_start);
    Options options_;
    PageFocus focus_;
    ControllerInput input_;
    OptionsSaving saving_;
    const TextTable* texts_;
    Page page_ = kPlayPage;
    PendingAction pending_ = PendingAction::kNone;
    LanguageCode language_;
    std::function<std::int64_t()> wall_clock_seconds_;
    std::filesystem::path install_folder_;
    bool setup_mode_ = false;
    SDL_Window* window_ = nullptr;
    bool profile_chosen_at_start_ = false;
};

}  // namespace launcher
