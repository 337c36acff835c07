// What every instruction emitter shares: reading guest operands, storing results into their guest
// destinations, dwords of guest memory, the guest's endian swaps and its piecewise-linear gamma.

#include <algorithm>
#include <bit>
#include <functional>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
// The guest's physical memory is 512 MiB: dword addresses wrap within it in every binding form.
constexpr int kGuestDwordAddressMask = 0x07FFFFFF;
// Positions of members in the system constant uniform, used by SystemConstant. They have to follow
// the order in which the block declares its members; a shifted number would load a different
// member.
constexpr std::uint32_t kMemberPointDiameterMin = 11;
constexpr std::uint32_t kMemberPointDiameterMax = 13;
}  // namespace

spv::Id SpirvShaderTranslator::registers_variable() const { return ids_->var_registers; }

spv::Id SpirvShaderTranslator::global_invocation_id_variable() const { return ids_->input_global_invocation_id; }

// Turns a guest register or float constant number into an index id for the host array. Relative
// indices are computed and clamped in the shader, while static ones become constants at build
// time, renumbered for float constants if only the used ones are kept. Sources and register
// destinations both go through here, so they agree on the layout.
spv::Id SpirvShaderTranslator::ResolveStorageIndex(UcodeAddressing addressing, std::uint32_t static_index,
                                                   bool is_float_constant) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    StartBlockIfTerminated();
    if (addressing != UcodeAddressing::kStatic) {
        // Loop-relative indices start from x of the loop address; other relative ones start from
        // the address register.
        spv::Id index = addressing == UcodeAddressing::kLoopRelative
                            ? b.createCompositeExtract(b.createLoad(ids.var_loop_address, spv::NoPrecision),
                                                       ids.type_int, 0)
                            : b.createLoad(ids.var_address_register, spv::NoPrecision);
        if (static_index != 0) {
            index = b.createBinOp(spv::OpIAdd, ids.type_int, index, b.makeIntConstant(static_cast<int>(static_index)));
        }
        // The guest can form any index; the host arrays hold only what the shader declared.
        const std::uint32_t count = is_float_constant ? float_constant_count_ : register_count();
        // A count of 0 still gives a last index of 0, because a clamp whose upper bound is below
        // its lower one is undefined. With 64 registers, an index of 70 reads register 63 and -2
        // reads register 0.
        const int last = count != 0 ? static_cast<int>(count) - 1 : 0;
        return b.MakeBuiltinCall(ids.type_int, ids.glsl_std_450, GLSLstd450SClamp, index, ids.const_int_0,
                                 b.makeIntConstant(last));
    }
    // Registers keep their guest numbers. So do float constants once any is addressed dynamically,
    // since an index known only at run time could not be mapped through the bitmap.
    if (!is_float_constant || current_shader().analysis().constants.float_dynamic_addressing) {
        return b.makeIntConstant(static_cast<int>(static_index));
    }
    const auto& bitmap = current_shader().analysis().constants.float_bitmap;
    // The range test comes first, so the bitmap is not read past the word that holds constant 255.
    // A constant with no slot of its own falls back to slot 0.
    if (static_index > 255 || !(bitmap[static_index >> 6] & (std::uint64_t{1} << (static_index & 63)))) {
        return ids.const_int_0;
    }
    int packed = 0;
    // The slot is the number of used constants below this one: whole words first, then the lower
    // bits of its own word. With constants 1, 5 and 70 in use, 70 counts 2 from word 0 and none
    // from word 1, so it sits in slot 2.
    for (std::uint32_t word = 0; word < (static_index >> 6); ++word) {
        packed += std::popcount(bitmap[word]);
    }
    packed += std::popcount(bitmap[static_index >> 6] & ((std::uint64_t{1} << (static_index & 63)) - 1));
    return b.makeIntConstant(packed);
}

// Loads all four components, before swizzle and modifiers. A source that is neither kind, or whose
// variable was not declared, reads as a zero vector, so callers always get a usable id.
spv::Id SpirvShaderTranslator::LoadOperandSource(const UcodeOperand& operand) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (operand.storage_source == UcodeStorageSource::kConstantFloat && ids.uniform_float_constants != 0) {
        const spv::Id index = ResolveStorageIndex(operand.addressing, operand.storage_index, true);
        // The constants are member 0 of a uniform block, hence the leading zero. The register
        // variable below is an array itself and takes the index alone.
        return b.createLoad(
            b.ReuseAccessChain(spv::StorageClassUniform, ids.uniform_float_constants, {ids.const_int_0, index}),
            spv::NoPrecision);
    }
    if (operand.storage_source == UcodeStorageSource::kRegister && ids.var_registers != 0) {
        const spv::Id index = ResolveStorageIndex(operand.addressing, operand.storage_index, false);
        return b.createLoad(b.ReuseAccessChain(spv::StorageClassFunction, ids.var_registers, {index}),
                            spv::NoPrecision);
    }
    return ids.const_float4_0;
}

// Absolute value goes before negation, so an operand with both gives -|x|, and -2 stays -2. An id
// of 0, as SelectOperandComponents returns for an empty mask, passes through untouched.
spv::Id SpirvShaderTranslator::ApplySourceModifiers(spv::Id value, const UcodeOperand& operand, bool invert_negate,
                                                    bool force_absolute) {
    if (value == 0) {
        return value;
    }
    SpirvBuilder& b = *builder_;
    const spv::Id type = b.getTypeId(value);
    if (operand.is_absolute_value || force_absolute) {
        value = b.MakeBuiltinCall(type, ids_->glsl_std_450, GLSLstd450FAbs, value);
    }
    // On two bools != is an exclusive or: invert_negate makes a negated operand positive again and
    // negates a plain one.
    if (operand.is_negated != invert_negate) {
        value = b.MakeNoContractionOp(spv::OpFNegate, type, value);
    }
    return value;
}

// Collects the components chosen by `mask`, each looked up through the operand's swizzle, without
// gaps: mask 0b1010 with swizzle wzyx gives the two-component vector (z, x). One bit gives a
// scalar, and no bits give the id 0, which callers have to expect.
spv::Id SpirvShaderTranslator::SelectOperandComponents(spv::Id value, const UcodeOperand& operand,
                                                       std::uint32_t mask) {
    mask &= 0xF;
    if (mask == 0) {
        return 0;
    }
    if (mask == 0xF && operand.IsStandardSwizzle()) {
        return value;
    }
    SpirvBuilder& b = *builder_;
    // An operand with fewer than four components repeats its last one, so a single x serves the
    // full mask as xxxx. The max keeps a count of 0 from wrapping around in the unsigned
    // subtraction.
    const std::uint32_t last = std::max(operand.component_count, 1u) - 1;
    std::vector<unsigned int> components;
    for (std::uint32_t c = 0; c < 4; ++c) {
        if (mask & (1u << c)) {
            components.push_back(static_cast<unsigned int>(operand.components[std::min(last, c)]) & 3);
        }
    }
    if (components.size() == 1) {
        return b.createCompositeExtract(value, ids_->type_float, components[0]);
    }
    const spv::Id type = b.makeVectorType(ids_->type_float, static_cast<int>(components.size()));
    return b.MakeVectorShuffle(type, value, value, components);
}

// Returns the first two swizzled components as separate scalars with the modifiers applied. An
// operand with one component gives it twice, and when both name the same component one id is
// shared, so its modifiers are emitted once.
std::array<spv::Id, 2> SpirvShaderTranslator::ExtractOperandScalars(spv::Id value, const UcodeOperand& operand,
                                                                    bool invert_negate, bool force_absolute) {
    SpirvBuilder& b = *builder_;
    const auto first_component = static_cast<unsigned int>(operand.components[0]) & 3;
    const spv::Id first = ApplySourceModifiers(b.createCompositeExtract(value, ids_->type_float, first_component),
                                               operand, invert_negate, force_absolute);
    const auto second_component =
        static_cast<unsigned int>(operand.components[operand.component_count >= 2 ? 1 : 0]) & 3;
    if (second_component == first_component) {
        return {first, first};
    }
    return {first, ApplySourceModifiers(b.createCompositeExtract(value, ids_->type_float, second_component), operand,
                                        invert_negate, force_absolute)};
}

// Expects a value that already went through ApplySourceModifiers without invert_negate. Absolute
// and not negated means it is non-negative already; absolute and negated is -|x| and still needs
// the FAbs.
spv::Id SpirvShaderTranslator::AbsoluteOfOperand(spv::Id value, const UcodeOperand& operand) {
    if (operand.is_absolute_value && !operand.is_negated) {
        return value;
    }
    return builder_->MakeBuiltinCall(builder_->getTypeId(value), ids_->glsl_std_450, GLSLstd450FAbs, value);
}

// Finds the variable behind the guest destination, builds a value of the target's width from
// computed components, constants and old contents, and stores it. `value` is either a scalar for
// all components or a vector of just the used ones in ascending order. An id of 0 means that
// nothing was computed, and the written components then take constants.
void SpirvShaderTranslator::StoreInstructionResult(const UcodeResult& result, spv::Id value,
                                                   bool export_address_allowed) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint32_t target_count = UcodeStorageTargetComponentCount(result.storage_target);
    // Mask bits beyond the target's width are dropped, so a target of one component reacts to bit
    // 0 alone.
    const std::uint32_t written = result.original_write_mask & ((1u << target_count) - 1);
    if (written == 0) {
        return;
    }
    StartBlockIfTerminated();

    const std::uint32_t n = result.storage_index;
    spv::Id pointer = 0;
    bool saturate = result.is_clamped;
    // ORs the bit into the variable, so marks from earlier instructions survive.
    auto set_bit = [&](spv::Id variable, std::uint32_t bit) {
        const spv::Id old = b.createLoad(variable, spv::NoPrecision);
        b.createStore(b.createBinOp(spv::OpBitwiseOr, ids.type_uint, old, b.makeUintConstant(1u << bit)), variable);
    };
    switch (result.storage_target) {
        case UcodeStorageTarget::kRegister:
            if (ids.var_registers != 0) {
                pointer = b.ReuseAccessChain(spv::StorageClassFunction, ids.var_registers,
                                             {ResolveStorageIndex(result.addressing, n, false)});
            }
            break;
        case UcodeStorageTarget::kInterpolator:
            pointer = n < 16 ? ids.output_interpolators[n] : 0;
            break;
        case UcodeStorageTarget::kPosition:
            if (ids.output_per_vertex != 0) {
                // Member 0 of the per-vertex output block is the position.
                pointer = b.MakeAccessChain(spv::StorageClassOutput, ids.output_per_vertex, {ids.const_int_0});
            }
            break;
        case UcodeStorageTarget::kPointSizeEdgeFlagKillVertex:
            pointer = ids.var_point_size_edge_flag_kill_vertex;
            break;
        case UcodeStorageTarget::kExportAddress:
            // Where the address may not be set, the pointer stays 0 and the write is dropped
            // below.
            pointer = export_address_allowed ? ids.var_memexport_address : 0;
            break;
        case UcodeStorageTarget::kExportData:
            // ExportToMemory stores only registers marked here, and the mark is set even by a
            // partial write. The range test must come before the array access.
            if (n < ids.var_memexport_data.size() && ids.var_memexport_data[n] != 0) {
                set_bit(ids.var_memexport_data_written, n);
                pointer = ids.var_memexport_data[n];
            }
            break;
        case UcodeStorageTarget::kColor:
            // The EDRAM path collects colors in function variables together with a mask of those
            // written; otherwise they go directly to the stage outputs. The second branch repeats
            // the path test, so an EDRAM color without a variable is dropped and not sent to an
            // output.
            if (n < 4 && EdramPath() && ids.var_fragment_data[n] != 0) {
                set_bit(ids.var_fsi_color_written, n);
                pointer = ids.var_fragment_data[n];
            } else if (n < 4 && !EdramPath()) {
                pointer = ids.output_fragment_data[n];
            }
            break;
        case UcodeStorageTarget::kDepth:
            pointer = EdramPath() ? ids.var_fragment_depth : ids.output_frag_depth;
            // Depth is clamped to 0..1 even if the instruction does not ask for it.
            saturate = true;
            break;
        case UcodeStorageTarget::kNone:
            break;
    }
    if (pointer == 0) {
        return;
    }

    // Value component of each written component (-1: the constant of its swizzle).
    const std::uint32_t value_count = value != 0 ? static_cast<std::uint32_t>(b.getNumComponents(value)) : 0;
    // The set of distinct value components that the written destinations refer to; their ranks
    // below give positions inside the packed value.
    std::uint32_t sources = 0;
    for (std::uint32_t i = 0; i < target_count; ++i) {
        const auto swizzle = static_cast<std::uint32_t>(result.components[i]);
        if ((written & (1u << i)) && swizzle < 4) {
            sources |= 1u << swizzle;
        }
    }
    std::array<int, 4> from_value{-1, -1, -1, -1};
    for (std::uint32_t i = 0; i < target_count && value != 0; ++i) {
        const auto swizzle = static_cast<std::uint32_t>(result.components[i]);
        if ((written & (1u << i)) && swizzle < 4) {
            // For x = z, y = w, w = z the sources are z and w, so z has rank 0, w rank 1, and
            // from_value becomes {0, 1, -1, 0}. The min lets a scalar value serve every component.
            // Unwritten components keep -1 as well, so code that looks for constants has to test
            // `written` too.
            const auto rank = static_cast<std::uint32_t>(std::popcount(sources & ((1u << swizzle) - 1)));
            from_value[i] = static_cast<int>(std::min(value_count - 1, rank));
        }
    }
    const bool uses_value = value != 0 && sources != 0;
    // NClamp turns NaN into 0. The swizzle constants are 0 or 1 already and need no clamping.
    if (saturate && uses_value) {
        const spv::Id type = b.getTypeId(value);
        value = b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450NClamp, value,
                                  BroadcastToType(ids.const_float_0, type), BroadcastToType(ids.const_float_1, type));
    }
    auto value_component = [&](int component) {
        return value_count == 1 ? value
                                : b.createCompositeExtract(value, ids.type_float, static_cast<unsigned>(component));
    };
    // Whatever is not k1 yields 0.0, including a component whose swizzle names a computed value
    // when there is none.
    auto constant_of = [&](std::uint32_t i) {
        return result.components[i] == UcodeSwizzleSource::k1 ? ids.const_float_1 : ids.const_float_0;
    };

    spv::Id stored;
    const std::uint32_t full = (1u << target_count) - 1;
    bool any_constant = false;
    // Stays true only if each component is written from the same position of a value of equal
    // width; the value id can then be stored as it is, without a shuffle.
    bool identity = written == full && value_count == target_count;
    for (std::uint32_t i = 0; i < target_count; ++i) {
        if ((written & (1u << i)) && from_value[i] < 0) {
            any_constant = true;
        }
        if (from_value[i] != static_cast<int>(i)) {
            identity = false;
        }
    }
    // A scalar target has no old components to keep: its one bit is set, or the method would have
    // returned above.
    if (target_count == 1) {
        stored = from_value[0] >= 0 ? value_component(from_value[0]) : constant_of(0);
    } else if (identity) {
        stored = value;
    } else {
        // One shuffle (or an insert per component of a scalar) in place of an extract per component and
        // a construct: a partial write keeps the old components as positions of the old value.
        const spv::Id type = b.makeVectorType(ids.type_float, static_cast<int>(target_count));
        std::vector<unsigned int> positions(target_count);
        // The constants of the written components from (0.0, 1.0) after a first vector of `width`.
        auto constants_after = [&](spv::Id first, unsigned int width) {
            for (std::uint32_t i = 0; i < target_count; ++i) {
                const bool constant = (written & (1u << i)) && from_value[i] < 0;
                // In a target of four, writing the constant 1.0 to z alone gives {0, 1, 5, 3}:
                // positions 0 to 3 are the first vector, 4 is 0.0 and 5 is 1.0.
                positions[i] = constant ? width + (result.components[i] == UcodeSwizzleSource::k1 ? 1u : 0u) : i;
            }
            return b.MakeVectorShuffle(type, first, ids.const_float2_0_1, positions);
        };
        if (written == full && (!uses_value || value_count == 1)) {
            std::vector<spv::Id> parts;
            for (std::uint32_t i = 0; i < target_count; ++i) {
                parts.push_back(from_value[i] >= 0 ? value : constant_of(i));
            }
            // With no computed value all the parts are constants, so the whole vector can be a
            // module constant and needs no instruction.
            stored = uses_value ? b.createCompositeConstruct(type, parts) : b.makeCompositeConstant(type, parts);
        } else if (written == full) {
            for (std::uint32_t i = 0; i < target_count; ++i) {
                // Behind a value of two components, 0.0 is position 2 and 1.0 position 3. If no
                // constants are needed, the value itself fills the second operand, which a shuffle
                // must have.
                const unsigned int constant = value_count + (result.components[i] == UcodeSwizzleSource::k1 ? 1u : 0u);
                positions[i] = from_value[i] >= 0 ? static_cast<unsigned int>(from_value[i]) : constant;
            }
            stored = b.MakeVectorShuffle(type, value, any_constant ? ids.const_float2_0_1 : value, positions);
        } else {
            // A partial write starts from the old contents. Constants go in first and computed
            // components second, and each step leaves the positions of the other alone.
            stored = b.createLoad(pointer, spv::NoPrecision);
            if (any_constant) {
                stored = constants_after(stored, target_count);
            }
            if (uses_value && value_count == 1) {
                for (std::uint32_t i = 0; i < target_count; ++i) {
                    if ((written & (1u << i)) && from_value[i] >= 0) {
                        stored = b.createCompositeInsert(value, stored, type, i);
                    }
                }
            } else if (uses_value) {
                for (std::uint32_t i = 0; i < target_count; ++i) {
                    // Positions from target_count upward address the new value. Writing x and z of
                    // a four-component target from a two-component value gives {4, 1, 5, 3}.
                    positions[i] = (written & (1u << i)) && from_value[i] >= 0
                                       ? target_count + static_cast<unsigned int>(from_value[i])
                                       : i;
                }
                stored = b.MakeVectorShuffle(type, stored, value, positions);
            }
        }
    }

    if (result.storage_target == UcodeStorageTarget::kPointSizeEdgeFlagKillVertex && (written & 1)) {
        // Compared as signed integers, so that a negative size falls below the minimum.
        auto bits_of_member = [&](std::uint32_t member) {
            return b.createUnaryOp(spv::OpBitcast, ids.type_int, SystemConstant(member));
        };
        // The bits of non-negative floats sort like integers, so integer min and max clamp
        // correctly. A NaN with a clear sign bit lies above every number and ends at the maximum
        // diameter.
        const spv::Id size_bits =
            b.createUnaryOp(spv::OpBitcast, ids.type_int, b.createCompositeExtract(stored, ids.type_float, 0));
        const spv::Id clamped = b.MakeBuiltinCall(
            ids.type_int, ids.glsl_std_450, GLSLstd450SMin,
            b.MakeBuiltinCall(ids.type_int, ids.glsl_std_450, GLSLstd450SMax, size_bits,
                              bits_of_member(kMemberPointDiameterMin)),
            bits_of_member(kMemberPointDiameterMax));
        // Only x is replaced; the edge flag and the kill value keep what the write produced.
        stored = b.createCompositeInsert(b.createUnaryOp(spv::OpBitcast, ids.type_float, clamped), stored,
                                         ids.type_float3, 0);
    }
    b.createStore(stored, pointer);
}

// Stores a float scalar into one component of a register known at build time. Unlike
// ResolveStorageIndex, which clamps relative indices, a register beyond the count is skipped, so
// no other register gets overwritten.
void SpirvShaderTranslator::StoreRegisterComponent(std::uint32_t reg, std::uint32_t component, spv::Id value) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (ids.var_registers == 0 || reg >= register_count()) {
        return;
    }
    b.createStore(value, b.MakeAccessChain(spv::StorageClassFunction, ids.var_registers,
                                             {b.makeIntConstant(static_cast<int>(reg)),
                                              b.makeIntConstant(static_cast<int>(component))}));
}

// Repeats a scalar to the width of `type` and returns it unchanged for a scalar type, so callers
// can handle both with the same code. Constant input gives a module constant; other input is
// constructed at the build point.
spv::Id SpirvShaderTranslator::BroadcastToType(spv::Id scalar, spv::Id type) {
    SpirvBuilder& b = *builder_;
    if (!b.isVectorType(type)) {
        return scalar;
    }
    const std::vector<spv::Id> parts(static_cast<std::size_t>(b.getNumTypeComponents(type)), scalar);
    return b.isConstant(scalar) ? b.makeCompositeConstant(type, parts) : b.createCompositeConstruct(type, parts);
}

// The load is emitted anew at each call, so its id is usable only in code dominated by the current
// block.
spv::Id SpirvShaderTranslator::SystemConstant(std::uint32_t member) {
    SpirvBuilder& b = *builder_;
    return b.createLoad(b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_system_constants,
                                            {b.makeIntConstant(static_cast<int>(member))}),
                        spv::NoPrecision);
}

// A `binding` of 0 is the absent id and means the memory is a single block. Otherwise the variable
// is an array of blocks and the binding index comes first. The first binding is therefore passed
// as the id of the constant 0, which is itself not 0.
spv::Id SpirvShaderTranslator::GuestMemoryPointer(spv::Id binding, spv::Id element) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (binding == 0) {
        return b.MakeAccessChain(StorageBufferClass(), ids.buffers_shared_memory, {ids.const_int_0, element});
    }
    return b.MakeAccessChain(StorageBufferClass(), ids.buffers_shared_memory, {binding, ids.const_int_0, element});
}

// Runs `access` while building: once for a single binding, or once inside each switch case. The
// callback must emit the complete load or store each time and must not keep state that assumes one
// call. Returns 0 if no switch was needed, otherwise the block a phi names for the default edge.
spv::Id SpirvShaderTranslator::AccessGuestMemoryDword(spv::Id dword_address,
                                                      const std::function<void(spv::Id)>& access) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id address = b.createBinOp(spv::OpBitwiseAnd, ids.type_int, dword_address,
                                          b.makeIntConstant(kGuestDwordAddressMask));
    if (shared_memory_form_.binding_count <= 1) {
        access(GuestMemoryPointer(0, address));
        return 0;
    }
    // Pointers into different bindings are never merged (logical addressing has no pointer phis):
    // each case accesses its own.
    const bool four = shared_memory_form_.binding_count == 4;
    // The 27 address bits are split into a binding and an element. With four bindings 0x06000010
    // is element 0x10 of binding 3, with two it is element 0x02000010 of binding 1. The shift here
    // and the mask below have to change together.
    const spv::Id binding = b.createBinOp(spv::OpShiftRightLogical, ids.type_uint,
                                          b.createUnaryOp(spv::OpBitcast, ids.type_uint, address),
                                          b.makeUintConstant(four ? 25 : 26));
    const spv::Id element =
        b.createBinOp(spv::OpBitwiseAnd, ids.type_int, address, b.makeIntConstant(four ? 0x1FFFFFF : 0x3FFFFFF));
    SpirvBuilder::SwitchBlock selection(binding, spv::SelectionControlMaskNone, b);
    for (std::uint32_t i = 0; i < shared_memory_form_.binding_count; ++i) {
        selection.BeginCase(i);
        access(GuestMemoryPointer(b.makeIntConstant(static_cast<int>(i)), element));
    }
    selection.End();
    return selection.default_phi_parent();
}

// Each run of the callback appends a loaded value and its block, the operand pairs of a phi. With
// a single binding there is no merge, and the first entry is already the result.
spv::Id SpirvShaderTranslator::ReadGuestMemoryDword(spv::Id dword_address) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    std::vector<spv::Id> phi_operands;
    const spv::Id default_parent = AccessGuestMemoryDword(dword_address, [&](spv::Id pointer) {
        phi_operands.push_back(b.createLoad(pointer, spv::NoPrecision));
        phi_operands.push_back(b.getBuildPoint()->getId());
    });
    if (default_parent == 0) {
        return phi_operands[0];
    }
    // The masked address always falls into one of the cases, but a phi needs an operand for each
    // edge into its block, so the default one supplies zero.
    phi_operands.push_back(ids.const_uint_0);
    phi_operands.push_back(default_parent);
    return b.createOp(spv::OpPhi, ids.type_uint, phi_operands);
}

// A `mask` of 0 is the absent id and means the full dword is stored. With a mask id, only the bits
// set in it change. `value` must already be shifted to its place in the dword.
void SpirvShaderTranslator::WriteGuestMemoryDword(spv::Id value, spv::Id dword_address, spv::Id mask) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    spv::Id keep = 0;
    if (mask != 0) {
        // Cutting the value keeps the OR from setting bits of neighbouring elements. Both ids are
        // made before the switch, so every case can use them.
        value = b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, value, mask);
        keep = b.createUnaryOp(spv::OpNot, ids.type_uint, mask);
    }
    AccessGuestMemoryDword(dword_address, [&](spv::Id pointer) {
        if (mask == 0) {
            b.createStore(value, pointer);
            return;
        }
        const spv::Id scope = b.makeUintConstant(spv::ScopeDevice);
        const spv::Id semantics = b.makeUintConstant(spv::MemorySemanticsMaskNone);
        // Clearing and then setting: 0x11223344 with mask 0xFF00 and value 0xAB00 goes through
        // 0x11220044 to 0x1122AB44. Each atomic leaves the other bits as they are, so a
        // neighbouring element stored between the two by another invocation survives, which a
        // plain load and store would not guarantee.
        b.createOp(spv::OpAtomicAnd, ids.type_uint, {pointer, scope, semantics, keep});
        b.createOp(spv::OpAtomicOr, ids.type_uint, {pointer, scope, semantics, value});
    });
}

// Mode 1 swaps the bytes in each half, mode 3 swaps the halves, and mode 2 does both, which
// reverses the dword; other modes change nothing. In mode 2, 0x11223344 becomes 0x22114433 and
// then 0x44332211. The mode is a scalar, while the value may be a uint or a uint vector, swapped
// per component.
spv::Id SpirvShaderTranslator::SwapEndian32(spv::Id value, spv::Id mode) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id type = b.getTypeId(value);
    const spv::Id c8 = BroadcastToType(b.makeUintConstant(8), type);
    const spv::Id c16 = BroadcastToType(b.makeUintConstant(16), type);
    const spv::Id byte_mask = BroadcastToType(b.makeUintConstant(0x00FF00FF), type);
    auto mode_is = [&](std::uint32_t a, std::uint32_t c) {
        return b.createBinOp(spv::OpLogicalOr, ids.type_bool,
                             b.createBinOp(spv::OpIEqual, ids.type_bool, mode, b.makeUintConstant(a)),
                             b.createBinOp(spv::OpIEqual, ids.type_bool, mode, b.makeUintConstant(c)));
    };
    {
        SpirvBuilder::IfElseBlock swap(mode_is(1, 2), spv::SelectionControlMaskNone, b);
        const spv::Id low = b.createBinOp(spv::OpShiftLeftLogical, type,
                                          b.createBinOp(spv::OpBitwiseAnd, type, value, byte_mask), c8);
        const spv::Id high = b.createBinOp(spv::OpBitwiseAnd, type,
                                           b.createBinOp(spv::OpShiftRightLogical, type, value, c8), byte_mask);
        const spv::Id swapped = b.createBinOp(spv::OpBitwiseOr, type, low, high);
        swap.End();
        value = swap.MakeMergePhi(swapped, value);
    }
    {
        SpirvBuilder::IfElseBlock swap(mode_is(2, 3), spv::SelectionControlMaskNone, b);
        // The old high half moves down as the base, and the insert puts the old low half above it.
        const spv::Id swapped =
            b.MakeFourOperandOp(spv::OpBitFieldInsert, type, b.createBinOp(spv::OpShiftRightLogical, type, value, c16),
                                value, b.makeIntConstant(16), b.makeIntConstant(16));
        swap.End();
        value = swap.MakeMergePhi(swapped, value);
    }
    return value;
}

// Extends the swap to units of 8 and 16 bytes: mode 4 exchanges the dwords of each pair, mode 5
// reverses all four, and the bytes inside each dword are then reversed. Modes 0 to 3 leave the
// dword order alone and go on to SwapEndian32.
spv::Id SpirvShaderTranslator::SwapEndian128(spv::Id value, spv::Id mode) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::pair<std::uint32_t, std::vector<unsigned int>> orders[] = {{4, {1, 0, 3, 2}}, {5, {3, 2, 1, 0}}};
    for (const auto& [order_mode, order] : orders) {
        SpirvBuilder::IfElseBlock swap(b.createBinOp(spv::OpIEqual, ids.type_bool, mode, b.makeUintConstant(order_mode)),
                                       spv::SelectionControlMaskNone, b);
        const spv::Id swapped = b.MakeVectorShuffle(ids.type_uint4, value, value, order);
        swap.End();
        value = swap.MakeMergePhi(swapped, value);
    }
    const spv::Id dword_pairs = b.createBinOp(
        spv::OpLogicalOr, ids.type_bool, b.createBinOp(spv::OpIEqual, ids.type_bool, mode, b.makeUintConstant(4)),
        b.createBinOp(spv::OpIEqual, ids.type_bool, mode, b.makeUintConstant(5)));
    // SwapEndian32 does not act on modes 4 and 5, so they are handed over as 2, the full reversal
    // of a dword.
    return SwapEndian32(value, b.createTriOp(spv::OpSelect, ids.type_uint, dword_pairs, b.makeUintConstant(2), mode));
}

namespace {

// One conversion's piecewise-linear segments: t1 and t2 choose between two pairs of scale and offset
// each, t3 between those two; bits of floats.
struct GammaSegments {
    std::uint32_t t1, scale_1, scale_1_below, offset_1, offset_1_below;
    std::uint32_t t2, scale_2, scale_2_below, offset_2, offset_2_below;
    // Must lie between t2 and t1. From t3 upward the first pair applies, split at t1, and below it
    // the second, split at t2, which makes four segments.
    std::uint32_t t3;
};

// Lets the tables mix round values with constants given by their exact bits.
constexpr std::uint32_t FloatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The thresholds t2, t3 and t1 are 64/255, 96/255 and 192/255 as floats.
constexpr GammaSegments kGammaToLinear = {
    0x3F40C0C1, FloatBits(1.0f / 128.0f), FloatBits(1.0f / 256.0f), FloatBits(-1024.0f), FloatBits(-256.0f),
    0x3E808081, FloatBits(1.0f / 512.0f), FloatBits(1.0f / 1024.0f), FloatBits(-64.0f), FloatBits(0.0f),
    0x3EC0C0C1};
constexpr GammaSegments kLinearToGamma = {
    0x3F002008, FloatBits(127.875f), FloatBits(255.75f), 0x3F008081, 0x3E808081,
    0x3D802008, FloatBits(511.5f), FloatBits(1023.0f), 0x3E008081, FloatBits(0.0f),
    0x3E002008};

// Float helpers of the gamma conversions, for scalars and vectors alike.
struct GammaEmitter {
    SpirvBuilder& b;
    spv::Id glsl;
    spv::Id type;
    spv::Id bool_type;
    std::function<spv::Id(spv::Id, spv::Id)> broadcast;

    // Widened to the working type, since comparisons and selects need operands of equal width.
    spv::Id Constant(std::uint32_t bits) { return broadcast(b.makeFloatConstant(std::bit_cast<float>(bits)), type); }
    // A caller that sets is_clamped vouches for a value in 0..1. Otherwise NClamp enforces the
    // range and turns NaN into 0.
    spv::Id Clamped(spv::Id x, bool is_clamped) {
        return is_clamped ? x
                          : b.MakeBuiltinCall(type, glsl, GLSLstd450NClamp, x, Constant(FloatBits(0.0f)),
                                              Constant(FloatBits(1.0f)));
    }
    spv::Id Select(spv::Id test, spv::Id a, spv::Id c) { return b.createTriOp(spv::OpSelect, type, test, a, c); }
    // A value equal to the threshold belongs to the upper segment.
    spv::Id SelectAtLeast(spv::Id x, std::uint32_t threshold, std::uint32_t at_least, std::uint32_t below) {
        const spv::Id test = b.createBinOp(spv::OpFOrdGreaterThanEqual, bool_type, x, Constant(threshold));
        return Select(test, Constant(at_least), Constant(below));
    }
    // The scale and the offset of the segment `x` lies in.
    std::pair<spv::Id, spv::Id> Segment(spv::Id x, const GammaSegments& s) {
        // Selects work per component, so each component of a vector can lie in a different
        // segment, which a branch could not offer. In kGammaToLinear, 0.5 is above t3 but below
        // t1, so it takes scale 1/256 and offset -256.
        const spv::Id scale_1 = SelectAtLeast(x, s.t1, s.scale_1, s.scale_1_below);
        const spv::Id offset_1 = SelectAtLeast(x, s.t1, s.offset_1, s.offset_1_below);
        const spv::Id scale_2 = SelectAtLeast(x, s.t2, s.scale_2, s.scale_2_below);
        const spv::Id offset_2 = SelectAtLeast(x, s.t2, s.offset_2, s.offset_2_below);
        const spv::Id t3 = b.createBinOp(spv::OpFOrdGreaterThanEqual, bool_type, x, Constant(s.t3));
        return {Select(t3, scale_1, scale_2), Select(t3, offset_1, offset_2)};
    }
    // A fused multiply-add rounds once instead of twice and could move a value across an integer
    // just before Trunc, so contraction is ruled out here and in the helpers below.
    spv::Id Multiply(spv::Id a, spv::Id c) { return b.MakeNoContractionOp(spv::OpFMul, type, a, c); }
    spv::Id TimesScalar(spv::Id a, float scalar) {
        const spv::Id s = b.makeFloatConstant(scalar);
        // OpVectorTimesScalar accepts only vectors, so a scalar goes through FMul.
        return b.isVectorType(type) ? b.MakeNoContractionOp(spv::OpVectorTimesScalar, type, a, s)
                                    : b.MakeNoContractionOp(spv::OpFMul, type, a, s);
    }
    spv::Id Add(spv::Id a, spv::Id c) { return b.MakeNoContractionOp(spv::OpFAdd, type, a, c); }
    spv::Id Trunc(spv::Id a) { return b.MakeBuiltinCall(type, glsl, GLSLstd450Trunc, a); }
};

GammaEmitter MakeGammaEmitter(SpirvBuilder& b, spv::Id glsl, spv::Id value,
                              std::function<spv::Id(spv::Id, spv::Id)> broadcast) {
    const spv::Id type = b.getTypeId(value);
    const int count = b.getNumTypeComponents(type);
    // Comparisons yield one bool per component, and the selects need a condition of that same
    // width.
    const spv::Id bool_type = count == 1 ? b.makeBoolType() : b.makeVectorType(b.makeBoolType(), count);
    return GammaEmitter{b, glsl, type, bool_type, std::move(broadcast)};
}

}  // namespace

spv::Id SpirvShaderTranslator::GammaPwlToLinear(spv::Id value, bool is_clamped) {
    GammaEmitter e = MakeGammaEmitter(*builder_, ids_->glsl_std_450, value,
                                      [this](spv::Id s, spv::Id t) { return BroadcastToType(s, t); });
    const spv::Id x = e.Clamped(value, is_clamped);
    const auto [scale, offset] = e.Segment(x, kGammaToLinear);
    // For x = 1 the scale is 1/128 and the offset -1024: 261120 / 128 - 1024 = 1016.
    spv::Id c = e.Add(e.Multiply(e.TimesScalar(x, 261120.0f), scale), offset);
    // The same scale now adds a truncated share of the result: 1016 / 128 = 7.9375 adds 7 and
    // gives 1023, which the final factor, 1/1023 as a float, maps to 1.0.
    c = e.Add(c, e.Trunc(e.Multiply(c, scale)));
    return e.TimesScalar(c, std::bit_cast<float>(0x3A802008u));
}

spv::Id SpirvShaderTranslator::LinearToGammaPwl(spv::Id value, bool is_clamped) {
    GammaEmitter e = MakeGammaEmitter(*builder_, ids_->glsl_std_450, value,
                                      [this](spv::Id s, spv::Id t) { return BroadcastToType(s, t); });
    const spv::Id x = e.Clamped(value, is_clamped);
    const auto [scale, offset] = e.Segment(x, kLinearToGamma);
    // Trunc puts the result on steps of 1/255. For x = 1, trunc(127.875) = 127 gives 127/255, and
    // the offset 128/255 completes it to 1.0.
    return e.Add(e.TimesScalar(e.Trunc(e.Multiply(x, scale)), std::bit_cast<float>(0x3B808081u)), offset);
}

// The uniform holds the dwords in vectors of four, so dword 13 is component 1 of vector 3. The
// number is fixed at build time and is not checked against the size of the array.
spv::Id SpirvShaderTranslator::LoadFetchConstantDword(std::uint32_t dword) {
    SpirvBuilder& b = *builder_;
    return b.createLoad(b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_fetch_constants,
                                          {ids_->const_int_0, b.makeIntConstant(static_cast<int>(dword >> 2)),
                                           b.makeIntConstant(static_cast<int>(dword & 3))}),
                        spv::NoPrecision);
}

}  // namespace rex::graphics
