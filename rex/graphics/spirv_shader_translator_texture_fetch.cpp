// Texture fetch and texture-state instructions: the LOD and gradient registers, screen-space
// gradients, filter weights and the LOD query; for tfetch the bindings, the guest's coordinates
// (normalised or not, with the instruction's offsets, 1D to cube) turned into host coordinates, and
// the level of detail as an explicit LOD or as gradients. The sample itself is in
// spirv_shader_translator_texture_sampling.cpp.

#include <bit>
#include <memory>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/spirv_shader_translator_texture.h"
#include "rex/graphics/texture_fetch.h"

namespace rex::graphics {

namespace {

// The guest lands its samples this far (in texels) past the requested coordinate; without it, a
// point sample on a texel edge picks the texel before the one the guest reads.
constexpr float kTexelOffset = 3.0f / 2048.0f;

// Declaration indices of the `XeSystemConstants` members read here.
enum SystemMember : int {
    // A mask read one bit per fetch constant: bit g tells whether the texture of fetch constant g
    // is resolution scaled. Both numbers here are positions in the struct's declaration, so
    // reordering its members without changing them makes the shader load other members.
    kMemberTexturesResolutionScaled = 16,
    // Read as a vector: components 0 and 1 are the x and y scales, 2 and 3 their reciprocals.
    kMemberTextureResolutionScale = 36,
};

}  // namespace

// Emits an implicit LOD query on one of two views, picked at run time by `condition` (true takes
// the signed one). `coordinates` must have the component count of the view without any array
// layer, so two for a 2D array and three for a 3D or cube view. The query needs implicit
// derivatives, so the caller must already have ruled out everything but pixel shaders.
spv::Id SpirvShaderTranslator::QueryLodFromView(spv::Id coordinates, spv::Id unsigned_view, spv::Id signed_view,
                                                spv::Id sampler, spv::Id condition) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    b.addCapability(spv::CapabilityImageQuery);
    auto query = [&](spv::Id view) {
        const spv::Id sampled =
            b.createBinOp(spv::OpSampledImage, b.makeSampledImageType(b.getTypeId(view)), view, sampler);
        const spv::Id lod = b.createBinOp(spv::OpImageQueryLod, ids.type_float2, sampled, coordinates);
        // OpImageQueryLod returns two floats: component 0 is the mip level that would be accessed,
        // component 1 the computed level relative to the base level. The second is the one wanted
        // here.
        return b.createCompositeExtract(lod, ids.type_float, 1);
    };
    SpirvBuilder::IfElseBlock choice(condition, spv::SelectionControlDontFlattenMask, b);
    const spv::Id from_signed = query(signed_view);
    choice.BeginElse();
    const spv::Id from_unsigned = query(unsigned_view);
    choice.End();
    // The phi pairs its values with the branches in order, signed first because that was the "if"
    // side.
    return choice.MakeMergePhi(from_signed, from_unsigned);
}

// Emits one fetch instruction. The register-setting opcodes store and return at once; each other
// path fills `values` and ends in `store()`, including the error paths, which leave zeros.
// Gradients, weights and the LOD query leave early, and only a real texture fetch gets as far as
// the bias, the gradients and `SampleTexture`.
void SpirvShaderTranslator::EmitTextureFetch(const UcodeTextureFetch& fetch) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    OpenInstructionPredicate(fetch.is_predicated, fetch.predicate_condition);
    StartBlockIfTerminated();
    const auto opcode = static_cast<UcodeFetchOpcode>(fetch.opcode);
    const UcodeOperand& operand = fetch.operands[0];

    // These helpers forbid contraction, so a multiply and a following add are rounded separately
    // instead of being fused. Texel offsets are as small as 3/2048, so a change in rounding can
    // move a sample across a texel edge.
    auto fadd = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFAdd, b.getTypeId(x), x, y); };
    auto fmul = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFMul, b.getTypeId(x), x, y); };
    auto fdiv = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFDiv, b.getTypeId(x), x, y); };
    auto constant = [&](float value) { return b.makeFloatConstant(value); };
    auto glsl = [&](spv::Id type, GLSLstd450 op, spv::Id x) { return b.MakeBuiltinCall(type, ids.glsl_std_450, op, x); };

    if (opcode == UcodeFetchOpcode::kSetTexLod || opcode == UcodeFetchOpcode::kSetGradientsH ||
        opcode == UcodeFetchOpcode::kSetGradientsV) {
        const bool lod = opcode == UcodeFetchOpcode::kSetTexLod;
        // The LOD takes one component, a gradient three. The values stay in variables until a
        // later fetch reads them through `use_register_lod` or `use_register_gradients`, and there
        // is no result to store.
        const spv::Id value = LoadModifiedComponents(LoadOperandSource(operand), operand, lod ? 0x1 : 0x7);
        b.createStore(value, lod                                                 ? ids.var_tfetch_lod
                             : opcode == UcodeFetchOpcode::kSetGradientsH ? ids.var_tfetch_gradients_h
                                                                                  : ids.var_tfetch_gradients_v);
        return;
    }

    // Each used component starts as 0.0; the store packs the used ones in x..w order.
    const std::uint32_t used = fetch.result.UsedComponents();
    // Whatever the opcode doesn't write therefore reads as 0.0, such as w for the filter weights.
    std::array<spv::Id, 4> values{ids.const_float_0, ids.const_float_0, ids.const_float_0, ids.const_float_0};
    // Packs the used components without gaps: with `used` = 0b1010 it stores a float2 of
    // `values[1]` and `values[3]`. A single component is passed as a scalar, and with none the id
    // stays 0. It reads `values` when called, so it must come after the last assignment to them.
    auto store = [&]() {
        std::vector<spv::Id> parts;
        bool all_constant = true;
        for (std::uint32_t c = 0; c < 4; ++c) {
            if (used & (1u << c)) {
                parts.push_back(values[c]);
                all_constant = all_constant && b.isConstant(values[c]);
            }
        }
        spv::Id value = 0;
        if (parts.size() == 1) {
            value = parts[0];
        } else if (!parts.empty()) {
            const spv::Id type = b.makeVectorType(ids.type_float, static_cast<int>(parts.size()));
            // When each part is a constant, a constant composite avoids emitting a construct
            // instruction.
            value = all_constant ? b.makeCompositeConstant(type, parts) : b.createCompositeConstruct(type, parts);
        }
        StoreInstructionResult(fetch.result, value);
    };

    // 0 is 1D, 1 is 2D, 2 is 3D or stacked 2D, 3 is cube. The mask also keeps the value within the
    // four-entry tables indexed by it below.
    const std::uint32_t dimension = fetch.dimension & 3;
    std::uint32_t non_zero = 0;
    switch (opcode) {
        case UcodeFetchOpcode::kTextureFetch:
        case UcodeFetchOpcode::kGetGradients:
            non_zero = 0xF;
            break;
        case UcodeFetchOpcode::kGetComputedTexLod:
            non_zero = 0x1;
            break;
        case UcodeFetchOpcode::kGetWeights: {
            // The weight between mip levels is always 0.0.
            constexpr std::uint32_t kByDimension[] = {0x1, 0x3, 0x7, 0x3};
            // A cube has weights only within the face, since its third coordinate is a face index
            // and is not filtered, hence 0x3 as for 2D.
            non_zero = kByDimension[dimension];
            break;
        }
        case UcodeFetchOpcode::kGetBorderColorFraction:
            EmitTranslationError("getBCF is unimplemented", false);
            store();
            return;
        default:
            EmitTranslationError("Unknown texture fetch operation");
            store();
            return;
    }
    // From here on only components that are both produced and used cost any code. Weights of a 2D
    // texture with only w used give 0x3 & 0x8 = 0, so the zeros are stored and nothing is loaded.
    non_zero &= used;
    if (non_zero == 0) {
        store();
        return;
    }

    if (opcode == UcodeFetchOpcode::kGetGradients) {
        // Derivatives exist only in fragment shaders; elsewhere the guest's gradients read as zero.
        if (!is_pixel_shader()) {
            EmitTranslationError("getGradients used outside a pixel shader", false);
            store();
            return;
        }
        b.addCapability(spv::CapabilityDerivativeControl);
        const spv::Id source = LoadOperandSource(operand);
        for (std::uint32_t axis = 0; axis < 2; ++axis) {
            // Each coordinate axis owns two result components: x and y hold the derivatives of
            // coordinate x, z and w those of coordinate y. For axis 1 the mask is 0xC, `values[2]`
            // gets dy-coordinate/dx and `values[3]` dy-coordinate/dy.
            if (!(non_zero & (3u << (2 * axis)))) {
                continue;
            }
            const spv::Id coordinate = LoadModifiedComponents(source, operand, 1u << axis);
            if (non_zero & (1u << (2 * axis))) {
                values[2 * axis] = b.createUnaryOp(spv::OpDPdxCoarse, ids.type_float, coordinate);
            }
            if (non_zero & (2u << (2 * axis))) {
                values[2 * axis + 1] = b.createUnaryOp(spv::OpDPdyCoarse, ids.type_float, coordinate);
            }
        }
        store();
        return;
    }

    const bool is_weights = opcode == UcodeFetchOpcode::kGetWeights;
    const bool is_lod_query = opcode == UcodeFetchOpcode::kGetComputedTexLod;
    // A vertex shader has no derivatives: its computed LOD needs the register gradients.
    const bool computed_lod = fetch.use_computed_lod && (is_pixel_shader() || fetch.use_register_gradients);
    // The query measures the LOD implied by the screen-space derivatives of the coordinates, so it
    // makes sense only where those derivatives would be used. Other combinations store zeros.
    if (is_lod_query && (!is_pixel_shader() || !computed_lod || fetch.use_register_gradients)) {
        EmitTranslationError("getCompTexLOD used with explicit LOD or gradients - contradicts MSDN", false);
        store();
        return;
    }

    // Fetch constants are six dwords each, so constant g starts at dword 6 * g; g = 5 covers
    // dwords 30 to 35. The mask keeps g in 0 to 31, which the scaled-texture bit test below also
    // needs.
    const std::uint32_t g = fetch.operands[1].storage_index & 31;
    const bool unnormalized = fetch.unnormalized_coordinates;
    TextureFetchState state;
    state.fetch_constant = g;
    state.non_zero = non_zero;
    state.computed_lod = computed_lod;

    // Bindings.
    if (!is_weights) {
        // The anisotropic filter is passed on only where the LOD is computed, because an explicit
        // LOD carries no gradients to derive an anisotropy from.
        const std::uint32_t sampler = SamplerBindingFor(g, fetch.mag_filter, fetch.min_filter,
                                                        is_lod_query ? 1 : fetch.mip_filter,
                                                        (is_lod_query || computed_lod) ? fetch.aniso_filter : 0);
        // 1D, 2D and stacked textures share the 2D array view; a 1D texture is sampled as a row
        // with y at 0.0.
        const std::uint32_t view_dimension = dimension == 3 ? 3 : 1;
        const std::uint32_t view_unsigned = TextureBindingFor(g, view_dimension, false);
        const std::uint32_t view_signed = TextureBindingFor(g, view_dimension, true);
        auto load = [&](spv::Id variable) { return b.createLoad(variable, spv::NoPrecision); };
        state.sampler = load(sampler_bindings_[sampler].variable);
        // Whether the texture is truly 3D is known only at run time from its fetch constant, so
        // both kinds of view are loaded and the choice is made in the shader.
        if (dimension == 2) {
            const std::uint32_t view_3d_unsigned = TextureBindingFor(g, 2, false);
            const std::uint32_t view_3d_signed = TextureBindingFor(g, 2, true);
            state.view_3d_unsigned = load(texture_bindings_[view_3d_unsigned].variable);
            state.view_3d_signed = load(texture_bindings_[view_3d_signed].variable);
        }
        state.view_unsigned = load(texture_bindings_[view_unsigned].variable);
        state.view_signed = load(texture_bindings_[view_signed].variable);
    }

    // Offsets in texels, known at translation time.
    std::array<float, 3> offsets{};
    // The LOD query skips offsets: a shift that is the same for each pixel disappears in the
    // derivatives.
    if (!is_lod_query) {
        // Texel centres lie at .5, so weights are fractions measured from half a texel earlier.
        // The coordinate 10.75 in texels becomes 10.75 - 0.5 + 3/2048, about 10.2515, giving a
        // weight of about 0.2515.
        const float added = is_weights ? kTexelOffset - 0.5f : kTexelOffset;
        offsets[0] = fetch.offset_x + added;
        if (dimension != 0) {
            offsets[1] = fetch.offset_y + added;
        }
        if (dimension == 2) {
            offsets[2] = fetch.offset_z + added;
        } else if (dimension == 3 && !is_weights) {
            offsets[2] = fetch.offset_z;  // a face offset, not in texels
        }
    }

    // The coordinate components: all of the dimension, or the weight components.
    constexpr std::uint32_t kCoordinatesByDimension[] = {0x1, 0x3, 0x7, 0x7};
    const std::uint32_t coordinate_mask = is_weights ? non_zero : kCoordinatesByDimension[dimension];

    // Which sizes are read.
    std::uint32_t size_axes = 0;
    if (is_weights) {
        // Unnormalised coordinates are already in texels, so their fractions need no size.
        size_axes = unnormalized ? 0 : coordinate_mask;
    } else {
        // A non-zero offset in texels has to be divided by the size to be added to a normalised
        // coordinate. The cube's face offset is left out because it isn't in texels.
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (offsets[c] != 0.0f && !(dimension == 3 && c == 2)) {
                size_axes |= 1u << c;
            }
        }
        // Unnormalised coordinates are divided by the size even where there is no offset.
        if (unnormalized) {
            size_axes |= dimension == 0 ? 0x1 : 0x3;
        }
        // The depth is always needed here, to normalise z for a 3D texture or to turn it into a
        // layer for a stacked one. Setting this bit also guarantees that the block below runs and
        // fills `is_3d`.
        if (dimension == 2) {
            size_axes |= 0x4;
        }
        // The cube's LOD is worked out below from the face width in `sizes[0]`.
        if (dimension == 3 && computed_lod && !is_lod_query) {
            size_axes |= 0x1;
        }
    }
    // An id of 0 means the size wasn't read. Code that divides by a size relies on its bit having
    // been set above.
    std::array<spv::Id, 3> sizes{};
    if (size_axes != 0) {
        namespace field = texture_fetch_field;
        const spv::Id word = LoadFetchConstantDword(6 * g + 2);
        if (dimension == 2) {
            const spv::Id stored = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, LoadFetchConstantDword(6 * g + 5),
                                                 b.makeUintConstant(field::kDimension.shift),
                                                 b.makeUintConstant(field::kDimension.width));
            state.is_3d = b.createBinOp(spv::OpIEqual, ids.type_bool, stored,
                                        b.makeUintConstant(static_cast<std::uint32_t>(TextureDimension::k3D)));
        }
        auto read = [&](const TextureFetchField& f) {
            const spv::Id bits = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, word,
                                               b.makeUintConstant(f.shift), b.makeUintConstant(f.width));
            // Sizes are stored minus one: a field of 255 means 256 texels. The result is thus at
            // least 1, and the divisions below can't meet a zero.
            return b.createBinOp(spv::OpIAdd, ids.type_uint, bits, b.makeUintConstant(1));
        };
        const TextureFetchField planar[] = {field::kSize2DWidth, field::kSize2DHeight, field::kSize2DStackDepth};
        const TextureFetchField volume[] = {field::kSize3DWidth, field::kSize3DHeight, field::kSize3DDepth};
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (!(size_axes & (1u << c))) {
                continue;
            }
            spv::Id size = dimension == 0 ? read(field::kSize1DWidth) : read(planar[c]);
            if (dimension == 2) {
                // The two layouts place their sizes in different bits of the same word, so both
                // are extracted and the real one is picked at run time.
                size = b.createTriOp(spv::OpSelect, ids.type_uint, state.is_3d, read(volume[c]), size);
            }
            sizes[c] = b.createUnaryOp(spv::OpConvertUToF, ids.type_float, size);
        }
        state.stack_depth = sizes[2];
    }

    // Components outside the mask stay 0.0, which gives 1D fetches their y and both 1D and 2D
    // fetches layer 0.
    std::array<spv::Id, 3> coordinates{ids.const_float_0, ids.const_float_0, ids.const_float_0};
    {
        const spv::Id source = LoadOperandSource(operand);
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (coordinate_mask & (1u << c)) {
                coordinates[c] = LoadModifiedComponents(source, operand, 1u << c);
            }
        }
    }

    // Resolution scaling of the x and y axes: scaled textures hold more texels than the guest's.
    std::array<spv::Id, 3> offset_values{};
    for (std::uint32_t c = 0; c < 3; ++c) {
        // Id 0 stands for "no offset", and the code below tests for it to leave out the addition.
        offset_values[c] = offsets[c] != 0.0f ? constant(offsets[c]) : 0;
    }
    // Decided at translation time. With the scale in constants both axes have to be treated as
    // possibly scaled, while fixed scales of 1 emit nothing.
    const bool axis_scaled[2] = {parameters_.scale_in_constants || parameters_.fixed_scale_x > 1.0f,
                                 parameters_.scale_in_constants || parameters_.fixed_scale_y > 1.0f};
    if (axis_scaled[0] || axis_scaled[1]) {
        auto scale_of = [&](std::uint32_t axis, bool reciprocal) {
            if (parameters_.scale_in_constants) {
                // The reciprocals sit two components after the scales, so axis 1 reads component 3
                // for its reciprocal.
                return b.createCompositeExtract(SystemConstant(kMemberTextureResolutionScale), ids.type_float,
                                                axis + (reciprocal ? 2 : 0));
            }
            const float scale = axis == 0 ? parameters_.fixed_scale_x : parameters_.fixed_scale_y;
            return constant(reciprocal ? 1.0f / scale : scale);
        };
        spv::Id scaled = 0;
        // Emits the bit test on first use and reuses its id afterwards. This works because the
        // calls are all in straight-line code, where the first result dominates the later uses.
        auto is_scaled = [&]() {
            if (scaled == 0) {
                const spv::Id bit = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint,
                                                  SystemConstant(kMemberTexturesResolutionScaled),
                                                  b.makeUintConstant(g), b.makeUintConstant(1));
                scaled = b.createBinOp(spv::OpINotEqual, ids.type_bool, bit, ids.const_uint_0);
            }
            return scaled;
        };
        for (std::uint32_t c = 0; c < 2; ++c) {
            if (!axis_scaled[c]) {
                continue;
            }
            // Sizes for sampling stay the guest's, so an offset meant in host texels is shrunk
            // instead: at scale 2 an offset of 1 becomes 0.5, which over a width of 256 equals
            // 1/512, one host texel. For weights the coordinate or the size is enlarged, so that
            // the fraction is that of a host texel.
            spv::Id* target = nullptr;
            bool reciprocal = false;
            if (is_weights) {
                target = unnormalized ? &coordinates[c] : &sizes[c];
            } else {
                target = &offset_values[c];
                reciprocal = true;
            }
            // Skips weight axes that aren't wanted, whose size may not have been read, and offsets
            // that are absent.
            if ((is_weights && !(coordinate_mask & (1u << c))) || *target == 0) {
                continue;
            }
            *target = b.createTriOp(spv::OpSelect, ids.type_float, is_scaled(), fmul(*target, scale_of(c, reciprocal)),
                                    *target);
        }
    }

    if (is_weights) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            if (!(non_zero & (1u << c))) {
                continue;
            }
            // A normalised 0.25 on a size of 10 gives 2.5; with the offset of about -0.4985 that
            // is about 2.0015, so the weight is about 0.0015.
            spv::Id t = unnormalized ? coordinates[c] : fmul(coordinates[c], sizes[c]);
            if (offset_values[c] != 0) {
                t = fadd(t, offset_values[c]);
            }
            values[c] = glsl(ids.type_float, GLSLstd450Fract, t);
        }
        store();
        return;
    }

    // Host coordinates.
    for (std::uint32_t c = 0; c < (dimension == 0 ? 1u : 2u); ++c) {
        const spv::Id o = offset_values[c];
        // Both forms reach the same place. With width 256 and an offset of 1, an unnormalised 64
        // gives (64 + 1 + 3/2048) / 256, and a normalised 0.25 gives 0.25 + (1 + 3/2048) / 256,
        // both about 0.25391.
        if (unnormalized) {
            coordinates[c] = fdiv(o != 0 ? fadd(coordinates[c], o) : coordinates[c], sizes[c]);
        } else if (o != 0) {
            coordinates[c] = fadd(coordinates[c], fdiv(o, sizes[c]));
        }
    }
    if (dimension == 2) {
        // A 3D texture takes z normalised, a stacked one its layer index.
        const spv::Id o = offset_values[2];
        const spv::Id z = coordinates[2];
        const spv::Id depth = sizes[2];
        SpirvBuilder::IfElseBlock volume(state.is_3d, spv::SelectionControlDontFlattenMask, b);
        const spv::Id z_3d = unnormalized ? fdiv(o != 0 ? fadd(z, o) : z, depth) : (o != 0 ? fadd(z, fdiv(o, depth)) : z);
        volume.BeginElse();
        // The layer stays in units of layers: a normalised 0.5 with depth 8 becomes 4, and the
        // offset is then added in whole layers.
        spv::Id z_stacked = unnormalized ? z : fmul(z, depth);
        if (o != 0) {
            z_stacked = fadd(z_stacked, o);
        }
        volume.End();
        // `coordinates[2]` has two meanings from here on, and a reader has to test `is_3d` to know
        // which one applies.
        coordinates[2] = volume.MakeMergePhi(z_3d, z_stacked);
    }
    if (dimension == 3) {
        // Face coordinates in [1, 2] and the face index become a direction.
        const spv::Id minus_3 = constant(-3.0f);
        // Maps [1, 2] onto [-1, 1]: 1 gives -1, 1.5 gives 0 and 2 gives 1.
        const spv::Id x = fadd(fmul(coordinates[0], constant(2.0f)), minus_3);
        const spv::Id y = fadd(fmul(coordinates[1], constant(2.0f)), minus_3);
        spv::Id face = coordinates[2];
        if (offset_values[2] != 0) {
            face = fadd(face, offset_values[2]);
        }
        // The clamp comes before the conversion because converting a negative or too large float
        // to unsigned is undefined. NClamp also turns a NaN into 0. The conversion truncates, so
        // 3.9 selects face 3.
        face = b.createUnaryOp(spv::OpConvertFToU, ids.type_uint,
                               b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, face,
                                                 ids.const_float_0, constant(5.0f)));
        // Faces come in pairs per axis, the even one positive and the odd one negative. Face 5
        // gives axis 2 and sign -1, the negative z face.
        const spv::Id axis = b.createBinOp(spv::OpShiftRightLogical, ids.type_uint, face, b.makeUintConstant(1));
        const spv::Id odd = b.createBinOp(spv::OpINotEqual, ids.type_bool,
                                          b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, face, b.makeUintConstant(1)),
                                          ids.const_uint_0);
        const spv::Id sign = b.createTriOp(spv::OpSelect, ids.type_float, odd, constant(-1.0f), ids.const_float_1);
        auto negate = [&](spv::Id v) { return b.MakeNoContractionOp(spv::OpFNegate, ids.type_float, v); };
        auto either = [&](spv::Id when_odd, spv::Id when_even) {
            return b.createTriOp(spv::OpSelect, ids.type_float, odd, when_odd, when_even);
        };
        auto direction = [&](spv::Id a, spv::Id c, spv::Id d) {
            return b.createCompositeConstruct(ids.type_float3, {a, c, d});
        };
        // Each case records its value with the block it was built in, while that block is still
        // the build point, since OpPhi must name the actual predecessor blocks.
        std::vector<std::pair<spv::Id, spv::Id>> incoming;
        SpirvBuilder::SwitchBlock by_axis(axis, spv::SelectionControlDontFlattenMask, b);
        by_axis.BeginCase(0);
        // Face 0 gives (1, -y, -x) and face 1 gives (-1, -y, x).
        incoming.emplace_back(direction(sign, negate(y), either(x, negate(x))), b.getBuildPoint()->getId());
        by_axis.BeginCase(1);
        // Face 2 gives (x, 1, y) and face 3 gives (x, -1, -y).
        incoming.emplace_back(direction(x, sign, either(negate(y), y)), b.getBuildPoint()->getId());
        by_axis.BeginDefault();
        // Face 4 gives (x, -y, 1) and face 5 gives (-x, -y, -1). The default case needs no guard,
        // as the clamp to 5 limits the axis to 2.
        const spv::Id major_z = direction(either(negate(x), x), negate(y), sign);
        by_axis.End();
        incoming.emplace_back(major_z, by_axis.default_phi_parent());
        // This must directly follow the end of the switch: phis have to come before the other
        // instructions of their block.
        const spv::Id result = MakePhi(b, ids.type_float3, incoming);
        for (unsigned int c = 0; c < 3; ++c) {
            coordinates[c] = b.createCompositeExtract(result, ids.type_float, c);
        }
    }
    // Emits the construct at the current build point from the coordinates as they are then, so it
    // may be called separately inside each branch.
    auto vector_of = [&](std::uint32_t count) {
        return count == 2 ? b.createCompositeConstruct(ids.type_float2, {coordinates[0], coordinates[1]})
                          : b.createCompositeConstruct(ids.type_float3, {coordinates[0], coordinates[1], coordinates[2]});
    };

    if (is_lod_query) {
        // All four components signed: the signed view.
        const spv::Id signs = TextureSignBits(g);
        const spv::Id all_signed = b.createBinOp(spv::OpIEqual, ids.type_bool, signs, b.makeUintConstant(0x55));
        // The two sides need different coordinates: the 3D view takes all three, while a query on
        // an array view takes no layer.
        if (dimension == 2) {
            SpirvBuilder::IfElseBlock volume(state.is_3d, spv::SelectionControlDontFlattenMask, b);
            const spv::Id lod_3d =
                QueryLodFromView(vector_of(3), state.view_3d_unsigned, state.view_3d_signed, state.sampler, all_signed);
            volume.BeginElse();
            const spv::Id lod_stacked =
                QueryLodFromView(vector_of(2), state.view_unsigned, state.view_signed, state.sampler, all_signed);
            volume.End();
            values[0] = volume.MakeMergePhi(lod_3d, lod_stacked);
        } else {
            values[0] = QueryLodFromView(vector_of(dimension == 3 ? 3 : 2), state.view_unsigned, state.view_signed,
                                         state.sampler, all_signed);
        }
        store();
        return;
    }

    // Level of detail: the constant's bias in 1/32, the register LOD and the instruction's bias.
    state.dword_3 = LoadFetchConstantDword(6 * g + 3);
    state.dword_4 = LoadFetchConstantDword(6 * g + 4);
    {
        namespace field = texture_fetch_field;
        // The field is signed, so the word is first reinterpreted as an int for the sign-extending
        // extract. A stored -16 becomes a bias of -0.5.
        const spv::Id bias_bits =
            b.createTriOp(spv::OpBitFieldSExtract, ids.type_int, b.createUnaryOp(spv::OpBitcast, ids.type_int, state.dword_4),
                          b.makeUintConstant(field::kLodBias.shift), b.makeUintConstant(field::kLodBias.width));
        spv::Id bias = fmul(b.createUnaryOp(spv::OpConvertSToF, ids.type_float, bias_bits), constant(1.0f / 32.0f));
        if (fetch.use_register_lod) {
            bias = fadd(bias, b.createLoad(ids.var_tfetch_lod, spv::NoPrecision));
        }
        if (fetch.lod_bias != 0.0f) {
            bias = fadd(bias, constant(fetch.lod_bias));
        }
        if (!computed_lod) {
            // With no computed LOD the sum of the biases is itself the level, counted from 0.
            state.sample.lod = bias;
        } else {
            // A LOD grows with the base-2 logarithm of the gradient length, so adding a bias
            // equals scaling the gradients by 2 to that power: a bias of 1 doubles them. The clamp
            // to ±32 keeps the factor finite and above zero.
            const spv::Id k = glsl(ids.type_float, GLSLstd450Exp2,
                                   b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, bias,
                                                     constant(-32.0f), constant(32.0f)));
            // 1D gradients are widened to two components with a zero, to suit the 2D view they are
            // sampled through.
            const std::uint32_t count = dimension == 0 || dimension == 1 ? 2 : 3;
            const spv::Id type = count == 2 ? ids.type_float2 : ids.type_float3;
            spv::Id dx = 0;
            spv::Id dy = 0;
            if (fetch.use_register_gradients) {
                const spv::Id h = b.createLoad(ids.var_tfetch_gradients_h, spv::NoPrecision);
                const spv::Id v = b.createLoad(ids.var_tfetch_gradients_v, spv::NoPrecision);
                if (dimension == 0) {
                    dx = b.createCompositeExtract(h, ids.type_float, 0);
                    dy = b.createCompositeExtract(v, ids.type_float, 0);
                    // Register gradients are in the units of the guest's coordinates, so those
                    // given in texels are divided by the width, as the coordinates were.
                    if (unnormalized) {
                        dx = fdiv(dx, sizes[0]);
                        dy = fdiv(dy, sizes[0]);
                    }
                    dx = b.createCompositeConstruct(type, {dx, ids.const_float_0});
                    dy = b.createCompositeConstruct(type, {dy, ids.const_float_0});
                } else if (dimension == 1) {
                    // The 2D row takes d/dx from the vertical register and d/dy from the horizontal one.
                    dx = b.MakeVectorShuffle(type, v, v, {0, 1});
                    dy = b.MakeVectorShuffle(type, h, h, {0, 1});
                } else {
                    dx = h;
                    dy = v;
                }
                // 1D has already done its own division above. The sizes used here are present
                // because unnormalised fetches read the width and height, and dimension 2 always
                // reads its depth.
                if (unnormalized && dimension != 0 && dimension != 3) {
                    const spv::Id size = count == 2 ? b.createCompositeConstruct(type, {sizes[0], sizes[1]})
                                                    : b.createCompositeConstruct(type, {sizes[0], sizes[1], sizes[2]});
                    dx = fdiv(dx, size);
                    dy = fdiv(dy, size);
                }
            } else {
                // Only pixel shaders get here, since `computed_lod` without register gradients
                // requires one. The derivatives are taken of the finished host coordinates, so
                // they need no division by the size.
                b.addCapability(spv::CapabilityDerivativeControl);
                spv::Id of = dimension == 0 ? coordinates[0] : vector_of(count);
                const spv::Id of_type = b.getTypeId(of);
                dx = b.createUnaryOp(spv::OpDPdxCoarse, of_type, of);
                dy = b.createUnaryOp(spv::OpDPdyCoarse, of_type, of);
                if (dimension == 0) {
                    dx = b.createCompositeConstruct(type, {dx, ids.const_float_0});
                    dy = b.createCompositeConstruct(type, {dy, ids.const_float_0});
                }
            }
            dx = b.MakeNoContractionOp(spv::OpVectorTimesScalar, type, dx, k);
            dy = b.MakeNoContractionOp(spv::OpVectorTimesScalar, type, dy, k);
            if (dimension == 3) {
                // The cube's LOD from the longer gradient over the face's half width.
                const spv::Id longer =
                    b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NMax,
                                      glsl(ids.type_float, GLSLstd450Length, dx), glsl(ids.type_float, GLSLstd450Length, dy));
                // A face spans 2 units of direction, from -1 to 1, so length times width over 2 is
                // a length in texels. For a width of 256 and a length of 2/256 that is 1 texel, so
                // LOD 0. The bias is already included through `k`. Note that a cube fills `lod`
                // and not the gradients, although `computed_lod` remains true in the state.
                state.sample.lod = glsl(ids.type_float, GLSLstd450Log2, fmul(fmul(longer, sizes[0]), constant(0.5f)));
            } else {
                state.sample.gradient_x = dx;
                state.sample.gradient_y = dy;
            }
        }
    }
    // Always three components, whatever the dimension; for 1D and 2D the third is still the
    // initial 0.0.
    state.sample.coordinates = vector_of(3);
    // Replaces all four values at once; `state.non_zero` tells the sampling code which of them are
    // wanted, and `store()` then packs the used ones.
    values = SampleTexture(fetch, state);
    store();
}

}  // namespace rex::graphics
