#pragma once
// A derived texture cache that records what the base asks of it (creations, loads, binding changes) and
// answers from settings a test chooses, over the recording mirror of guest memory; fetch constants are
// written into a register file as the guest would; the "gpu" log lines are kept for the test to read.
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/gpu_log.h"
#include "runtime/cvar.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/texture_cache.h"
#include "runtime/logging.h"
#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"

namespace stagefire::test {

struct GpuLine {
    int level;
    std::string text;
};

// Lines of the "gpu" category, trace level and above, since the last Take.
class GpuLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static GpuLines& Get() {
        static std::shared_ptr<GpuLines> lines = [] {
            rex::InitLoggingEarly();
            auto made = std::make_shared<GpuLines>();
            rex::AddSink(made);
            rex::graphics::GpuLogger()->set_level(spdlog::level::trace);
            return made;
        }();
        return *lines;
    }
    std::vector<GpuLine> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (message.logger_name != "gpu") return;
        lines_.push_back({static_cast<int>(message.level), std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<GpuLine> lines_;  // guarded by the sink's own mutex
};

// A runtime key set for one test, its old text back at the end; cached readers read it at once.
class ScopedFlag {
public:
    ScopedFlag(std::string name, const std::string& text) : name_(std::move(name)), old_(rex::cvar::GetFlagByName(name_)) {
        EXPECT_TRUE(rex::cvar::SetFlagByName(name_, text)) << name_;
        rex::cvar::InvalidateCachedValues();
    }
    ~ScopedFlag() {
        rex::cvar::SetFlagByName(name_, old_);
        rex::cvar::InvalidateCachedValues();
    }

private:
    std::string name_;
    std::string old_;
};

struct FetchSpec {
    std::uint32_t type = 2;
    rex::graphics::TextureDimension dimension = rex::graphics::TextureDimension::k2D;
    std::uint32_t width = 64, height = 64, depth = 1;
    std::uint32_t base_page = 0x10, mip_page = 0, max_level = 0;
    std::uint32_t format = 6;  // k_8_8_8_8
    bool tiled = false, packed_mips = false;
    std::uint32_t pitch = 2;  // units of 32 texels
    std::uint32_t swizzle = 0x688;  // x y z w
    std::uint32_t signs = 0;  // the four 2-bit sign modes as in word 0
};

inline rex::graphics::TextureFetchConstant MakeFetch(const FetchSpec& spec) {
    namespace field = rex::graphics::texture_fetch_field;
    using rex::graphics::TextureDimension;
    rex::graphics::TextureFetchConstant fetch;
    fetch.Set(field::kType, spec.type);
    fetch.Set(field::kDimension, static_cast<std::uint32_t>(spec.dimension));
    switch (spec.dimension) {
        case TextureDimension::k1D: fetch.Set(field::kSize1DWidth, spec.width - 1); break;
        case TextureDimension::k3D:
            fetch.Set(field::kSize3DWidth, spec.width - 1);
            fetch.Set(field::kSize3DHeight, spec.height - 1);
            fetch.Set(field::kSize3DDepth, spec.depth - 1);
            break;
        default:
            fetch.Set(field::kSize2DWidth, spec.width - 1);
            fetch.Set(field::kSize2DHeight, spec.height - 1);
            if (spec.depth > 1) {
                fetch.Set(field::kStacked, 1);
                fetch.Set(field::kSize2DStackDepth, spec.depth - 1);
            }
    }
    fetch.Set(field::kBaseAddressPage, spec.base_page);
    fetch.Set(field::kMipAddressPage, spec.mip_page);
    fetch.Set(field::kMaxMipLevel, spec.max_level);
    fetch.Set(field::kFormat, spec.format);
    fetch.Set(field::kTiled, spec.tiled);
    fetch.Set(field::kPackedMips, spec.packed_mips);
    fetch.Set(field::kPitch, spec.pitch);
    fetch.Set(field::kSwizzle, spec.swizzle);
    fetch.words[0] |= (spec.signs & 0xFF) << 2;
    return fetch;
}

inline void WriteFetch(rex::graphics::GpuRegisterFile& registers, std::uint32_t index,
                       const rex::graphics::TextureFetchConstant& fetch) {
    for (std::uint32_t w = 0; w < 6; ++w) registers[0x4800 + 6 * index + w] = fetch.words[w];
}

class FakeTextureCache : public rex::graphics::TextureCache {
public:
    struct Load {
        TextureKey key;
        bool base;
        bool mips;
    };

    FakeTextureCache(const rex::graphics::GpuRegisterFile& registers, rex::graphics::SharedMemory& shared_memory,
                     std::uint32_t scale = 1)
        : TextureCache(registers, shared_memory, scale, scale) {}
    ~FakeTextureCache() override { DropAllTextures(true); }

    using TextureCache::DropAllTextures;
    using TextureCache::MarkBindingsOutOfSync;

    // Settings the test chooses.
    std::uint32_t max_width_height = 16384;
    std::uint32_t max_depth_or_slices = 2048;
    bool needs_signed = false;
    bool supports_scaled = false;
    bool resolved_copy = false;
    bool load_result = true;
    std::uint64_t bytes_per_texture = 0;

    // What the base asked (the render thread's).
    std::vector<TextureKey> created;
    std::vector<Load> loads;
    std::vector<std::uint32_t> binding_changes;

protected:
    bool NeedsSignedTexture(const TextureKey&) override { return needs_signed; }
    bool SupportsScaledKey(const TextureKey&) override { return supports_scaled; }
    std::uint32_t HostSwizzle(const TextureKey&) override { return 0x688; }
    std::uint32_t MaxWidthHeight(rex::graphics::TextureDimension) override { return max_width_height; }
    std::uint32_t MaxDepthOrSlices(rex::graphics::TextureDimension) override { return max_depth_or_slices; }
    std::unique_ptr<Texture> CreateTexture(const TextureKey& key) override {
        created.push_back(key);
        auto texture = std::make_unique<Texture>(*this, key);
        texture->SetHostMemoryUsage(bytes_per_texture);
        return texture;
    }
    bool FindResolvedCopy(Texture&, bool, bool) override { return resolved_copy; }
    bool LoadTextureData(Texture& texture, bool base, bool mips) override {
        loads.push_back({texture.key(), base, mips});
        return load_result;
    }
    void OnBindingsChanged(std::uint32_t mask) override { binding_changes.push_back(mask); }
};

}  // namespace stagefire::test
