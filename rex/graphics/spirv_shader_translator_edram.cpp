// The pixel shader of the EDRAM render-target emulation: the coverage word, the pixel's addresses in
// the EDRAM image, the interlocked section around the depth and stencil test and the colour
// write-back, and the ordering of the test against the shader body.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
// Emits the part of a pixel shader that tests and writes samples directly in the EDRAM buffer
// under an invocation interlock. If EdramEarlyTest allows it, BeginEdramEarlySequence finds
// coverage and addresses and runs the depth and stencil test ahead of the body; otherwise
// FinishEdramPixelOutputs does so after the body. The steps share state through ids_, above all
// edram_coverage: bits 0 to 3 are samples to write, and after an early test bits 4 to 7 are depth
// stores still to be made. The finish step narrows the coverage by kills and alpha before
// EmitEdramColorWriteBack stores the colours.
constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;
constexpr int kMemberTilePitch = XeSystemConstantIndex("edram_32bpp_tile_pitch_dwords_scaled");
constexpr int kMemberDepthBase = XeSystemConstantIndex("edram_depth_base_dwords_scaled");
constexpr int kMemberRtBase = XeSystemConstantIndex("edram_rt_base_dwords_scaled");
constexpr int kMemberRtFormat = XeSystemConstantIndex("edram_rt_format_flags");
constexpr int kMemberRtBlend = XeSystemConstantIndex("edram_rt_blend_factors_ops");
constexpr int kMemberRtKeepMask = XeSystemConstantIndex("edram_rt_keep_mask");
constexpr int kMemberRtClamp = XeSystemConstantIndex("edram_rt_clamp");
constexpr int kMemberBlendConstant = XeSystemConstantIndex("edram_blend_constant");
constexpr int kMemberAlphaToMask = XeSystemConstantIndex("alpha_to_mask");
constexpr int kMemberColorExpBias = XeSystemConstantIndex("color_exp_bias");
// A target whose blend word equals this value takes the path that packs its colour once, with no
// blending against the destination.
constexpr std::uint32_t kNoBlending = 0x00010001;
// A tile is 80 by 16 dwords at scale 1, so the buffer has 80 * 16 * 2048 = 2621440 dwords, the
// same size as the 0x280000 in EmitEdramColorWriteBack.
constexpr std::uint32_t kEdramTiles = 2048;
constexpr std::uint32_t kAlphaTestAlways = 7;
}  // namespace

// Decides whether the test can precede the body. A shader that writes depth has no final depth
// until it ends, and one that exports to memory must run even for pixels that fail, whereas an
// early test lets such pixels skip the body.
bool SpirvShaderTranslator::EdramEarlyTest() const {
    const UcodeAnalysis& analysis = current_shader().analysis();
    return !depth_only_translation_ && !analysis.writes_depth && analysis.export_data_written == 0;
}

// Loads one scalar or vector from inside a system constant; the first index picks the member, the
// others go down into its array element and component.
spv::Id SpirvShaderTranslator::SystemConstantElement(std::uint32_t member, std::initializer_list<std::uint32_t> index) {
    SpirvBuilder& b = *builder_;
    std::vector<spv::Id> indices = {b.makeIntConstant(static_cast<int>(member))};
    for (const std::uint32_t i : index) {
        indices.push_back(b.makeIntConstant(static_cast<int>(i)));
    }
    return b.createLoad(b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_system_constants, indices),
                        spv::NoPrecision);
}

spv::Id SpirvShaderTranslator::EdramPointer(spv::Id address) {
    Ids& ids = *ids_;
    // The leading 0 selects the buffer block's first member; the address then counts dwords in it.
    return builder_->MakeAccessChain(StorageBufferClass(), ids.buffer_edram, {ids.const_int_0, address});
}

// Extracts the two-bit sample count code from bits 13 and 14 of the flags. Here 1 stands for two
// samples and 2 for four; LoadEdramCoverage treats other values as a single sample.
spv::Id SpirvShaderTranslator::LoadMsaaSampleCode() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, ids.main_system_constant_flags, b.makeIntConstant(13),
                         b.makeIntConstant(2));
}

// Turns the host's sample mask into one in guest sample order, choosing by the sample count at run
// time. The result also goes to ids_, where the later steps narrow it.
spv::Id SpirvShaderTranslator::LoadEdramCoverage(spv::Id code) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    const spv::Id m = b.createUnaryOp(
        spv::OpBitcast, ids.type_uint,
        b.createLoad(b.MakeAccessChain(spv::StorageClassInput, ids.input_sample_mask, {ids.const_int_0}),
                     spv::NoPrecision));
    const spv::Id reversed = b.createUnaryOp(spv::OpBitReverse, ids.type_uint, m);
    std::vector<std::pair<spv::Id, spv::Id>> incoming;
    auto here = [&]() { return b.getBuildPoint()->getId(); };
    SpirvBuilder::SwitchBlock counts(code, kDontFlatten, b);
    counts.BeginCase(1);
    // Two guest samples: on two host samples their order is the reverse; on four, host samples 0 and 3.
    incoming.emplace_back(parameters_.msaa2_on_two_samples_edram
                              ? op(spv::OpShiftRightLogical, reversed, u(30))
                              : op(spv::OpBitwiseOr, op(spv::OpBitwiseAnd, m, u(1)),
                                   op(spv::OpBitwiseAnd, op(spv::OpShiftRightLogical, m, u(2)), u(2))),
                          here());
    counts.BeginCase(2);
    // Four samples: the host's samples 1 and 2 are the guest's 2 and 1.
    incoming.emplace_back(
        b.createOp(spv::OpBitFieldInsert, ids.type_uint,
                   {m, op(spv::OpShiftRightLogical, reversed, u(29)), b.makeIntConstant(1), b.makeIntConstant(2)}),
        here());
    counts.BeginDefault();
    incoming.emplace_back(m, here());
    counts.End();
    // Each value is paired with the block its case ended in. The phi has to come first in the
    // merge block, so nothing may be emitted between the end of the switch and this point.
    auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), ids.type_uint, spv::OpPhi);
    for (const auto& [value, parent] : incoming) {
        phi->addIdOperand(value);
        phi->addIdOperand(parent);
    }
    ids.edram_coverage = phi->getResultId();
    b.getBuildPoint()->addInstruction(std::move(phi));
    return ids.edram_coverage;
}

// Computes the dword positions of the pixel's sample 0: a wrapped address for depth, and offsets
// for narrow and wide colour formats to which each target's base is added later. It emits
// arithmetic and constant loads but no EDRAM access, so it can stay ahead of the interlock.
void SpirvShaderTranslator::ComputeEdramAddresses(spv::Id code) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeAnalysis& analysis = current_shader().analysis();
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    auto at_least = [&](std::uint32_t value) {
        return b.createTriOp(spv::OpSelect, ids.type_uint,
                             b.createBinOp(spv::OpUGreaterThanEqual, ids.type_bool, code, u(value)), u(1), u(0));
    };
    const std::uint32_t sx = parameters_.target_scale_x, sy = parameters_.target_scale_y;
    // Columns are split into half tiles of 40, because depth swaps the halves and wide formats
    // spread each half over a whole tile.
    const std::uint32_t half_width = 40 * sx, width = 80 * sx, height = 16 * sy, tile = width * height;
    const spv::Id coord = b.createLoad(ids.input_frag_coord, spv::NoPrecision);
    auto coordinate = [&](unsigned axis) {
        return b.createUnaryOp(spv::OpConvertFToU, ids.type_uint,
                               b.createCompositeExtract(coord, ids.type_float, axis));
    };
    // Two samples double the rows and four double the columns as well, so sample 0 of a pixel
    // lands on an even row or column and its neighbours stay in the same half tile.
    const spv::Id column = op(spv::OpShiftLeftLogical, coordinate(0), at_least(2));
    const spv::Id row = op(spv::OpShiftLeftLogical, coordinate(1), at_least(1));
    const spv::Id tile_x = op(spv::OpUDiv, column, u(half_width));
    const spv::Id x_in = op(spv::OpUMod, column, u(half_width));
    const spv::Id tile_y = op(spv::OpUDiv, row, u(height));
    const spv::Id y_in = op(spv::OpUMod, row, u(height));
    const spv::Id row_offset = op(spv::OpIMul, y_in, u(width));
    const spv::Id pitch_offset = op(spv::OpIMul, SystemConstant(kMemberTilePitch), tile_y);
    // Pixel (100, 20) with one sample at scale 1 has tile_x 2, x_in 20, tile_y 1 and y_in 4. This
    // gives pitch + 1280 * 1 + 4 * 80 + 20 = pitch + 1620, leaving out the half of the tile.
    const spv::Id sample_0 =
        op(spv::OpIAdd,
           op(spv::OpIAdd,
              op(spv::OpIAdd, pitch_offset, op(spv::OpIMul, u(tile), op(spv::OpShiftRightLogical, tile_x, u(1)))),
              row_offset),
           x_in);
    const spv::Id odd = b.createBinOp(spv::OpINotEqual, ids.type_bool, op(spv::OpBitwiseAnd, tile_x, u(1)), u(0));
    // Depth surfaces swap the halves of each tile.
    const spv::Id depth = op(spv::OpIAdd, op(spv::OpIAdd, SystemConstant(kMemberDepthBase), sample_0),
                             b.createTriOp(spv::OpSelect, ids.type_uint, odd, u(0), u(half_width)));
    // Addresses past the end wrap round to the start of the EDRAM.
    ids.edram_depth_address =
        b.createUnaryOp(spv::OpBitcast, ids.type_int, op(spv::OpUMod, depth, u(tile * kEdramTiles)));
    if (analysis.color_targets_written & 0xF) {
        ids.edram_color_offset_32 =
            op(spv::OpIAdd, sample_0, b.createTriOp(spv::OpSelect, ids.type_uint, odd, u(half_width), u(0)));
        // With two dwords per sample the pitch and x_in double, and each half tile fills a full
        // tile. Pixel (100, 20) gets 2 * pitch + 1280 * 2 + 320 + 40 = 2 * pitch + 2920.
        ids.edram_color_offset_64 =
            op(spv::OpIAdd,
               op(spv::OpIAdd, op(spv::OpIAdd, op(spv::OpIMul, u(2), pitch_offset), op(spv::OpIMul, u(tile), tile_x)),
                  row_offset),
               op(spv::OpIMul, u(2), x_in));
    }
}

// Steps from sample 0 to another sample: 1 is one row down, 2 is one sample to the right, 3 is
// both. The step to the right is two dwords when wide holds at run time; a wide of 0 means no
// condition was given and the step is one dword, as for depth.
spv::Id SpirvShaderTranslator::EdramSampleAddress(spv::Id address, std::uint32_t sample, spv::Id wide) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (sample == 0) {
        return address;
    }
    const int row = static_cast<int>(80 * parameters_.target_scale_x);
    if (sample == 1) {
        return b.createBinOp(spv::OpIAdd, ids.type_int, address, b.makeIntConstant(row));
    }
    const spv::Id right =
        wide != 0 ? b.createTriOp(spv::OpSelect, ids.type_int, wide, b.makeIntConstant(2), b.makeIntConstant(1))
                  : b.makeIntConstant(1);
    const spv::Id offset =
        sample == 3 ? b.createBinOp(spv::OpIAdd, ids.type_int, right, b.makeIntConstant(row)) : right;
    return b.createBinOp(spv::OpIAdd, ids.type_int, address, offset);
}

// Must be emitted before the body. It leaves the interlock held and a selection open around the
// body, both of which FinishEdramPixelOutputs ends.
void SpirvShaderTranslator::BeginEdramEarlySequence() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    ids.edram_sample_count_code = LoadMsaaSampleCode();
    LoadEdramCoverage(ids.edram_sample_count_code);
    ComputeEdramAddresses(ids.edram_sample_count_code);
    b.createNoResultOp(spv::OpBeginInvocationInterlockEXT);
    EdramDepthStencilTest(ids.edram_sample_count_code, false);
    // The whole quad runs the body while any of its pixels has a covered sample, so that the
    // derivatives of the body stay defined.
    b.addCapability(spv::CapabilityDerivativeControl);
    spv::Id need = b.createBinOp(spv::OpINotEqual, ids.type_bool, ids.edram_coverage, ids.const_uint_0);
    // The need spreads first along the row and then down the column. If just the top left pixel is
    // covered, the x derivative adds its right neighbour, and the y derivative then adds the lower
    // row. Coarse is enough for y, since both pixels of a row agree by then.
    for (const spv::Op derivative : {spv::OpDPdxFine, spv::OpDPdyCoarse}) {
        const spv::Id as_float =
            b.createTriOp(spv::OpSelect, ids.type_float, need, ids.const_float_1, ids.const_float_0);
        const spv::Id neighbour =
            b.createBinOp(spv::OpFUnordNotEqual, ids.type_bool, b.createUnaryOp(derivative, ids.type_float, as_float),
                          ids.const_float_0);
        need = b.createBinOp(spv::OpLogicalOr, ids.type_bool, need, neighbour);
    }
    // Kept in ids_ because the shader body is emitted inside this selection.
    ids.edram_quad_selection = std::make_unique<SpirvBuilder::IfElseBlock>(need, kDontFlatten, b);
}

// Ends the pixel shader by applying kills, the alpha test and alpha to coverage to the sample
// mask, then writing depth and colour. After an early test it reuses the coverage and addresses
// found before the body.
void SpirvShaderTranslator::FinishEdramPixelOutputs() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeAnalysis& analysis = current_shader().analysis();
    const bool early = EdramEarlyTest();
    const bool any_color = (analysis.color_targets_written & 0xF) != 0;
    auto is_nonzero = [&](spv::Id value) {
        return b.createBinOp(spv::OpINotEqual, ids.type_bool, value, ids.const_uint_0);
    };
    auto bit_set = [&](spv::Id word, std::uint32_t bit) {
        return is_nonzero(b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, word, b.makeUintConstant(1u << bit)));
    };

    if (!early) {
        ids.edram_sample_count_code = LoadMsaaSampleCode();
        LoadEdramCoverage(ids.edram_sample_count_code);
    }
    const spv::Id code = ids.edram_sample_count_code;
    bool possibly_killed = analysis.kills_pixels;
    if (analysis.kills_pixels && ids.var_kill_pixel != 0) {
        // A kill recorded in the variable clears the whole mask, including the bits for deferred
        // depth stores, so a killed pixel leaves its depth untouched.
        ids.edram_coverage =
            b.createTriOp(spv::OpSelect, ids.type_uint, b.createLoad(ids.var_kill_pixel, spv::NoPrecision),
                          ids.const_uint_0, ids.edram_coverage);
    }

    if (ids.var_fragment_data[0] != 0) {
        const bool demote = features_.kill_by_demote != 0;
        if (demote) {
            b.addExtension("SPV_EXT_demote_to_helper_invocation");
            b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
        }
        const spv::Id before = ids.edram_coverage;
        // Alpha comes from target 0, which the shader may have skipped on the path it took. Bit 0
        // of the written mask tells at run time whether there is an alpha to test.
        SpirvBuilder::IfElseBlock exported(bit_set(b.createLoad(ids.var_fsi_color_written, spv::NoPrecision), 0),
                                           kDontFlatten, b, 2, 1);
        auto alpha_0 = [&]() {
            return b.createCompositeExtract(b.createLoad(ids.var_fragment_data[0], spv::NoPrecision), ids.type_float,
                                            3);
        };
        {
            // The comparison function is in bits 16 to 18 of the flags; the value 7 skips the
            // test.
            const spv::Id function =
                b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, ids.main_system_constant_flags,
                              b.makeIntConstant(16), b.makeIntConstant(3));
            const spv::Id tested_before = ids.edram_coverage;
            SpirvBuilder::IfElseBlock tested(
                b.createBinOp(spv::OpINotEqual, ids.type_bool, function, b.makeUintConstant(kAlphaTestAlways)),
                kDontFlatten, b);
            const spv::Id passes = EmitAlphaTestPasses(alpha_0(), function);
            spv::Id tested_coverage = tested_before;
            // Demotion leaves the mask as it is, because the helper check further down clears it.
            // Without demotion a failed test clears the mask right here.
            if (demote) {
                SpirvBuilder::IfElseBlock failed(b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, passes),
                                                 kDontFlatten, b);
                b.createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
                failed.End();
            } else {
                tested_coverage = b.createTriOp(spv::OpSelect, ids.type_uint, passes, tested_before, ids.const_uint_0);
            }
            tested.End();
            ids.edram_coverage = tested.MakeMergePhi(tested_coverage, tested_before);
        }
        {
            const spv::Id alpha_to_mask = SystemConstant(kMemberAlphaToMask);
            const spv::Id masked_before = ids.edram_coverage;
            SpirvBuilder::IfElseBlock masked(is_nonzero(alpha_to_mask), kDontFlatten, b);
            // The mask from the alpha is built on what the alpha test left over, so the two
            // effects add up.
            const spv::Id mask =
                EmitAlphaToCoverageMask(code, AlphaToMaskDither(alpha_to_mask), alpha_0(), masked_before);
            masked.End();
            ids.edram_coverage = masked.MakeMergePhi(mask, masked_before);
        }
        exported.End();
        // Outside the selection neither inner value is available on both paths, so the coverage
        // has to be merged with the one from before the block.
        ids.edram_coverage = exported.MakeMergePhi(ids.edram_coverage, before);
        // From here the alpha test or the alpha mask may have emptied the coverage, even in a
        // shader without kill instructions.
        possibly_killed = true;
    }

    std::unique_ptr<SpirvBuilder::IfElseBlock> alive;
    if (possibly_killed) {
        if (features_.kill_by_demote) {
            // A demoted invocation goes on running as a helper, so it has to be given an empty
            // mask to skip the writes below.
            const spv::Id helper = b.createOp(spv::OpIsHelperInvocationEXT, ids.type_bool, std::vector<spv::Id>{});
            ids.edram_coverage =
                b.createTriOp(spv::OpSelect, ids.type_uint, helper, ids.const_uint_0, ids.edram_coverage);
        }
        alive = std::make_unique<SpirvBuilder::IfElseBlock>(is_nonzero(ids.edram_coverage), kDontFlatten, b);
    }

    std::unique_ptr<SpirvBuilder::IfElseBlock> writing;
    if (!early) {
        // The addresses are worked out before the interlock begins, which keeps that arithmetic
        // out of the ordered section.
        ComputeEdramAddresses(code);
        b.createNoResultOp(spv::OpBeginInvocationInterlockEXT);
        EdramDepthStencilTest(code, possibly_killed || any_color);
        if (any_color) {
            writing = std::make_unique<SpirvBuilder::IfElseBlock>(is_nonzero(ids.edram_coverage), kDontFlatten, b);
        }
    } else {
        // The early test leaves some depth values in edram_deferred, because the body might still
        // have killed the pixel. Bit 4 + s says that sample s has one, so it is stored now that
        // the final coverage is known.
        for (std::uint32_t s = 0; s < 4; ++s) {
            SpirvBuilder::IfElseBlock deferred(bit_set(ids.edram_coverage, 4 + s), kDontFlatten, b);
            b.createStore(ids.edram_deferred[s], EdramPointer(EdramSampleAddress(ids.edram_depth_address, s)));
            deferred.End();
        }
        if (any_color) {
            // The deferred bits must be masked off: a coverage of 0x10 has a depth store to make
            // but no sample that takes a colour.
            writing = std::make_unique<SpirvBuilder::IfElseBlock>(
                is_nonzero(b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, ids.edram_coverage, b.makeUintConstant(15))),
                kDontFlatten, b);
        }
    }
    // The selections are closed in the reverse of the order they were opened, as their nesting
    // requires.
    if (writing) {
        EmitEdramColorWriteBack();
        writing->End();
    }
    if (alive) {
        alive->End();
    }
    if (ids.edram_quad_selection) {
        ids.edram_quad_selection->End();
        ids.edram_quad_selection.reset();
    }
    // Placed after the merges, so pixels that skipped the writes reach it too.
    b.createNoResultOp(spv::OpEndInvocationInterlockEXT);
}

// Stores the colours of the covered samples target by target. It relies on the addresses and the
// final coverage in ids_ and must be emitted inside the interlock, since it reads the buffer,
// changes the value and writes it back.
void SpirvShaderTranslator::EmitEdramColorWriteBack() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    auto is_nonzero = [&](spv::Id value) { return b.createBinOp(spv::OpINotEqual, ids.type_bool, value, u(0)); };
    const std::uint32_t edram_dwords = 0x280000u * parameters_.target_scale_x * parameters_.target_scale_y;
    const spv::Id written = b.createLoad(ids.var_fsi_color_written, spv::NoPrecision);
    // These tests are emitted once, ahead of the per-target branches, so the results can be used
    // in each of them.
    std::array<spv::Id, 4> covered{};
    for (std::uint32_t s = 0; s < 4; ++s) {
        covered[s] = is_nonzero(op(spv::OpBitwiseAnd, ids.edram_coverage, u(1u << s)));
    }
    auto load = [&](spv::Id address) { return b.createLoad(EdramPointer(address), spv::NoPrecision); };
    auto next = [&](spv::Id address) {
        return b.createBinOp(spv::OpIAdd, ids.type_int, address, b.makeIntConstant(1));
    };
    // (new and not keep) or (old and keep)
    auto kept = [&](spv::Id fresh, spv::Id old, spv::Id keep) {
        // For old 0x11223344, fresh 0xAABBCCDD and keep 0x000000FF the result is 0xAABBCC44.
        return op(spv::OpBitwiseOr, op(spv::OpBitwiseAnd, fresh, b.createUnaryOp(spv::OpNot, ids.type_uint, keep)),
                  op(spv::OpBitwiseAnd, old, keep));
    };
    // Runs `body` with the sample's address for each covered sample.
    auto for_covered = [&](spv::Id address, spv::Id wide, const std::function<void(spv::Id)>& body) {
        // The loop runs at translation time and so emits four copies of the body, each behind its
        // own coverage bit.
        for (std::uint32_t s = 0; s < 4; ++s) {
            SpirvBuilder::IfElseBlock sample(covered[s], kDontFlatten, b);
            body(EdramSampleAddress(address, s, wide));
            sample.End();
        }
    };

    for (std::uint32_t i = 0; i < 4; ++i) {
        if (ids.var_fragment_data[i] == 0) {
            continue;
        }
        // NoContraction stops the driver from fusing this product with a later addition, which
        // could change the rounding.
        const spv::Id color = b.MakeNoContractionOp(spv::OpVectorTimesScalar, ids.type_float4,
                                                    b.createLoad(ids.var_fragment_data[i], spv::NoPrecision),
                                                    SystemConstantElement(kMemberColorExpBias, {i}));
        SpirvBuilder::IfElseBlock exported(is_nonzero(op(spv::OpBitwiseAnd, written, u(1u << i))), kDontFlatten, b, 2,
                                           1);
        // Two targets share one vector, with two words each: target 3 has its masks in vector 1,
        // components 2 and 3.
        const spv::Id keep_low = SystemConstantElement(kMemberRtKeepMask, {i >> 1, 2 * (i & 1)});
        const spv::Id keep_high = SystemConstantElement(kMemberRtKeepMask, {i >> 1, 2 * (i & 1) + 1});
        auto differs = [&](spv::Id x, std::uint32_t value) {
            return b.createBinOp(spv::OpINotEqual, ids.type_bool, x, u(value));
        };
        // If both keep masks are all ones, no bit of the target may change, and the reads and
        // packing are skipped.
        SpirvBuilder::IfElseBlock touched(
            b.createBinOp(spv::OpLogicalOr, ids.type_bool, differs(keep_low, ~0u), differs(keep_high, ~0u)),
            kDontFlatten, b);
        const spv::Id format = SystemConstantElement(kMemberRtFormat, {i});
        // Bit 4 of the format marks targets with two dwords per sample, which decides the offset
        // used here and whether the second dword is accessed below.
        const spv::Id wide = is_nonzero(op(spv::OpBitwiseAnd, format, u(16)));
        const spv::Id offset =
            b.createTriOp(spv::OpSelect, ids.type_uint, wide, ids.edram_color_offset_64, ids.edram_color_offset_32);
        const spv::Id address = b.createUnaryOp(
            spv::OpBitcast, ids.type_int,
            op(spv::OpUMod, op(spv::OpIAdd, SystemConstantElement(kMemberRtBase, {i}), offset), u(edram_dwords)));
        const spv::Id blend = SystemConstantElement(kMemberRtBlend, {i});
        // The blend state is known at run time, so both paths are emitted and the shader picks
        // one.
        SpirvBuilder::IfElseBlock blended(differs(blend, kNoBlending), kDontFlatten, b);
        {
            // The source side doesn't depend on the sample, so it is prepared once and shared by
            // the four copies below.
            const auto inputs = PrepareEdramBlend(color, format, SystemConstantElement(kMemberRtClamp, {i}),
                                                  SystemConstant(kMemberBlendConstant));
            for_covered(address, wide, [&](spv::Id a) {
                const spv::Id old_low = load(a);
                // For a one-dword format the next dword belongs to another sample, so it is not
                // read and 0 stands in for it.
                SpirvBuilder::IfElseBlock high_read(wide, kDontFlatten, b);
                const spv::Id high_loaded = load(next(a));
                high_read.End();
                const spv::Id old_high = high_read.MakeMergePhi(high_loaded, u(0));
                const auto destination = UnpackEdramColor(old_low, old_high, format);
                const spv::Id destination4 = b.createCompositeConstruct(
                    ids.type_float4, {destination[0], destination[1], destination[2], destination[3]});
                // Blending is done per sample because each has its own destination colour. Both
                // old words are loaded before either is stored, so the write mask is applied to
                // the original contents.
                const auto packed = PackEdramColor(EmitEdramBlend(inputs, destination4, blend), format);
                b.createStore(kept(packed[0], old_low, keep_low), EdramPointer(a));
                SpirvBuilder::IfElseBlock high_write(wide, kDontFlatten, b);
                b.createStore(kept(packed[1], old_high, keep_high), EdramPointer(next(a)));
                high_write.End();
            });
        }
        blended.BeginElse();
        {
            // Without blending the samples of a pixel get the same value, so packing it once is
            // enough.
            const auto packed = PackEdramColor(color, format);
            // Reading the old value is needed if some bits have to survive; with both masks zero
            // the stores below need no load.
            SpirvBuilder::IfElseBlock partial(
                b.createBinOp(spv::OpLogicalOr, ids.type_bool, is_nonzero(keep_low), is_nonzero(keep_high)),
                kDontFlatten, b);
            for_covered(address, wide, [&](spv::Id a) {
                b.createStore(kept(packed[0], load(a), keep_low), EdramPointer(a));
                SpirvBuilder::IfElseBlock high(wide, kDontFlatten, b);
                b.createStore(kept(packed[1], load(next(a)), keep_high), EdramPointer(next(a)));
                high.End();
            });
            partial.BeginElse();
            for_covered(address, wide, [&](spv::Id a) {
                b.createStore(packed[0], EdramPointer(a));
                SpirvBuilder::IfElseBlock high(wide, kDontFlatten, b);
                b.createStore(packed[1], EdramPointer(next(a)));
                high.End();
            });
            partial.End();
        }
        blended.End();
        touched.End();
        exported.End();
    }
}

}  // namespace rex::graphics
