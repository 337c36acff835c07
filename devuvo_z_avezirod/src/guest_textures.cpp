/*
 * Decides when a bound guest texture must be created or loaded again, and hands out the host view
 * a shader fetch needs. A draw's fetch constants are compared with kept copies and the changed
 * ones marked out of sync; then the base cache updates, with the overrides here creating textures
 * and loading their data. LoadTextureData compares hashes of the guest bytes with those of the
 * last successful load before LoadOnDevice records any work. Initialize must come first, since
 * without its pipelines CreateTexture refuses every key. Textures count themselves in their
 * owner's statistics, so the owner must outlive them.
 */
#include "guest_textures.h"

#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gfx/format_info.h"
#include "rex/graphics/texture_fetch.h"
#include "runtime/bit_ops.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::TextureDimension;

constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kWordsPerFetch = rex::graphics::TextureFetchConstant::kWordCount;

gfx::RESOURCE_DIMENSION HostDimension(TextureDimension dimension) {
    switch (dimension) {
        case TextureDimension::k3D: return gfx::RESOURCE_DIM_TEX_3D;
        case TextureDimension::kCube: return gfx::RESOURCE_DIM_TEX_CUBE;
        default: return gfx::RESOURCE_DIM_TEX_2D_ARRAY;
    }
}

// Follows HostDimension: a 1D or 2D fetch accepts either kind, as both are held as 2D arrays,
// while volumes and cubes suit only a fetch of their own kind.
bool DimensionSuits(TextureDimension texture, TextureDimension shader) {
    switch (shader) {
        case TextureDimension::k3D: return texture == TextureDimension::k3D;
        case TextureDimension::kCube: return texture == TextureDimension::kCube;
        default: return texture == TextureDimension::k1D || texture == TextureDimension::k2D;
    }
}

}  // namespace

// HostTexture

GuestTextures::HostTexture::HostTexture(GuestTextures& owner, const TextureKey& key, gfx::Ref<gfx::Texture> texture,
                                        gfx::Ref<gfx::TextureView> signed_view, std::uint64_t host_bytes)
    : Texture(owner, key),
      guest_textures_(owner),
      host_bytes_(host_bytes),
      texture_(std::move(texture)),
      default_view_(texture_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE)),
      signed_view_(std::move(signed_view)) {
    // The byte count is kept so that the destructor takes off exactly what is added here and
    // live_bytes stays balanced.
    SetHostMemoryUsage(host_bytes_);
    ++guest_textures_.statistics_.live_textures;
    guest_textures_.statistics_.live_bytes += host_bytes_;
}

GuestTextures::HostTexture::~HostTexture() {
    --guest_textures_.statistics_.live_textures;
    guest_textures_.statistics_.live_bytes -= host_bytes_;
    // The views go before the texture they look into. The default view belongs to the texture, so
    // its pointer is only cleared.
    signed_view_.reset();
    default_view_ = nullptr;
    texture_.reset();
}

// GuestTextures

GuestTextures::GuestTextures(const rex::graphics::GpuRegisterFile& register_file, GuestMemory& guest_memory,
                             ResolvedTextures& resolved_textures, gfx::RenderDevice& device,
                             gfx::DeviceContext* context)
    : TextureCache(register_file, guest_memory, 1, 1),
      guest_memory_(guest_memory),
      resolved_textures_(resolved_textures),
      device_(&device),
      context_(context) {}

GuestTextures::~GuestTextures() {
    // Textures write to statistics_ as they are destroyed, and members of this class are gone
    // before the base destructor runs, so they have to be dropped here and not left to the base.
    DropAllTextures(true);
    ReleaseLoader();
}

bool GuestTextures::Initialize() {
    bc_supported_ = device_->GetDeviceInfo().Features.TextureCompressionBC == gfx::DEVICE_FEATURE_STATE_ENABLED;
    if (!bc_supported_) {
        REX_LOG_WARN("[devuvo_z_avezirod] no BC texture formats: compressed textures are decompressed");
    }
    // Must be set before the pipelines are built, because BuildLoadPipelines picks the 64-bit or
    // the plain shader code by it.
    int64_loads_ = device_->GetDeviceInfo().Features.ShaderInt64 == gfx::DEVICE_FEATURE_STATE_ENABLED;
    BuildLoadPipelines();
    return true;
}

void GuestTextures::UpdateTextures(std::uint32_t used_fetch_constant_mask) {
    const rex::graphics::GpuRegisterFile& registers = register_file();
    const std::uint32_t* fetch_registers = &registers.values[rex::graphics::TextureFetchConstant::kFirstRegister];
    std::uint32_t pending = used_fetch_constant_mask;
    // The constants lie side by side in the registers and in the copies: one comparison of the span the
    // mask covers settles the usual draw, where none changed.
    if (pending != 0 && (fetch_copies_held_ & pending) == pending) {
        // For a mask with bits 2 and 4 set, first is 2 and count is 32 - 27 - 2 = 3, so constants
        // 2 to 4 are compared at once. Constant 3 is included though unused; a difference there
        // only sends the draw to the loop below, which looks at 2 and 4 alone.
        const std::uint32_t first = rex::tzcnt(pending);
        const std::uint32_t count = 32 - rex::lzcnt(pending) - first;
        if (std::memcmp(fetch_registers + first * kWordsPerFetch, fetch_copies_[first],
                        count * kWordsPerFetch * sizeof(std::uint32_t)) == 0) {
            pending = 0;
        }
    }
    while (pending != 0) {
        const std::uint32_t i = rex::tzcnt(pending);
        pending &= pending - 1;
        const std::uint32_t* words = fetch_registers + i * kWordsPerFetch;
        const std::uint32_t bit = 1u << i;
        // The held bit tells a copy that was taken from the zeros the array starts with, so a
        // constant seen for the first time is marked even if all its words are zero.
        if ((fetch_copies_held_ & bit) && std::equal(words, words + kWordsPerFetch, fetch_copies_[i])) continue;
        std::copy(words, words + kWordsPerFetch, fetch_copies_[i]);
        fetch_copies_held_ |= bit;
        MarkBindingsOutOfSync(bit);
    }
    // Raised after the marks are set and lowered right after the base's update, so that page
    // uploads for the rest of the draw are not taken for texture pages.
    ++guest_memory_.texture_request_depth;
    TextureCache::UpdateTextures(used_fetch_constant_mask);
    --guest_memory_.texture_request_depth;
}

void GuestTextures::StartFrame(std::uint64_t current_submission, std::uint64_t completed_submission) {
    OnSubmissionCompleted(completed_submission);
    OnSubmissionStarted(current_submission);
    OnFrameStarted();
    // Counts as a change even if no binding moved, so views chosen in the last frame are asked for
    // again and BoundView touches their textures in the new one.
    ++binding_generation_;
}

// The two kinds of null are told apart by mismatch: false means nothing usable is bound, true
// means a texture is bound whose dimension does not suit. A missing signed view is no failure; the
// default view stands in for it.
gfx::TextureView* GuestTextures::BoundView(std::uint32_t index, TextureDimension shader_dimension, bool want_signed,
                                           bool& mismatch) {
    mismatch = false;
    const TextureBinding& bound = binding(index);
    if (!bound.key.valid() || bound.texture == nullptr) return nullptr;
    auto& texture = static_cast<HostTexture&>(*bound.texture);
    if (!DimensionSuits(texture.key().dimension(), shader_dimension)) {
        mismatch = true;
        return nullptr;
    }
    texture.Touch();
    if (want_signed && texture.signed_view() != nullptr) return texture.signed_view();
    return texture.default_view();
}

// Asks HostFormatFor, as CreateTexture does, so the swizzle is that of the decompressed format
// whenever the texture is held in it.
std::uint32_t GuestTextures::HostSwizzle(const TextureKey& key) { return HostFormatFor(key).host_swizzle; }

std::uint32_t GuestTextures::MaxWidthHeight(TextureDimension dimension) {
    return dimension == TextureDimension::k3D ? 2048 : 16384;
}

std::uint32_t GuestTextures::MaxDepthOrSlices(TextureDimension dimension) {
    return dimension == TextureDimension::kCube ? 6 : 2048;
}

std::unique_ptr<rex::graphics::TextureCache::Texture> GuestTextures::CreateTexture(const TextureKey& key) {
    const HostFormatEntry entry = HostFormatFor(key);
    // Refused before anything is created, so a texture that exists had both a host format and a
    // pipeline to fill it.
    if (entry.host_format == gfx::TEX_FORMAT_UNKNOWN || !HasLoadPipeline(entry.load_kind)) {
        ++statistics_.unsupported;
        return nullptr;
    }
    gfx::TextureDesc desc;
    desc.Name = "DevuvoZAvezirod texture " + std::to_string(key.base_page() << kPageShift) + " format " +
                std::to_string(key.format());
    desc.Type = HostDimension(key.dimension());
    desc.Width = key.width();
    desc.Height = key.height();
    // A cube gets six faces whatever the key holds; otherwise the same field serves as a volume's
    // depth or an array's layer count.
    desc.ArraySizeOrDepth = key.dimension() == TextureDimension::kCube ? 6 : key.depth_or_array_size();
    // The key holds the index of the last level: 3 there means levels 0 to 3, four in all.
    desc.MipLevels = key.max_mip_level() + 1;
    desc.SampleCount = 1;
    const bool with_signed = entry.signed_format != gfx::TEX_FORMAT_UNKNOWN;
    // Typeless storage lets the default view and the signed view read the same texels in different
    // formats.
    desc.Format = with_signed ? TypelessFormat(entry.host_format) : entry.host_format;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
    desc.Usage = gfx::USAGE_DEFAULT;
    desc.ImmediateContextMask = 1;
    gfx::Ref<gfx::Texture> texture = device_->CreateTexture(desc);
    if (!texture) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create {} ({}x{}x{}, {} mips)", desc.Name, desc.Width,
                      desc.Height, desc.ArraySizeOrDepth, desc.MipLevels);
        return nullptr;
    }
    gfx::Ref<gfx::TextureView> signed_view;
    if (with_signed) {
        gfx::TextureViewDesc view;
        view.Name = desc.Name + " signed";
        view.ViewType = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
        view.Format = entry.signed_format;
        signed_view = texture->CreateView(view);
    }
    return std::make_unique<HostTexture>(*this, key, std::move(texture), std::move(signed_view), TextureBytes(desc));
}

// Looks only at the base level's address: outdated mips alone never count as resolved, nor does a
// format that cannot hold a resolve.
bool GuestTextures::FindResolvedCopy(Texture& texture, bool base_outdated, bool) {
    if (!base_outdated || !CanHoldResolve(texture.key().format())) return false;
    return resolved_textures_.FindCurrent(texture.key().base_page() << kPageShift) != nullptr;
}

std::uint64_t GuestTextures::GuestRangeHash(std::uint32_t address, std::uint32_t length) const {
    // A range that starts past the mirror has no bytes to hash, and one that runs over its end is
    // cut there: 0x2000 bytes from 0x1FFFF000 hash only the last 0x1000 of the 512 MiB.
    if (address >= GuestMemory::kBufferSize) return 0;
    const std::uint32_t clamped = std::min(length, GuestMemory::kBufferSize - address);
    // The library's dispatching entry uses the widest vector unit the processor has, where the plain
    // one keeps to SSE2: the same hash, in 40% of the time for a 4 MiB texture.
    return XXH3_64bits_dispatch(guest_memory_.runtime_memory().physical_membase() + address, clamped);
}

bool GuestTextures::LoadTextureData(Texture& texture, bool load_base, bool load_mips) {
    auto& host = static_cast<HostTexture&>(texture);
    const rex::graphics::GuestTextureLayout& layout = texture.guest_layout();
    const TextureKey& key = texture.key();
    std::uint64_t base_hash = 0, mips_hash = 0;
    bool base_needed = false, mips_needed = false;
    if (load_base) {
        base_hash = GuestRangeHash(key.base_page() << kPageShift, layout.base.array_data_extent_bytes);
        // The flag is needed because no hash value can mean "not loaded yet". Base and mips are
        // judged apart, so a rewritten base does not reload unchanged mips.
        base_needed = !host.base_hash_valid_ || base_hash != host.base_hash_;
    }
    if (load_mips) {
        mips_hash = GuestRangeHash(key.mip_page() << kPageShift, layout.mips_total_extent_bytes);
        mips_needed = !host.mips_hash_valid_ || mips_hash != host.mips_hash_;
    }
    if (!base_needed && !mips_needed) {
        ++statistics_.skipped_unchanged;
        return true;
    }
    // The hashes are stored only after this succeeds, so a failed load is not mistaken for a
    // current one and is tried again when next requested.
    if (!LoadOnDevice(texture, host.texture(), base_needed, mips_needed)) return false;
    if (base_needed) {
        host.base_hash_ = base_hash;
        host.base_hash_valid_ = true;
    }
    if (mips_needed) {
        host.mips_hash_ = mips_hash;
        host.mips_hash_valid_ = true;
    }
    return true;
}

void GuestTextures::OnBindingsChanged(std::uint32_t) { ++binding_generation_; }

}  // namespace devuvo_z_avezirod
