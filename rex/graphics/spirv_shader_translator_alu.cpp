// ALU instructions: the frame of a co-issued vector and scalar pair (predication, operand reads
// before any store, the previous scalar, both stores) and the operations that are emitted so far.
// Opcodes the tables know but that are not emitted yet give no result and no error.

#include <bit>

#include <fmt/format.h>
#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {

enum VectorOpcode : std::uint32_t { kVectorAdd = 0, kVectorMax = 2 };
enum ScalarOpcode : std::uint32_t {
    kScalarAdds = 0,
    kScalarMaxas = 23,
    kScalarSetpEq = 27,
    kScalarSetpNe = 28,
    kScalarUnknown41 = 41,
};

// Result components (bit c) whose two operands read the same guest value with the same modifiers.
std::uint32_t IdenticalOperandComponents(const UcodeOperand& a, const UcodeOperand& b) {
    if (a.storage_source != b.storage_source || a.storage_index != b.storage_index ||
        a.addressing != b.addressing || a.is_negated != b.is_negated || a.is_absolute_value != b.is_absolute_value) {
        return 0;
    }
    std::uint32_t mask = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint32_t ca = std::min(c, std::max(a.component_count, 1u) - 1);
        const std::uint32_t cb = std::min(c, std::max(b.component_count, 1u) - 1);
        if (a.components[ca] == b.components[cb]) {
            mask |= 1u << c;
        }
    }
    return mask;
}

}  // namespace

void SpirvShaderTranslator::EmitAluInstruction(const UcodeAlu& alu, std::uint8_t export_data_written_before) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeVectorOpInfo& vector_info = kUcodeVectorOpInfo[alu.vector_opcode & 31];
    if (alu.scalar_opcode == kUcodeScalarRetainPrev && alu.vector_and_constant_result.UsedWriteMask() == 0 &&
        alu.scalar_result.UsedWriteMask() == 0 && vector_info.changed_state == 0) {
        return;
    }
    OpenInstructionPredicate(alu.is_predicated, alu.predicate_condition);
    StartBlockIfTerminated();  // after a jump, the instruction is dead code in a block of its own

    bool vector_wrote_predicate = false;
    bool scalar_wrote_predicate = false;
    const spv::Id vector = EmitVectorAluOperation(alu, export_data_written_before, vector_wrote_predicate);
    spv::Id scalar = EmitScalarAluOperation(alu, export_data_written_before, scalar_wrote_predicate);
    if (scalar != 0) {
        b.createStore(scalar, ids.var_previous_scalar);
    } else if (alu.scalar_result.UsedWriteMask() != 0) {
        scalar = b.createLoad(ids.var_previous_scalar, spv::NoPrecision);
    }

    const UcodeResult& vector_result = alu.vector_and_constant_result;
    const UcodeOperand& stream = alu.vector_operands[2];
    const bool export_address = alu.vector_opcode == kUcodeVectorMad &&
                                vector_result.storage_target == UcodeStorageTarget::kExportAddress &&
                                vector_result.UsedWriteMask() == 0xF && !vector_result.is_clamped &&
                                stream.storage_source == UcodeStorageSource::kConstantFloat &&
                                stream.addressing == UcodeAddressing::kStatic && stream.IsStandardSwizzle() &&
                                !stream.is_negated && !stream.is_absolute_value;
    StoreInstructionResult(vector_result, vector, export_address);
    StoreInstructionResult(alu.scalar_result, scalar);

    if (vector_wrote_predicate || scalar_wrote_predicate) {
        ids.predicate_written = true;
        CloseInstructionPredicate();  // the next instruction tests the new value
    }
}

spv::Id SpirvShaderTranslator::EmitVectorAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                                      bool& predicate_written) {
    (void)export_data_written_before;
    (void)predicate_written;
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (alu.vector_opcode >= 30) {
        EmitTranslationError("Unknown ALU vector operation");
        return 0;
    }
    const std::uint32_t used = alu.vector_and_constant_result.UsedComponents();
    if (used == 0) {
        // Operations that change state emit their side effect even without a result; none of the
        // operations emitted so far does.
        return 0;
    }
    const auto count = std::popcount(used);
    const spv::Id type = count == 1 ? ids.type_float : b.makeVectorType(ids.type_float, count);
    auto operand = [&](std::uint32_t i) {
        const UcodeOperand& source = alu.vector_operands[i];
        return ApplySourceModifiers(SelectOperandComponents(LoadOperandSource(source), source, used), source);
    };
    switch (alu.vector_opcode) {
        case kVectorAdd: {
            const spv::Id a = operand(0);
            const spv::Id c = operand(1);
            return b.MakeNoContractionOp(spv::OpFAdd, type, a, c);
        }
        case kVectorMax: {
            const std::uint32_t identical =
                IdenticalOperandComponents(alu.vector_operands[0], alu.vector_operands[1]) & used;
            const spv::Id a = operand(0);
            if (identical == used) {
                return a;  // max(x, x) is x, NaN included
            }
            const spv::Id c = operand(1);
            const spv::Id bool_type = count == 1 ? ids.type_bool : b.makeVectorType(ids.type_bool, count);
            return b.createTriOp(spv::OpSelect, type, b.createBinOp(spv::OpFOrdGreaterThanEqual, bool_type, a, c), a,
                                 c);
        }
        default:
            return 0;
    }
}

spv::Id SpirvShaderTranslator::EmitScalarAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                                      bool& predicate_written) {
    (void)export_data_written_before;
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint32_t opcode = alu.scalar_opcode;
    if (opcode == kScalarUnknown41 || opcode > kUcodeScalarRetainPrev) {
        EmitTranslationError("Unknown ALU scalar operation");
        return 0;
    }
    auto scalars = [&] {
        const UcodeOperand& source = alu.scalar_operands[0];
        return ExtractOperandScalars(LoadOperandSource(source), source);
    };
    auto set_predicate = [&](spv::Id predicate) {
        b.createStore(predicate, ids.var_predicate);
        predicate_written = true;
        return b.createTriOp(spv::OpSelect, ids.type_float, predicate, ids.const_float_0, ids.const_float_1);
    };
    switch (opcode) {
        case kScalarAdds: {
            const auto [a, c] = scalars();
            return b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, a, c);
        }
        case kScalarMaxas: {
            const auto [a, c] = scalars();
            const spv::Id rounded = b.MakeBuiltinCall(
                ids.type_float, ids.glsl_std_450, GLSLstd450Floor,
                b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, a, b.makeFloatConstant(0.5f)));
            const spv::Id clamped = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, rounded,
                                                      b.makeFloatConstant(-256.0f), b.makeFloatConstant(255.0f));
            b.createStore(b.createUnaryOp(spv::OpConvertFToS, ids.type_int, clamped), ids.var_address_register);
            if (a == c) {
                return a;
            }
            return b.createTriOp(spv::OpSelect, ids.type_float,
                                 b.createBinOp(spv::OpFOrdGreaterThanEqual, ids.type_bool, a, c), a, c);
        }
        case kScalarSetpEq: {
            const auto [a, c] = scalars();
            (void)c;
            return set_predicate(b.createBinOp(spv::OpFOrdEqual, ids.type_bool, a, ids.const_float_0));
        }
        case kScalarSetpNe: {
            const auto [a, c] = scalars();
            (void)c;
            return set_predicate(b.createBinOp(spv::OpFUnordNotEqual, ids.type_bool, a, ids.const_float_0));
        }
        default:
            return 0;  // retain_prev, and the operations not emitted yet
    }
}

}  // namespace rex::graphics
