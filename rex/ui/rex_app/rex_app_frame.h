#pragma once
// The application frame: owns the runtime, the window, the drawers and the overlay dialogs, and runs
// the start-up stages in a fixed order. A game's class adapts each stage through the virtual hooks,
// which keep their order (slot order is part of the frame's face).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "runtime/log_capture_sink.h"
#include "rex/ui/rex_app/rex_app.h"
#include "runtime/logging.h"
#include "rex/ui/rex_app/path_config.h"
#include "runtime/ppc_context.h"
#include "runtime/runtime.h"
#include "runtime/runtime_config.h"
#include "runtime/ui/console_dialog.h"
#include "runtime/ui/debug_overlay_dialog.h"
#include "runtime/ui/frame_stats.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/immediate_drawer.h"
#include "runtime/ui/settings_dialog.h"
#include "runtime/ui/style.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_listener.h"
#include "runtime/ui/windowed_app.h"

struct ImFontAtlas;
struct ImGuiStyle;

namespace rex::system {
class XThread;
}
namespace rex::ui {
class AchievementsOverlayDialog;
class AchievementToastDialog;
class AchievementNotificationDialog;
}  // namespace rex::ui

namespace rex {

class ReXApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
public:
    ~ReXApp() override;

    bool OnInitialize() override;
    void OnDestroy() override;

    // Hooks, in slot order after the three above; each default does nothing unless said.
    virtual void OnConfigureRuntime(RuntimeConfig& config);
    virtual void OnSelectModule(std::string& module_path);
    virtual void OnRuntimeReady();
    virtual void OnOverlaysReady(ui::ImGuiDrawer* drawer);
    virtual void OnOverlaysDestroying();
    virtual void OnConfigurePaths(PathConfig& paths);
    virtual void OnConfigureLogging(LogConfig& config);
    // Default: a copy of the defaults; the callback is dropped. A game that keeps the callback and
    // answers none defers the start until it calls it.
    virtual std::optional<PathConfig> ResolvePaths(const PathConfig& defaults,
                                                   std::function<void(PathConfig)> resume);
    virtual void OnConfigureFonts(ImFontAtlas* atlas);
    virtual void OnConfigureStyle(ImGuiStyle& imgui_style, ui::Style& style);
    virtual void OnLoggingReady();
    // Default false; true replaces the game with a tool mode, and the program quits through the loop.
    virtual bool RunInsteadOfGame();
    virtual void OnModuleLoaded();
    virtual void OnBeforeModuleLaunch();
    virtual void OnModuleThreadCreated(system::XThread* thread);
    // On the module watcher thread, once the module's main thread has ended.
    virtual void OnGuestThreadExit(system::XThread* thread);
    // Default: none (no overlays without a graphics system).
    virtual void CreateImmediateDrawer(std::unique_ptr<ui::ImmediateDrawer>& drawer);
    virtual void OnLogicalSizeChanged(std::uint32_t width, std::uint32_t height);
    virtual void OnOutputSizeChanged(std::uint32_t width, std::uint32_t height);
    virtual bool OnWindowQuery(ui::Window& window);
    virtual void OnWindowToggle(bool focused);
    virtual void OnDpiScaleChanged(float scale);
    virtual void OnWindowSignal(ui::Window& window);
    virtual void OnWindowNotice(ui::Window& window);
    virtual void CreateAchievementsOverlay(std::unique_ptr<ui::AchievementsOverlayDialog>& overlay);
    virtual void CreateAchievementToast(std::unique_ptr<ui::AchievementToastDialog>& toast);
    // The stages.
    virtual bool SetupEnvironment();
    virtual bool ConstructRuntime(const PathConfig& paths);
    virtual bool SetupPresentation();
    // Queues the launch on the UI thread and returns at once.
    virtual void LaunchModule();
    // The closing path's end of the run, on the UI thread after the title was told to end and before
    // the process ends at once: what the run made for the next one is written here. The title's threads
    // may still run, so nothing they use may be destroyed.
    virtual void OnRunEnding();

    // Stored; an open debug overlay gets a copy too.
    void SetFrameStatsSource(ui::FrameStatsSource source);

    // Window listener.
    // Ends the run (the closing flag, the title told to end, OnRunEnding), then the process, with 0.
    void OnClosing(ui::Window& window) override;
    bool OnCloseQuery(ui::Window& window) override { return OnWindowQuery(window); }
    void OnMonitorChanged(ui::Window& window) override { OnWindowSignal(window); }
    void OnFullscreenChanged(ui::Window& window) override { OnWindowNotice(window); }
    void OnDpiChanged(ui::Window& window) override;
    void OnResized(ui::Window& window) override;
    void OnFocusGained(ui::Window&) override { OnWindowToggle(true); }
    void OnFocusLost(ui::Window&) override { OnWindowToggle(false); }
    // Input listener: key downs go to the binds.
    bool OnKeyDown(ui::KeyEvent& event) override;

protected:
    ReXApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image_info,
           std::string positional_options_usage = {});

    const PPCImageInfo& image_info() const { return image_info_; }
    const PathConfig& path_config() const { return path_config_; }
    const std::filesystem::path& game_data_root() const { return game_data_root_; }
    const std::filesystem::path& user_data_root() const { return user_data_root_; }
    const std::filesystem::path& cache_root() const { return cache_root_; }
    const std::filesystem::path& config_file() const { return config_file_; }
    Runtime* runtime() const { return runtime_.get(); }
    ui::Window* window() const { return window_.get(); }
    ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
    ui::ImmediateDrawer* immediate_drawer() const { return immediate_drawer_.get(); }
    bool closing() const { return closing_.load(std::memory_order_acquire); }

    // The binds' toggles, reachable for games and tests as the keys would run them.
    void ToggleDebugOverlay();
    void ToggleConsole();
    void ToggleSettings();
    void ToggleAchievements();
    bool debug_overlay_open() const { return debug_overlay_ != nullptr; }
    bool console_open() const { return console_ != nullptr; }
    bool settings_open() const { return settings_ != nullptr; }
    bool achievements_open() const { return achievements_overlay_ != nullptr; }

    // Whether the game's input counts: asked by the input system on the UI thread.
    bool IsGameInputActive();
    // The quit prompt's action: closes the window while it is open.
    void QuitFromPrompt();

private:
    friend bool WriteAchievementCacheOnly(ReXApp& app);
    friend bool InstallContentOnly(ReXApp& app, const std::string& package_text);

    std::function<void(PathConfig)> MakeResumeCallback();
    void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer);
    void RegisterWindowChangeCallbacks();
    void RunLaunch();
    void WireInput();
    // The run's end on every road that leaves the process at once: the window closed, a signal, the
    // display lost. UI thread.
    void EndTheRun();
    // At once, no teardown: the title's threads may still run.
    void EndTheProcess(int exit_code);

    // Declaration order is release order, reversed.
    PPCImageInfo image_info_;
    PathConfig path_config_;
    RuntimeConfig runtime_config_;
    std::filesystem::path game_data_root_;
    std::filesystem::path user_data_root_;
    std::filesystem::path update_data_root_;
    std::filesystem::path cache_root_;
    std::filesystem::path metadata_root_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<ui::Window> window_;
    std::thread module_watcher_;
    // Written once by OnClosing on the UI thread (release); read by the watcher and the resume
    // callback (acquire), so neither acts for a process that is already ending.
    std::atomic<bool> closing_{false};
    std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
    std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
    std::shared_ptr<LogCaptureSink> log_capture_sink_;
    std::unique_ptr<ui::DebugOverlayDialog> debug_overlay_;
    std::unique_ptr<ui::ConsoleDialog> console_;
    std::unique_ptr<ui::SettingsDialog> settings_;
    std::unique_ptr<ui::AchievementsOverlayDialog> achievements_overlay_;
    std::shared_ptr<ui::AchievementNotificationDialog> achievement_toast_;
    std::uint64_t notification_callback_id_ = 0;
    ui::FrameStatsSource frame_stats_source_;
    std::filesystem::path config_file_;
};

}  // namespace rex
