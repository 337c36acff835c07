#pragma once
// What the program asks of the GPU plugin. The program and the plugin compile this one header, so the
// order of the operations binds nothing beyond it. An operation the plugin does not offer answers false;
// its callers then take their fallback.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "runtime/x_status.h"

namespace rex::ui {
class ImmediateDrawer;
class Presenter;
class WindowedAppContext;
}  // namespace rex::ui

namespace rex::system {

// One draw packet as the plugin's command processor executed it; its fields come with the command
// buffer walk.
struct DrawObservation;

// The display gamma ramp as the guest last wrote it (2,568 bytes, little-endian): 256 table entries
// (10 bits per channel, red highest), 128 piecewise-linear segments of red, green and blue (base in the
// low 16 bits, slope in the high 16), and a version that is 0 at the default and changes with each write.
struct GammaRamp {
    std::uint32_t table[256];
    std::uint32_t segments[128][3];
    std::uint64_t version;
};
static_assert(sizeof(GammaRamp) == 2568);

using DrawObserverCallback = void (*)(const void* user, const DrawObservation* observation);
using OcclusionQueryCallback = bool (*)(void* user, std::uint32_t guest_query_address, std::uint64_t* samples);
using SignalGateCallback = void (*)();
using SwapCallback = void (*)(void* user, std::uint64_t executed_swaps);

// Makes the immediate drawer that draws on the plugin's presenter.
class ImmediateDrawerProvider {
public:
    virtual ~ImmediateDrawerProvider() = default;
    virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() = 0;
};

class IGraphicsSystem {
public:
    virtual ~IGraphicsSystem() = default;

    // Prepares presentation for the windowed application context; a failed status stops the start-up.
    virtual X_STATUS Setup(ui::WindowedAppContext* context) = 0;
    // Both may be none; they live as long as the graphics system.
    virtual ui::Presenter* presenter() = 0;
    virtual ImmediateDrawerProvider* immediate_drawer_provider() = 0;

    virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, std::uint32_t title_id,
                                         bool blocking) = 0;
    // Installs, or with a null callback removes, the observer of every executed draw packet.
    virtual bool SetDrawObserver(DrawObserverCallback callback, const void* user) = 0;

    // The renderer's operations.
    virtual bool SetHostRendering(bool enabled) = 0;
    virtual bool SetOcclusionQueryCallback(OcclusionQueryCallback callback, void* user) = 0;
    // Probed with (none, none).
    virtual bool SetSignalGate(SignalGateCallback callback, void* user) = 0;
    virtual bool GetSwapCounters(std::uint64_t* issued, std::uint64_t* executed) = 0;
    virtual void SetSwapCallback(SwapCallback callback, void* user) = 0;
    virtual bool GetGammaRamp(GammaRamp* ramp) = 0;
};

// The one function a plugin library exports: a graphics system for the backend, or none when the
// backend is not one it drives.
using CreateGraphicsSystemFunction = IGraphicsSystem* (*)(const char* backend);
inline constexpr const char* kCreateGraphicsSystemSymbol = "rex_create_graphics_system";

// Loads "rexgpu-<name>.so", else "rexgpu-<name>rd.so", else "rexgpu-<name>d.so" from the executable's
// folder and asks its factory for `backend`. None on failure, each reason logged.
std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend);

}  // namespace rex::system
