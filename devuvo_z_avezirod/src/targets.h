#pragma once
// The host render targets of the guest's surfaces, the resolved textures that guest resolves fill, and
// the size in device memory that a texture takes, which the texture releases count by.
#include <cstdint>
#include <map>
#include <set>
#include <tuple>

#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "render_command.h"

namespace devuvo_z_avezirod {

struct ResolvedTexture;

// The scale a host target is made at.
enum class TargetKind : std::uint8_t {
    kRender = 0,   // the render scale
    kReduced = 1,  // the upscaler's input scale
    kShadow = 2,   // the shadow scale
    kNative = 3,   // 1.0
};

// A guest surface's identity; compared field by field in this order.
struct SurfaceKey {
    std::uint8_t depth = 0;
    std::uint32_t edram_base = 0;
    std::uint32_t pitch = 0;
    std::uint32_t msaa = 0;
    std::uint8_t format = 0;  // colour formats 10 and 12 folded to 2 and 3
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    auto operator<=>(const SurfaceKey&) const = default;
};

struct TargetKey {
    SurfaceKey surface;
    TargetKind kind = TargetKind::kRender;

    auto operator<=>(const TargetKey&) const = default;
};

struct HostTarget {
    gfx::Ref<gfx::Texture> texture;
    gfx::TextureView* target_view = nullptr;  // render-target or depth-stencil view
    gfx::TextureView* shader_view = nullptr;
    gfx::Ref<gfx::TextureView> stencil_view;  // depth targets only
    std::uint32_t host_width = 0;
    std::uint32_t host_height = 0;
    std::uint32_t sample_count = 1;
    std::uint32_t guest_width = 0;
    std::uint32_t guest_height = 0;
    std::uint16_t host_format = 0;
    bool depth = false;
    bool float_depth = false;
    bool reduced = false;
    bool shadow = false;
    bool native = false;
    float scale[2] = {1.0f, 1.0f};
    std::uint64_t last_use = 0;
    // Written by the frame executor.
    std::uint64_t write_stamp = 0;
    std::uint32_t last_offscreen_frame = 0;
    std::uint32_t frames_in_a_row = 0;
    std::uint32_t source_resolve_address = 0;
    std::uint64_t source_resolve_generation = 0;
};

class RenderTargets {
public:
    RenderTargets();
    ~RenderTargets();

    // Keeps the device, sets the three scales to the render scale and checks D24S8 depth.
    void Initialize(gfx::RenderDevice* device, const float render_scale[2]);
    static SurfaceKey KeyFor(const GuestSurface& surface);
    // Made on first use at the kind's scale; none without a surface, for an unsupported format or when
    // the texture cannot be made (reported once per key).
    HostTarget* Get(const GuestSurface& surface, TargetKind kind);

    std::size_t target_count() const { return targets_.size(); }
    bool d24s8_supported() const { return d24s8_supported_; }

    // Written by the renderer after Initialize.
    float render_scale[2] = {1.0f, 1.0f};
    float reduced_scale[2] = {1.0f, 1.0f};
    float shadow_scale[2] = {1.0f, 1.0f};
    // The depth surfaces drawn as shadow maps, each reported once; the frame executor's.
    std::set<SurfaceKey> shadow_maps;

private:
    gfx::RenderDevice* device_ = nullptr;  // not owned
    bool d24s8_supported_ = true;
    std::map<TargetKey, HostTarget> targets_;
    std::uint64_t frame_counter_ = 0;
};

// A guest resolve's destination on the host.
struct ResolvedTexture {
    std::uint64_t generation = 0;
};

class GuestMemory;

class ResolvedTextures {
public:
    ResolvedTextures();
    ~ResolvedTextures();

    void AttachGuestMemory(GuestMemory* memory);
    // The most recently written texture at `guest_address` that the CPU has not overwritten; none.
    ResolvedTexture* FindCurrent(std::uint32_t guest_address);

    // Set by the renderer's initialisation.
    gfx::RenderDevice* device = nullptr;
    float render_scale[2] = {1.0f, 1.0f};
    float shadow_scale[2] = {1.0f, 1.0f};
};

// Whether a resolve can produce a texture of this guest format: every format but the ones of 4x4 blocks.
bool CanHoldResolve(std::uint32_t guest_format);

// Bytes of every mip level of every array slice and sample of a texture of this description.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc);

}  // namespace devuvo_z_avezirod
