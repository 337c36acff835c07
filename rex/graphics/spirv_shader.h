#pragma once
// A shader whose translations are SPIR-V modules, with the texture and sampler bindings that its
// first valid translation records.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rex/graphics/shader.h"

namespace rex::graphics {

class SpirvShader : public Shader {
public:
    class SpirvTranslation : public Translation {
    public:
        using Translation::Translation;
    };

    SpirvShader(ShaderType type, std::uint64_t hash, const std::uint32_t* microcode, std::size_t word_count,
                bool byte_swap)
        : Shader(type, hash, microcode, word_count, byte_swap) {}

    // Bits 0-4 fetch constant, 5-6 dimension, 7 signed.
    const std::vector<std::uint32_t>& texture_bindings_for_host() const { return texture_bindings_for_host_; }
    // Bits 0-4 fetch constant; 5-6, 7-8 and 9-10 the first three filter fields; 11-13 the fourth.
    const std::vector<std::uint32_t>& sampler_bindings_for_host() const { return sampler_bindings_for_host_; }
    // Bit n: fetch constant n.
    std::uint32_t used_texture_mask() const { return used_texture_mask_; }
    bool bindings_recorded() const { return bindings_recorded_.load(std::memory_order_acquire); }

    // The first caller gets true and then owns the right to fill the lists.
    bool ClaimBindingRecording() { return !bindings_recorded_.exchange(true, std::memory_order_acq_rel); }
    void RecordBindings(std::vector<std::uint32_t> textures, std::vector<std::uint32_t> samplers,
                        std::uint32_t used_texture_mask) {
        texture_bindings_for_host_ = std::move(textures);
        sampler_bindings_for_host_ = std::move(samplers);
        used_texture_mask_ = used_texture_mask;
    }

protected:
    std::unique_ptr<Translation> NewTranslation(std::uint64_t modification) override {
        return std::make_unique<SpirvTranslation>(*this, modification);
    }

private:
    std::atomic<bool> bindings_recorded_{false};
    std::vector<std::uint32_t> texture_bindings_for_host_;
    std::vector<std::uint32_t> sampler_bindings_for_host_;
    std::uint32_t used_texture_mask_ = 0;
};

}  // namespace rex::graphics
