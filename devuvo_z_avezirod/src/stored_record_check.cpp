/*
 * Filters what the pipeline storage read back, so that only shaders, translations and pipeline
 * keys with plausible values stay in the lists. Small range tests feed the description check,
 * which a pipeline key reaches after its two modifications have passed theirs. Shaders are
 * filtered first, because a translation or pipeline is kept only if the shaders it names were
 * kept. Opening a storage runs this filter between reading the file and, when something was
 * dropped, rewriting it. The checks themselves hold no state.
 */
#include "stored_record_check.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "rex/graphics/shader_modification.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "runtime/logging.h"
#include "shader_key.h"
#include "state_programs.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::ShaderModification;
using rex::graphics::SpirvShaderTranslator;

// Switches are stored as whole bytes, so a damaged 2 or 0x80 would still count as true where it is
// used; only 0 and 1 pass.
bool Flag(std::uint8_t value) { return value <= 1; }

// Both ends are inclusive. The cast to int lets one test serve enums and plain integers alike.
template <typename T>
bool Within(T value, int lowest, int highest) {
    return static_cast<int>(value) >= lowest && static_cast<int>(value) <= highest;
}

// Tries each value of the guest's 4-bit colour format field and accepts a host format that at
// least one of them maps to. The test for unknown is needed because a guest format without a host
// counterpart maps to it and would otherwise match.
bool ColorTargetFormat(gfx::TEXTURE_FORMAT format) {
    for (std::uint32_t guest = 0; guest < 16; ++guest) {
        if (format != gfx::TEX_FORMAT_UNKNOWN && HostColorFormat(guest) == format) return true;
    }
    return false;
}

// Unknown passes here because it means that the pipeline has no depth target.
bool DepthTargetFormat(gfx::TEXTURE_FORMAT format) {
    return format == gfx::TEX_FORMAT_UNKNOWN || format == gfx::TEX_FORMAT_D24_UNORM_S8_UINT ||
           format == gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
}

bool StencilFace(const StencilFaceDescription& face) {
    return Within(face.fail, 1, 8) && Within(face.depth_fail, 1, 8) && Within(face.pass, 1, 8) &&
           Within(face.function, 1, 8);
}

bool TargetBlend(const TargetBlendDescription& blend) {
    // The mask has one bit per colour channel, so 0xF is its largest value. It is checked even
    // with blending off, when it still applies.
    if (!Flag(blend.enable) || blend.write_mask > 0xF) return false;
    if (blend.enable == 0) return true;  // the factors are not taken then
    return Within(blend.source_color, 1, 13) && Within(blend.destination_color, 1, 13) &&
           Within(blend.color_operation, 1, 5) && Within(blend.source_alpha, 1, 13) &&
           Within(blend.destination_alpha, 1, 13) && Within(blend.alpha_operation, 1, 5);
}

// Returns at the first field out of range. The target count is checked before the loop because it
// decides which slots are in use.
bool DescriptionIntact(const GamePipelineDescription& d) {
    if (d.target_count > 4) return false;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const gfx::TEXTURE_FORMAT format = d.color_formats[i];
        if (i >= d.target_count) {
            // A slot past the count must have no format; its blend state is not looked at.
            if (format != gfx::TEX_FORMAT_UNKNOWN) return false;
            continue;
        }
        if (format != gfx::TEX_FORMAT_UNKNOWN && !ColorTargetFormat(format)) return false;
        if (!TargetBlend(d.blend[i])) return false;
    }
    // Gaps between targets are allowed, but the last counted slot must be filled. With a count of
    // 3, {A, unknown, B} passes and {A, B, unknown} fails, since its count should have been 2.
    if (d.target_count != 0 && d.color_formats[d.target_count - 1] == gfx::TEX_FORMAT_UNKNOWN) return false;
    if (!DepthTargetFormat(d.depth_format)) return false;
    if (d.sample_count != 1 && d.sample_count != 2 && d.sample_count != 4 && d.sample_count != 8) return false;
    // Points are drawn as expanded sprites: no translation writes the point size that a point-list
    // pipeline needs, so the draw path never makes one.
    if (!Within(d.topology, 1, 5) || d.topology == gfx::PRIMITIVE_TOPOLOGY_POINT_LIST || !Within(d.cull_mode, 1, 3)) {
        return false;
    }
    if (!Flag(d.front_counter_clockwise) || !Flag(d.wireframe) || !Flag(d.depth_clip) || !Flag(d.depth_test) ||
        !Flag(d.depth_write) || !Flag(d.stencil_test)) {
        return false;
    }
    // Depth writes need the depth test on, so this also rules out writes without a depth target
    // once the next check has refused the test there.
    if (!Within(d.depth_function, 1, 8) || (d.depth_write && !d.depth_test)) return false;
    // Depth and stencil state belong to a depth target only.
    if (d.depth_format == gfx::TEX_FORMAT_UNKNOWN && (d.depth_test || d.stencil_test)) return false;
    // The faces are checked only with the stencil test on; otherwise their values do not matter.
    if (d.stencil_test && (!StencilFace(d.front_stencil) || !StencilFace(d.back_stencil))) return false;
    // A damaged float can be NaN or infinite; any finite bias is accepted.
    return std::isfinite(d.slope_scaled_depth_bias);
}

}  // namespace

// The type is tested first, so a shader of an unknown type is refused without hashing its words.
bool StoredShaderIntact(const StoredShader& shader) {
    return shader.type <= 1 &&
           MicrocodeHash(shader.microcode.data(), static_cast<std::uint32_t>(shader.microcode.size())) == shader.hash;
}

bool StoredModificationIntact(std::uint8_t type, std::uint64_t modification) {
    const ShaderModification m(modification);
    if (type == 0) {
        // Register count and host stage come from the translator's defaults; clip planes, kill as cull
        // and tessellation spacing stay off, and nothing above them is defined.
        constexpr std::uint64_t kDefined =
            ((std::uint64_t{1} << 25) - 1) | std::uint64_t{3} << 30 | std::uint64_t{0xF} << 32;
        const std::uint32_t stage = m.vs_host_stage();
        // Defined bits are 0 to 24 and 30 to 35. A modification with bit 27 set, for example,
        // leaves a bit outside the mask and fails.
        return (modification & ~kDefined) == 0 &&
               (stage == SpirvShaderTranslator::kHostStageVertex ||
                stage == SpirvShaderTranslator::kHostStagePointExpansion ||
                stage == SpirvShaderTranslator::kHostStageRectangleExpansion);
    }
    if (type == 1) {
        constexpr std::uint64_t kDefined = (std::uint64_t{1} << 49) - 1;
        // Centroid bits must be a subset of the interpolators: centroid 0b101 with interpolators
        // 0b001 leaves 0b100 and fails. With parameter generation off, its register and points
        // fields must be zero.
        return (modification & ~kDefined) == 0 && (m.ps_centroid() & ~m.ps_interpolators()) == 0 &&
               (m.ps_param_gen() || (m.ps_param_gen_register() == 0 && !m.ps_param_gen_points())) &&
               m.ps_depth_mode() <= 1;
    }
    return false;
}

// Does not ask whether the shaders exist; DropDamagedRecords does that against the shaders it
// kept.
bool StoredPipelineIntact(const PipelineKey& key) {
    if (!StoredModificationIntact(0, key.vertex_shader_modification)) return false;
    // A zero pixel shader hash stands for a pipeline without a pixel shader, so its modification
    // must be zero too and there are no interpolators to match.
    if (key.pixel_shader_hash == 0) {
        if (key.pixel_shader_modification != 0) return false;
    } else if (!StoredModificationIntact(1, key.pixel_shader_modification) ||
               ShaderModification(key.pixel_shader_modification).ps_interpolators() !=
                   ShaderModification(key.vertex_shader_modification).vs_interpolators()) {
        return false;
    }
    return DescriptionIntact(key.description);
}

std::uint32_t DropDamagedRecords(std::vector<StoredShader>& shaders, std::vector<StoredTranslation>& translations,
                                 std::vector<PipelineKey>& pipelines) {
    const std::size_t before = shaders.size() + translations.size() + pipelines.size();
    std::erase_if(shaders, [](const StoredShader& shader) { return !StoredShaderIntact(shader); });
    std::unordered_set<std::uint64_t> kept;
    // Built after the shaders are filtered, so that a record naming a damaged shader goes with it.
    // The key includes the type: a vertex shader cannot stand in for a pixel shader of equal hash.
    for (const StoredShader& shader : shaders) kept.insert(ShaderHashKey(shader.type, shader.hash));
    std::erase_if(translations, [&](const StoredTranslation& translation) {
        return !StoredModificationIntact(translation.type, translation.modification) ||
               !kept.contains(ShaderHashKey(translation.type, translation.shader_hash));
    });
    std::erase_if(pipelines, [&](const PipelineKey& key) {
        return !StoredPipelineIntact(key) || !kept.contains(ShaderHashKey(0, key.vertex_shader_hash)) ||
               (key.pixel_shader_hash != 0 && !kept.contains(ShaderHashKey(1, key.pixel_shader_hash)));
    });
    // The lists only shrink here, so the subtraction cannot wrap.
    return static_cast<std::uint32_t>(before - shaders.size() - translations.size() - pipelines.size());
}

std::optional<CheckedOpen> OpenCheckedStorage(PipelineStorage& storage, const std::filesystem::path& path,
                                              std::vector<StoredShader>& shaders,
                                              std::vector<StoredTranslation>& translations,
                                              std::vector<PipelineKey>& pipelines) {
    if (!storage.Open(path, shaders, translations, pipelines)) return std::nullopt;
    CheckedOpen checked;
    // Counted before the filter runs, and from the list sizes, which is why the lists must start
    // empty.
    checked.read = {shaders.size(), translations.size(), pipelines.size()};
    checked.dropped = DropDamagedRecords(shaders, translations, pipelines);
    std::string why;
    // A failed rewrite is only logged: the lists are already filtered, so this run goes on without
    // the damaged records.
    if (checked.dropped != 0 && !storage.Rewrite(shaders, translations, pipelines, &why)) {
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline storage: cannot write {} ({}); its {} damaged records stay in it",
                     path.string(), why, checked.dropped);
    }
    return checked;
}

}  // namespace devuvo_z_avezirod
