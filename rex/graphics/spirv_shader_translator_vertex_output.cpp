// The end of a vertex shader: the guest's raw position turned into the host's (W from w or 1/w, the
// scaling by W, user clip or cull distances, the NDC transform, vertex kill, point size), the four
// corners of an expanded point, and the three passes of a rectangle with its fourth corner.

#include <algorithm>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
// Member indices are looked up by name in constant expressions, so the access chains below hold no
// position numbers of their own.
constexpr int kMemberLineLoopClosingIndex = XeSystemConstantIndex("line_loop_closing_index");
constexpr int kMemberUserClipPlanes = XeSystemConstantIndex("user_clip_planes");
constexpr int kMemberNdcScale = XeSystemConstantIndex("ndc_scale");
constexpr int kMemberNdcOffset = XeSystemConstantIndex("ndc_offset");
constexpr int kMemberPointConstantDiameter = XeSystemConstantIndex("point_constant_diameter");
constexpr int kMemberPointDiameterToRadius = XeSystemConstantIndex("point_screen_diameter_to_ndc_radius");
// Bits of `flags` read here: x and y, and z, are divided by W; W is w rather than 1 / w.
constexpr std::uint32_t kFlagXyDividedByW = 8;
constexpr std::uint32_t kFlagZDividedByW = 9;
constexpr std::uint32_t kFlagWNotReciprocal = 10;
// The block holds six planes; a stored modification may name seven.
constexpr std::uint32_t kMaxUserClipPlanes = 6;
constexpr std::uint32_t kKillVertexComponent = 2;
}  // namespace

spv::Id SpirvShaderTranslator::glsl_std_450() const {
    return ids_->glsl_std_450;
}

// Emits the closing code for one guest vertex, in an order that matters: W first, then the scaling
// of x, y and z by it, the plane distances, the NDC transform and the kill, which may replace W.
// The raw position is read from the same output that receives the result, so emitting this twice
// for one vertex would transform the position twice.
void SpirvShaderTranslator::CompleteVertexOutputs() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const ShaderModification modification = current_modification();
    const UcodeAnalysis& analysis = current_shader().analysis();
    const std::uint32_t host_stage = modification.vs_host_stage();
    if (ids.output_per_vertex == 0) {
        return;
    }
    auto member_component = [&](int member, std::uint32_t component) {
        return b.createLoad(
            b.MakeAccessChain(spv::StorageClassUniform, ids.uniform_system_constants,
                              {b.makeIntConstant(member), b.makeIntConstant(static_cast<int>(component))}),
            spv::NoPrecision);
    };
    // The no-contraction forms ask the driver not to fuse a multiply with an add. A fused pair
    // rounds once instead of twice, which could shift a vertex slightly between shaders meant to
    // place it identically.
    auto fmul = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFMul, ids.type_float, x, y); };
    auto fadd = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, x, y); };
    auto fsub = [&](spv::Id x, spv::Id y) { return b.MakeNoContractionOp(spv::OpFSub, ids.type_float, x, y); };
    auto select = [&](spv::Id condition, spv::Id x, spv::Id y) {
        return b.createTriOp(spv::OpSelect, b.getTypeId(x), condition, x, y);
    };

    const spv::Id position_pointer =
        b.MakeAccessChain(spv::StorageClassOutput, ids.output_per_vertex, {ids.const_int_0});
    const spv::Id position = b.createLoad(position_pointer, spv::NoPrecision);
    std::array<spv::Id, 3> p{};
    for (std::uint32_t c = 0; c < 3; ++c) {
        p[c] = b.createCompositeExtract(position, ids.type_float, c);
    }
    const spv::Id w = b.createCompositeExtract(position, ids.type_float, 3);
    // OpSelect chooses between two values that are both computed, so 1 / w is evaluated even when
    // the flag picks w. With w = 4 and the flag clear, W becomes 0.25.
    spv::Id big_w = select(SystemConstantFlag(kFlagWNotReciprocal), w,
                           b.MakeNoContractionOp(spv::OpFDiv, ids.type_float, ids.const_float_1, w));
    const spv::Id xy_scaled = SystemConstantFlag(kFlagXyDividedByW);
    p[0] = select(xy_scaled, fmul(p[0], big_w), p[0]);
    p[1] = select(xy_scaled, fmul(p[1], big_w), p[1]);
    p[2] = select(SystemConstantFlag(kFlagZDividedByW), fmul(p[2], big_w), p[2]);

    const std::uint32_t planes = std::min(modification.vs_clip_planes(), kMaxUserClipPlanes);
    const bool planes_as_cull = modification.vs_clip_planes_as_cull();
    // A negative member index means that the array is not declared in the output block. The store
    // is then dropped, so callers need not check first.
    auto store_distance = [&](bool cull, std::uint32_t index, spv::Id value) {
        const int member = cull ? ids.output_per_vertex_cull_distance : ids.output_per_vertex_clip_distance;
        if (member < 0) {
            return;
        }
        b.createStore(value,
                      b.MakeAccessChain(spv::StorageClassOutput, ids.output_per_vertex,
                                        {b.makeIntConstant(member), b.makeIntConstant(static_cast<int>(index))}));
    };
    auto plane_distances = [&](const std::array<spv::Id, 3>& at, spv::Id at_w, bool cull) {
        const spv::Id point = b.createCompositeConstruct(ids.type_float4, {at[0], at[1], at[2], at_w});
        for (std::uint32_t i = 0; i < planes; ++i) {
            const spv::Id plane = b.createLoad(
                b.MakeAccessChain(spv::StorageClassUniform, ids.uniform_system_constants,
                                  {b.makeIntConstant(kMemberUserClipPlanes), b.makeIntConstant(static_cast<int>(i))}),
                spv::NoPrecision);
            store_distance(cull, i, b.createBinOp(spv::OpDot, ids.type_float, plane, point));
        }
    };
    // The planes are evaluated on p, which has been scaled by W but not yet moved by the NDC scale
    // and offset. Moving this below the transform would change which side of a plane a vertex
    // falls on.
    plane_distances(p, big_w, planes_as_cull);

    std::array<spv::Id, 3> q{};
    std::array<spv::Id, 3> scale{};
    std::array<spv::Id, 3> offset{};
    for (std::uint32_t c = 0; c < 3; ++c) {
        scale[c] = member_component(kMemberNdcScale, c);
        offset[c] = member_component(kMemberNdcOffset, c);
        // The offset is multiplied by W because the host later divides by W, which leaves scale *
        // p / W + offset. With p = 2, W = 4, scale 0.5 and offset 0.25, q is 1 + 1 = 2, and 2 / 4
        // equals 0.5 * 0.5 + 0.25.
        q[c] = fadd(fmul(p[c], scale[c]), fmul(offset[c], big_w));
    }

    const std::uint32_t written = analysis.point_size_edge_flag_kill_vertex_written;
    const spv::Id point_size_edge_flag_kill_vertex =
        ids.var_point_size_edge_flag_kill_vertex != 0
            ? b.createLoad(ids.var_point_size_edge_flag_kill_vertex, spv::NoPrecision)
            : 0;
    const bool kill_cull = modification.vs_kill_as_cull() && ids.output_per_vertex_cull_distance >= 0;
    // The kill takes the cull slot after the planes when these are cull distances too: three
    // planes fill 0 to 2 and the kill goes to 3. Planes written as clip distances use no cull
    // slot, so the kill then gets slot 0.
    const std::uint32_t kill_cull_index = planes_as_cull ? planes : 0;
    if ((written & (1u << kKillVertexComponent)) && point_size_edge_flag_kill_vertex != 0) {
        const spv::Id kill =
            b.createCompositeExtract(point_size_edge_flag_kill_vertex, ids.type_float, kKillVertexComponent);
        // The kill value is tested as bits with the sign masked off. Both 0.0 and -0.0
        // (0x80000000) leave the vertex alive, while a denormal such as 0x00000001 kills it,
        // whatever the device does with denormals in float comparisons.
        const spv::Id magnitude =
            b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, b.createUnaryOp(spv::OpBitcast, ids.type_uint, kill),
                          b.makeUintConstant(0x7FFFFFFF));
        const spv::Id killed = b.createBinOp(spv::OpINotEqual, ids.type_bool, magnitude, ids.const_uint_0);
        if (kill_cull) {
            // A cull distance discards a primitive only when it is negative at all of its
            // vertices. One surviving vertex, with distance 0, therefore keeps the whole
            // primitive.
            store_distance(true, kill_cull_index, select(killed, b.makeFloatConstant(-1.0f), ids.const_float_0));
        } else {
            // Without a cull distance the kill turns W into a NaN, built from its bits. q was
            // computed earlier and keeps its values, but a point's radius is multiplied by W
            // further down, so the NaN reaches the x and y of its corners as well.
            big_w =
                select(killed, b.createUnaryOp(spv::OpBitcast, ids.type_float, b.makeUintConstant(0x7FC00000)), big_w);
        }
    } else if (kill_cull) {
        // Declared for the kill but never written: a distance that culls nothing.
        store_distance(true, kill_cull_index, ids.const_float_0);
    }

    const bool writes_size = (written & 1) && point_size_edge_flag_kill_vertex != 0;
    const spv::Id written_size =
        writes_size ? b.createCompositeExtract(point_size_edge_flag_kill_vertex, ids.type_float, 0) : 0;
    // The -1 stands for "no size written"; the expansion below likewise takes a negative size as a
    // request for the constant diameter.
    if (ids.output_point_size != 0) {
        b.createStore(writes_size ? written_size : b.makeFloatConstant(-1.0f), ids.output_point_size);
    }

    if (host_stage != kHostStagePointExpansion) {
        b.createStore(b.createCompositeConstruct(ids.type_float4, {q[0], q[1], q[2], big_w}), position_pointer);
        return;
    }
    const spv::Id vertex =
        b.createUnaryOp(spv::OpBitcast, ids.type_uint, b.createLoad(ids.input_vertex_index, spv::NoPrecision));
    auto corner_bit = [&](std::uint32_t bit) {
        return b.createBinOp(spv::OpINotEqual, ids.type_bool,
                             b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, vertex, b.makeUintConstant(bit)),
                             ids.const_uint_0);
    };
    // The low two bits of the vertex index choose the corner, the higher of them for x and the
    // lower for y. Indices 4, 5, 6 and 7 give (-, -), (-, +), (+, -) and (+, +) around the point's
    // center.
    const std::array<spv::Id, 2> corner = {corner_bit(2), corner_bit(1)};
    std::array<spv::Id, 3> expanded = q;
    // An ordered comparison is false for NaN, so a NaN size falls back to the constant diameter
    // just as a negative one does. A size of 0 counts as written and collapses the point.
    const spv::Id use_written =
        writes_size ? b.createBinOp(spv::OpFOrdGreaterThanEqual, ids.type_bool, written_size, ids.const_float_0) : 0;
    std::array<spv::Id, 2> coordinates{};
    for (std::uint32_t axis = 0; axis < 2; ++axis) {
        spv::Id diameter = member_component(kMemberPointConstantDiameter, axis);
        if (writes_size) {
            diameter = select(use_written, written_size, diameter);
        }
        // The radius is scaled by W to survive the later division by W. A diameter of 8 with a
        // factor of 0.01 and W = 2 gives 0.16 here and 0.08 after the division.
        const spv::Id radius = fmul(fmul(diameter, member_component(kMemberPointDiameterToRadius, axis)), big_w);
        expanded[axis] = select(corner[axis], fadd(q[axis], radius), fsub(q[axis], radius));
        coordinates[axis] = select(corner[axis], ids.const_float_1, ids.const_float_0);
    }
    if (ids.output_point_coordinates != 0) {
        b.createStore(b.createCompositeConstruct(ids.type_float2, {coordinates[0], coordinates[1]}),
                      ids.output_point_coordinates);
    }
    const std::uint32_t clip_mode = modification.vs_point_clip_mode();
    // The distances stored so far are those of the center and are shared by all four corners. They
    // are replaced by distances of the corner itself for clip planes in modes 2 and 3, but for
    // cull planes in mode 3 alone.
    if (planes != 0 && ((!planes_as_cull && (clip_mode & 2)) || (planes_as_cull && clip_mode == 3))) {
        std::array<spv::Id, 3> undone{};
        for (std::uint32_t c = 0; c < 3; ++c) {
            // Inverts the NDC transform, so that the corner is measured in the same space as the
            // center was. With scale 0.5, offset 0.25 and W = 2, a center at p = 1 has q = 1; a
            // corner at 1.1 comes back as (1.1 - 0.5) / 0.5 = 1.2.
            undone[c] =
                b.MakeNoContractionOp(spv::OpFDiv, ids.type_float, fsub(expanded[c], fmul(offset[c], big_w)), scale[c]);
        }
        plane_distances(undone, big_w, planes_as_cull);
    }
    b.createStore(b.createCompositeConstruct(ids.type_float4, {expanded[0], expanded[1], expanded[2], big_w}),
                  position_pointer);
}

// Ends one of three runs of the guest shader within a single host invocation. The finished outputs
// are saved under the current pass number; passes 0 and 1 then reset the guest state and restart
// the shader for the next vertex, and pass 2 uses the three saved vertices to write the outputs of
// this invocation's corner.
void SpirvShaderTranslator::EmitRectanglePassEnd() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    CompleteVertexOutputs();
    const spv::Id pass = b.createLoad(ids.var_rectangle_guest_vertex_index, spv::NoPrecision);
    const spv::Id position_pointer =
        b.MakeAccessChain(spv::StorageClassOutput, ids.output_per_vertex, {ids.const_int_0});
    auto distance_pointer = [&](int member, std::uint32_t index) {
        return b.MakeAccessChain(spv::StorageClassOutput, ids.output_per_vertex,
                                 {b.makeIntConstant(member), b.makeIntConstant(static_cast<int>(index))});
    };
    // Every output of the guest vertex with its per-pass array.
    struct Attribute {
        spv::Id output;  // pointer
        spv::Id passes;  // array of three
        // Value type of both the output and one array element; it also decides whether the final
        // select needs a scalar or a vector condition.
        spv::Id type;
    };
    // Position has to stay first, because the search for the right angle reads x and y from
    // attributes[0].
    std::vector<Attribute> attributes = {{position_pointer, ids.var_rectangle_per_vertex, ids.type_float4}};
    for (std::uint32_t i = 0; i < ids.var_rectangle_clip_distances.size(); ++i) {
        attributes.push_back({distance_pointer(ids.output_per_vertex_clip_distance, i),
                              ids.var_rectangle_clip_distances[i], ids.type_float});
    }
    for (std::uint32_t i = 0; i < ids.var_rectangle_cull_distances.size(); ++i) {
        attributes.push_back({distance_pointer(ids.output_per_vertex_cull_distance, i),
                              ids.var_rectangle_cull_distances[i], ids.type_float});
    }
    for (std::uint32_t n = 0; n < 16; ++n) {
        if (ids.var_rectangle_interpolators[n] != 0 && ids.output_interpolators[n] != 0) {
            attributes.push_back({ids.output_interpolators[n], ids.var_rectangle_interpolators[n], ids.type_float4});
        }
    }
    auto element = [&](const Attribute& attribute, spv::Id index) {
        return b.MakeAccessChain(spv::StorageClassFunction, attribute.passes, {index});
    };
    for (const Attribute& attribute : attributes) {
        b.createStore(b.createLoad(attribute.output, spv::NoPrecision), element(attribute, pass));
    }

    const spv::Id uint_1 = b.makeUintConstant(1);
    const spv::Id uint_2 = b.makeUintConstant(2);
    SpirvBuilder::IfElseBlock another(b.createBinOp(spv::OpINotEqual, ids.type_bool, pass, uint_2),
                                      spv::SelectionControlDontFlattenMask, b);
    {
        const spv::Id next = b.createBinOp(spv::OpIAdd, ids.type_uint, pass, uint_1);
        b.createStore(next, ids.var_rectangle_guest_vertex_index);
        // The guest shader starts over from the state it had at the entry.
        auto zero = [&](spv::Id variable) {
            // An id of 0 marks a variable that this shader does not declare. The null constant is
            // made from the pointed-to type, so the same helper clears scalars, vectors and
            // arrays.
            if (variable != 0) {
                b.createStore(b.makeNullConstant(b.getContainedTypeId(b.getTypeId(variable))), variable);
            }
        };
        zero(ids.var_predicate);
        zero(ids.var_loop_count);
        zero(ids.var_loop_address);
        zero(ids.var_address_register);
        zero(ids.var_previous_scalar);
        zero(ids.var_vfetch_address);
        zero(ids.var_tfetch_lod);
        zero(ids.var_tfetch_gradients_h);
        zero(ids.var_tfetch_gradients_v);
        zero(ids.var_registers);
        // Interpolators are cleared too, or one that the guest writes only on some paths would
        // carry the previous vertex's value into this pass's array.
        for (spv::Id interpolator : ids.output_interpolators) {
            zero(interpolator);
        }
        if (ids.var_point_size_edge_flag_kill_vertex != 0) {
            // The size restarts at -1 and not 0, since 0 would pass for a written size. The kill
            // component returns to 0, so that a kill in one pass does not spread to the next
            // vertex.
            b.createStore(b.makeCompositeConstant(ids.type_float3,
                                                  {b.makeFloatConstant(-1.0f), ids.const_float_0, ids.const_float_0}),
                          ids.var_point_size_edge_flag_kill_vertex);
        }
        if (ExportsMemory()) {
            // This pass's exports go out before the address, data and written mask are cleared
            // below; the other way round they would be lost.
            ExportToMemory(current_shader().analysis().export_data_at_end);
            zero(ids.var_memexport_address);
            for (spv::Id data : ids.var_memexport_data) {
                zero(data);
            }
            zero(ids.var_memexport_data_written);
        }
        if (ids.var_registers != 0) {
            spv::Id raw =
                b.createUnaryOp(spv::OpBitcast, ids.type_uint, b.createLoad(ids.input_vertex_index, spv::NoPrecision));
            // The closing index of a line loop stands for vertex 0. The result is expanded with
            // the number of the next pass, not the current one, and lands in r0.x as a float; the
            // registers were zeroed above, which must come first or the index would be wiped.
            raw = b.createTriOp(
                spv::OpSelect, ids.type_uint,
                b.createBinOp(spv::OpIEqual, ids.type_bool, raw, SystemConstant(kMemberLineLoopClosingIndex)),
                ids.const_uint_0, raw);
            StoreRegisterComponent(0, 0,
                                   b.createUnaryOp(spv::OpConvertUToF, ids.type_float,
                                                   FinalVertexIndex(ExpandedGuestVertexIndex(raw, next))));
        }
        // A shader with labels restarts by taking 0 as its next label, while one without them
        // branches directly to the main loop's continue block.
        if (HasLabels()) {
            StoreNextLabel(0);
        } else {
            b.createBranch(ids.main_loop_continue);
        }
    }
    another.BeginElse(false);
    {
        const spv::Id corner = b.createBinOp(
            spv::OpBitwiseAnd, ids.type_uint,
            b.createUnaryOp(spv::OpBitcast, ids.type_uint, b.createLoad(ids.input_vertex_index, spv::NoPrecision)),
            b.makeUintConstant(3));
        std::array<spv::Id, 3> xy[2] = {};
        for (std::uint32_t v = 0; v < 3; ++v) {
            const spv::Id stored = b.createLoad(element(attributes[0], b.makeUintConstant(v)), spv::NoPrecision);
            xy[0][v] = b.createCompositeExtract(stored, ids.type_float, 0);
            xy[1][v] = b.createCompositeExtract(stored, ids.type_float, 1);
        }
        auto squared_distance = [&](std::uint32_t from, std::uint32_t to) {
            spv::Id sum = 0;
            for (const auto& axis : xy) {
                const spv::Id d = b.MakeNoContractionOp(spv::OpFSub, ids.type_float, axis[from], axis[to]);
                const spv::Id square = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, d, d);
                sum = sum == 0 ? square : b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, sum, square);
            }
            return sum;
        };
        // The right angle lies opposite the longest side, and squared lengths are enough to
        // compare. For (0, 0), (4, 0) and (0, 3), d12 = 25 beats d01 = 16 and d02 = 9, so vertex 0
        // is chosen. If no comparison holds, as with NaN or equal sides, the result is vertex 2.
        const spv::Id d12 = squared_distance(1, 2);
        const spv::Id d02 = squared_distance(0, 2);
        const spv::Id d01 = squared_distance(0, 1);
        auto greater = [&](spv::Id x, spv::Id y) { return b.createBinOp(spv::OpFOrdGreaterThan, ids.type_bool, x, y); };
        const spv::Id right_angle = b.createTriOp(
            spv::OpSelect, ids.type_uint,
            b.createBinOp(spv::OpLogicalAnd, ids.type_bool, greater(d12, d01), greater(d12, d02)), ids.const_uint_0,
            b.createTriOp(spv::OpSelect, ids.type_uint, greater(d02, d01), uint_1, uint_2));
        const spv::Id after_1 =
            b.createBinOp(spv::OpUMod, ids.type_uint, b.createBinOp(spv::OpIAdd, ids.type_uint, right_angle, uint_1),
                          b.makeUintConstant(3));
        const spv::Id after_2 =
            b.createBinOp(spv::OpUMod, ids.type_uint, b.createBinOp(spv::OpIAdd, ids.type_uint, right_angle, uint_2),
                          b.makeUintConstant(3));
        auto corner_is = [&](std::uint32_t c) {
            return b.createBinOp(spv::OpIEqual, ids.type_bool, corner, b.makeUintConstant(c));
        };
        // Corners 0-2 take the right-angle vertex and the two after it; corner 3 completes the rectangle.
        const spv::Id source =
            b.createTriOp(spv::OpSelect, ids.type_uint, corner_is(0), right_angle,
                          b.createTriOp(spv::OpSelect, ids.type_uint, corner_is(1), after_1, after_2));
        const spv::Id is_fourth = corner_is(3);
        for (const Attribute& attribute : attributes) {
            const spv::Id at_r = b.createLoad(element(attribute, right_angle), spv::NoPrecision);
            const spv::Id at_r1 = b.createLoad(element(attribute, after_1), spv::NoPrecision);
            const spv::Id at_r2 = b.createLoad(element(attribute, after_2), spv::NoPrecision);
            // Completes the parallelogram as r1 - r + r2: (4, 0) - (0, 0) + (0, 3) is (4, 3). The
            // same sum extends interpolators and distances linearly across the rectangle.
            const spv::Id fourth = b.MakeNoContractionOp(
                spv::OpFAdd, attribute.type, b.MakeNoContractionOp(spv::OpFSub, attribute.type, at_r1, at_r), at_r2);
            const spv::Id picked = b.createLoad(element(attribute, source), spv::NoPrecision);
            spv::Id condition = is_fourth;
            if (attribute.type == ids.type_float4) {
                condition = b.createCompositeConstruct(ids.type_bool4, {is_fourth, is_fourth, is_fourth, is_fourth});
            }
            b.createStore(b.createTriOp(spv::OpSelect, attribute.type, condition, fourth, picked), attribute.output);
        }
    }
    another.End();
}

}  // namespace rex::graphics
