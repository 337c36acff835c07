#pragma once
// What the program asks of the GPU plugin. The program and the plugin compile this one header, so the
// order of the operations binds nothing beyond it. An operation the plugin does not offer answers false;
// its callers then take their fallback.
#include <cstddef>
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

// The constants one shader reads, from the analysis of its microcode. Bitmaps: bit i of word i / 64
// (float) or i / 32 (the others).
struct ShaderConstantUse {
    std::uint64_t float_constants[4];        // the 256 float constants, from the shader's constant base
    std::uint32_t loop_constants;            // the 32 loop constants
    std::uint32_t bool_constants[8];         // the 256 boolean constants
    std::uint32_t vertex_fetch_constants[3]; // the 96 vertex fetch constants
    std::uint32_t reserved;
    std::uint8_t float_dynamic_addressing;   // nonzero: any float constant may be read
};
static_assert(offsetof(ShaderConstantUse, float_constants) == 0);
static_assert(offsetof(ShaderConstantUse, loop_constants) == 32);
static_assert(offsetof(ShaderConstantUse, bool_constants) == 36);
static_assert(offsetof(ShaderConstantUse, vertex_fetch_constants) == 68);
static_assert(offsetof(ShaderConstantUse, float_dynamic_addressing) == 84);

// One draw packet as the plugin's command processor executed it, valid during the callback only.
struct DrawObservation {
    std::uint32_t packet_address;       // guest physical address of the draw packet's header
    const std::uint32_t* registers;     // the command processor's register file, host order
    std::uint8_t reserved[0x20];
    std::uint64_t vertex_shader_hash;   // XXH3-64 (seed 0) of the bound microcode as it lies; 0: none
    std::uint64_t pixel_shader_hash;
    const ShaderConstantUse* vertex_constants;  // null without an analysis of the shader
    const ShaderConstantUse* pixel_constants;
    std::uint8_t vertex_memexport;      // nonzero: the shader writes memexport
    std::uint8_t pixel_memexport;
};
static_assert(offsetof(DrawObservation, packet_address) == 0);
static_assert(offsetof(DrawObservation, registers) == 8);
static_assert(offsetof(DrawObservation, vertex_shader_hash) == 0x30);
static_assert(offsetof(DrawObservation, pixel_shader_hash) == 0x38);
static_assert(offsetof(DrawObservation, vertex_constants) == 0x40);
static_assert(offsetof(DrawObservation, pixel_constants) == 0x48);
static_assert(offsetof(DrawObservation, vertex_memexport) == 0x50);
static_assert(offsetof(DrawObservation, pixel_memexport) == 0x51);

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
    // Installs, or with a null callback removes, the observer of every executed draw packet; the
    // callback runs on the command processor's thread. A removal returns once no callback runs.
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
