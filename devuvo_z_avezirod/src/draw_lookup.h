#pragma once
// The draw path's two direct-mapped caches in front of the shader cache: a draw that uses the shaders
// and modifications of earlier draws finds them with one index computation and three compares, without
// the shader cache's maps. An entry is replaced only by a later store that maps to the same slot.
#include <array>
#include <cstdint>

namespace gfx {
class Shader;
}
namespace rex::graphics {
class SpirvShader;
}

namespace devuvo_z_avezirod {

// Guest shaders by microcode hash and type.
class ShaderLookup {
public:
    static constexpr std::uint32_t kEntries = 256;

    static constexpr std::uint32_t SlotOf(std::uint64_t hash, std::uint32_t type) {
        return static_cast<std::uint32_t>((hash + type) & (kEntries - 1));
    }
    rex::graphics::SpirvShader* Find(std::uint64_t hash, std::uint32_t type) const {
        const Entry& entry = entries_[SlotOf(hash, type)];
        return entry.shader && entry.hash == hash && entry.type == type ? entry.shader : nullptr;
    }
    void Store(std::uint64_t hash, std::uint32_t type, rex::graphics::SpirvShader* shader) {
        entries_[SlotOf(hash, type)] = {hash, type, shader};
    }

private:
    struct Entry {
        std::uint64_t hash = 0;
        std::uint32_t type = 0;
        rex::graphics::SpirvShader* shader = nullptr;  // held by the shader cache
    };
    std::array<Entry, kEntries> entries_{};
};

// Host shaders of translations, by guest shader and modification. Only finished translations are
// stored, so a hit is never pending.
class TranslationLookup {
public:
    static constexpr std::uint32_t kEntries = 1024;

    static std::uint32_t SlotOf(const rex::graphics::SpirvShader* shader, std::uint64_t modification) {
        // The golden-ratio multiply spreads the modification's few set bits over the word; the shift
        // folds the address's high bits, which differ between shaders, into the index.
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(shader));
        const std::uint64_t h = address ^ (modification * 0x9E3779B97F4A7C15ull);
        return static_cast<std::uint32_t>(((h >> 29) ^ h) & (kEntries - 1));
    }
    gfx::Shader* Find(const rex::graphics::SpirvShader* shader, std::uint64_t modification) const {
        const Entry& entry = entries_[SlotOf(shader, modification)];
        return entry.host && entry.shader == shader && entry.modification == modification ? entry.host : nullptr;
    }
    void Store(const rex::graphics::SpirvShader* shader, std::uint64_t modification, gfx::Shader* host) {
        entries_[SlotOf(shader, modification)] = {shader, modification, host};
    }

private:
    struct Entry {
        const rex::graphics::SpirvShader* shader = nullptr;
        std::uint64_t modification = 0;
        gfx::Shader* host = nullptr;  // held by the shader cache's translation entry
    };
    std::array<Entry, kEntries> entries_{};
};

}  // namespace devuvo_z_avezirod
