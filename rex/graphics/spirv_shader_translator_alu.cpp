// ALU instructions: the frame of a co-issued vector and scalar pair (predication, operand reads
// before any store, the previous scalar, both stores) and the rules both halves share: identical
// operand components, the zero-product rule and the pixel kill. The two operation tables are in
// spirv_shader_translator_alu_vector.cpp and spirv_shader_translator_alu_scalar.cpp.

#include <algorithm>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

std::uint32_t SpirvShaderTranslator::IdenticalOperandComponents(const UcodeOperand& a, const UcodeOperand& b) {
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

spv::Id SpirvShaderTranslator::ApplyZeroProductRule(spv::Id product, spv::Id absolute_a, spv::Id absolute_b) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id type = b.getTypeId(product);
    const int count = b.getNumComponents(product);
    const spv::Id zeros[] = {ids.const_float_0, ids.const_float2_0, ids.const_float3_0, ids.const_float4_0};
    const spv::Id bools[] = {ids.type_bool, ids.type_bool2, ids.type_bool3, ids.type_bool4};
    const spv::Id zero = zeros[count - 1];
    // NMin returns the non-NaN operand, so a NaN factor forces zero only against a zero.
    const spv::Id smaller = b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450NMin, absolute_a, absolute_b);
    return b.createTriOp(spv::OpSelect, type, b.createBinOp(spv::OpFOrdEqual, bools[count - 1], smaller, zero), zero,
                         product);
}

spv::Id SpirvShaderTranslator::LoadModifiedComponents(spv::Id storage, const UcodeOperand& operand, std::uint32_t mask,
                                                      bool invert_negate, bool force_absolute) {
    return ApplySourceModifiers(SelectOperandComponents(storage, operand, mask), operand, invert_negate,
                                force_absolute);
}

bool SpirvShaderTranslator::PixelKillHasEffect(std::uint8_t export_data_written_before) const {
    return ExportableRegisters(export_data_written_before) != 0 || ids_->var_kill_pixel != 0 ||
           (features_.kill_by_demote && current_shader().type() == ShaderType::kPixel);
}

void SpirvShaderTranslator::EmitPixelKill(spv::Id condition, std::uint8_t export_data_written_before) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    SpirvBuilder::IfElseBlock kill(condition, spv::SelectionControlMaskNone, b);
    ExportToMemory(export_data_written_before);  // what was exported before the kill still reaches memory
    if (ids.var_kill_pixel != 0) {
        b.createStore(b.makeBoolConstant(true), ids.var_kill_pixel);
    }
    // Demote is valid only in fragment shaders, and only pixel shaders declare its capability:
    // a kill in a vertex stage kills nothing.
    if (features_.kill_by_demote && current_shader().type() == ShaderType::kPixel) {
        b.createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
    }
    kill.End();
}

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

}  // namespace rex::graphics
