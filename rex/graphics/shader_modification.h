/*
 * Packs the settings that tell one shader's translations apart into a single integer. Field
 * accessors go through Get and Set, and setters return the object so that calls can be chained.
 * Vertex and pixel fields overlap from bit 0, and nothing in the word tells which layout it holds,
 * so the caller must use the accessors that match the shader's type.
 */
#pragma once
// The 64-bit word that, with a shader, names one translation. Its layout depends on the shader type;
// bits not listed are zero.

#include <cstdint>

namespace rex::graphics {

class ShaderModification {
public:
    constexpr ShaderModification() = default;
    // Takes the word unmasked, so unlisted bits are kept and show up again in value().
    constexpr explicit ShaderModification(std::uint64_t value) : value_(value) {}
    constexpr std::uint64_t value() const { return value_; }

    // Vertex shaders.
    constexpr std::uint32_t vs_interpolators() const { return Get(0, 16); }
    constexpr bool vs_point_size_output() const { return Get(16, 1); }
    constexpr std::uint32_t vs_register_count() const { return Get(17, 8); }
    constexpr std::uint32_t vs_clip_planes() const { return Get(25, 3); }
    constexpr bool vs_clip_planes_as_cull() const { return Get(28, 1); }
    constexpr bool vs_kill_as_cull() const { return Get(29, 1); }
    constexpr std::uint32_t vs_point_clip_mode() const { return Get(30, 2); }
    constexpr std::uint32_t vs_host_stage() const { return Get(32, 4); }
    constexpr std::uint32_t vs_tess_spacing() const { return Get(36, 2); }

    constexpr ShaderModification& set_vs_interpolators(std::uint32_t v) { return Set(0, 16, v); }
    constexpr ShaderModification& set_vs_point_size_output(bool v) { return Set(16, 1, v); }
    constexpr ShaderModification& set_vs_register_count(std::uint32_t v) { return Set(17, 8, v); }
    constexpr ShaderModification& set_vs_clip_planes(std::uint32_t v) { return Set(25, 3, v); }
    constexpr ShaderModification& set_vs_clip_planes_as_cull(bool v) { return Set(28, 1, v); }
    constexpr ShaderModification& set_vs_kill_as_cull(bool v) { return Set(29, 1, v); }
    constexpr ShaderModification& set_vs_point_clip_mode(std::uint32_t v) { return Set(30, 2, v); }
    constexpr ShaderModification& set_vs_host_stage(std::uint32_t v) { return Set(32, 4, v); }
    constexpr ShaderModification& set_vs_tess_spacing(std::uint32_t v) { return Set(36, 2, v); }

    // Pixel shaders.
    constexpr std::uint32_t ps_interpolators() const { return Get(0, 16); }
    constexpr std::uint32_t ps_centroid() const { return Get(16, 16); }
    constexpr std::uint32_t ps_register_count() const { return Get(32, 8); }
    constexpr bool ps_param_gen() const { return Get(40, 1); }
    constexpr std::uint32_t ps_param_gen_register() const { return Get(41, 4); }
    constexpr bool ps_param_gen_points() const { return Get(45, 1); }
    constexpr std::uint32_t ps_depth_mode() const { return Get(46, 3); }

    constexpr ShaderModification& set_ps_interpolators(std::uint32_t v) { return Set(0, 16, v); }
    constexpr ShaderModification& set_ps_centroid(std::uint32_t v) { return Set(16, 16, v); }
    constexpr ShaderModification& set_ps_register_count(std::uint32_t v) { return Set(32, 8, v); }
    constexpr ShaderModification& set_ps_param_gen(bool v) { return Set(40, 1, v); }
    constexpr ShaderModification& set_ps_param_gen_register(std::uint32_t v) { return Set(41, 4, v); }
    constexpr ShaderModification& set_ps_param_gen_points(bool v) { return Set(45, 1, v); }
    constexpr ShaderModification& set_ps_depth_mode(std::uint32_t v) { return Set(46, 3, v); }

private:
    // Shifts the field down and masks it: Get(25, 3) moves bits 25 to 27 to the bottom and keeps
    // them with mask 7. The result has 32 bits, so a field may be no wider than that.
    constexpr std::uint32_t Get(unsigned first, unsigned count) const {
        return static_cast<std::uint32_t>((value_ >> first) & ((std::uint64_t{1} << count) - 1));
    }
    // Keeps only the field's low bits, as the word holds no more.
    constexpr ShaderModification& Set(unsigned first, unsigned count, std::uint64_t v) {
        // With 9 for the three-bit field at bit 25, only the low bits 001 remain, so the field
        // reads back as 1. The value is 64 bits wide because a 32-bit one could not be shifted up
        // to the fields at bit 32 and above.
        const std::uint64_t mask = ((std::uint64_t{1} << count) - 1) << first;
        // The old field is cleared first; without that, 2 written over 5 would read 7.
        value_ = (value_ & ~mask) | ((v << first) & mask);
        return *this;
    }

    std::uint64_t value_ = 0;
};

}  // namespace rex::graphics
