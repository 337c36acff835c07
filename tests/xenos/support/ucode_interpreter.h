#pragma once
// The reference the translated shaders are checked against: a CPU interpreter of the decoders'
// records with the translator's rules (control flow, operands and results, the compute form's entry,
// all ALU operations, vertex fetch and memory export). It reads the same GuestState the GPU
// harnesses upload and exports into its guest memory. Later emitters add their instructions here too.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rex/graphics/shader.h"
#include "tests/xenos/support/guest_state.h"

namespace xenos_test {

class UcodeInterpreter {
public:
    // `shader` must be analysed; `modification` as the translation gets it.
    UcodeInterpreter(const rex::graphics::Shader& shader, std::uint64_t modification, GuestState& state);

    // Runs invocation `invocation` of the compute form (host stage 8) from its entry to its end.
    // False with `error` set for what is not interpreted, or a program that does not end.
    bool RunComputeInvocation(std::uint32_t invocation, std::string& error);

    std::uint32_t register_count() const { return register_count_; }
    const std::vector<Float4Bits>& registers() const { return registers_; }
    std::int32_t address_register() const { return a0_; }
    bool predicate() const { return predicate_; }
    float previous_scalar() const { return previous_scalar_; }

private:
    struct Value4 {
        std::array<float, 4> c{};
    };
    void ResetGuestState();
    void ComputeEntry(std::uint32_t invocation);
    std::uint32_t FetchIndex(std::uint32_t element) const;
    std::uint32_t FinalIndex(std::uint32_t index) const;
    bool RunControlFlow(std::string& error);
    bool RunExec(const rex::graphics::UcodeExec& exec, std::string& error);
    bool RunAlu(const rex::graphics::UcodeAlu& alu, std::string& error);
    // The vector half: false for an unknown operation; `result` holds the source components.
    bool RunVector(const rex::graphics::UcodeAlu& alu, Value4& result, bool& has_result, std::string& error);
    void RunCube(const rex::graphics::UcodeAlu& alu, Value4& result) const;
    bool RunScalar(const rex::graphics::UcodeAlu& alu, float& result, bool& has_result, std::string& error);
    // Bit c: the two operands read the same guest value for result component c.
    static std::uint32_t IdenticalComponents(const rex::graphics::UcodeOperand& a, const rex::graphics::UcodeOperand& b);
    std::uint32_t ResolveIndex(rex::graphics::UcodeAddressing addressing, std::uint32_t index, bool is_constant) const;
    Value4 LoadOperand(const rex::graphics::UcodeOperand& operand) const;
    // Component c of the operand with its swizzle and modifiers.
    float OperandComponent(const Value4& loaded, const rex::graphics::UcodeOperand& operand, std::uint32_t c) const;
    void StoreResult(const rex::graphics::UcodeResult& result, const Value4* value,
                     bool export_address_allowed = false);

    // Vertex fetch and memory export (ucode_interpreter_memory.cpp).
    void RunVertexFetch(const rex::graphics::UcodeSlot& slot);
    void RunAlloc(const rex::graphics::UcodeAlloc& alloc, std::uint8_t export_data_written_before);
    // Stores the export data of the eM registers in `mask`, as the translated shader does.
    void ExportToMemory(std::uint8_t mask);
    // Component i of a result into the export registers; false for other targets.
    bool StoreExportComponent(const rex::graphics::UcodeResult& result, std::uint32_t i, float value,
                              bool export_address_allowed);

    const rex::graphics::Shader& shader_;
    const std::uint64_t modification_;
    GuestState& state_;
    std::uint32_t register_count_ = 0;

    std::vector<Float4Bits> registers_;
    std::int32_t a0_ = 0;
    bool predicate_ = false;
    float previous_scalar_ = 0.0f;
    std::array<std::uint32_t, 4> loop_counts_{};
    std::array<std::int32_t, 4> loop_addresses_{};

    rex::graphics::UcodeSlot previous_full_fetch_{};
    std::int32_t vfetch_address_ = 0;
    bool memory_export_allowed_ = true;  // the compute entry's condition
    Float4Bits export_address_{};
    std::array<Float4Bits, 5> export_data_{};
    std::uint32_t export_data_written_ = 0;
    // The eM registers the analysis counts as written before the instruction that runs.
    std::uint8_t export_data_before_instruction_ = 0;
};

// The guest's conversions, as the translator emits them.
std::uint32_t SwapEndian32(std::uint32_t value, std::uint32_t mode);
std::array<std::uint32_t, 4> SwapEndian128(std::array<std::uint32_t, 4> value, std::uint32_t mode);
float GammaPwlToLinear(float value);
float LinearToGammaPwl(float value);

}  // namespace xenos_test
