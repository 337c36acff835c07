// The runtime stage, the module launch and its watcher, and the two run modes.
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/thread_start.h"
#include "rex/ui/rex_app/core_log_category.h"
#include "rex/ui/rex_app/frame_journal.h"
#include "rex/ui/rex_app/frame_rules.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "rex/ui/rex_app/rex_app_run_modes.h"
#include "runtime/achievements/achievement_manager.h"
#include "runtime/achievements/achievement_dialogs.h"
#include "runtime/content/content_manager.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/input/input_system.h"
#include "runtime/input/quit_prompt.h"
#include "runtime/kernel/kernel_init.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/runtime_flags.h"
#include "runtime/test_seams.h"
#include "runtime/ui/simple_message_box.h"
#include "runtime/x_status.h"

namespace rex {
namespace {

// Builds the runtime, loads the executable into it and starts the title, or does one of two tool
// jobs with a bare runtime. For a game, ConstructRuntime prepares everything up to a loaded
// module, LaunchModule queues RunLaunch, and RunLaunch resumes the title's main thread and starts
// a watcher that asks for a quit when that thread ends. The tool modes go through LoadForRunMode
// instead, keep their runtime in a local variable and never touch runtime_. Failures are logged
// and passed up as false or null, except in RunLaunch, which has no caller to tell and so sets the
// exit code itself.
constexpr std::string_view kModulePath = "game:\\default.xex";

void ShowError(const std::string& message) {
    REX_LOG_ERROR("{}", message);
    ShowSimpleMessageBox(SimpleMessageBoxType::kError, message);
}

bool IsDirectory(const std::filesystem::path& path) {
    // The error_code form does not throw: a path that cannot be examined counts as not a
    // directory.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// A status with its meaning, as the load lines show it: "C000007B (not an executable of this format)".
std::string StatusWithText(X_STATUS status) { return fmt::format("{:08X} ({})", status, XStatusText(status)); }

// The configuration of the run modes: the runtime only loads the executable.
RuntimeConfig RunModeConfig() {
    RuntimeConfig config;
    config.kernel_initializer = kernel::InitializeKernel;
    config.load_only = true;
    return config;
}

std::unique_ptr<Runtime> MakeRuntime(const PathConfig& paths) {
    return std::make_unique<Runtime>(paths.game_data_root, paths.user_data_root, paths.update_data_root,
                                     paths.cache_root, paths.metadata_root);
}

}  // namespace

// Runs on the direct start and again from the resume callback, so it relies only on its argument
// and on what SetupPresentation left. False leaves the runtime in place for OnDestroy to release.
bool ReXApp::ConstructRuntime(const PathConfig& paths) {
    // An empty path gets its own message; the directory test below would report it as a missing
    // folder with no name.
    if (paths.game_data_root.empty()) {
        ShowError("--game_data_root was not provided.");
        return false;
    }
    if (!IsDirectory(paths.game_data_root)) {
        ShowError(fmt::format("--game_data_root does not exist: {}", paths.game_data_root.string()));
        return false;
    }
    game_data_root_ = paths.game_data_root;
    user_data_root_ = paths.user_data_root;
    update_data_root_ = paths.update_data_root;
    cache_root_ = paths.cache_root;
    metadata_root_ = paths.metadata_root;

    // The old runtime is destroyed before the new one is built, so two never exist side by side.
    runtime_.reset();
    runtime_ = MakeRuntime(paths);
    runtime_->set_app_context(&app_context());
    if (window_) runtime_->set_display_window(window_.get());
    if (imgui_drawer_) runtime_->set_imgui_drawer(imgui_drawer_.get());

    const X_STATUS setup = runtime_->Setup(image_info_, std::move(runtime_config_));
    // The move leaves the member in an unspecified state, so it is given a fresh value.
    runtime_config_ = RuntimeConfig{};
    if (XFailed(setup)) {
        REX_LOG_ERROR("Runtime setup failed: {:08X}", setup);
        return false;
    }
    // Input and the kernel callback are connected before the executable is loaded; all of them
    // need the successful setup above.
    if (window_ && runtime_->input_system()) runtime_->input_system()->AttachWindow(window_.get());
    if (image_info_.kernel_callback) image_info_.kernel_callback(runtime_->kernel_state());
    WireInput();

    std::string module_path(kModulePath);
    // The hook may rewrite the guest path, and both the host check and the load below use the
    // result.
    OnSelectModule(module_path);
    const std::filesystem::path host_file = game_data_root_ / frame::ModuleRelativeHostPath(module_path);
    std::error_code error;
    // One status query answers both questions below. With the error_code form an unreadable path
    // does not throw and ends as not found.
    const std::filesystem::file_status host_status = std::filesystem::status(host_file, error);
    if (!std::filesystem::exists(host_status)) {
        ShowError(fmt::format("Entrypoint XEX not found: {}", host_file.string()));
        return false;
    }
    if (std::filesystem::is_directory(host_status)) {
        ShowError(fmt::format("Entrypoint XEX not found: {} is a folder", host_file.string()));
        return false;
    }
    const X_STATUS load = runtime_->LoadXexImage(module_path);
    if (XFailed(load)) {
        ShowError(fmt::format("Failed to load XEX ({}): {}", module_path, StatusWithText(load)));
        return false;
    }
    // Called with the image loaded but before the heap is set up; OnRuntimeReady is the hook that
    // comes after both.
    OnModuleLoaded();

    // The heap is created only when the image asks for it with exactly 1; otherwise the second
    // operand is not evaluated and the start goes on.
    if (image_info_.sets_up_heap == 1 &&
        !kernel::crt::InitHeap(FLAGS_rexcrt_heap_size_mb_storage_().get(), runtime_->memory())) {
        REX_LOG_ERROR("Failed to initialize rexcrt heap");
        return false;
    }
    OnRuntimeReady();
    return true;
}

void ReXApp::WireInput() {
    system::IInputSystem* input = runtime_->input_system();
    if (!input) return;
    // The lambdas here hold the bare input pointer and this application. OnDestroy clears the quit
    // prompt at step 5, before the runtime goes at step 9.
    input->SetActiveCallback([this] { return IsGameInputActive(); });
    // Without a drawer the prompt has nothing to open on, so only the activity check is installed.
    if (!imgui_drawer_) return;
    ui::QuitPromptInput prompt_input;
    // Adds and removes one blocker at a time, so the prompt has to pair each true with one false.
    prompt_input.set_blocked = [input](bool block) {
        if (block) {
            input->AddUIInputBlocker();
        } else {
            input->RemoveUIInputBlocker();
        }
    };
    prompt_input.read = [input](std::uint32_t user, input::X_INPUT_GAMEPAD& gamepad) {
        input::X_INPUT_STATE state{};
        // Any result other than 0 means no reading: the caller gets false and its gamepad is left
        // untouched.
        if (input->GetStateForUI(user, state) != 0) return false;
        gamepad = state.gamepad;
        return true;
    };
    ui::SetupQuitPrompt(imgui_drawer_.get(), &app_context(), std::move(prompt_input), [this] { QuitFromPrompt(); });
    input->SetHostInputFilter(ui::QuitPromptInputFilter);
}

void ReXApp::CreateAchievementsOverlay(std::unique_ptr<ui::AchievementsOverlayDialog>& overlay) {
    // The dialog takes raw pointers to all of these, so if one is missing the result is null and
    // the toggle opens nothing.
    if (runtime_ && runtime_->kernel_state() && imgui_drawer_ && immediate_drawer_) {
        overlay = std::make_unique<ui::AchievementsOverlayDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                                  runtime_.get(),
                                                                  runtime_->kernel_state()->achievement_manager());
    } else {
        overlay.reset();
    }
}

void ReXApp::CreateAchievementToast(std::unique_ptr<ui::AchievementToastDialog>& toast) {
    // Null is a valid answer here as well: RunLaunch then registers no notification callback and
    // the title runs without toasts.
    if (imgui_drawer_ && immediate_drawer_ && runtime_) {
        toast = std::make_unique<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                             runtime_.get());
    } else {
        toast.reset();
    }
}

void ReXApp::LaunchModule() {
    // Deferred so that OnInitialize, or the resume callback, returns before the title starts.
    app_context().CallInUIThreadDeferred([this] { RunLaunch(); });
}

void ReXApp::RunLaunch() {
    // A toast left by an earlier launch is kept. The hook fills a unique_ptr to the toast type,
    // which is then moved into the shared pointer to its notification base.
    if (!achievement_toast_) {
        std::unique_ptr<ui::AchievementToastDialog> toast;
        CreateAchievementToast(toast);
        achievement_toast_ = std::move(toast);
    }
    // The id test prevents a second registration, which would show each unlocked achievement
    // twice.
    if (achievement_toast_ && notification_callback_id_ == 0 && runtime_ && runtime_->kernel_state() &&
        runtime_->kernel_state()->achievement_manager()) {
        // The achievement manager holds only a weak pointer, so it does not keep the toast alive
        // after the teardown. The lock keeps it alive for the length of one notification.
        std::weak_ptr<ui::AchievementNotificationDialog> weak_toast = achievement_toast_;
        notification_callback_id_ = runtime_->kernel_state()->achievement_manager()->RegisterNotificationCallback(
            [weak_toast](const system::AchievementEvent& event) {
                if (std::shared_ptr<ui::AchievementNotificationDialog> toast = weak_toast.lock()) {
                    toast->OnAchievementUnlocked(event);
                }
            });
    }
    OnBeforeModuleLaunch();

    // The thread comes back prepared but not running; it starts at Resume below. That leaves room
    // for the shader storage and the thread hook to run first.
    system::object_ref<system::XThread> thread = runtime_ ? runtime_->PrepareModuleLaunch()
                                                          : system::object_ref<system::XThread>();
    if (!thread) {
        REX_LOG_ERROR("Failed to launch module");
        app_context().SetExitCode(1);
        app_context().QuitFromUIThread();
        return;
    }
    // The watcher member takes one running thread; a second launch while it runs is refused rather
    // than ending the process through std::thread's assignment.
    if (module_watcher_.joinable()) {
        REX_LOG_ERROR("Module launch refused: the previous module is still being watched");
        seams::Journal(frame::journal::kLaunchRefused);
        return;  // `thread` releases its reference
    }
    system::IGraphicsSystem* graphics = runtime_->graphics_system();
    // Shader storage needs a folder and a title to file it under; with an empty cache root or a
    // title id of 0 it is skipped and the launch continues.
    if (graphics && !runtime_->cache_root().empty()) {
        if (const std::uint32_t title_id = runtime_->kernel_state()->title_id(); title_id != 0) {
            REX_LOG_INFO("Initializing shader storage for title {:08X}...", title_id);
            graphics->InitializeShaderStorage(runtime_->cache_root(), title_id, true);
        }
    }
    // Runs before Resume, so the hook sees the thread before it has executed any of the title's
    // code.
    OnModuleThreadCreated(thread.get());
    // The thread's start may be refused (a limit on threads or on address space): the kernel has said
    // why; the start ends with 1, before anything runs that would need the title.
    if (XFailed(thread->Resume())) {
        REX_LOG_ERROR("Failed to launch module: its main thread cannot start");
        app_context().SetExitCode(1);
        app_context().QuitFromUIThread();
        return;
    }
    std::string why;
    // The watcher gets its own reference to the thread, so the object outlives this method's local
    // one. The lambda is mutable because it releases that reference at the end.
    std::optional<std::thread> watcher = platform::StartThread(why, [this, watched = thread]() mutable {
        watched->Wait(0, 0, false, nullptr);
        OnGuestThreadExit(watched.get());
        REX_LOG_INFO("Execution complete");
        // The quit is handed to the UI thread because the watcher must not run it itself. If the
        // window is already closing, the process is on its way out and nothing is queued.
        if (!closing()) app_context().CallInUIThread([this] { app_context().QuitFromUIThread(); });
        watched.reset();
    });
    if (!watcher) {
        // The title runs, and nothing would see it end: it is told to end and the run ends as a closed
        // window ends it, with 1.
        REX_LOG_ERROR("The module's watcher cannot start ({}): the game ends", why);
        EndTheRun();
        EndTheProcess(1);
        // Needed where a replaced exit function returns: the optional is empty and must not be
        // read below.
        return;
    }
    // The joinable test above ensures the member is empty here; assigning over a joinable
    // std::thread would call std::terminate.
    module_watcher_ = std::move(*watcher);
}

namespace {

// The run modes' common start: a bare runtime that has loaded the executable, or none after the
// mode's error line.
std::unique_ptr<Runtime> LoadForRunMode(const PathConfig& paths, std::string_view mode) {
    // Only these two folders are required here. A missing one would otherwise surface later as a
    // less clear setup or load error.
    if (paths.game_data_root.empty() || paths.user_data_root.empty()) {
        REX_LOG_ERROR("{}: the game data or user data folder is not set", mode);
        return nullptr;
    }
    std::unique_ptr<Runtime> runtime = MakeRuntime(paths);
    // Uses the setup that takes no image information, so no kernel callback and no game hooks take
    // part in a tool mode.
    if (const X_STATUS setup = runtime->Setup(RunModeConfig()); XFailed(setup)) {
        REX_LOG_ERROR("{}: runtime setup failed: {:08X}", mode, setup);
        return nullptr;
    }
    // Loads the default path directly: OnSelectModule is not asked, so a game that picks another
    // module does not affect the tool modes.
    if (const X_STATUS load = runtime->LoadXexImage(kModulePath); XFailed(load)) {
        REX_LOG_ERROR("{}: failed to load the executable: {}", mode, StatusWithText(load));
        return nullptr;
    }
    return runtime;
}

}  // namespace

bool WriteAchievementCacheOnly(ReXApp& app) {
    const PathConfig& paths = app.path_config_;
    const std::unique_ptr<Runtime> runtime = LoadForRunMode(paths, "achievements_cache_only");
    if (!runtime) return false;
    // The runtime wrote the files while it loaded; the list is taken only for the message.
    const system::AchievementManager* manager = runtime->kernel_state()->achievement_manager();
    // A runtime without an achievement manager counts as not asked, which ends in the error line
    // and false below.
    const system::TitleListOutcome outcome =
        manager ? manager->title_list_outcome() : system::TitleListOutcome::kNotAsked;
    const std::string folder = (paths.user_data_root / "achievements").string();
    switch (outcome) {
        case system::TitleListOutcome::kWritten: {
            spdlog::logger* core = GetLoggerRaw(CoreLogCategory());
            // The list is built only for its size in the message, so the level is tested first and
            // the work is skipped when the line would not be printed.
            if (core && core->should_log(spdlog::level::info)) {
                REX_LOG_INFO("achievements_cache_only: {} achievements written to {}",
                             manager->ListAchievements().size(), folder);
            }
            return true;
        }
        case system::TitleListOutcome::kNoDefinitions:
            REX_LOG_INFO("achievements_cache_only: the title has no achievement list to write; nothing written to {}",
                         folder);
            return true;
        // Both leave the switch for the shared error line; the two cases above it return true.
        case system::TitleListOutcome::kFailed:
        case system::TitleListOutcome::kNotAsked:
            break;
    }
    REX_LOG_ERROR("achievements_cache_only: the achievement list could not be written to {}", folder);
    return false;
}

bool InstallContentOnly(ReXApp& app, const std::string& package_text) {
    const std::filesystem::path package(package_text);  // UTF-8 throughout
    const PathConfig& paths = app.path_config_;
    const std::unique_ptr<Runtime> runtime = LoadForRunMode(paths, "install_content");
    if (!runtime) return false;
    system::KernelState* kernel = runtime->kernel_state();
    // A missing kernel state or content manager becomes a plain failure status. A status of 0
    // therefore proves that kernel is not null, which the success line relies on.
    const X_STATUS status = kernel && kernel->content_manager() ? kernel->content_manager()->InstallContent(package)
                                                                : X_STATUS_UNSUCCESSFUL;
    // Stricter than XFailed: any status other than 0 counts as not installed, even one that is not
    // an error code.
    if (status != 0) {
        REX_LOG_ERROR("install_content: {} not installed: {:08X}", package.string(), status);
        return false;
    }
    REX_LOG_INFO("install_content: {} installed for title {:08X} in {}", package.string(), kernel->title_id(),
                 paths.user_data_root.string());
    return true;
}

}  // namespace rex
