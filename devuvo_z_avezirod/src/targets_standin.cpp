// The least of the render targets until their owner builds the rest (twins, releases, memory): the
// host target of a guest surface made on first use, and resolved textures that are never found.
#include <cmath>
#include <string>

#include "device.h"
#include "pipeline_key.h"
#include "runtime/logging.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

// Get compares this with the key's format only for depth surfaces, because color and depth format
// numbers share one four-bit field.
constexpr std::uint8_t kDepthD24FS8 = 1;

const char* KindSuffix(TargetKind kind) {
    switch (kind) {
        case TargetKind::kReduced: return " reduced";
        case TargetKind::kShadow: return " shadow";
        case TargetKind::kNative: return " native";
        default: return "";
    }
}

// Rounds half up and never returns less than 1, since a texture cannot have an empty side. A scale
// of 1.5 on 853 gives 1279.5, plus 0.5 is 1280; a scale of 0.25 on 1 gives 0.75, floored to 0 and
// raised to 1. The product is taken in double so that a float does not round it first.
std::uint32_t HostSize(float scale, std::uint32_t guest) {
    return static_cast<std::uint32_t>(std::max(std::floor(double{scale} * guest + 0.5), 1.0));
}

}  // namespace

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;

// The three scales start out equal. Get copies the chosen pair into each target it makes, so a
// later change to a scale does not alter targets that already exist. A null device is accepted: it
// counts as having no D24S8 support, and Get then returns null because nothing can be created.
void RenderTargets::Initialize(gfx::RenderDevice* device, const float scale[2]) {
    device_ = device;
    for (float* pair : {render_scale, reduced_scale, shadow_scale}) {
        pair[0] = scale[0];
        pair[1] = scale[1];
    }
    d24s8_supported_ = device_ != nullptr && SupportsD24S8(*device_);
    if (!d24s8_supported_) {
        REX_LOG_INFO(
            "[devuvo_z_avezirod] the device has no D24_UNORM_S8_UINT depth targets: the guest's D24S8 depth is "
            "D32_FLOAT_S8X24_UINT (D103)");
    }
}

// Unpacks the two guest registers. With color_depth_info 0x000A0123 a color surface has base 0x123
// and format 10, stored as 2; with surface_info 0x00020500 it has pitch 0x500 (1280) and msaa 2,
// which is a power of two and so means 4 samples.
SurfaceKey RenderTargets::KeyFor(const GuestSurface& surface) {
    SurfaceKey key;
    key.depth = surface.is_depth;
    key.edram_base = surface.color_depth_info & 0xFFF;
    key.pitch = surface.surface_info & 0x3FFF;
    key.msaa = (surface.surface_info >> 16) & 3;
    std::uint32_t format = (surface.color_depth_info >> 16) & 0xF;
    // Color formats 10 and 12 are folded into 2 and 3, so a surface drawn under either number of a
    // pair leads to one target and not to two with separate contents. Depth formats keep their
    // number.
    if (!surface.is_depth && format == 10) format = 2;
    if (!surface.is_depth && format == 12) format = 3;
    key.format = static_cast<std::uint8_t>(format);
    key.width = surface.width;
    key.height = surface.height;
    return key;
}

HostTarget* RenderTargets::Get(const GuestSurface& surface, TargetKind kind) {
    if (surface.address == 0) return nullptr;
    const TargetKey key{KeyFor(surface), kind};
    // An entry without a texture records an earlier failure. It answers null at once, so a surface
    // drawn many times is not tried again and its failure is logged once.
    if (auto found = targets_.find(key); found != targets_.end()) {
        found->second.last_use = frame_counter_;
        return found->second.texture ? &found->second : nullptr;
    }
    // The entry is inserted before the format check and the creation, both of which can return
    // early; what they leave behind is the failure record that the lookup above relies on.
    HostTarget& target = targets_[key];
    target.last_use = frame_counter_;
    const bool depth = key.surface.depth != 0;
    const gfx::TEXTURE_FORMAT format = depth ? HostDepthFormat(key.surface.format, d24s8_supported_)
                                             : HostColorFormat(key.surface.format);
    if (format == gfx::TEX_FORMAT_UNKNOWN) {
        REX_LOG_WARN("[devuvo_z_avezirod] render target format {} not supported", key.surface.format);
        return nullptr;
    }
    const std::string name = std::string(depth ? "DevuvoZAvezirod depth " : "DevuvoZAvezirod color ") +
                             std::to_string(surface.width) + "x" + std::to_string(surface.height) + " base " +
                             std::to_string(key.surface.edram_base) + KindSuffix(kind);
    const float* scale = kind == TargetKind::kReduced ? reduced_scale
                         : kind == TargetKind::kShadow ? shadow_scale
                                                       : render_scale;
    // Declared outside the condition because scale may point into it until the pair is copied into
    // the target further down.
    const float native[2] = {1.0f, 1.0f};
    if (kind == TargetKind::kNative) scale = native;

    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Width = HostSize(scale[0], surface.width);
    desc.Height = HostSize(scale[1], surface.height);
    desc.Format = format;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | (depth ? gfx::BIND_DEPTH_STENCIL : gfx::BIND_RENDER_TARGET);
    gfx::Ref<gfx::Texture> texture = device_ ? device_->CreateTexture(desc) : gfx::Ref<gfx::Texture>();
    if (!texture) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the render target {}", name);
        return nullptr;
    }
    target.target_view =
        texture->GetDefaultView(depth ? gfx::TEXTURE_VIEW_DEPTH_STENCIL : gfx::TEXTURE_VIEW_RENDER_TARGET);
    target.shader_view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    // A shader view of a depth-stencil texture reads one plane at a time, so stencil needs a view
    // of its own, and its format must belong to the same family as the texture's.
    if (depth) {
        gfx::TextureViewDesc stencil;
        stencil.ViewType = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
        stencil.Format = format == gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT ? gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT
                                                                       : gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT;
        target.stencil_view = texture->CreateView(stencil);
    }
    // The views are taken before this move, which empties the local handle. Setting the texture is
    // also what makes later lookups return this entry instead of null.
    target.texture = std::move(texture);
    target.host_width = desc.Width;
    target.host_height = desc.Height;
    // The description above asks for no multisampling, so one sample is recorded whatever the
    // guest's MSAA; the guest's count stays in the key.
    target.sample_count = 1;
    target.guest_width = surface.width;
    target.guest_height = surface.height;
    target.host_format = static_cast<std::uint16_t>(format);
    target.depth = depth;
    target.float_depth = depth && key.surface.format == kDepthD24FS8;
    target.reduced = kind == TargetKind::kReduced;
    target.shadow = kind == TargetKind::kShadow;
    target.native = kind == TargetKind::kNative;
    target.scale[0] = scale[0];
    target.scale[1] = scale[1];
    REX_LOG_INFO(
        "[devuvo_z_avezirod] new render target: {} (pitch {}, {}x MSAA in the guest, guest format {}; {}x{} on the "
        "host)",
        name, key.surface.pitch, 1u << key.surface.msaa, key.surface.format, desc.Width, desc.Height);
    return &target;
}

ResolvedTextures::ResolvedTextures() = default;
ResolvedTextures::~ResolvedTextures() = default;
// No resolve has made a texture yet.
ResolvedTexture* ResolvedTextures::FindCurrent(std::uint32_t) { return nullptr; }

void ResolvedTextures::AttachGuestMemory(GuestMemory*) {}

}  // namespace devuvo_z_avezirod
