/*
 * Turns a guest fetch constant into the view, swizzle and sampler that a draw binds on the host.
 * Initialize has to succeed first, because the lookups use the resolved textures without a null
 * check and fall back on the placeholders. Cached texture, swizzle and flag lookups first run
 * Refresh, which applies invalidations and advances one shared generation number, and then
 * recompute a slot whose generation or fetch words differ. ChooseTexture and ComputeSwizzle test
 * resolved textures in the same order and must stay in step, or a view would be read through the
 * swizzle of another. Samplers do not depend on the generation: they go through a small hashed
 * table and then a map keyed by the whole host state.
 */
#include "texture_bindings.h"

#include <algorithm>
#include <cmath>

#include "guest_textures.h"
#include "rex/graphics/texture_cache.h"
#include "runtime/logging.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

namespace field = rex::graphics::texture_fetch_field;
using rex::graphics::TextureDimension;

constexpr std::uint32_t kTypeTexture = 2;
constexpr std::uint32_t kFormat8888 = 6;
// Three bits per component, lowest first, selecting 0, 1, 2 and 3: 0 + (1 << 3) + (2 << 6) + (3 <<
// 9) = 1672.
constexpr std::uint32_t kIdentitySwizzle = 1672;  // 0x688
constexpr std::uint32_t kFilterLinear = 1;
constexpr std::uint32_t kFilterBaseMap = 2;
// All bits set in the two-bit filter fields, and in the three-bit anisotropy field below, mean
// that the binding leaves the choice to the fetch constant.
constexpr std::uint32_t kOwnFilter = 3;
constexpr std::uint32_t kOwnAnisotropy = 7;

bool IsDepthFormat(std::uint32_t guest_format) { return guest_format == 22 || guest_format == 23; }
// The low 12 bits of the word are not part of the address: 0x1A345006 gives 0x1A345000.
std::uint32_t BaseAddress(const rex::graphics::TextureFetchConstant& fetch) { return fetch.words[1] & ~0xFFFu; }

// A 1D, 2D or cube texture whose format a resolve can produce.
bool MayBeResolved(const rex::graphics::TextureFetchConstant& fetch, TextureDimension dimension) {
    return dimension != TextureDimension::k3D && fetch.Get(field::kType) == kTypeTexture &&
           CanHoldResolve(fetch.Get(field::kFormat));
}

// The contents must be passed at creation because the texture is immutable, which also means the
// pointer to the by-value pixel is needed only during the call. A cube takes six subresources, all
// reading that same pixel; the other types pass just the first.
gfx::Ref<gfx::Texture> MakePlaceholder(gfx::RenderDevice& device, const char* name, gfx::RESOURCE_DIMENSION type,
                                       std::uint32_t slices, std::uint32_t pixel) {
    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Type = type;
    desc.ArraySizeOrDepth = slices;
    desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
    desc.Usage = gfx::USAGE_IMMUTABLE;
    gfx::TextureSubResData faces[6];
    for (gfx::TextureSubResData& face : faces) {
        face.pData = &pixel;
        face.Stride = 4;
    }
    const gfx::TextureData data{faces, type == gfx::RESOURCE_DIM_TEX_CUBE ? 6u : 1u};
    return device.CreateTexture(desc, &data);
}

gfx::TEXTURE_ADDRESS_MODE AddressMode(std::uint32_t clamp) {
    // The guest's clamp-to-half and mirror-once variants have no host form: mirror or clamp stand in.
    switch (clamp) {
        case 0: return gfx::TEXTURE_ADDRESS_WRAP;
        case 2:
        case 4: return gfx::TEXTURE_ADDRESS_CLAMP;
        case 6: return gfx::TEXTURE_ADDRESS_BORDER;
        // Modes 1, 3, 5 and 7 all end up here.
        default: return gfx::TEXTURE_ADDRESS_MIRROR;
    }
}

// Wraps the member call in a plain function so that it fits the SamplerMaker pointer, which
// set_sampler_maker can replace.
gfx::Ref<gfx::Sampler> DeviceSampler(gfx::RenderDevice& device, const gfx::SamplerDesc& desc) {
    return device.CreateSampler(desc);
}

}  // namespace

TextureBindings::TextureBindings() : make_sampler_(DeviceSampler) {}
TextureBindings::~TextureBindings() = default;

// The guest textures may be null, and lookups then go from resolved textures straight to
// placeholders. The resolved textures must not be null, as Refresh dereferences them. Neither
// pointer is owned, so both objects must outlive the lookups.
bool TextureBindings::Initialize(gfx::RenderDevice* device, ResolvedTextures* resolved, GuestTextures* guest) {
    device_ = device;
    resolved_ = resolved;
    guest_ = guest;
    if (!device_) return false;
    placeholder_2d_ = MakePlaceholder(*device_, "DevuvoZAvezirod placeholder 2D", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1,
                                      0xFFFFFFFF);
    placeholder_3d_ =
        MakePlaceholder(*device_, "DevuvoZAvezirod placeholder 3D", gfx::RESOURCE_DIM_TEX_3D, 1, 0xFFFFFFFF);
    placeholder_cube_ =
        MakePlaceholder(*device_, "DevuvoZAvezirod placeholder cube", gfx::RESOURCE_DIM_TEX_CUBE, 6, 0xFFFFFFFF);
    // Zero and not white, because this one stands in for packed depth words, where 0xFFFFFFFF
    // would read as every depth and stencil bit set.
    placeholder_packed_ =
        MakePlaceholder(*device_, "DevuvoZAvezirod placeholder packed", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1, 0);
    if (!placeholder_2d_ || !placeholder_3d_ || !placeholder_cube_ || !placeholder_packed_) return false;
    placeholder_views_[0] = placeholder_2d_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    placeholder_views_[1] = placeholder_3d_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    placeholder_views_[2] = placeholder_cube_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    packed_view_ = placeholder_packed_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    // What a sampler state the device refuses gets, so that no binding is ever left without one.
    gfx::SamplerDesc fallback;
    fallback.Name = "DevuvoZAvezirod sampler";
    fallback.MinFilter = fallback.MagFilter = fallback.MipFilter = gfx::FILTER_TYPE_POINT;
    // Made by the device directly and not through make_sampler_, so a replaced maker that fails
    // cannot take the fallback away as well.
    fallback_sampler_ = device_->CreateSampler(fallback);
    return bool(fallback_sampler_);
}

void TextureBindings::Renew(Choice& choice, std::uint32_t index, const Fetch& fetch, std::uint32_t dimension,
                            bool is_signed) {
    // TextureFor also comes here for a slot that is still valid but marked stale_read. The view is
    // kept and only the read is reported; ChooseTexture makes the first report itself, so each
    // lookup over stale memory reports once.
    if (Valid(choice, fetch)) {
        resolved_->NoteGuestRead(BaseAddress(fetch));
        return;
    }
    ChooseTexture(fetch, index, dimension, is_signed, choice);
    choice.fetch = fetch;
    choice.generation = generation_;
}

void TextureBindings::ChooseTexture(const Fetch& fetch, std::uint32_t index, std::uint32_t dimension, bool is_signed,
                                    Choice& choice) {
    // The slot is reused and not every path below sets these two. A packed_address left from an
    // earlier choice would make TextureFor go on publishing the old address.
    choice.stale_read = false;
    choice.packed_address = 0;
    const auto shader_dimension = static_cast<TextureDimension>(dimension);
    const bool cube = shader_dimension == TextureDimension::kCube;
    if (MayBeResolved(fetch, shader_dimension)) {
        const std::uint32_t base = BaseAddress(fetch);
        // With no current resolve the choice goes on to the guest texture below, and stale_read
        // makes later lookups of the cached slot report their reads too. A resolve that exists but
        // has no shader view also goes on, without that mark.
        if (ResolvedTexture* resolved = resolved_->FindCurrentOfKind(base, cube); resolved == nullptr) {
            resolved_->NoteGuestRead(base);
            choice.stale_read = true;
        } else if (!cube && fetch.Get(field::kFormat) == kFormat8888 && IsDepthFormat(resolved->guest_format)) {
            // This flag asks for the packed copy of the depth. Until it has been written the zero
            // placeholder is bound, counted as a placeholder and with no address published. That
            // answer is cached like the others, so the real view is picked up only when the slot
            // is recomputed.
            resolved->wanted_packed = true;
            resolved->last_use = resolved_->frame_counter();
            const bool written = resolved->packed_written && resolved->packed_shader_view != nullptr;
            choice.view = written ? resolved->packed_shader_view : packed_view_;
            choice.kind = written ? kResolved : kPlaceholder;
            choice.packed_address = written ? resolved->guest_address : 0;
            return;
        } else if (resolved->shader_view != nullptr) {
            resolved->last_use = resolved_->frame_counter();
            choice.view = resolved->shader_view;
            choice.kind = kResolved;
            return;
        }
    }
    bool mismatch = false;
    gfx::TextureView* view = guest_ ? guest_->BoundView(index, shader_dimension, is_signed, mismatch) : nullptr;
    if (view != nullptr) {
        choice.view = view;
        choice.kind = kGuest;
        return;
    }
    // Picked by the dimension the shader declares and not by the one in the fetch constant, since
    // the view has to fit the shader's declaration. 1D and 2D share the first entry. A mismatch
    // gets the same view and differs only in how it is counted.
    choice.view = placeholder_views_[shader_dimension == TextureDimension::k3D ? 1 : cube ? 2 : 0];
    choice.kind = mismatch ? kDimensionMismatch : kPlaceholder;
}

std::uint32_t TextureBindings::HostFormatSwizzle(std::uint16_t host_format) {
    switch (host_format) {
        case gfx::TEX_FORMAT_RG32_FLOAT:
        case gfx::TEX_FORMAT_RG16_FLOAT:
        case gfx::TEX_FORMAT_RG16_UNORM:
        // Selects 0, 1, 1 and 1 at three bits each: 0 + 8 + 64 + 512 = 0x248.
        case gfx::TEX_FORMAT_RG8_UNORM: return 0x248;  // red, green, green, green
        case gfx::TEX_FORMAT_R32_FLOAT:
        case gfx::TEX_FORMAT_R16_FLOAT:
        case gfx::TEX_FORMAT_R16_UNORM:
        case gfx::TEX_FORMAT_R8_UNORM: return 0;  // red in all four
        default: return kIdentitySwizzle;
    }
}

void TextureBindings::SwizzleFor(std::uint32_t index, const Fetch& fetch, std::uint32_t& host_swizzle,
                                 std::uint8_t& signs) {
    // Has to come before Valid: it moves the generation on, and without it a swizzle computed
    // before a new resolve would still match on the fetch words alone.
    Refresh();
    Swizzle& entry = swizzles_[index & 31];
    if (!Valid(entry, fetch)) {
        ComputeSwizzle(index & 31, fetch, entry);
        entry.fetch = fetch;
        entry.generation = generation_;
    }
    host_swizzle = entry.host_swizzle;
    signs = entry.signs;
}

void TextureBindings::ComputeSwizzle(std::uint32_t index, const Fetch& fetch, Swizzle& swizzle) {
    const TextureDimension dimension = fetch.dimension();
    if (MayBeResolved(fetch, dimension)) {
        const bool cube = dimension == TextureDimension::kCube;
        if (ResolvedTexture* resolved = resolved_->FindCurrentOfKind(BaseAddress(fetch), cube)) {
            const std::uint32_t guest_swizzle = fetch.Get(field::kSwizzle);
            std::uint32_t host_format_swizzle = 0;
            bool found = true;
            // ChooseTexture binds the packed words or their placeholder here, so the host format
            // of the resolved depth texture does not describe what the shader reads. The test must
            // match the one there.
            if (!cube && fetch.Get(field::kFormat) == kFormat8888 && IsDepthFormat(resolved->guest_format)) {
                host_format_swizzle = kIdentitySwizzle;
            } else if (resolved->shader_view != nullptr) {
                host_format_swizzle = HostFormatSwizzle(resolved->host_format);
            } else {
                // ChooseTexture passes over a resolve without a shader view, so the swizzle must
                // come from the guest binding as well.
                found = false;
            }
            if (found) {
                swizzle.host_swizzle = rex::graphics::TextureCache::ComposeSwizzle(guest_swizzle, host_format_swizzle);
                swizzle.signs = rex::graphics::SwizzledSignModes(fetch);
                return;
            }
        }
    }
    const rex::graphics::TextureCache::TextureBinding* bound = guest_ ? &guest_->binding(index) : nullptr;
    if (bound && bound->key.valid() && bound->texture != nullptr) {
        swizzle.host_swizzle = bound->host_swizzle;
        swizzle.signs = bound->swizzled_signs;
    } else {
        swizzle.host_swizzle = rex::graphics::TextureCache::kUnboundSwizzle;
        swizzle.signs = 0;
    }
}

ResolvedTexture* TextureBindings::ResolvedAt(const Fetch& fetch) const {
    const TextureDimension dimension = fetch.dimension();
    if (dimension != TextureDimension::k1D && dimension != TextureDimension::k2D) return nullptr;
    if (!MayBeResolved(fetch, dimension)) return nullptr;
    return resolved_->FindCurrentOfKind(BaseAddress(fetch), false);
}

bool TextureBindings::IsScaledResolved(std::uint32_t index, const Fetch& fetch) {
    const TextureDimension dimension = fetch.dimension();
    if (dimension == TextureDimension::k3D || dimension == TextureDimension::kCube) return false;
    if (!MayBeResolved(fetch, dimension)) return false;
    Refresh();
    Flag& entry = scaled_[index & 31];
    if (!Valid(entry, fetch)) {
        const ResolvedTexture* resolved = ResolvedAt(fetch);
        // A resolve without a shader view is not what gets bound, and a native one is not
        // enlarged, so neither counts as scaled.
        entry.result = resolved && resolved->shader_view != nullptr && !resolved->native;
        entry.fetch = fetch;
        entry.generation = generation_;
    }
    return entry.result;
}

// Not cached: each call searches again, after Refresh so that pending invalidations are applied
// first. Null also covers a resolve that has no shader view to bind.
ResolvedTexture* TextureBindings::ResolvedTextureFor(const Fetch& fetch) {
    if (!MayBeResolved(fetch, fetch.dimension())) return nullptr;
    Refresh();
    ResolvedTexture* resolved = ResolvedAt(fetch);
    return resolved && resolved->shader_view != nullptr ? resolved : nullptr;
}

// Relies on IsPackedDepth having checked the format, dimension and type and having called Refresh,
// so none of that is repeated. The result is true even before the packed copy is written, which
// gives the placeholder an unblended sampler too.
void TextureBindings::RenewPackedDepth(Flag& entry, const Fetch& fetch) {
    const ResolvedTexture* resolved = resolved_->FindCurrentOfKind(BaseAddress(fetch), false);
    entry.result = resolved && IsDepthFormat(resolved->guest_format);
    entry.fetch = fetch;
    entry.generation = generation_;
}

std::uint32_t TextureBindings::AnisotropyLevel(std::int32_t override_level, std::uint32_t mag_filter,
                                               std::uint32_t min_filter, std::uint32_t mip_filter,
                                               std::uint32_t guest_anisotropy, std::uint32_t min_level,
                                               std::uint32_t max_level, float device_max) {
    // The override reaches only textures the guest filters linearly and that have levels to blend.
    const bool overridable = override_level >= 0 && override_level <= 5 && mag_filter == kFilterLinear &&
                             min_filter == kFilterLinear && mip_filter <= kFilterLinear && max_level > min_level;
    // An override outside 0 to 5 leaves the guest's level in place, while an override of 0 turns
    // anisotropy off.
    const std::uint32_t chosen = overridable ? static_cast<std::uint32_t>(override_level) : guest_anisotropy;
    const float limit = std::max(device_max, 1.0f);
    // Lowers the level until its sample count fits the device. Level 5 asks for 16 samples; with a
    // device limit of 8 it drops to 4, as 1 << 3 is 8. A limit below 1 was raised to 1, so the
    // loop then ends at level 1.
    std::uint32_t n = std::min<std::uint32_t>(chosen, 5);
    while (n >= 2 && static_cast<float>(1u << (n - 1)) > limit) --n;
    if (n < 2) n = chosen != 0 ? 1 : 0;
    return n;
}

// Works out the effective state, packs it into a key and shares one sampler among all fetch
// constants that lead to the same key. The map owns the sampler and the buckets of SamplerFor hold
// the raw pointer returned here, so an entry must not be erased while a bucket can still name it.
gfx::Sampler* TextureBindings::CreateSampler(const Fetch& fetch, std::uint32_t binding_word, float lod_bias,
                                             bool packed) {
    // Reads one field of the binding word, or the fetch constant if the field says so. For a word
    // of 0x60, bits 5 and 6 are 3, so the magnification filter comes from the fetch constant,
    // while bits 7 and 8 are 0, so minification is point whatever the guest set.
    const auto own = [&](std::uint32_t shift, std::uint32_t mask, std::uint32_t own_value,
                         rex::graphics::TextureFetchField from) {
        const std::uint32_t value = (binding_word >> shift) & mask;
        return value == own_value ? fetch.Get(from) : value;
    };
    std::uint32_t mag = own(5, 3, kOwnFilter, field::kMagFilter);
    std::uint32_t min = own(7, 3, kOwnFilter, field::kMinFilter);
    std::uint32_t mip = own(9, 3, kOwnFilter, field::kMipFilter);
    std::uint32_t anisotropy = own(11, 7, kOwnAnisotropy, field::kAnisoFilter);
    // Must come before AnisotropyLevel: a zero magnification filter also keeps the override from
    // applying, so the level ends at 0 and the point branch below is taken.
    if (packed) mag = min = mip = anisotropy = 0;  // depth words must not be blended
    std::uint32_t clamp_x = 0, clamp_y = 0, clamp_z = 0;
    rex::graphics::ClampModesForDimension(fetch, clamp_x, clamp_y, clamp_z);
    std::uint32_t min_level = 0, max_level = 0;
    rex::graphics::DecodeTextureFetchExtent(fetch, nullptr, nullptr, nullptr, nullptr, nullptr, &min_level,
                                            &max_level);
    const std::uint32_t n =
        AnisotropyLevel(rex::graphics::CvarAnisotropicOverride(), mag, min, mip, anisotropy, min_level, max_level,
                        device_->GetAdapterInfo().MaxAnisotropy);
    const std::uint32_t border = fetch.Get(field::kBorderColor);
    // Fixed point in steps of 1/256, kept as 16 bits so that a negative bias does not spread over
    // the key: -0.5 becomes -128, stored as 0xFF80. Biases that round to the same step share the
    // sampler made for the first of them.
    const auto bias_bits = static_cast<std::uint16_t>(static_cast<std::int32_t>(std::lround(256.0f * lod_bias)));
    // Each value is widened to 64 bits before its shift, and the bias takes bits 24 to 39.
    // Whatever shapes the description below must be in the key, or two different states would
    // share a sampler. max_level is left out because it acts only through n.
    const std::uint64_t key = std::uint64_t{clamp_x} | std::uint64_t{clamp_y} << 3 | std::uint64_t{clamp_z} << 6 |
                              std::uint64_t{mag & 3} << 9 | std::uint64_t{min & 3} << 11 |
                              std::uint64_t{mip & 3} << 13 | std::uint64_t{n} << 15 | std::uint64_t{border} << 18 |
                              std::uint64_t{min_level & 0xF} << 20 | std::uint64_t{bias_bits} << 24;
    if (auto found = samplers_.find(key); found != samplers_.end()) return found->second.get();

    gfx::SamplerDesc desc;
    desc.Name = "DevuvoZAvezirod sampler";
    if (n != 0) {
        desc.MinFilter = desc.MagFilter = desc.MipFilter = gfx::FILTER_TYPE_ANISOTROPIC;
        // Level 4 gives 1 << 3 = 8 samples; level 1 keeps the anisotropic filter with a single
        // sample.
        desc.MaxAnisotropy = 1u << (n - 1);
    } else {
        desc.MagFilter = mag == kFilterLinear ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
        desc.MinFilter = min == kFilterLinear ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
        desc.MipFilter = mip == kFilterLinear ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    }
    desc.AddressU = AddressMode(clamp_x);
    desc.AddressV = AddressMode(clamp_y);
    desc.AddressW = AddressMode(clamp_z);
    desc.MipLODBias = lod_bias;
    desc.ComparisonFunc = gfx::COMPARISON_FUNC_NEVER;
    desc.BorderColor = border == 1 ? gfx::BORDER_COLOR_OPAQUE_WHITE : gfx::BORDER_COLOR_TRANSPARENT_BLACK;
    desc.MinLOD = static_cast<float>(min_level);
    // For the base-map filter the range ends a quarter level above the minimum: with min_level 2
    // it is 2 to 2.25, which point mip filtering rounds to level 2. Otherwise 1000 leaves the
    // upper end open, beyond the levels a texture can have.
    desc.MaxLOD = mip == kFilterBaseMap ? desc.MinLOD + 0.25f : 1000.0f;
    gfx::Ref<gfx::Sampler> sampler = make_sampler_(*device_, desc);
    if (!sampler) {
        // The state keeps the stand-in from now on: one report, and never a binding without a sampler.
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the sampler {:#x}: a point-filtered, clamped sampler "
                      "stands in for it",
                      key);
        // Stored under the requested key like a sampler that was made, so the next request finds
        // it in the map and does not call the maker again.
        sampler = fallback_sampler_;
    }
    return samplers_.emplace(key, std::move(sampler)).first->second.get();
}

}  // namespace devuvo_z_avezirod
