#pragma once
// The host texture view, swizzle and sampler of every texture binding of a draw, chosen from the
// guest's fetch constants: a current resolved texture at the fetch constant's address, else the guest
// texture, else a placeholder. Each answer is kept per fetch constant while its bits and the
// generations of the resolved and guest textures stay the same. Render thread only.
#include <cstdint>
#include <unordered_map>

#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "gfx/sampler.h"
#include "gfx/texture.h"
#include "guest_textures.h"
#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/texture_fetch.h"
#include "targets.h"

namespace devuvo_z_avezirod {

class TextureBindings {
public:
    enum ChoiceKind : std::uint8_t { kResolved = 0, kGuest = 1, kPlaceholder = 2, kDimensionMismatch = 3 };
    // How a sampler is made; tests put a failing one in its place.
    using SamplerMaker = gfx::Ref<gfx::Sampler> (*)(gfx::RenderDevice& device, const gfx::SamplerDesc& desc);

    TextureBindings();
    ~TextureBindings();
    TextureBindings(const TextureBindings&) = delete;
    TextureBindings& operator=(const TextureBindings&) = delete;

    // False when a placeholder or the stand-in sampler cannot be made.
    bool Initialize(gfx::RenderDevice* device, ResolvedTextures* resolved, GuestTextures* guest);
    // `dimension` and `is_signed` come from the shader's texture binding; never none after Initialize.
    // Inline, as every binding of every draw asks: a kept answer costs a few compares.
    gfx::TextureView* TextureFor(std::uint32_t index, const rex::graphics::TextureFetchConstant& fetch,
                                 std::uint32_t dimension, bool is_signed) {
        Refresh();
        dimension &= 3;
        const int dimension_class = dimension == 2 ? 1 : dimension == 3 ? 2 : 0;  // 3D, cube, else
        Choice& choice = choices_[index & 31][dimension_class][is_signed ? 1 : 0];
        if (!Valid(choice, fetch) || choice.stale_read) Renew(choice, index & 31, fetch, dimension, is_signed);
        if (choice.packed_address != 0) last_packed_resolve_address = choice.packed_address;
        ++choice_counts[choice.kind];
        return choice.view;
    }
    void SwizzleFor(std::uint32_t index, const rex::graphics::TextureFetchConstant& fetch, std::uint32_t& host_swizzle,
                    std::uint8_t& signs);
    // A 1D or 2D fetch over a resolved texture made at the render or shadow scale.
    bool IsScaledResolved(std::uint32_t index, const rex::graphics::TextureFetchConstant& fetch);
    ResolvedTexture* ResolvedTextureFor(const rex::graphics::TextureFetchConstant& fetch);
    // A 2D k_8_8_8_8 fetch over a depth resolve: the game samples the depth words.
    bool IsPackedDepth(std::uint32_t index, const rex::graphics::TextureFetchConstant& fetch) {
        namespace field = rex::graphics::texture_fetch_field;
        if (fetch.Get(field::kFormat) != 6 || fetch.dimension() != rex::graphics::TextureDimension::k2D ||
            fetch.Get(field::kType) != 2) {
            return false;
        }
        Refresh();
        Flag& entry = packed_depth_[index & 31];
        if (!Valid(entry, fetch)) RenewPackedDepth(entry, fetch);
        return entry.result;
    }
    // Inline like TextureFor: a sampler found in its bucket costs a hash and a few compares.
    gfx::Sampler* SamplerFor(const rex::graphics::TextureFetchConstant& fetch, std::uint32_t binding_word,
                             float lod_bias) {
        const bool packed = IsPackedDepth(binding_word & 31, fetch);
        const std::uint32_t key_word = (std::uint32_t{packed} << 14) | (binding_word & 0x3FFF);
        Bucket& bucket = buckets_[(key_word * 0x9E3779B1u) >> 25];
        const std::int32_t anisotropy_override = rex::graphics::CvarAnisotropicOverride();
        if (bucket.sampler != nullptr && bucket.fetch.words == fetch.words && bucket.key_word == key_word &&
            bucket.lod_bias == lod_bias && bucket.anisotropy_override == anisotropy_override) {
            return bucket.sampler;
        }
        bucket = {fetch, key_word, lod_bias, anisotropy_override, CreateSampler(fetch, binding_word, lod_bias, packed)};
        return bucket.sampler;
    }

    // The anisotropy level n (0 off, else 2^(n-1) samples) of a sampler.
    static std::uint32_t AnisotropyLevel(std::int32_t override_level, std::uint32_t mag_filter,
                                         std::uint32_t min_filter, std::uint32_t mip_filter,
                                         std::uint32_t guest_anisotropy, std::uint32_t min_level,
                                         std::uint32_t max_level, float device_max);
    // Red and green of RG formats, red of R formats, else the identity.
    static std::uint32_t HostFormatSwizzle(std::uint16_t host_format);

    std::size_t sampler_count() const { return samplers_.size(); }
    void set_sampler_maker(SamplerMaker maker) { make_sampler_ = maker; }

    // Set when a choice of packed depth words is returned; the draw path takes and clears it after each draw.
    std::uint32_t last_packed_resolve_address = 0;
    // Returned choices by kind; read and set to 0 by the draw path every frame.
    std::uint32_t choice_counts[4] = {};

private:
    using Fetch = rex::graphics::TextureFetchConstant;
    struct Cached {
        Fetch fetch;
        std::uint64_t generation = 0;
    };
    struct Choice : Cached {
        gfx::TextureView* view = nullptr;
        std::uint8_t kind = kPlaceholder;
        bool stale_read = false;
        std::uint32_t packed_address = 0;
    };
    struct Swizzle : Cached {
        std::uint32_t host_swizzle = 0;
        std::uint8_t signs = 0;
    };
    struct Flag : Cached {
        bool result = false;
    };
    struct Bucket {
        Fetch fetch;
        std::uint32_t key_word = 0;
        float lod_bias = 0.0f;
        std::int32_t anisotropy_override = 0;
        gfx::Sampler* sampler = nullptr;
    };

    void Refresh() {
        resolved_->ApplyInvalidations();
        const std::uint64_t resolved_generation = resolved_->generation();
        const std::uint64_t guest_generation = guest_ ? guest_->binding_generation() : 0;
        if (resolved_generation != resolved_generation_seen_ || guest_generation != guest_generation_seen_) {
            resolved_generation_seen_ = resolved_generation;
            guest_generation_seen_ = guest_generation;
            ++generation_;
        }
    }
    void RenewPackedDepth(Flag& entry, const Fetch& fetch);
    // A choice that is not valid is made again; a valid one over stale guest memory counts the read.
    void Renew(Choice& choice, std::uint32_t index, const Fetch& fetch, std::uint32_t dimension, bool is_signed);
    bool Valid(const Cached& entry, const Fetch& fetch) const {
        return entry.generation == generation_ && entry.fetch.words == fetch.words;
    }
    void ChooseTexture(const Fetch& fetch, std::uint32_t index, std::uint32_t dimension, bool is_signed,
                       Choice& choice);
    void ComputeSwizzle(std::uint32_t index, const Fetch& fetch, Swizzle& swizzle);
    // The current non-cube resolved texture at a 1D or 2D texture fetch constant's address.
    ResolvedTexture* ResolvedAt(const Fetch& fetch) const;
    gfx::Sampler* CreateSampler(const Fetch& fetch, std::uint32_t binding_word, float lod_bias, bool packed);

    Choice choices_[32][3][2];
    Swizzle swizzles_[32];
    Flag scaled_[32];
    Flag packed_depth_[32];
    std::uint64_t generation_ = 1;
    std::uint64_t resolved_generation_seen_ = 0;
    std::uint64_t guest_generation_seen_ = 0;
    Bucket buckets_[128];
    gfx::RenderDevice* device_ = nullptr;      // not owned
    ResolvedTextures* resolved_ = nullptr;     // not owned
    GuestTextures* guest_ = nullptr;           // not owned
    gfx::Ref<gfx::Texture> placeholder_2d_, placeholder_3d_, placeholder_cube_, placeholder_packed_;
    gfx::TextureView* placeholder_views_[3] = {};  // 2D, 3D, cube
    gfx::TextureView* packed_view_ = nullptr;
    std::unordered_map<std::uint64_t, gfx::Ref<gfx::Sampler>> samplers_;
    gfx::Ref<gfx::Sampler> fallback_sampler_;
    SamplerMaker make_sampler_;
};

}  // namespace devuvo_z_avezirod
