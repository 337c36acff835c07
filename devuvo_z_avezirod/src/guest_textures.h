#pragma once
// The renderer's texture cache: a host texture for each guest texture the game binds, loaded again only
// when its guest bytes changed (a hash of them is compared with the last load), taken from a resolve
// where one produced it, and converted on the device by a compute shader per conversion kind before it
// is copied into the host texture. Everything runs on the renderer thread.
#include <array>
#include <cstdint>
#include <memory>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "guest_memory.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/texture_cache.h"
#include "targets.h"
#include "texture_load_tables.h"

namespace devuvo_z_avezirod {

class GuestTextures final : public rex::graphics::TextureCache {
public:
    static constexpr std::uint64_t kFirstStagingSize = 4u << 20;

    struct Statistics {
        std::uint64_t loads = 0;
        std::uint64_t bytes_loaded = 0;
        std::uint64_t live_textures = 0;
        std::uint64_t live_bytes = 0;
        std::uint64_t skipped_unchanged = 0;
        std::uint64_t unsupported = 0;  // no host format, no load kind or no pipeline
    };

    class HostTexture final : public Texture {
    public:
        HostTexture(GuestTextures& owner, const TextureKey& key, gfx::Ref<gfx::Texture> texture,
                    gfx::Ref<gfx::TextureView> signed_view, std::uint64_t host_bytes);
        ~HostTexture() override;

        gfx::Texture& texture() const { return *texture_; }
        gfx::TextureView* default_view() const { return default_view_; }
        gfx::TextureView* signed_view() const { return signed_view_.get(); }

    private:
        friend class GuestTextures;
        GuestTextures& guest_textures_;
        std::uint64_t host_bytes_;
        std::uint64_t base_hash_ = 0;
        bool base_hash_valid_ = false;
        std::uint64_t mips_hash_ = 0;
        bool mips_hash_valid_ = false;
        gfx::Ref<gfx::Texture> texture_;
        gfx::TextureView* default_view_ = nullptr;  // a part of texture_
        gfx::Ref<gfx::TextureView> signed_view_;
    };

    GuestTextures(const rex::graphics::GpuRegisterFile& register_file, GuestMemory& guest_memory,
                  ResolvedTextures& resolved_textures, gfx::RenderDevice& device, gfx::DeviceContext* context);
    ~GuestTextures() override;

    // Checks for BC formats and builds the load pipelines; a kind whose pipeline failed leaves its
    // formats unsupported. Always true.
    bool Initialize();

    void UpdateTextures(std::uint32_t used_fetch_constant_mask) override;
    // At initialisation and every frame end: the frame being started, the last one the device completed.
    void StartFrame(std::uint64_t current_submission, std::uint64_t completed_submission);
    // The view of binding `index` for a shader fetch of `shader_dimension`: none, with `mismatch` set
    // when the texture's dimension does not suit the fetch, else the signed view when asked and present.
    gfx::TextureView* BoundView(std::uint32_t index, rex::graphics::TextureDimension shader_dimension, bool want_signed,
                                bool& mismatch);

    // Changes whenever a binding or the frame changes; the texture bindings drop their choices then.
    std::uint32_t binding_generation() const { return binding_generation_; }
    const Statistics& statistics() const { return statistics_; }
    bool bc_supported() const { return bc_supported_; }
    bool int64_loads() const { return int64_loads_; }

    // The row of the key's format, or its decompressed form where the host cannot keep it compressed.
    HostFormatEntry HostFormatFor(const TextureKey& key) const;
    bool HasLoadPipeline(TextureLoadKind kind) const;
    // A view of the device mirror of guest memory, none for an empty range, one past the mirror or
    // one wider than the device binds.
    gfx::Ref<gfx::BufferView> MirrorView(std::uint32_t address, std::uint32_t length) const;
    std::uint64_t staging_size() const { return staging_size_; }
    gfx::Buffer* staging_buffer() const { return staging_.get(); }

protected:
    std::uint32_t HostSwizzle(const TextureKey& key) override;
    std::uint32_t MaxWidthHeight(rex::graphics::TextureDimension dimension) override;
    std::uint32_t MaxDepthOrSlices(rex::graphics::TextureDimension dimension) override;
    std::unique_ptr<Texture> CreateTexture(const TextureKey& key) override;
    bool FindResolvedCopy(Texture& texture, bool base_outdated, bool mips_outdated) override;
    bool LoadTextureData(Texture& texture, bool load_base, bool load_mips) override;
    void OnBindingsChanged(std::uint32_t mask) override;

private:
    // Benchmarks time the recording of a load without the hash that decides it.
    friend struct GuestTexturesLoadProbe;

    struct LoadPipeline {
        gfx::Ref<gfx::PipelineState> pipeline;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
        gfx::ShaderResourceVariable* dest = nullptr;
        gfx::ShaderResourceVariable* source = nullptr;
        gfx::ShaderResourceVariable* constants = nullptr;
    };

    void BuildLoadPipelines();
    void ReleaseLoader();
    bool EnsureStaging(std::uint64_t bytes);
    // Converts the outdated parts of the texture on the device and copies them into `destination`.
    bool LoadOnDevice(Texture& texture, gfx::Texture& destination, bool load_base, bool load_mips);
    // XXH3-64 of guest physical bytes as the runtime memory holds them.
    std::uint64_t GuestRangeHash(std::uint32_t address, std::uint32_t length) const;

    GuestMemory& guest_memory_;
    ResolvedTextures& resolved_textures_;
    gfx::Ref<gfx::RenderDevice> device_;
    gfx::DeviceContext* context_;

    std::array<LoadPipeline, kTextureLoadKindCount> load_pipelines_;
    gfx::Ref<gfx::Buffer> staging_;
    std::uint64_t staging_size_ = 0;
    bool bc_supported_ = false;
    bool int64_loads_ = false;  // the load shaders access their elements as 64-bit words

    std::uint32_t fetch_copies_[rex::graphics::TextureFetchConstant::kCount][rex::graphics::TextureFetchConstant::kWordCount] = {};
    std::uint32_t fetch_copies_held_ = 0;
    std::uint32_t binding_generation_ = 1;
    Statistics statistics_;
};

}  // namespace devuvo_z_avezirod
