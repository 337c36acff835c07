// The presentation stage: the GPU plugin, the window and its keys, and the overlays' drawing stack.
#include <fmt/format.h>

#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/audio/audio_system.h"
#include "runtime/cvar.h"
#include "runtime/cvar_text.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/input/input_system.h"
#include "runtime/kernel/kernel_init.h"
#include "runtime/runtime_flags.h"
#include "runtime/ui/key_binds.h"
#include "runtime/ui/simple_message_box.h"
#include "runtime/x_status.h"

namespace rex {
namespace {

// Prepares what the runtime will be built from and puts a window on the screen. SetupPresentation
// fills runtime_config_, lets the game change it, loads and sets up the graphics system, then
// creates and opens the window and attaches the drawing stack to it. The filled configuration
// stays in the member until ConstructRuntime consumes it. SetupOverlays runs only when an
// immediate drawer could be made, so without one there is no ImGui drawer and no overlay binds.
// Later changes of the window settings reach the window through callbacks that hop to the UI
// thread.
constexpr std::string_view kTitleSuffix = " [zoduzad-v0.10.0.0-dev.unknown-Release]";

void ApplyLogicalSize(ui::Window& window) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ui::Window::ResolveConfiguredLogicalSize(width, height);
    window.SetDesiredLogicalSize(width, height);
}

}  // namespace

bool ReXApp::SetupPresentation() {
    // The defaults are set before OnConfigureRuntime, so the game's hook has the last word on each
    // of them.
    runtime_config_.gpu_plugin = FLAGS_gpu_plugin_storage_().get();
    runtime_config_.audio_system_factory = [](runtime::FunctionDispatcher* dispatcher) {
        return audio::sdl::SDLAudioSystem::Create(dispatcher);
    };
    runtime_config_.input_system_factory = [](bool headless) { return input::CreateDefaultInputSystem(headless); };
    runtime_config_.kernel_initializer = kernel::InitializeKernel;
    OnConfigureRuntime(runtime_config_);

    // A graphics system supplied by the hook wins and no plugin is loaded. With neither a system
    // nor a plugin name, the start goes on without graphics; only a named plugin that fails to
    // load ends it.
    if (!runtime_config_.graphics_system && !runtime_config_.gpu_plugin.empty()) {
        const std::string backend = FLAGS_gpu_backend_storage_().get();
        runtime_config_.graphics_system = system::LoadGpuPlugin(runtime_config_.gpu_plugin, backend);
        if (!runtime_config_.graphics_system) {
            const std::string message = fmt::format("Failed to load GPU plugin '{}' (backend '{}'). See log for details.",
                                                    runtime_config_.gpu_plugin, backend);
            REX_LOG_ERROR("{}", message);
            ShowSimpleMessageBox(SimpleMessageBoxType::kError, message);
            return false;
        }
    }
    system::IGraphicsSystem* graphics = runtime_config_.graphics_system.get();
    if (graphics) {
        const X_STATUS status = graphics->Setup(&app_context());
        if (XFailed(status)) {
            REX_LOG_ERROR("Graphics presentation setup failed: {:08X}", status);
            return false;
        }
    }

    window_ = ui::Window::Create(app_context(), name());
    if (!window_) {
        REX_LOG_ERROR("Failed to create window");
        return false;
    }
    window_->SetTitle(name() + std::string(kTitleSuffix));
    // The listeners, fullscreen and monitor choices are all set before Open, so the window opens
    // with them and its first events already reach this object.
    window_->AddListener(this);
    window_->AddInputListener(this, 0);
    if (FLAGS_fullscreen_storage_().get()) window_->SetFullscreen(true);
    window_->SetMonitor(FLAGS_monitor_storage_().get());
    RegisterWindowChangeCallbacks();
    // The system makes the window only here: a size it refuses ends the start as a window that could
    // not be made, not as a game running with nothing to show.
    if (!window_->Open()) {
        REX_LOG_ERROR("Failed to create window");
        return false;
    }

    // Without graphics the game may still bring its own immediate drawer, and the overlays then
    // run with a null presenter. With graphics, the provider makes the drawer and the hook is not
    // asked. A graphics system that has no presenter leaves the window without overlays.
    if (!graphics) {
        CreateImmediateDrawer(immediate_drawer_);
        if (immediate_drawer_) SetupOverlays(nullptr, immediate_drawer_.get());
    } else if (ui::Presenter* presenter = graphics->presenter()) {
        if (system::ImmediateDrawerProvider* provider = graphics->immediate_drawer_provider()) {
            immediate_drawer_ = provider->CreateImmediateDrawer();
            if (immediate_drawer_) {
                immediate_drawer_->SetPresenter(presenter);
                SetupOverlays(presenter, immediate_drawer_.get());
            }
        }
        // Done whether or not an immediate drawer was made: the title's picture does not depend on
        // the overlays.
        window_->SetPresenter(presenter);
    }
    return true;
}

void ReXApp::RegisterWindowChangeCallbacks() {
    // A change may come from any thread: the value is copied and the handler runs on the UI thread,
    // where the window lives; a change with no window is dropped there.
    const auto on_ui_thread = [this](void (*handler)(ui::Window&, const std::string&)) {
        return [this, handler](std::string_view, std::string_view text) {
            app_context().CallInUIThread([this, handler, value = std::string(text)] {
                if (window_) handler(*window_, value);
            });
        };
    };
    cvar::RegisterChangeCallback("fullscreen", on_ui_thread([](ui::Window& window, const std::string& value) {
        window.SetFullscreen(cvar::ParseBoolText(value));
    }));
    // The new value is ignored here: the window is only asked to refresh its fullscreen state.
    cvar::RegisterChangeCallback("fullscreen_exclusive", on_ui_thread([](ui::Window& window, const std::string&) {
        window.RefreshFullscreen();
    }));
    cvar::RegisterChangeCallback("monitor", on_ui_thread([](ui::Window& window, const std::string& value) {
        window.SetMonitor(ParseIntegerText(value, false));
    }));
    // Width and height share one action that resolves both again, so changing one keeps the
    // configured value of the other.
    cvar::RegisterChangeCallback("window_width", on_ui_thread([](ui::Window& window, const std::string&) {
        ApplyLogicalSize(window);
    }));
    cvar::RegisterChangeCallback("window_height", on_ui_thread([](ui::Window& window, const std::string&) {
        ApplyLogicalSize(window);
    }));
    cvar::RegisterChangeCallback("resolution", on_ui_thread([](ui::Window& window, const std::string&) {
        ApplyLogicalSize(window);
        // Unlike the two size settings, a resolution change also refreshes fullscreen.
        window.RefreshFullscreen();
    }));
}

void ReXApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer) {
    // Cleared first because the assignment below would build the new drawer while the old one was
    // still attached to the same window.
    imgui_drawer_.reset();
    imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
        window_.get(), 64, [this](ImFontAtlas* atlas) { OnConfigureFonts(atlas); },
        [this](ImGuiStyle& imgui_style, ui::Style& style) { OnConfigureStyle(imgui_style, style); });
    imgui_drawer_->SetPresenter(presenter);
    imgui_drawer_->SetImmediateDrawer(immediate_drawer);

    // These names must match kBindNames, which OnDestroy walks to unregister them. A bind added
    // only here would keep a pointer to the application after the teardown.
    ui::RegisterBind("bind_debug_overlay", "F3", "Toggle debug overlay", [this] { ToggleDebugOverlay(); }, true);
    ui::RegisterBind("bind_console", "Backtick", "Toggle console overlay", [this] { ToggleConsole(); }, true);
    ui::RegisterBind("bind_settings", "F4", "Toggle settings overlay", [this] { ToggleSettings(); }, true);
    ui::RegisterBind("bind_achievements", "F7", "Toggle achievements overlay", [this] { ToggleAchievements(); },
                     false);
    // Last, so the hook receives a drawer that is already connected and can add its own dialogs to
    // it.
    OnOverlaysReady(imgui_drawer_.get());
}

}  // namespace rex
