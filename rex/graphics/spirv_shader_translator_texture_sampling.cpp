// The sample of a tfetch: the unsigned and the signed view of a texture, each sampled only when a
// component needs it (the guest mixes signedness per component), 3D against stacked textures with
// the filtering between stack layers, then per used component the guest's swizzle, its sign
// conversion and the texture's exponent bias.

#include <memory>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/spirv_shader_translator_texture.h"
#include "rex/graphics/texture_fetch.h"

namespace rex::graphics {

namespace {

// Declaration indices of the `XeSystemConstants` members read here.
enum SystemMember : int {
    // Access chains pick a struct member by its position, so these numbers have to follow the
    // order in which the uniform block declares its members. A stale number addresses a different
    // member.
    kMemberTextureSwizzledSigns = 17,
    kMemberTextureSwizzles = 18,
};

// How neighbouring layers of a stacked texture are combined. kPoint emits one sample, kLinear
// emits the second sample unconditionally, and kRunTime emits it behind a branch on a condition
// computed in the shader.
enum class LayerFiltering { kPoint, kLinear, kRunTime };

}  // namespace

// Reads the sign byte of fetch constant g. Four bytes share a word and four words share a vector,
// so g = 23 is found in vector 1, component 1, byte 3, which starts at bit 24.
spv::Id SpirvShaderTranslator::TextureSignBits(std::uint32_t g) {
    SpirvBuilder& b = *builder_;
    const spv::Id word = b.createLoad(
        b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_system_constants,
                          {b.makeIntConstant(kMemberTextureSwizzledSigns), b.makeIntConstant(static_cast<int>(g >> 4)),
                           b.makeIntConstant(static_cast<int>((g >> 2) & 3))}),
        spv::NoPrecision);
    // The eight bits hold a two-bit mode for each result component, with component 0 lowest.
    // SampleTexture splits them.
    return b.createTriOp(spv::OpBitFieldUExtract, ids_->type_uint, word, b.makeUintConstant(8 * (g & 3)),
                         b.makeUintConstant(8));
}

// Emits one conditional sample for each view and writes the ids of the merged results to the two
// output references. With a blend weight and the previous texels, the outputs are the mix of the
// previous and the new sample. The previous ids must be defined on the path that leads here, as
// they are used inside the new branches.
void SpirvShaderTranslator::SampleBothViews(const TextureSampleParameters& parameters, spv::Id unsigned_view,
                                            spv::Id signed_view, spv::Id sampler, spv::Id unsigned_needed,
                                            spv::Id signed_needed, spv::Id& unsigned_texel, spv::Id& signed_texel,
                                            spv::Id blend_weight, spv::Id previous_unsigned, spv::Id previous_signed) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto sample = [&](spv::Id view, spv::Id previous) {
        // SPIR-V requires a sampled image to be consumed in the block that creates it. It is
        // therefore built here, inside the branch, and not once ahead of it for several samples.
        const spv::Id sampled =
            b.createBinOp(spv::OpSampledImage, b.makeSampledImageType(b.getTypeId(view)), view, sampler);
        const spv::Id result = b.getUniqueId();
        // The level of detail is explicit because this instruction sits in conditional code, where
        // the derivatives behind an implicit one are undefined if neighbouring invocations branch
        // differently.
        auto instruction = std::make_unique<spv::Instruction>(result, ids.type_float4, spv::OpImageSampleExplicitLod);
        instruction->addIdOperand(sampled);
        instruction->addIdOperand(parameters.coordinates);
        // An id of 0 means that no level was given, and then both gradients must be. The mask is a
        // literal that comes before its operands, and the gradient form expects x before y.
        if (parameters.lod != 0) {
            instruction->addImmediateOperand(spv::ImageOperandsLodMask);
            instruction->addIdOperand(parameters.lod);
        } else {
            instruction->addImmediateOperand(spv::ImageOperandsGradMask);
            instruction->addIdOperand(parameters.gradient_x);
            instruction->addIdOperand(parameters.gradient_y);
        }
        b.getBuildPoint()->addInstruction(std::move(instruction));
        if (blend_weight == 0 || previous == 0) {
            return result;
        }
        // Computes previous + (result - previous) * weight, so 0.2 and 0.6 at a weight of 0.25
        // give 0.3. The steps are marked against contraction so that they are not fused into one
        // differently rounded operation.
        const spv::Id difference = b.MakeNoContractionOp(spv::OpFSub, ids.type_float4, result, previous);
        return b.MakeNoContractionOp(spv::OpFAdd, ids.type_float4, previous,
                                     b.MakeNoContractionOp(spv::OpVectorTimesScalar, ids.type_float4, difference,
                                                           blend_weight));
    };
    // The three arrays run in parallel, unsigned at index 0 and signed at index 1. Their order
    // must stay the same, or a view would be guarded by the other view's condition.
    const std::pair<spv::Id, spv::Id> views[] = {{unsigned_view, previous_unsigned}, {signed_view, previous_signed}};
    const spv::Id conditions[] = {unsigned_needed, signed_needed};
    spv::Id* outputs[] = {&unsigned_texel, &signed_texel};
    for (std::size_t i = 0; i < 2; ++i) {
        // The branch hint asks the driver to keep real control flow, since flattening would run
        // the sample that the condition is there to skip.
        SpirvBuilder::IfElseBlock needed(conditions[i], spv::SelectionControlDontFlattenMask, b);
        const spv::Id texel = sample(views[i].first, views[i].second);
        // The block is closed before the phi is made because the phi belongs to the merge block. A
        // skipped view yields zeros there, so its id is defined on both paths.
        needed.End();
        *outputs[i] = needed.MakeMergePhi(texel, ids.const_float4_0);
    }
}

// Returns one float id per result component; those outside state.non_zero stay constant zero. At
// least one of the four mask bits must be set, since the conditions for sampling the views are
// built from the used components alone.
std::array<spv::Id, 4> SpirvShaderTranslator::SampleTexture(const UcodeTextureFetch& fetch,
                                                            const TextureFetchState& state) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint32_t g = state.fetch_constant;
    const std::uint32_t non_zero = state.non_zero;
    auto bit_set = [&](spv::Id word, std::uint32_t mask) {
        return b.createBinOp(spv::OpINotEqual, ids.type_bool,
                             b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, word, b.makeUintConstant(mask)),
                             ids.const_uint_0);
    };
    auto select = [&](spv::Id type, spv::Id condition, spv::Id a, spv::Id c) {
        return b.createTriOp(spv::OpSelect, type, condition, a, c);
    };
    auto constant = [&](float value) { return b.makeFloatConstant(value); };

    // Signs: the signed view serves the components of mode 1, the unsigned one the rest.
    const spv::Id sign_bits = TextureSignBits(g);
    // Filled only for components in non_zero; the other entries stay 0, which is no valid id. The
    // loop at the end skips by the same mask and so does not touch them.
    std::array<spv::Id, 4> modes{};
    std::array<spv::Id, 4> is_signed{};
    spv::Id any_signed = 0;
    spv::Id all_signed = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
        if (!(non_zero & (1u << c))) {
            continue;
        }
        // Sign bits 0x24, for example, give modes 0, 1, 2 and 0 for components 0 to 3. With all
        // four in use, component 1 needs the signed view and the others the unsigned one, so both
        // are sampled.
        modes[c] = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, sign_bits, b.makeUintConstant(2 * c),
                                 b.makeUintConstant(2));
        is_signed[c] = b.createBinOp(spv::OpIEqual, ids.type_bool, modes[c], b.makeUintConstant(1));
        // The first used component seeds both conditions and later ones are folded in. Unused
        // components have no vote, so they cannot cause a sample whose result nobody reads.
        any_signed = any_signed ? b.createBinOp(spv::OpLogicalOr, ids.type_bool, any_signed, is_signed[c]) : is_signed[c];
        all_signed = all_signed ? b.createBinOp(spv::OpLogicalAnd, ids.type_bool, all_signed, is_signed[c]) : is_signed[c];
    }
    const spv::Id signed_needed = any_signed;
    // The unsigned view is needed unless every used component is signed. Together with the
    // condition above, this means at least one view is sampled whatever the modes are.
    const spv::Id unsigned_needed = b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, all_signed);

    spv::Id texel_unsigned = 0;
    spv::Id texel_signed = 0;
    // For dimension 2 the kind of texture is known only at run time, so both ways of sampling are
    // emitted under a branch. Other dimensions have a single pair of views.
    if (fetch.dimension != 2) {
        SampleBothViews(state.sample, state.view_unsigned, state.view_signed, state.sampler, unsigned_needed,
                        signed_needed, texel_unsigned, texel_signed);
    } else {
        SpirvBuilder::IfElseBlock volume(state.is_3d, spv::SelectionControlDontFlattenMask, b);
        spv::Id volume_unsigned = 0;
        spv::Id volume_signed = 0;
        SampleBothViews(state.sample, state.view_3d_unsigned, state.view_3d_signed, state.sampler, unsigned_needed,
                        signed_needed, volume_unsigned, volume_signed);
        volume.BeginElse();
        spv::Id stacked_unsigned = 0;
        spv::Id stacked_signed = 0;
        {
            // A copy, because the volume path needs the three-component gradients. An arrayed 2D
            // image takes gradients without the layer, so they are cut to x and y; with an
            // explicit level there are none to cut.
            TextureSampleParameters layer = state.sample;
            if (layer.lod == 0) {
                layer.gradient_x = b.MakeVectorShuffle(ids.type_float2, state.sample.gradient_x, state.sample.gradient_x, {0, 1});
                layer.gradient_y = b.MakeVectorShuffle(ids.type_float2, state.sample.gradient_y, state.sample.gradient_y, {0, 1});
            }
            const spv::Id x = b.createCompositeExtract(state.sample.coordinates, ids.type_float, 0);
            const spv::Id y = b.createCompositeExtract(state.sample.coordinates, ids.type_float, 1);
            spv::Id f = b.createCompositeExtract(state.sample.coordinates, ids.type_float, 2);

            // Filtering between layers: by the volume filters, or at run time where the fetch
            // constant decides or where magnification and minification differ.
            const std::uint32_t vol_mag = fetch.vol_mag_filter;
            const std::uint32_t vol_min = fetch.vol_min_filter;
            // Filter value 3 defers to the fetch constant, 1 is linear and anything else is point.
            // The second argument is a bit mask and not a bit index: 1 tests the magnification bit
            // of dword 4, 2 the minification bit.
            auto filter_linear = [&](std::uint32_t filter, std::uint32_t constant_bit) {
                return filter == 3 ? bit_set(state.dword_4, constant_bit) : b.makeBoolConstant(filter == 1);
            };
            LayerFiltering filtering = LayerFiltering::kPoint;
            spv::Id linear = 0;
            if (state.computed_lod) {
                // Only the distinction between linear and not linear matters, so two different
                // values that are both not linear still count as equal. Magnification 1 with
                // minification 0 has to be decided at run time; 0 with 0 stays point.
                if (vol_mag == 3 || vol_min == 3 || ((vol_mag == 1) != (vol_min == 1))) {
                    filtering = LayerFiltering::kRunTime;
                    spv::Id m = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NMax,
                                                  b.createCompositeExtract(state.sample.gradient_x, ids.type_float, 2),
                                                  b.createCompositeExtract(state.sample.gradient_y, ids.type_float, 2));
                    // The comparison with 1 is in layers per pixel, so a normalized gradient is
                    // scaled by the depth first. A gradient of 0.05 in a stack of 8 layers becomes
                    // 0.4, which is magnification.
                    if (!fetch.unnormalized_coordinates) {
                        m = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, m, state.stack_depth);
                    }
                    const spv::Id magnifying = b.createBinOp(spv::OpFOrdLessThan, ids.type_bool, m, ids.const_float_1);
                    linear = select(ids.type_bool, magnifying, filter_linear(vol_mag, 1), filter_linear(vol_min, 2));
                } else if (vol_mag == 1) {
                    filtering = LayerFiltering::kLinear;
                }
            } else if (vol_mag == 3) {
                filtering = LayerFiltering::kRunTime;
                linear = filter_linear(vol_mag, 1);
            } else if (vol_mag == 1) {
                filtering = LayerFiltering::kLinear;
            }
            if (filtering != LayerFiltering::kPoint) {
                // Layer centres lie at half units. After the shift, the floor is the lower of the
                // two layers and the fraction is the weight of the upper one: 2.75 becomes 2.25,
                // which is layer 2 with a quarter of layer 3.
                const spv::Id centred = b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, f, constant(-0.5f));
                // In the run-time case the shift applies only if filtering turns out linear. A
                // point sample at 2.25 must take layer 2, while the shifted 1.75 would floor to
                // layer 1.
                f = filtering == LayerFiltering::kLinear ? centred : select(ids.type_float, linear, centred, f);
            }
            // Sampling rounds an array layer to the nearest integer, so the floor is explicit:
            // 2.75 passed as it is would select layer 3. A linear position below 0.5 gives index
            // -1, which the host clamps to layer 0, so both samples then read the edge layer.
            const spv::Id index = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450Floor, f);
            layer.coordinates = b.createCompositeConstruct(ids.type_float3, {x, y, index});
            spv::Id layer_unsigned = 0;
            spv::Id layer_signed = 0;
            SampleBothViews(layer, state.view_unsigned, state.view_signed, state.sampler, unsigned_needed,
                            signed_needed, layer_unsigned, layer_signed);
            // Already the final result for point filtering. Otherwise these ids are replaced
            // below, while the layer ids stay available as the other end of the blend.
            stacked_unsigned = layer_unsigned;
            stacked_signed = layer_signed;
            if (filtering != LayerFiltering::kPoint) {
                // Held by pointer because the branch exists only in the run-time case; with
                // filtering known to be linear, the second sample goes straight into the current
                // block.
                std::unique_ptr<SpirvBuilder::IfElseBlock> when_linear;
                if (filtering == LayerFiltering::kRunTime) {
                    when_linear = std::make_unique<SpirvBuilder::IfElseBlock>(
                        linear, spv::SelectionControlDontFlattenMask, b);
                }
                TextureSampleParameters next = layer;
                next.coordinates = b.createCompositeConstruct(
                    ids.type_float3,
                    {x, y, b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, index, ids.const_float_1)});
                // Taken from the same f as the floor above. If one used the shifted position and
                // the other did not, the weight would belong to a different pair of layers.
                const spv::Id weight = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450Fract, f);
                SampleBothViews(next, state.view_unsigned, state.view_signed, state.sampler, unsigned_needed,
                                signed_needed, stacked_unsigned, stacked_signed, weight, layer_unsigned, layer_signed);
                // Where the condition is false, the first layer's texel passes through unchanged.
                // The blended ids are defined only inside the branch, so code after it must use
                // the phis.
                if (when_linear) {
                    when_linear->End();
                    stacked_unsigned = when_linear->MakeMergePhi(stacked_unsigned, layer_unsigned);
                    stacked_signed = when_linear->MakeMergePhi(stacked_signed, layer_signed);
                }
            }
        }
        volume.End();
        texel_unsigned = volume.MakeMergePhi(volume_unsigned, stacked_unsigned);
        texel_signed = volume.MakeMergePhi(volume_signed, stacked_signed);
    }

    // When the host applies the swizzle, the texels arrive already in result order and the
    // selectors are not even loaded. Otherwise it is done here in arithmetic.
    const bool host_swizzle = features_.host_texture_swizzle != 0;
    spv::Id swizzle_bits = 0;
    if (!host_swizzle) {
        // Two fetch constants share a word, 12 bits each, and four words share a vector. For g =
        // 13 that is vector 1, component 2, starting at bit 12.
        const spv::Id word = b.createLoad(
            b.MakeAccessChain(spv::StorageClassUniform, ids.uniform_system_constants,
                              {b.makeIntConstant(kMemberTextureSwizzles), b.makeIntConstant(static_cast<int>(g >> 3)),
                               b.makeIntConstant(static_cast<int>((g >> 1) & 3))}),
            spv::NoPrecision);
        swizzle_bits = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, word, b.makeUintConstant(12 * (g & 1)),
                                     b.makeUintConstant(12));
    }
    // 2^e, e the texture's signed exponent bias.
    const spv::Id exponent = b.createTriOp(
        spv::OpBitFieldSExtract, ids.type_int, b.createUnaryOp(spv::OpBitcast, ids.type_int, state.dword_3),
        b.makeUintConstant(texture_fetch_field::kExpAdjust.shift), b.makeUintConstant(texture_fetch_field::kExpAdjust.width));
    // The bias is extracted with its sign, so it can also shrink the value: -2 gives a factor of
    // 0.25. It is computed once, outside the component loop, and shared by all components.
    const spv::Id exponent_scale =
        b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450Ldexp, ids.const_float_1, exponent);

    std::array<spv::Id, 4> values{ids.const_float_0, ids.const_float_0, ids.const_float_0, ids.const_float_0};
    for (std::uint32_t c = 0; c < 4; ++c) {
        if (!(non_zero & (1u << c))) {
            continue;
        }
        spv::Id v = 0;
        if (!host_swizzle) {
            // Each selector has three bits. Values 0 to 3 name a texel component; with bit 4 set
            // the result is a constant, so 4 gives 0.0 and 5 gives 1.0.
            const spv::Id selector = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, swizzle_bits,
                                                   b.makeUintConstant(3 * c), b.makeUintConstant(3));
            SpirvBuilder::IfElseBlock is_constant(bit_set(selector, 4), spv::SelectionControlDontFlattenMask, b);
            const spv::Id fixed = select(ids.type_float, bit_set(selector, 1), ids.const_float_1, ids.const_float_0);
            is_constant.BeginElse();
            // The view is chosen by the sign of the result component c, not by that of the texel
            // component it reads, in line with the conditions for sampling. The boolean is
            // repeated four times because a vector select before SPIR-V 1.4 needs a boolean vector
            // of the same size.
            const spv::Id from_signed = b.createCompositeConstruct(ids.type_bool4, std::vector<spv::Id>(4, is_signed[c]));
            const spv::Id texel = select(ids.type_float4, from_signed, texel_signed, texel_unsigned);
            // Two selects replace dynamic indexing: the bit of value 2 picks zw over xy, then the
            // lowest bit picks within the pair. Selector 3 takes zw and then its second half, w.
            const spv::Id high_pair = b.createCompositeConstruct(ids.type_bool2, std::vector<spv::Id>(2, bit_set(selector, 2)));
            const spv::Id pair = select(ids.type_float2, high_pair, b.MakeVectorShuffle(ids.type_float2, texel, texel, {2, 3}),
                                        b.MakeVectorShuffle(ids.type_float2, texel, texel, {0, 1}));
            const spv::Id component = select(ids.type_float, bit_set(selector, 1),
                                             b.createCompositeExtract(pair, ids.type_float, 1),
                                             b.createCompositeExtract(pair, ids.type_float, 0));
            is_constant.End();
            v = is_constant.MakeMergePhi(fixed, component);
        } else {
            // Taken from the unsigned view for now; for a signed component the switch below
            // replaces it with the signed texel.
            v = b.createCompositeExtract(texel_unsigned, ids.type_float, c);
        }

        std::vector<std::pair<spv::Id, spv::Id>> incoming;
        SpirvBuilder::SwitchBlock by_mode(modes[c], spv::SelectionControlDontFlattenMask, b);
        // Mode 1 needs its own case only here. In the shader swizzle path v already comes from the
        // signed view, so mode 1 falls to the default and passes through unchanged.
        if (host_swizzle) {
            by_mode.BeginCase(1);
            incoming.emplace_back(b.createCompositeExtract(texel_signed, ids.type_float, c), b.getBuildPoint()->getId());
        }
        // Mode 2 expands the range 0 to 1 into -1 to 1: 0.75 becomes 0.5, and 0.5 becomes 0.
        by_mode.BeginCase(2);
        incoming.emplace_back(
            b.MakeNoContractionOp(spv::OpFAdd, ids.type_float,
                                  b.MakeNoContractionOp(spv::OpFMul, ids.type_float, v, constant(2.0f)), constant(-1.0f)),
            b.getBuildPoint()->getId());
        by_mode.BeginCase(3);
        incoming.emplace_back(GammaPwlToLinear(v, false), b.getBuildPoint()->getId());
        by_mode.BeginDefault();
        by_mode.End();
        // The build point is already in the merge block at this point, so the default's parent is
        // asked of the switch and not read from the builder. The phi has to follow at once,
        // because SPIR-V allows phis only at the start of a block.
        incoming.emplace_back(v, by_mode.default_phi_parent());
        const spv::Id converted = MakePhi(b, ids.type_float, incoming);
        // Scaling comes after the sign conversion. Before it, the bias would alter the input of
        // the range expansion and of the gamma curve.
        values[c] = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, converted, exponent_scale);
    }
    return values;
}

}  // namespace rex::graphics
