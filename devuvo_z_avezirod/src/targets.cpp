/*
 * Keeps the host textures that stand in for the guest's render targets, one per surface key and
 * kind, and creates them on first request. A lookup tries a small ring of recent requests, then
 * the map, then makes the texture. Two further searches pick an existing target by its EDRAM place
 * and newest write stamp. The frame counter moves only in ReleaseUnused, which is meant to run
 * once per frame and erases idle targets; a pointer handed out earlier is invalid once its entry
 * is erased.
 */
#include "targets.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "device.h"
#include "gfx/format_info.h"
#include "pipeline_key.h"
#include "rex/graphics/texture_formats.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint8_t kDepthD24FS8 = 1;
constexpr std::uint8_t kColor8888 = 0;
// Releases look at the targets once in this many frames.
constexpr std::uint64_t kReleasePeriod = 600;

// The suffix goes into the texture's name only, to tell apart targets of one surface that differ
// in kind.
const char* KindSuffix(TargetKind kind) {
    switch (kind) {
        case TargetKind::kReduced: return " reduced";
        case TargetKind::kShadow: return " shadow";
        case TargetKind::kNative: return " native";
        default: return "";
    }
}

}  // namespace

// Rounds to the nearest size, halves upward, and never returns 0: 0.5 of 5 is 2.5 and gives 3,
// while 0.25 of 1 rounds to 0 and gives 1.
std::uint32_t ScaledSize(float scale, std::uint32_t guest) {
    return static_cast<std::uint32_t>(std::max(std::floor(double{scale} * guest + 0.5), 1.0));
}

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;

void RenderTargets::Initialize(gfx::RenderDevice* device, const float scale[2]) {
    device_ = device;
    // All three scales start out equal; the reduced and shadow kinds differ from the plain one
    // only once their pair is changed.
    for (float* pair : {render_scale, reduced_scale, shadow_scale}) {
        pair[0] = scale[0];
        pair[1] = scale[1];
    }
    // Decides the host format of D24S8 depth in MakeTexture, so it must be known before the first
    // target is made.
    d24s8_supported_ = device_ != nullptr && SupportsD24S8(*device_);
    if (!d24s8_supported_) {
        REX_LOG_INFO(
            "[devuvo_z_avezirod] the device has no D24_UNORM_S8_UINT depth targets: the guest's D24S8 depth is "
            "D32_FLOAT_S8X24_UINT (D103)");
    }
}

// Unpacks the guest's register words: base from the low 12 bits, pitch from the low 14, samples
// from bits 16 and 17, format from bits 16 to 19. The address is not part of the key, so two
// surfaces that differ only there share a target.
SurfaceKey RenderTargets::KeyFor(const GuestSurface& surface) {
    SurfaceKey key;
    key.depth = surface.is_depth;
    key.edram_base = surface.color_depth_info & 0xFFF;
    key.pitch = surface.surface_info & 0x3FFF;
    key.msaa = (surface.surface_info >> 16) & 3;
    std::uint32_t format = (surface.color_depth_info >> 16) & 0xF;
    // Colour formats 10 and 12 are folded into 2 and 3, so that a surface used under either number
    // finds the same target. Depth formats are left alone.
    if (!surface.is_depth && format == 10) format = 2;
    if (!surface.is_depth && format == 12) format = 3;
    key.format = static_cast<std::uint8_t>(format);
    key.width = surface.width;
    key.height = surface.height;
    return key;
}

// Returns null for a surface without an address and for a target that could not be made. Each
// successful path marks the target as used in this frame, which keeps ReleaseUnused from erasing
// it.
HostTarget* RenderTargets::Get(const GuestSurface& surface, TargetKind kind) {
    if (surface.address == 0) return nullptr;
    // Compares the raw register words, which saves unpacking a key and searching the map. The test
    // of the pointer skips slots that are still blank.
    for (const RecentLookup& recent : recent_) {
        if (recent.color_depth_info == surface.color_depth_info && recent.surface_info == surface.surface_info &&
            recent.width == surface.width && recent.height == surface.height && recent.is_depth == surface.is_depth &&
            recent.kind == kind && recent.target) {
            recent.target->last_use = frame_counter_;
            return recent.target;
        }
    }
    const TargetKey key{KeyFor(surface), kind};
    if (auto found = targets_.find(key); found != targets_.end()) {
        found->second.last_use = frame_counter_;
        // An entry without a texture records an earlier failure. It is not put in the recent ring,
        // whose hits are returned as usable targets.
        if (!found->second.texture) return nullptr;
        Remember(surface, kind, &found->second);
        return &found->second;
    }
    // The entry goes in first, so a target that cannot be made is reported once and never retried.
    HostTarget& target = targets_[key];
    target.last_use = frame_counter_;
    if (!MakeTexture(key, target)) return nullptr;
    Remember(surface, kind, &target);
    return &target;
}

// Overwrites the oldest slot of the ring. The slots hold plain pointers into the map, so they must
// be cleared before an entry is erased.
void RenderTargets::Remember(const GuestSurface& surface, TargetKind kind, HostTarget* target) {
    recent_[recent_next_] = {surface.surface_info, surface.color_depth_info, surface.width, surface.height,
                             surface.is_depth, kind, target};
    recent_next_ = (recent_next_ + 1) % kRecentLookups;
}

// Fills the target only after the texture exists, so on failure its texture stays empty, which the
// other methods read as not usable.
bool RenderTargets::MakeTexture(const TargetKey& key, HostTarget& target) {
    const bool depth = key.surface.depth != 0;
    const gfx::TEXTURE_FORMAT format = depth ? HostDepthFormat(key.surface.format, d24s8_supported_)
                                             : HostColorFormat(key.surface.format);
    if (format == gfx::TEX_FORMAT_UNKNOWN) {
        REX_LOG_WARN("[devuvo_z_avezirod] render target format {} not supported", key.surface.format);
        return false;
    }
    const std::string name = std::string(depth ? "DevuvoZAvezirod depth " : "DevuvoZAvezirod color ") +
                             std::to_string(key.surface.width) + "x" + std::to_string(key.surface.height) + " base " +
                             std::to_string(key.surface.edram_base) + KindSuffix(key.kind);
    static constexpr float kNativeScale[2] = {1.0f, 1.0f};
    // The scale is chosen by kind and is not part of the key: a target already made keeps its size
    // when a scale changes later.
    const float* scale = key.kind == TargetKind::kReduced  ? reduced_scale
                         : key.kind == TargetKind::kShadow ? shadow_scale
                         : key.kind == TargetKind::kNative ? kNativeScale
                                                           : render_scale;
    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Width = ScaledSize(scale[0], key.surface.width);
    desc.Height = ScaledSize(scale[1], key.surface.height);
    desc.Format = format;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | (depth ? gfx::BIND_DEPTH_STENCIL : gfx::BIND_RENDER_TARGET);
    // Without a device this yields no texture and takes the same failure path as a refused
    // creation.
    gfx::Ref<gfx::Texture> texture = device_ ? device_->CreateTexture(desc) : gfx::Ref<gfx::Texture>();
    if (!texture) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the render target {}", name);
        return false;
    }
    target.target_view =
        texture->GetDefaultView(depth ? gfx::TEXTURE_VIEW_DEPTH_STENCIL : gfx::TEXTURE_VIEW_RENDER_TARGET);
    target.shader_view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    if (depth) {
        // The default shader view of a depth texture does not give the stencil, so it gets its own
        // view, whose format must match the depth format chosen above.
        gfx::TextureViewDesc stencil;
        stencil.ViewType = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
        stencil.Format = format == gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT ? gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT
                                                                       : gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT;
        target.stencil_view = texture->CreateView(stencil);
    }
    // The views are taken before this move, which leaves the local reference empty.
    target.texture = std::move(texture);
    target.host_width = desc.Width;
    target.host_height = desc.Height;
    // Recorded as single-sampled whatever the guest asked for; the guest's sample setting stays in
    // the key.
    target.sample_count = 1;
    target.guest_width = key.surface.width;
    target.guest_height = key.surface.height;
    target.host_format = static_cast<std::uint16_t>(format);
    target.depth = depth;
    target.float_depth = depth && key.surface.format == kDepthD24FS8;
    target.reduced = key.kind == TargetKind::kReduced;
    target.shadow = key.kind == TargetKind::kShadow;
    target.native = key.kind == TargetKind::kNative;
    target.scale[0] = scale[0];
    target.scale[1] = scale[1];
    REX_LOG_INFO(
        "[devuvo_z_avezirod] new render target: {} (pitch {}, {}x MSAA in the guest, guest format {}; {}x{} on the "
        "host)",
        name, key.surface.pitch, 1u << key.surface.msaa, key.surface.format, desc.Width, desc.Height);
    return true;
}

// On equal stamps the earlier entry in key order wins. Entries without a texture are passed over.
template <typename Match>
HostTarget* RenderTargets::LatestWritten(Match match) {
    HostTarget* latest = nullptr;
    for (auto& [key, target] : targets_) {
        if (!target.texture || !match(key)) continue;
        if (!latest || target.write_stamp > latest->write_stamp) latest = &target;
    }
    return latest;
}

// Looks for the target that covers a multisampled surface's memory as single samples. The factors
// are written only when the surface has an address and is multisampled, so a caller should use
// them only with a result.
HostTarget* RenderTargets::FindSingleSampleTwin(const GuestSurface& surface, std::uint32_t& x_factor,
                                                std::uint32_t& y_factor) {
    if (surface.address == 0) return nullptr;
    const SurfaceKey wanted = KeyFor(surface);
    if (wanted.msaa == 0) return nullptr;
    // Two samples lie side by side in a column pair; four in a square.
    x_factor = wanted.msaa == 1 ? 1 : 2;
    y_factor = 2;
    // Each sample column becomes a pixel column: pitch 640 with sample setting 2 looks for pitch
    // 1280, while setting 1 keeps 640. Width and height are not compared.
    const std::uint32_t pitch = wanted.pitch * x_factor;
    HostTarget* twin = LatestWritten([&](const TargetKey& key) {
        const SurfaceKey& s = key.surface;
        return key.kind != TargetKind::kShadow && s.depth == wanted.depth && s.edram_base == wanted.edram_base &&
               s.msaa == 0 && s.format == wanted.format && s.pitch == pitch;
    });
    if (twin) twin->last_use = frame_counter_;
    return twin;
}

// Finds the newest colour target written after `stamp` at the place of a single-sampled depth
// surface. Unlike the twin search, it does not mark the result as used.
HostTarget* RenderTargets::FindNewerAtBase(const GuestSurface& surface, TargetKind kind, std::uint64_t stamp) {
    if (surface.address == 0 || !surface.is_depth) return nullptr;
    const SurfaceKey depth = KeyFor(surface);
    if (depth.msaa != 0) return nullptr;
    // Keys order by depth, base, pitch, samples and format first: the single-sampled k_8_8_8_8 colour at
    // this base and pitch is one run of the map, in key order, from its smallest size and kind.
    SurfaceKey first;
    first.edram_base = depth.edram_base;
    first.pitch = depth.pitch;
    first.format = kColor8888;
    HostTarget* latest = nullptr;
    for (auto it = targets_.lower_bound(TargetKey{first, TargetKind::kRender}); it != targets_.end(); ++it) {
        const SurfaceKey& s = it->first.surface;
        // Leaving the run ends the search, which holds only while the key's order keeps size and
        // kind behind these fields.
        if (s.depth != 0 || s.edram_base != depth.edram_base || s.pitch != depth.pitch || s.msaa != 0 ||
            s.format != kColor8888) {
            break;
        }
        HostTarget& target = it->second;
        if (it->first.kind != kind || !target.texture || target.write_stamp <= stamp) continue;
        if (!latest || target.write_stamp > latest->write_stamp) latest = &target;
    }
    return latest;
}

// Adds up the host textures at their scaled sizes; entries whose creation failed count nothing.
std::uint64_t RenderTargets::MemoryBytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [key, target] : targets_) {
        if (target.texture) bytes += TextureBytes(target.texture->GetDesc());
    }
    return bytes;
}

// Counts a frame on each call but searches only when the counter is a multiple of the period. With
// `frames` 300, at frame 1200 a target last used at 800 goes, since 1100 is below 1200; one last
// used at 900 stays until the next search.
Released RenderTargets::ReleaseUnused(std::uint64_t frames) {
    ++frame_counter_;
    Released released;
    if (frame_counter_ % kReleasePeriod != 0) return released;
    for (auto it = targets_.begin(); it != targets_.end();) {
        const HostTarget& target = it->second;
        // Entries without a texture are kept, so a failed target is still not retried.
        if (target.texture && target.last_use + frames < frame_counter_) {
            // The recent ring may point at any erased target, so it is blanked once, before the
            // first erase.
            if (released.count == 0) std::fill(std::begin(recent_), std::end(recent_), RecentLookup{});
            ++released.count;
            // The size is read before the erase, which destroys the target.
            released.bytes += TextureBytes(target.texture->GetDesc());
            it = targets_.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

// Accepts formats whose blocks are one row high; formats packed in taller blocks, such as 4x4
// compression, are refused.
bool CanHoldResolve(std::uint32_t guest_format) {
    return rex::graphics::GuestFormatInfo::Get(guest_format).block_height == 1;
}

// Sums the levels, then multiplies by slices and samples. One 1280x720 level at 4 bytes a pixel is
// 5120 * 720 = 3,686,400 bytes. It is the size of the data, without padding the driver may add.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc) {
    std::uint64_t bytes = 0;
    for (std::uint32_t mip = 0; mip < desc.MipLevels; ++mip) {
        const gfx::MipLevelProperties level = gfx::GetMipLevelProperties(desc, mip);
        bytes += level.RowSize * level.RowCount * level.Depth;
    }
    // Only layered textures multiply by their slices: a 3D texture's depth is in its levels.
    switch (desc.Type) {
        case gfx::RESOURCE_DIM_TEX_2D_ARRAY:
        case gfx::RESOURCE_DIM_TEX_CUBE:
            bytes *= desc.ArraySizeOrDepth;
            break;
        default:
            break;
    }
    // A sample count of 0 is taken as 1, so that it does not turn the size into 0.
    return bytes * std::max<std::uint32_t>(desc.SampleCount, 1);
}

}  // namespace devuvo_z_avezirod
