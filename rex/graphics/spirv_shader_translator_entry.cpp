// The stage entry of main: what the guest sees of the invocation before its first instruction
// (the vertex index with index fetch, endian swap, base and clamp; the compute form's primitive; the
// tessellation coordinates; the pixel shader's interpolators and generated parameters), zeroed
// outputs, and the condition under which memory export may happen.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {
// Declaration indices of the `XeSystemConstants` members read here.
enum SystemMember : std::uint32_t {
    // Counted in bytes: both readers below shift it right by 2 to get a dword index.
    kMemberVertexIndexLoadAddress = 1,
    kMemberVertexIndexEndian = 2,
    kMemberLineLoopClosingIndex = 3,
    kMemberVertexBaseIndex = 4,
    kMemberVertexIndexReset = 5,
    kMemberComputeMemexportVertexCount = 6,
    kMemberVertexIndexMin = 8,
    kMemberVertexIndexMax = 9,
    kMemberPixelPositionScaleReciprocal = 37,
};
// Bits of `flags` read here.
enum SystemFlag : std::uint32_t {
    // The values are bit positions, not masks; SystemConstantFlag turns them into masks.
    kFlagVertexIndexLoad = 0,
    kFlagComputeIndexLoad = 1,
    kFlagIndex32 = 2,
    kFlagPrimitiveReset = 3,
    kFlagComputeIndexNoLoad = 4,
    kFlagComputeIndexInRegister1 = 5,
    kFlagComputeThreeVertices = 6,
    kFlagComputeFourVertices = 7,
    kFlagBackFaceNegatesX = 11,
    kFlagParamGenZNegativeZero = 12,
    // The start of a two-bit field covering bits 13 and 14, so it is read with a bit field extract
    // and not with SystemConstantFlag.
    kFlagSampleCountShift = 13,
};
}  // namespace

// An id of 0 stands for no condition, which is also how JoinMemoryExportCondition reads it.
spv::Id SpirvShaderTranslator::memory_export_condition() const { return ids_->memexport_condition; }

// Emits the test at the current build point and returns a bool id, so a result made inside a
// branch can't be used after the branch. Bit 11, for example, gives the mask 0x800.
spv::Id SpirvShaderTranslator::SystemConstantFlag(std::uint32_t bit) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id masked = b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, ids.main_system_constant_flags,
                                         b.makeUintConstant(1u << bit));
    return b.createBinOp(spv::OpINotEqual, ids.type_bool, masked, ids.const_uint_0);
}

// Narrows the condition by logical AND; the first one joined is taken as it is. The AND is emitted
// at the current build point and later code uses its result, so the calls in this file are made
// outside the emitted branches.
void SpirvShaderTranslator::JoinMemoryExportCondition(spv::Id condition) {
    Ids& ids = *ids_;
    ids.memexport_condition =
        ids.memexport_condition == 0
            ? condition
            : builder_->createBinOp(spv::OpLogicalAnd, ids.type_bool, ids.memexport_condition, condition);
}

// Turns an element number into a byte address, reads the dword that holds it and picks the index
// out of it. With 16-bit indices and a load address of 0x1002, element 2 is at 0x1006: dword
// 0x401, upper half. Element 3 is at 0x1008: dword 0x402, lower half.
spv::Id SpirvShaderTranslator::FetchVertexIndex(spv::Id element) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id is_32 = SystemConstantFlag(kFlagIndex32);
    const spv::Id offset = b.createBinOp(spv::OpShiftLeftLogical, ids.type_uint, element,
                                         b.createTriOp(spv::OpSelect, ids.type_uint, is_32, b.makeUintConstant(2),
                                                       b.makeUintConstant(1)));
    const spv::Id address =
        b.createBinOp(spv::OpIAdd, ids.type_uint, SystemConstant(kMemberVertexIndexLoadAddress), offset);
    const spv::Id dword = ReadGuestMemoryDword(b.createUnaryOp(
        spv::OpBitcast, ids.type_int, b.createBinOp(spv::OpShiftRightLogical, ids.type_uint, address,
                                                    b.makeUintConstant(2))));
    // Bit 1 of the address tells which half holds a 16-bit index: 2 shifted left by 3 is bit
    // offset 16, and 0 stays 0.
    const spv::Id bit_offset = b.createBinOp(
        spv::OpShiftLeftLogical, ids.type_uint,
        b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, address, b.makeUintConstant(2)), b.makeUintConstant(3));
    const spv::Id half = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, dword, bit_offset, b.makeIntConstant(16));
    // Both widths are computed and one is selected, which avoids a branch. For 32-bit indices the
    // extracted half is simply dropped.
    const spv::Id index = b.createTriOp(spv::OpSelect, ids.type_uint, is_32, dword, half);
    // The swap comes after the half is picked, so for 16-bit indices it works on the zero-extended
    // value and not on two neighbouring indices at once.
    return SwapEndian32(index, SystemConstant(kMemberVertexIndexEndian));
}

// Maps a host vertex of an expanded primitive back to its guest index. Four host vertices share
// one element, so the low two bits are dropped. With a pass, each element covers three guest
// vertices: raw 9 and pass 2 give 9 >> 2 = 2, then 2 * 3 + 2 = 8.
spv::Id SpirvShaderTranslator::ExpandedGuestVertexIndex(spv::Id raw, spv::Id pass) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    spv::Id element = b.createBinOp(spv::OpShiftRightLogical, ids.type_uint, raw, b.makeUintConstant(2));
    // This tests whether an id was given, while translating. A pass whose value is zero at run
    // time still gets the multiplication by 3.
    if (pass != 0) {
        element = b.createBinOp(spv::OpIAdd, ids.type_uint,
                                b.createBinOp(spv::OpIMul, ids.type_uint, element, b.makeUintConstant(3)), pass);
    }
    // The memory read sits inside the branch, so the load address is used only when the flag is
    // set. Otherwise the phi passes the element number through as the index, without a swap.
    SpirvBuilder::IfElseBlock fetch(SystemConstantFlag(kFlagComputeIndexLoad), spv::SelectionControlMaskNone, b);
    const spv::Id fetched = FetchVertexIndex(element);
    fetch.End();
    return fetch.MakeMergePhi(fetched, element);
}

// Fetches `element` when the compute form reads indices from memory.
spv::Id SpirvShaderTranslator::LoadPrimitiveVertexIndex(spv::Id element) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // Both flags matter: the load flag must be set and the no-load flag clear.
    // BeginVertexShaderMain applies the same pair to the invocation's own index, and the two tests
    // must stay in step.
    const spv::Id load =
        b.createBinOp(spv::OpLogicalAnd, ids.type_bool, SystemConstantFlag(kFlagComputeIndexLoad),
                      b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, SystemConstantFlag(kFlagComputeIndexNoLoad)));
    SpirvBuilder::IfElseBlock fetch(load, spv::SelectionControlMaskNone, b);
    const spv::Id fetched = FetchVertexIndex(element);
    fetch.End();
    // The result is ready for a register: base, mask and clamp are applied, then it becomes a
    // float. There is no primitive reset check on this path.
    return b.createUnaryOp(spv::OpConvertUToF, ids.type_float, FinalVertexIndex(fetch.MakeMergePhi(fetched, element)));
}

// Applies the base, wraps to 24 bits and clamps, in that order. Index 0xFFFFFE with base 3 gives
// 0x1000001, which wraps to 1 before the clamp. The minimum must not exceed the maximum, since
// UClamp is undefined then.
spv::Id SpirvShaderTranslator::FinalVertexIndex(spv::Id index) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // The base is signed. Adding its bits as unsigned gives the right wrapped sum for negative
    // bases too: index 5 with base -2 gives 3.
    const spv::Id based = b.createBinOp(
        spv::OpIAdd, ids.type_uint, index,
        b.createUnaryOp(spv::OpBitcast, ids.type_uint, SystemConstant(kMemberVertexBaseIndex)));
    // Values of up to 24 bits are also exact as 32-bit floats, which matters because the callers
    // convert the result to float.
    const spv::Id masked = b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, based, b.makeUintConstant(0xFFFFFF));
    return b.MakeBuiltinCall(ids.type_uint, ids.glsl_std_450, GLSLstd450UClamp, masked,
                             SystemConstant(kMemberVertexIndexMin), SystemConstant(kMemberVertexIndexMax));
}

// Component 0 is x and 1 is y; the mask keeps the index to these two.
spv::Id SpirvShaderTranslator::LoadPositionScaleReciprocal(std::uint32_t component) {
    SpirvBuilder& b = *builder_;
    return b.createLoad(b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_system_constants,
                                            {b.makeIntConstant(kMemberPixelPositionScaleReciprocal),
                                             b.makeIntConstant(static_cast<int>(component & 1))}),
                        spv::NoPrecision);
}

// Gives every output and register a defined value first, then fills registers 0 and 1 according to
// the host stage. Along the way it joins the conditions that keep a guest vertex from exporting to
// memory more than once, or when it should not at all.
void SpirvShaderTranslator::BeginVertexShaderMain() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeAnalysis& analysis = current_shader().analysis();
    const std::uint32_t host_stage = current_modification().vs_host_stage();
    // The x component starts at -1 and not at 0, so that an x the shader never wrote stays
    // distinct from a written zero.
    if (analysis.point_size_edge_flag_kill_vertex_written != 0) {
        ids.var_point_size_edge_flag_kill_vertex = b.createVariable(
            spv::NoPrecision, spv::StorageClassFunction, ids.type_float3, "xe_var_point_size_edge_flag_kill_vertex",
            b.makeCompositeConstant(ids.type_float3,
                                    {b.makeFloatConstant(-1.0f), ids.const_float_0, ids.const_float_0}));
    }
    // A function variable has undefined contents until it is stored to, and guest code may read a
    // register before writing it. The null constant has the type the variable points to, so one
    // store clears the whole array.
    if (ids.var_registers != 0) {
        b.createStore(b.makeNullConstant(b.getContainedTypeId(b.getTypeId(ids.var_registers))), ids.var_registers);
    }
    // The compute form has no interpolators to write. Elsewhere an id of 0 marks an interpolator
    // that was not declared.
    if (host_stage != kHostStageMemExportCompute) {
        for (spv::Id interpolator : ids.output_interpolators) {
            if (interpolator != 0) {
                b.createStore(ids.const_float4_0, interpolator);
            }
        }
    }
    const bool expansion = host_stage == kHostStagePointExpansion || host_stage == kHostStageRectangleExpansion;
    if (expansion && ExportsMemory()) {
        // The four host corners run the same guest shader, so only corner 0 may export. Of host
        // vertices 8 to 11, that is vertex 8.
        const spv::Id corner =
            b.createBinOp(spv::OpBitwiseAnd, ids.type_uint,
                          b.createUnaryOp(spv::OpBitcast, ids.type_uint,
                                          b.createLoad(ids.input_vertex_index, spv::NoPrecision)),
                          b.makeUintConstant(3));
        JoinMemoryExportCondition(b.createBinOp(spv::OpIEqual, ids.type_bool, corner, ids.const_uint_0));
    }
    // Everything from here on ends in a register store, so there is nothing to deliver without
    // registers.
    if (register_count() == 0) {
        return;
    }

    // The range test relies on the tessellation stages being consecutive in the enumeration, with
    // the isoline ones first.
    if (host_stage >= kHostStageTessIsolines1 && host_stage <= kHostStageTessQuads2) {
        // Isoline stages get no input here; their registers keep the zeros stored above.
        if (host_stage <= kHostStageTessIsolines2) {
            return;
        }
        const spv::Id tc = b.createLoad(ids.input_tess_coord, spv::NoPrecision);
        const spv::Id cp = b.createLoad(ids.input_patch_control_point_indices, spv::NoPrecision);
        // The extract is emitted when the lambda is called, so only the components a stage uses
        // are read.
        auto tc_ = [&](unsigned c) { return b.createCompositeExtract(tc, ids.type_float, c); };
        auto cp_ = [&](unsigned c) { return b.createCompositeExtract(cp, ids.type_float, c); };
        std::vector<spv::Id> r0, r1;
        switch (host_stage) {
            case kHostStageTessTriangles1:
                // Triangle coordinates go in reversed: (0.2, 0.3, 0.5) arrives in register 0 as
                // (0.5, 0.3, 0.2).
                r0 = {tc_(2), tc_(1), tc_(0)};
                r1 = {cp_(0), cp_(1), cp_(2)};
                break;
            case kHostStageTessTriangles2:
                r0 = {tc_(2), tc_(1), tc_(0)};
                r1 = {cp_(0), ids.const_float_0};
                break;
            case kHostStageTessQuads1:
                // Four control point indices don't fit in one register next to the two
                // coordinates, so the first takes register 0 z and the others follow in register
                // 1. The compute form below uses the same layout.
                r0 = {tc_(0), tc_(1), cp_(0)};
                r1 = {cp_(1), cp_(2), cp_(3)};
                break;
            default:
                // Here the control point index comes first and the coordinates move to y and z.
                r0 = {cp_(0), tc_(0), tc_(1)};
                r1 = {ids.const_float_0};
                break;
        }
        for (std::uint32_t c = 0; c < r0.size(); ++c) {
            StoreRegisterComponent(0, c, r0[c]);
        }
        // The register count is part of the loop condition so that a shader with a single register
        // skips the register 1 values instead of indexing past the array.
        for (std::uint32_t c = 0; c < r1.size() && register_count() >= 2; ++c) {
            StoreRegisterComponent(1, c, r1[c]);
        }
        return;
    }

    spv::Id index;
    spv::Id raw;
    if (host_stage == kHostStageMemExportCompute) {
        const spv::Id id = b.createLoad(ids.input_global_invocation_id, spv::NoPrecision);
        auto component = [&](unsigned c) { return b.createCompositeExtract(id, ids.type_uint, c); };
        // Flattens the invocation id with 65535 invocations per row and 65535 rows per layer;
        // 0xFFFE0001 is 65535 squared. The id (4, 2, 0) gives 4 + 2 * 65535 = 131074.
        raw = b.createBinOp(
            spv::OpIAdd, ids.type_uint,
            b.createBinOp(spv::OpIAdd, ids.type_uint, component(0),
                          b.createBinOp(spv::OpIMul, ids.type_uint, component(1), b.makeUintConstant(0xFFFF))),
            b.createBinOp(spv::OpIMul, ids.type_uint, component(2), b.makeUintConstant(0xFFFE0001u)));
        // A dispatch can run more invocations than there are vertices. The surplus ones lose the
        // right to export, and their position becomes 0 so that any index read stays at the first
        // element.
        const spv::Id in_range =
            b.createBinOp(spv::OpULessThan, ids.type_bool, raw, SystemConstant(kMemberComputeMemexportVertexCount));
        JoinMemoryExportCondition(in_range);
        raw = b.createTriOp(spv::OpSelect, ids.type_uint, in_range, raw, ids.const_uint_0);
    } else {
        raw = b.createUnaryOp(spv::OpBitcast, ids.type_uint, b.createLoad(ids.input_vertex_index, spv::NoPrecision));
    }
    // The closing vertex of a line loop repeats the first one: if the closing index is 5, position
    // 5 becomes 0. This has to happen before the fetch, while the value is still a position and
    // not a guest index. A constant of 0 changes nothing.
    raw = b.createTriOp(spv::OpSelect, ids.type_uint,
                        b.createBinOp(spv::OpIEqual, ids.type_bool, raw, SystemConstant(kMemberLineLoopClosingIndex)),
                        ids.const_uint_0, raw);

    if (host_stage == kHostStageMemExportCompute) {
        // LoadPrimitiveVertexIndex isn't used here because the reset comparison below needs the
        // index before base, mask and clamp.
        const spv::Id load = b.createBinOp(
            spv::OpLogicalAnd, ids.type_bool, SystemConstantFlag(kFlagComputeIndexLoad),
            b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, SystemConstantFlag(kFlagComputeIndexNoLoad)));
        SpirvBuilder::IfElseBlock fetch(load, spv::SelectionControlMaskNone, b);
        const spv::Id fetched = FetchVertexIndex(raw);
        fetch.End();
        index = fetch.MakeMergePhi(fetched, raw);
    } else if (expansion) {
        // For rectangles the guest vertex comes from a variable that must be set before this
        // point. Points pass id 0, meaning one guest vertex per element.
        index = ExpandedGuestVertexIndex(raw, host_stage == kHostStageRectangleExpansion
                                                  ? b.createLoad(ids.var_rectangle_guest_vertex_index, spv::NoPrecision)
                                                  : 0);
    } else {
        index = raw;
        // Without full host indices, the host vertex index can be a position in a guest buffer of
        // 32-bit indices, so whole dwords are read and there is no 16-bit case.
        if (!features_.host_full_indices) {
            SpirvBuilder::IfElseBlock fetch(SystemConstantFlag(kFlagVertexIndexLoad), spv::SelectionControlMaskNone, b);
            const spv::Id base = b.createBinOp(spv::OpShiftRightLogical, ids.type_uint,
                                               SystemConstant(kMemberVertexIndexLoadAddress), b.makeUintConstant(2));
            const spv::Id fetched = ReadGuestMemoryDword(
                b.createUnaryOp(spv::OpBitcast, ids.type_int, b.createBinOp(spv::OpIAdd, ids.type_uint, base, raw)));
            fetch.End();
            index = fetch.MakeMergePhi(fetched, raw);
        }
        // The swap applies to a host-supplied index as well as to a loaded one, so the endian
        // constant has to fit both.
        index = SwapEndian32(index, SystemConstant(kMemberVertexIndexEndian));
    }

    if (host_stage == kHostStageMemExportCompute && ExportsMemory()) {
        // With 32-bit indices only the low 24 bits take part, so 0xFFFFFFFF is compared as
        // 0xFFFFFF. Shorter indices are compared whole. The index is already swapped but has no
        // base added yet.
        const spv::Id compared = b.createTriOp(spv::OpSelect, ids.type_uint, SystemConstantFlag(kFlagIndex32),
                                               b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, index,
                                                             b.makeUintConstant(0xFFFFFF)),
                                               index);
        const spv::Id not_reset =
            b.createBinOp(spv::OpINotEqual, ids.type_bool, compared, SystemConstant(kMemberVertexIndexReset));
        // A reset index is no vertex, so it must not export. When reset is disabled, the first
        // operand is true and the comparison has no effect.
        JoinMemoryExportCondition(b.createBinOp(
            spv::OpLogicalOr, ids.type_bool,
            b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, SystemConstantFlag(kFlagPrimitiveReset)), not_reset));
    }
    // Emitted before the branches below so that its id is valid inside them.
    const spv::Id final_index = b.createUnaryOp(spv::OpConvertUToF, ids.type_float, FinalVertexIndex(index));

    if (host_stage != kHostStageMemExportCompute) {
        StoreRegisterComponent(0, 0, final_index);
        return;
    }
    // The compute form runs one invocation per vertex of a primitive list; a shader may ask for the
    // whole primitive's indices and its vertex's position in it.
    const spv::Id three = SystemConstantFlag(kFlagComputeThreeVertices);
    const spv::Id grouped =
        b.createBinOp(spv::OpLogicalOr, ids.type_bool, three, SystemConstantFlag(kFlagComputeFourVertices));
    SpirvBuilder::IfElseBlock primitive(grouped, spv::SelectionControlMaskNone, b);
    {
        const spv::Id n = b.createTriOp(spv::OpSelect, ids.type_uint, three, b.makeUintConstant(3), b.makeUintConstant(4));
        // Grouping goes by position in the list, not by the fetched index. With three vertices,
        // position 7 has m = 1 and first = 6, so the primitive is positions 6, 7 and 8.
        const spv::Id m = b.createBinOp(spv::OpUMod, ids.type_uint, raw, n);
        const spv::Id first = b.createBinOp(spv::OpISub, ids.type_uint, raw, m);
        std::array<spv::Id, 4> indices{};
        // Four indices are loaded for triangles too; the picks below then leave the fourth out.
        for (std::uint32_t k = 0; k < 4; ++k) {
            indices[k] = LoadPrimitiveVertexIndex(
                k == 0 ? first : b.createBinOp(spv::OpIAdd, ids.type_uint, first, b.makeUintConstant(k)));
        }
        // Gives 1.0 if the vertex's position in its primitive is one of the values, else 0.0. The
        // list must not be empty, because test would remain 0, which is not a valid id.
        auto one_if = [&](std::initializer_list<std::uint32_t> values) {
            spv::Id test = 0;
            for (std::uint32_t value : values) {
                const spv::Id equal = b.createBinOp(spv::OpIEqual, ids.type_bool, m, b.makeUintConstant(value));
                test = test == 0 ? equal : b.createBinOp(spv::OpLogicalOr, ids.type_bool, test, equal);
            }
            return b.createTriOp(spv::OpSelect, ids.type_float, test, ids.const_float_1, ids.const_float_0);
        };
        auto pick = [&](spv::Id for_three, spv::Id for_four) {
            return b.createTriOp(spv::OpSelect, ids.type_float, three, for_three, for_four);
        };
        // For three vertices this is a barycentric corner: m = 0, 1, 2 give (0, 0, 1), (0, 1, 0)
        // and (1, 0, 0). For four, x and y walk around the unit square, m = 0 to 3 giving (0, 0),
        // (1, 0), (1, 1) and (0, 1), and z holds the first index.
        const spv::Id r0[3] = {pick(one_if({2}), one_if({1, 2})), pick(one_if({1}), one_if({2, 3})),
                               pick(one_if({0}), indices[0])};
        // Three vertices put all their indices here. Four put the last three here, as the first is
        // already in register 0 z.
        const spv::Id r1[3] = {pick(indices[0], indices[1]), pick(indices[1], indices[2]),
                               pick(indices[2], indices[3])};
        for (std::uint32_t c = 0; c < 3; ++c) {
            StoreRegisterComponent(0, c, r0[c]);
            StoreRegisterComponent(1, c, r1[c]);
        }
    }
    primitive.BeginElse();
    // With a single register there is no choice of destination, so the flag isn't tested and no
    // access to register 1 is emitted.
    if (register_count() == 1) {
        StoreRegisterComponent(0, 0, final_index);
    } else {
        SpirvBuilder::IfElseBlock in_register_1(SystemConstantFlag(kFlagComputeIndexInRegister1),
                                                spv::SelectionControlMaskNone, b);
        StoreRegisterComponent(1, 0, final_index);
        in_register_1.BeginElse();
        StoreRegisterComponent(0, 0, final_index);
        in_register_1.End();
    }
    primitive.End();
}

// Creates the variables for kills and EDRAM outputs, joins the conditions that leave one exporting
// invocation per guest pixel, then loads the registers and clears the host outputs. The variables
// come first because the code emitted later depends on their ids.
void SpirvShaderTranslator::BeginPixelShaderMain() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeAnalysis& analysis = current_shader().analysis();
    const ShaderModification modification = current_modification();
    auto local = [&](spv::Id type, const char* name, spv::Id initializer) {
        return b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type, name, initializer);
    };
    // Demotion needs only the extension and capability. Without it, a bool that starts out false
    // carries the kill state.
    if (analysis.kills_pixels) {
        if (features_.kill_by_demote) {
            b.addExtension("SPV_EXT_demote_to_helper_invocation");
            b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
        } else {
            ids.var_kill_pixel = local(ids.type_bool, "xe_var_kill_pixel", b.makeBoolConstant(false));
        }
    }
    if (EdramPath()) {
        if (analysis.writes_depth) {
            ids.var_fragment_depth = local(ids.type_float, "xe_var_fragment_depth", ids.const_float_0);
        }
        // Bit n of the mask stands for color target n. Targets the shader never writes get no
        // variable.
        for (std::uint32_t n = 0; n < 4; ++n) {
            if (analysis.color_targets_written & (1u << n)) {
                const std::string name = "xe_var_fragment_data_" + std::to_string(n);
                ids.var_fragment_data[n] = local(ids.type_float4, name.c_str(), ids.const_float4_0);
            }
        }
        if (analysis.color_targets_written & 0xF) {
            ids.var_fsi_color_written = local(ids.type_uint, "xe_var_fsi_color_written", ids.const_uint_0);
        }
        // Comes before the depth-only return, so a depth-only translation gets the early sequence
        // too.
        if (EdramEarlyTest()) {
            BeginEdramEarlySequence();
        }
    }
    if (depth_only_translation_) {
        return;
    }

    if (analysis.export_data_written != 0) {
        // With a scaled target several host pixels cover one guest pixel, and only the one at
        // offset scale / 2 on each axis may export. At scale 3 by 2 that is x % 3 == 1 and y % 2
        // == 1, one pixel in six.
        if (ids.input_frag_coord != 0 && (parameters_.target_scale_x > 1 || parameters_.target_scale_y > 1)) {
            const spv::Id coord = b.createLoad(ids.input_frag_coord, spv::NoPrecision);
            const std::uint32_t scales[2] = {parameters_.target_scale_x, parameters_.target_scale_y};
            for (unsigned axis = 0; axis < 2; ++axis) {
                if (scales[axis] < 2) {
                    continue;
                }
                // Pixel centers lie at halves, and the conversion truncates: 7.5 becomes 7, and 7
                // % 3 = 1 is the exporting column at scale 3.
                const spv::Id position = b.createUnaryOp(spv::OpConvertFToU, ids.type_uint,
                                                         b.createCompositeExtract(coord, ids.type_float, axis));
                const spv::Id offset =
                    b.createBinOp(spv::OpUMod, ids.type_uint, position, b.makeUintConstant(scales[axis]));
                JoinMemoryExportCondition(
                    b.createBinOp(spv::OpIEqual, ids.type_bool, offset, b.makeUintConstant(scales[axis] >> 1)));
            }
        }
        if (ids.input_sample_id != 0) {
            // One sample of the pixel exports: the per-sample shader runs once per sample.
            const spv::Id code = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, ids.main_system_constant_flags,
                                               b.makeIntConstant(kFlagSampleCountShift), b.makeIntConstant(2));
            // A target with two samples has no sample 3, so sample 1 must be the one that exports
            // there. Otherwise the two-sample case waits for sample 3, like the larger ones.
            const spv::Id two_samples_k = b.makeIntConstant(parameters_.msaa2_on_two_samples ? 1 : 3);
            // Code 0 selects sample 0, code 1 the sample chosen above, and codes 2 and 3 select
            // sample 3.
            const spv::Id k = b.createTriOp(
                spv::OpSelect, ids.type_int, b.createBinOp(spv::OpUGreaterThanEqual, ids.type_bool, code, b.makeUintConstant(2)),
                b.makeIntConstant(3),
                b.createTriOp(spv::OpSelect, ids.type_int,
                              b.createBinOp(spv::OpIEqual, ids.type_bool, code, b.makeUintConstant(1)), two_samples_k,
                              ids.const_int_0));
            JoinMemoryExportCondition(
                b.createBinOp(spv::OpIEqual, ids.type_bool, b.createLoad(ids.input_sample_id, spv::NoPrecision), k));
        }
    }

    const bool param_gen = ParamGenEnabled();
    const std::uint32_t param_register = modification.ps_param_gen_register();
    // Each register gets its interpolator or zero, so none is left undefined. Only the first 16
    // can have an interpolator, and the generated parameters' register is left to the store
    // further down.
    for (std::uint32_t r = 0; r < register_count(); ++r) {
        if (param_gen && r == param_register) {
            continue;
        }
        const spv::Id interpolator = r < 16 ? ids.input_interpolators[r] : 0;
        const spv::Id value = interpolator != 0 ? b.createLoad(interpolator, spv::NoPrecision) : ids.const_float4_0;
        b.createStore(value, b.MakeAccessChain(spv::StorageClassFunction, ids.var_registers,
                                                 {b.makeIntConstant(static_cast<int>(r))}));
    }
    if (param_gen) {
        const spv::Id coord = b.createLoad(ids.input_frag_coord, spv::NoPrecision);
        const bool points = modification.ps_param_gen_points();
        const float fixed_scales[2] = {parameters_.fixed_scale_x, parameters_.fixed_scale_y};
        std::array<spv::Id, 4> parameters{};
        for (unsigned axis = 0; axis < 2; ++axis) {
            // The floor turns a pixel center into a whole coordinate before scaling. At a fixed
            // scale of 2, 7.5 becomes 7 and then 3.5; it isn't floored again.
            spv::Id value = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450Floor,
                                              b.createCompositeExtract(coord, ids.type_float, axis));
            // A scale held in the constants takes precedence over the fixed one, so the two are
            // never both applied.
            if (parameters_.scale_in_constants) {
                value = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, value, LoadPositionScaleReciprocal(axis));
            } else if (fixed_scales[axis] > 1.0f) {
                value = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, value,
                                              b.makeFloatConstant(1.0f / fixed_scales[axis]));
            }
            // The signs of x and y carry flags of their own, so the coordinates must be
            // nonnegative before the negations below.
            parameters[axis] = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FAbs, value);
        }
        if (!points) {
            const spv::Id back_face = b.createBinOp(
                spv::OpLogicalAnd, ids.type_bool, SystemConstantFlag(kFlagBackFaceNegatesX),
                b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, b.createLoad(ids.input_front_facing, spv::NoPrecision)));
            // The sign of x marks a back face. Negation is used because it gives negative zero for
            // coordinate 0, where subtracting from zero would lose the mark.
            parameters[0] = b.createTriOp(spv::OpSelect, ids.type_float, back_face,
                                          b.createUnaryOp(spv::OpFNegate, ids.type_float, parameters[0]), parameters[0]);
            // Negative zero compares equal to zero; only its sign bit differs, so the two must not
            // be merged into one constant.
            parameters[2] = b.createTriOp(spv::OpSelect, ids.type_float, SystemConstantFlag(kFlagParamGenZNegativeZero),
                                          b.makeFloatConstant(-0.0f), ids.const_float_0);
            parameters[3] = ids.const_float_0;
        } else {
            // A negated y marks a point, and z and w then hold the position within it.
            parameters[1] = b.createUnaryOp(spv::OpFNegate, ids.type_float, parameters[1]);
            // NClamp returns the lower bound for a NaN, so z and w end up between 0 and 1 whatever
            // the input.
            const spv::Id point = b.MakeBuiltinCall(ids.type_float2, ids.glsl_std_450, GLSLstd450NClamp,
                                                    b.createLoad(ids.input_point_coordinates, spv::NoPrecision),
                                                    ids.const_float2_0, ids.const_float2_1);
            parameters[2] = b.createCompositeExtract(point, ids.type_float, 0);
            parameters[3] = b.createCompositeExtract(point, ids.type_float, 1);
        }
        // Fills the register the loop above skipped; its index must lie within the register array.
        b.createStore(b.createCompositeConstruct(ids.type_float4, {parameters.begin(), parameters.end()}),
                      b.MakeAccessChain(spv::StorageClassFunction, ids.var_registers,
                                          {b.makeIntConstant(static_cast<int>(param_register))}));
    }
    // The host outputs exist only off the EDRAM path, where they need a defined value in case the
    // shader skips an export. An id of 0 marks an output that was not declared.
    if (!EdramPath()) {
        for (spv::Id output : ids.output_fragment_data) {
            if (output != 0) {
                b.createStore(ids.const_float4_0, output);
            }
        }
        if (ids.output_frag_depth != 0) {
            b.createStore(ids.const_float_0, ids.output_frag_depth);
        }
    }
}

}  // namespace rex::graphics
