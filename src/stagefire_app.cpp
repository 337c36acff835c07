// The game's overrides of the frame: its configuration file and checks around the environment stage,
// its folders and profile, its GPU plugin, the renderer once the runtime is ready, the output size, the
// tap gate, the menu bars dialog, the pipeline tool modes and the title's exit line.
#include "src/stagefire_app.h"

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/tools.h"
#include "generated/default/stagefire_pch.h"
#include "platform/game_exit_codes.h"
#include "rex/ui/rex_app/frame_rules.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/cvar.h"
#include "runtime/filesystem.h"
#include "runtime/kernel/kernel_module.h"
#include "runtime/kernel/kernel_state.h"
#include "src/keyboard.h"
#include "src/options.h"
#include "src/renderer_profile.h"
#include "src/startup.h"
#include "src/widescreen.h"

namespace stagefire {
namespace {

class StagefireApp final : public rex::ReXApp {
public:
    explicit StagefireApp(rex::ui::WindowedAppContext& context)
        : rex::ReXApp(context, "stagefire", TitleImageInfo(), {}) {}

    ~StagefireApp() override { menu_bars_dialog_.reset(); }

    // A run mode that quits instead of playing writes a log of its own beside the game's: the launcher
    // runs these modes right after a game that failed, and the game's log must still say why it did.
    void OnConfigureLogging(rex::LogConfig& config) override { config.app_name = RunModeLogName(config.app_name); }

    void OnConfigureRuntime(rex::RuntimeConfig& config) override {
        if (config.gpu_plugin.empty()) config.gpu_plugin = "xenos";
    }

    void OnRuntimeReady() override {
        if (window()) window()->SetTitle("Stagefire");
        const std::filesystem::path cache = runtime() ? runtime()->cache_root() : std::filesystem::path();
        devuvo_z_avezirod::Initialize(RendererProfile(), runtime() ? runtime()->graphics_system() : nullptr,
                                      window(), cache);
        if (window()) {
            const rex::frame::PixelSize size = rex::frame::OutputSizeInState(
                int(window()->state()), {window()->physical_width(), window()->physical_height()});
            SetOutputSize(size.width, size.height);
        }
        InstallTapGate();
    }

    void OnOverlaysReady(rex::ui::ImGuiDrawer* drawer) override {
        menu_bars_dialog_.reset();
        menu_bars_dialog_ = CreateMenuBarsDialog(drawer);
    }

    // The first step of the frame's teardown: the renderer, which draws the overlays, stops here while
    // the window it presents to and the runtime's guest memory still stand.
    void OnOverlaysDestroying() override {
        devuvo_z_avezirod::Shutdown();
        menu_bars_dialog_.reset();
    }

    // The window closed or a signal came: the process ends right after, so the renderer writes its
    // pipeline storage and the driver's cache here, as a run that ends by itself does in its teardown.
    void OnRunEnding() override { devuvo_z_avezirod::FinishRunBeforeExit(); }

    void OnConfigurePaths(rex::PathConfig& paths) override {
        if (paths.game_data_root.empty()) {
            paths.game_data_root = DefaultGameDataRoot();
            // Empty only after a presence check that failed (and said so): looking for default.xex in
            // the working folder instead would name the wrong folder to the player.
            game_folder_unchecked_ = paths.game_data_root.empty();
        }
        DefaultUserDataRoot(paths.user_data_root, paths.cache_root);
        DefaultProfileRoot(paths.user_data_root);
    }

    bool RunInsteadOfGame() override {
        if (!devuvo_z_avezirod::ToolRequested()) return false;
        // The tool has said why in its own line; the exit code tells the launcher that ran it.
        if (devuvo_z_avezirod::MakeList(RendererProfile(), game_data_root(), cache_root()) != 0) {
            app_context().SetExitCode(1);
        }
        return true;
    }

    void OnGuestThreadExit(rex::system::XThread*) override {
        rex::system::KernelState* kernel = runtime() ? runtime()->kernel_state() : nullptr;
        if (!kernel) return;
        if (rex::system::object_ref<rex::system::KernelModule> xam = kernel->GetKernelModule("xam.xex")) {
            REX_LOG_INFO("[stagefire] Title exited. launch_path='{}' flags=0x{:X} launch_data={} bytes",
                         xam->launch_path, xam->launch_flags, xam->launch_data.size());
        }
    }

    void OnOutputSizeChanged(std::uint32_t width, std::uint32_t height) override { SetOutputSize(width, height); }

    bool SetupEnvironment() override {
        const std::filesystem::path executable_folder = rex::filesystem::GetExecutableFolder();
        // Each check below that answers false has logged why; the start ends with exit code 1.
        if (!EnsureConfigFile(executable_folder / "stagefire.toml")) return false;
        if (!rex::ReXApp::SetupEnvironment()) return false;
        if (game_folder_unchecked_) return false;
        WarnOfUnreadKeys(executable_folder / "stagefire.toml");
        REX_LOG_INFO("[startup] User data: {}", user_data_root().string());
        REX_LOG_INFO("[startup] {}", devuvo_z_avezirod::VersionText());
        if (!rex::cvar::Query<bool>("achievements_cache_only") && !devuvo_z_avezirod::ToolRequested()) {
            const GameFilesCheck check = CheckGameFiles(game_data_root());
            if (check == GameFilesCheck::kDeclined) app_context().SetExitCode(static_cast<int>(platform::kGameStartDeclinedExitCode));
            if (check != GameFilesCheck::kStart) return false;
        }
        const std::filesystem::path plugin_file = FindGpuPluginFile();
        if (plugin_file.empty()) return false;
        return LoadLauncherOptions(executable_folder / "stagefire_options.toml", plugin_file);
    }

private:
    std::unique_ptr<rex::ui::ImGuiDialog> menu_bars_dialog_;
    bool game_folder_unchecked_ = false;  // UI thread only
};

}  // namespace

std::unique_ptr<rex::ui::WindowedApp> CreateStagefireApp(rex::ui::WindowedAppContext& context) {
    return std::make_unique<StagefireApp>(context);
}

AppFactory GetAppFactory() { return &CreateStagefireApp; }

}  // namespace stagefire
