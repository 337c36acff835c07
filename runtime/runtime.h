#pragma once
// The runtime that hosts the title's module: guest memory with the function table, the kernel state,
// input, audio and the graphics system. It emulates nothing: the module's translated code runs on host
// threads and reaches the host only through the calls of this layer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/kernel/xex_header.h"
#include "runtime/kernel/xobject.h"
#include "runtime/ppc_context.h"
#include "runtime/runtime_config.h"
#include "runtime/x_status.h"

namespace rex::memory {
class Memory;
}
namespace rex::ui {
class ImGuiDrawer;
class Window;
class WindowedAppContext;
}  // namespace rex::ui
namespace rex::runtime {
class FunctionDispatcher;
}
namespace rex::system {
class KernelState;
class XThread;
}  // namespace rex::system

namespace rex {

class Runtime {
public:
    Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
            std::filesystem::path update_data_root, std::filesystem::path cache_root,
            std::filesystem::path metadata_root);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Given before Setup; none clears. Clearing the window also detaches the input system from it.
    void set_app_context(ui::WindowedAppContext* context) { app_context_ = context; }
    void set_display_window(ui::Window* window);
    void set_imgui_drawer(ui::ImGuiDrawer* drawer) { imgui_drawer_ = drawer; }

    // Creates guest memory, fills the function table from `image`, makes the kernel state (which then
    // answers kernel_state()), runs the kernel initialiser, makes input and audio from the factories and
    // takes over the graphics system. A second Setup fails.
    X_STATUS Setup(const PPCImageInfo& image, RuntimeConfig config);
    // The same without translated code: for loading the executable only.
    X_STATUS Setup(RuntimeConfig config);

    // Reads the executable's header from the game data folder ("game:\" and "d:\" name it) and keeps
    // its title id, entry point and stack size; writes the title's achievement list.
    X_STATUS LoadXexImage(std::string_view guest_path);

    // The module's main thread, suspended, with one reference for the caller; none when no module is
    // loaded, its entry has no translated function, memory is short or the runtime only loads.
    system::object_ref<system::XThread> PrepareModuleLaunch();

    const std::filesystem::path& game_data_root() const { return game_data_root_; }
    const std::filesystem::path& user_data_root() const { return user_data_root_; }
    const std::filesystem::path& update_data_root() const { return update_data_root_; }
    const std::filesystem::path& cache_root() const { return cache_root_; }
    const std::filesystem::path& metadata_root() const { return metadata_root_; }

    ui::WindowedAppContext* app_context() const { return app_context_; }
    ui::Window* display_window() const { return display_window_; }
    ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }
    memory::Memory* memory() const { return memory_.get(); }
    system::KernelState* kernel_state() const { return kernel_state_.get(); }
    system::IGraphicsSystem* graphics_system() const { return graphics_system_.get(); }
    system::IInputSystem* input_system() const { return input_system_.get(); }
    system::IAudioSystem* audio_system() const { return audio_system_.get(); }
    // The loaded executable's header, none before LoadXexImage succeeded.
    const std::optional<system::XexHeaderInfo>& module_info() const { return module_info_; }

    // The host file of a guest path: the game data folder joined with the path after "game:\" or "d:\",
    // every "\" turned into "/".
    std::filesystem::path HostPathOf(std::string_view guest_path) const;

    // The guest stack of the module's thread is at least this large.
    static constexpr std::uint32_t kMinimumStackSize = 64u << 10;

private:
    X_STATUS SetupCommon(const PPCImageInfo* image, RuntimeConfig& config);

    const std::filesystem::path game_data_root_;
    const std::filesystem::path user_data_root_;
    const std::filesystem::path update_data_root_;
    const std::filesystem::path cache_root_;
    const std::filesystem::path metadata_root_;

    ui::WindowedAppContext* app_context_ = nullptr;
    ui::Window* display_window_ = nullptr;
    ui::ImGuiDrawer* imgui_drawer_ = nullptr;

    std::optional<PPCImageInfo> image_;
    bool load_only_ = false;
    std::optional<system::XexHeaderInfo> module_info_;
    // Destroyed in reverse: the systems before the kernel state, the kernel state before memory.
    std::unique_ptr<memory::Memory> memory_;
    std::unique_ptr<system::KernelState> kernel_state_;
    // Given to the audio system, which calls the title's callbacks through it; none when only loading.
    std::unique_ptr<runtime::FunctionDispatcher> dispatcher_;
    std::unique_ptr<system::IGraphicsSystem> graphics_system_;
    std::unique_ptr<system::IAudioSystem> audio_system_;
    std::unique_ptr<system::IInputSystem> input_system_;
};

}  // namespace rex
