// The frame's class: construction, the hooks' defaults, the window's events, the start-up order, the
// teardown and the closing path.
#include "rex/ui/rex_app/rex_app_frame.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "rex/ui/rex_app/frame_journal.h"
#include "rex/ui/rex_app/frame_rules.h"
#include "rex/ui/rex_app/process_exit.h"
#include "rex/ui/rex_app/rex_app_run_modes.h"
#include "runtime/achievements/achievement_manager.h"
#include "runtime/achievements/achievement_dialogs.h"
#include "runtime/input/input_system.h"
#include "runtime/input/quit_prompt.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/test_seams.h"
#include "runtime/ui/key_binds.h"

namespace rex {
namespace {

// Takes the application from its first stage to its exit. OnInitialize runs the stages in a fixed
// order and leaves early on a failed stage, on a tool mode, or when the paths are still awaited;
// in that last case the resume callback later runs the same ConstructRuntime and LaunchModule
// pair. There are two ways out: OnDestroy takes the parts down in numbered steps, users before
// what they use, while OnClosing ends the title and then the process with no teardown. The
// closing_ flag, set first in EndTheRun, keeps the resume callback and the module watcher from
// acting during that second exit.
constexpr const char* kBindNames[] = {"bind_debug_overlay", "bind_console", "bind_settings", "bind_achievements"};

void JournalBranch(std::string_view branch) { seams::Journal(frame::journal::kInitializeBranch, branch); }

void JournalTeardown(int step, std::string_view name) {
    seams::JournalFormat(frame::journal::kTeardownStep, "{} {}", step, name);
}

// std::_Exit runs no static destructors and no atexit handlers, so title threads that are still
// running never meet a half-destroyed process.
void ExitAtOnce(int exit_code) { std::_Exit(exit_code); }
// Holds a callable function at all times: the replacement below turns null into ExitAtOnce, so
// EndTheProcess calls it without a check.
std::atomic<frame::ProcessExit> process_exit{&ExitAtOnce};

}  // namespace

// Returns the function that was in place, so a test can put it back afterwards; null restores the
// default.
frame::ProcessExit frame::ReplaceProcessExitForTesting(ProcessExit exit) {
    return process_exit.exchange(exit != nullptr ? exit : &ExitAtOnce);
}

ReXApp::ReXApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image_info,
               std::string positional_options_usage)
    : ui::WindowedApp(context, std::move(name), std::move(positional_options_usage)), image_info_(image_info) {}

// Out of line: the dialog types are complete only here.
ReXApp::~ReXApp() {
    // A watcher still running at destruction would call into a destroyed application; OnDestroy joins
    // it, and an application destroyed without OnDestroy must not crash the process either.
    if (module_watcher_.joinable()) module_watcher_.join();
}

void ReXApp::OnConfigureRuntime(RuntimeConfig&) {}
void ReXApp::OnSelectModule(std::string&) {}
void ReXApp::OnRuntimeReady() {}
void ReXApp::OnOverlaysReady(ui::ImGuiDrawer*) {}
void ReXApp::OnOverlaysDestroying() {}
void ReXApp::OnRunEnding() {}
void ReXApp::OnConfigurePaths(PathConfig&) {}
void ReXApp::OnConfigureLogging(LogConfig&) {}
std::optional<PathConfig> ReXApp::ResolvePaths(const PathConfig& defaults, std::function<void(PathConfig)>) {
    return defaults;
}
void ReXApp::OnConfigureFonts(ImFontAtlas*) {}
void ReXApp::OnConfigureStyle(ImGuiStyle&, ui::Style&) {}
void ReXApp::OnLoggingReady() {}
bool ReXApp::RunInsteadOfGame() { return false; }
void ReXApp::OnModuleLoaded() {}
void ReXApp::OnBeforeModuleLaunch() {}
void ReXApp::OnModuleThreadCreated(system::XThread*) {}
void ReXApp::OnGuestThreadExit(system::XThread*) {}
void ReXApp::CreateImmediateDrawer(std::unique_ptr<ui::ImmediateDrawer>& drawer) { drawer.reset(); }
void ReXApp::OnLogicalSizeChanged(std::uint32_t, std::uint32_t) {}
void ReXApp::OnOutputSizeChanged(std::uint32_t, std::uint32_t) {}
bool ReXApp::OnWindowQuery(ui::Window&) { return true; }
void ReXApp::OnWindowToggle(bool) {}
void ReXApp::OnDpiScaleChanged(float) {}
void ReXApp::OnWindowSignal(ui::Window&) {}
void ReXApp::OnWindowNotice(ui::Window&) {}

// The source is kept even with no overlay open, because ToggleDebugOverlay hands the stored one to
// each overlay it creates.
void ReXApp::SetFrameStatsSource(ui::FrameStatsSource source) {
    frame_stats_source_ = std::move(source);
    if (debug_overlay_) debug_overlay_->SetFrameStatsSource(frame_stats_source_);
}

namespace {
// A DPI of 0 falls back to the base DPI, which makes the scale exactly 1 instead of 0.
std::uint32_t CurrentDpi(const ui::Window& window) {
    return window.GetDpi() != 0 ? window.GetDpi() : window.GetBaseDpi();
}
}  // namespace

void ReXApp::OnDpiChanged(ui::Window&) {
    if (!window_) return;
    // Both sides are cast before dividing, or the fraction would be lost: 144 over a base of 96
    // gives 1.5, where integers would give 1.
    OnDpiScaleChanged(float(CurrentDpi(*window_)) / float(window_->GetBaseDpi()));
}

void ReXApp::OnResized(ui::Window&) {
    if (!window_) return;
    // The logical size is derived from this output size, not from the raw window size, so both
    // hooks describe the same state of the window.
    const frame::PixelSize output = frame::OutputSizeInState(
        int(window_->state()), {window_->physical_width(), window_->physical_height()});
    OnOutputSizeChanged(output.width, output.height);
    const frame::PixelSize logical = frame::LogicalSize(output, CurrentDpi(*window_), window_->GetBaseDpi());
    OnLogicalSizeChanged(logical.width, logical.height);
}

bool ReXApp::OnKeyDown(ui::KeyEvent& event) { return ui::ProcessKeyEvent(event); }

// False means the start failed. True does not mean a game is running: a tool mode returns true
// with a quit already requested, and a deferred start returns true with nothing launched yet.
bool ReXApp::OnInitialize() {
    if (!SetupEnvironment()) {
        JournalBranch("environment_failed");
        return false;
    }
    // The tool modes are decided before SetupPresentation, so they open no window. If both flags
    // are given, this one wins and the package is not installed. A failure shows only in the exit
    // code, since the method still returns true.
    if (cvar::Query<bool>("achievements_cache_only")) {
        JournalBranch("achievements_cache_only");
        if (!WriteAchievementCacheOnly(*this)) app_context().SetExitCode(1);
        app_context().RequestDeferredQuit();
        return true;
    }
    if (const std::string package = FLAGS_install_content_storage_().get(); !package.empty()) {
        JournalBranch("install_content");
        if (!InstallContentOnly(*this, package)) app_context().SetExitCode(1);
        app_context().RequestDeferredQuit();
        return true;
    }
    if (RunInsteadOfGame()) {
        JournalBranch("instead_of_game");
        app_context().RequestDeferredQuit();
        return true;
    }
    // The display gone (the X server ended, the session closed): the run still ends in order.
    app_context().SetDisplayLostStep([this] { EndTheRun(); });
    if (!SetupPresentation()) {
        JournalBranch("presentation_failed");
        return false;
    }
    // Asked after the presentation stage, so an override can already use the window and any
    // overlays to let the player choose the folders.
    std::optional<PathConfig> paths = ResolvePaths(path_config_, MakeResumeCallback());
    if (!paths) {
        JournalBranch("deferred");
        return true;
    }
    if (!ConstructRuntime(*paths)) {
        JournalBranch("runtime_failed");
        return false;
    }
    JournalBranch("runtime");
    LaunchModule();
    return true;
}

std::function<void(PathConfig)> ReXApp::MakeResumeCallback() {
    // Captures the bare application pointer, so a game must not call it once the application is
    // destroyed. OnInitialize has already returned true by then, so a failure is reported through
    // the exit code and a quit.
    return [this](PathConfig paths) {
        if (closing()) return;
        if (ConstructRuntime(paths)) {
            LaunchModule();
        } else {
            app_context().SetExitCode(1);
            app_context().QuitFromUIThread();
        }
    };
}

// Each step checks for what it releases, so the teardown also works after a start that stopped
// halfway. Moving a step can leave a raw pointer or a callback aimed at something already gone.
void ReXApp::OnDestroy() {
    JournalTeardown(1, "overlays_destroying");
    OnOverlaysDestroying();

    JournalTeardown(2, "unregister_binds");
    // The binds' actions capture this application and can open dialogs, so they go before the
    // dialogs and the drawer do.
    for (const char* name : kBindNames) ui::UnregisterBind(name);

    JournalTeardown(3, "achievement_callback");
    // An id of 0 stands for no registration, the same convention RunLaunch checks before it
    // registers. This needs the runtime, which is why it cannot wait until step 9.
    if (notification_callback_id_ != 0 && runtime_ && runtime_->kernel_state() &&
        runtime_->kernel_state()->achievement_manager()) {
        runtime_->kernel_state()->achievement_manager()->UnregisterCallback(notification_callback_id_);
    }
    notification_callback_id_ = 0;

    JournalTeardown(4, "dialogs");
    achievement_toast_.reset();
    achievements_overlay_.reset();
    settings_.reset();
    console_.reset();
    debug_overlay_.reset();

    JournalTeardown(5, "drawers");
    if (imgui_drawer_) {
        // The prompt hears the drawer's window and opens on the drawer: it goes with them.
        ui::SetupQuitPrompt(nullptr, nullptr, {}, {});
        // The ImGui drawer holds a pointer to the immediate drawer, so it is detached and
        // destroyed first.
        imgui_drawer_->SetPresenter(nullptr);
        imgui_drawer_->SetImmediateDrawer(nullptr);
        imgui_drawer_.reset();
    }
    if (immediate_drawer_) {
        immediate_drawer_->SetPresenter(nullptr);
        immediate_drawer_.reset();
    }

    JournalTeardown(6, "references");
    // The runtime outlives the window and the drawer by several steps, so its pointers to them are
    // cleared here.
    if (runtime_) {
        runtime_->set_display_window(nullptr);
        runtime_->set_imgui_drawer(nullptr);
    }
    if (window_) window_->SetPresenter(nullptr);

    JournalTeardown(7, "watcher");
    // The join blocks until the title's main thread has ended and OnGuestThreadExit has returned;
    // the runtime is still alive for both.
    if (module_watcher_.joinable()) {
        module_watcher_.join();
        seams::Journal(frame::journal::kWatcherJoined);
    }

    JournalTeardown(8, "window");
    if (window_) {
        // Both registrations are removed first, so destroying the window cannot call back into
        // this object.
        window_->RemoveInputListener(this);
        window_->RemoveListener(this);
        window_.reset();
    }

    JournalTeardown(9, "runtime");
    runtime_.reset();
}

void ReXApp::EndTheRun() {
    // Set before the title is told to end: that ending wakes the watcher, which would otherwise
    // see the flag unset and queue a quit of its own.
    closing_.store(true, std::memory_order_release);
    seams::Journal(frame::journal::kClosingFlag);
    if (runtime_ && runtime_->kernel_state()) runtime_->kernel_state()->TerminateTitle();
    seams::Journal(frame::journal::kRunEnding);
    OnRunEnding();
}

void ReXApp::OnClosing(ui::Window&) {
    REX_LOG_INFO("Window closing, shutting down...");
    EndTheRun();
    REX_LOG_INFO("Title terminated; hard-exiting process.");
    EndTheProcess(0);
}

// No destructor will run after this, so the system shortcuts are given back and the log is flushed
// by hand. A replaced exit function may return, so callers must do nothing more after this call.
void ReXApp::EndTheProcess(int exit_code) {
    input::mnk::ReleaseSystemShortcuts();
    FlushLogging();
    process_exit.load()(exit_code);
}

namespace {
// Deletes an open dialog (it closes), else opens a new one on the drawer; nothing without a drawer.
template <typename Dialog, typename... Args>
void ToggleDialog(std::unique_ptr<Dialog>& dialog, ui::ImGuiDrawer* drawer, const Args&... args) {
    // The pointer itself is the open state: null is closed, so a first press creates the dialog
    // and a second destroys it.
    if (dialog) {
        dialog.reset();
    } else if (drawer) {
        dialog = std::make_unique<Dialog>(drawer, args...);
    }
}
}  // namespace

void ReXApp::ToggleDebugOverlay() { ToggleDialog(debug_overlay_, imgui_drawer_.get(), frame_stats_source_); }
void ReXApp::ToggleConsole() { ToggleDialog(console_, imgui_drawer_.get(), log_capture_sink_); }
void ReXApp::ToggleSettings() { ToggleDialog(settings_, imgui_drawer_.get(), config_file_); }

void ReXApp::ToggleAchievements() {
    if (achievements_overlay_) {
        achievements_overlay_.reset();
        return;
    }
    std::unique_ptr<ui::AchievementsOverlayDialog> overlay;
    // Goes through the hook so that a game can supply its own dialog. The hook may leave the
    // pointer null, and then the overlay simply stays closed.
    CreateAchievementsOverlay(overlay);
    achievements_overlay_ = std::move(overlay);
}

bool ReXApp::IsGameInputActive() {
    if (window_) {
        const int state = int(window_->state());
        // Only states 1 to 4 with focus let input through; 0 or 5 gives false. With no window at
        // all this test is skipped.
        if (state < 1 || state > 4 || !window_->has_focus()) return false;
    }
    if (imgui_drawer_ && (debug_overlay_ || console_ || settings_ || achievements_overlay_)) {
        // An open overlay does not silence the game by itself: input is held back only while ImGui
        // wants the mouse.
        return !imgui_drawer_->GetIO().WantCaptureMouse;
    }
    return true;
}

void ReXApp::QuitFromPrompt() {
    // With no window, or one in another state, the player's answer has no effect.
    if (window_ && window_->state() == ui::WindowState::kOpen) window_->Close();
}

}  // namespace rex
