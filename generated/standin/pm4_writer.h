#pragma once
// Writes GPU command packets into guest memory the way the game's translated code does: big-endian
// dwords through the guest store accessors. For the stand-in module's device and for tests, which
// may also lay out malformed packets (any header, any count).
#include <cstdint>
#include <initializer_list>
#include <span>

namespace standin {

class Pm4Writer {
public:
    // Type-3 opcodes the writer has helpers for.
    static constexpr std::uint32_t kDrawIndx = 0x22;
    static constexpr std::uint32_t kImLoad = 0x27;
    static constexpr std::uint32_t kImLoadImmediate = 0x2B;
    static constexpr std::uint32_t kSetConstant = 0x2D;
    static constexpr std::uint32_t kLoadAluConstant = 0x2F;
    static constexpr std::uint32_t kDrawIndx2 = 0x36;
    static constexpr std::uint32_t kIndirectBuffer = 0x3F;
    static constexpr std::uint32_t kSetConstant2 = 0x55;
    static constexpr std::uint32_t kSetShaderConstants = 0x56;

    // SET_CONSTANT's constant types.
    enum class ConstantType : std::uint32_t { kAlu = 0, kFetch = 1, kBool = 2, kLoop = 3, kRegisters = 4 };

    Pm4Writer(std::uint8_t* base, std::uint32_t address) : base_(base), position_(address) {}

    // The guest address the next dword goes to.
    std::uint32_t position() const { return position_; }

    void Dword(std::uint32_t value);
    void Dwords(std::span<const std::uint32_t> values);
    void Zero() { Dword(0); }

    // Type 0: the values to consecutive registers from `first`, or all to `first` (same-register).
    void Type0(std::uint32_t first, std::span<const std::uint32_t> values, bool same_register = false);
    // Type 1: two register writes (11-bit register numbers).
    void Type1(std::uint32_t register_a, std::uint32_t value_a, std::uint32_t register_b, std::uint32_t value_b);
    // Type 2: a filler dword.
    void Type2() { Dword(0x80000000u); }
    // A type-3 header alone: `count` is the packet's count field (data dwords - 1), as it stands.
    void Type3Header(std::uint32_t opcode, std::uint32_t count, bool predicated = false);
    // A whole type-3 packet; `data` holds at least one dword.
    void Type3(std::uint32_t opcode, std::span<const std::uint32_t> data, bool predicated = false);

    // DRAW_INDX: visibility word, initiator, then (for indices from memory) index base and size.
    void DrawIndx(std::uint32_t initiator, std::initializer_list<std::uint32_t> index_buffer = {},
                  bool predicated = false);
    // DRAW_INDX_2: initiator, then its extra dwords.
    void DrawIndx2(std::uint32_t initiator, std::initializer_list<std::uint32_t> extra = {}, bool predicated = false);
    // IM_LOAD: microcode at `physical` (type in the low two bits of the first dword), `size` dwords.
    void ImLoad(std::uint32_t shader_type, std::uint32_t physical, std::uint32_t size);
    // IM_LOAD_IMMEDIATE: the size field as given, then the microcode dwords in guest byte order.
    void ImLoadImmediate(std::uint32_t shader_type, std::uint32_t size_field, std::span<const std::uint32_t> microcode);
    // SET_CONSTANT: values to consecutive registers from the type's base plus `offset`.
    void SetConstant(std::uint32_t type, std::uint32_t offset, std::span<const std::uint32_t> values,
                     bool predicated = false);
    void SetConstant(ConstantType type, std::uint32_t offset, std::span<const std::uint32_t> values,
                     bool predicated = false) {
        SetConstant(static_cast<std::uint32_t>(type), offset, values, predicated);
    }
    // LOAD_ALU_CONSTANT: `count` values from `physical` to the type's base plus `offset`.
    void LoadAluConstant(std::uint32_t physical, ConstantType type, std::uint32_t offset, std::uint32_t count);
    // INDIRECT_BUFFER: `dwords` dwords at `physical`.
    void IndirectBuffer(std::uint32_t physical, std::uint32_t dwords);
    // SET_CONSTANT2 and SET_SHADER_CONSTANTS: values to consecutive registers from `first`.
    void SetConstant2(std::uint32_t first, std::span<const std::uint32_t> values);
    void SetShaderConstants(std::uint32_t first, std::span<const std::uint32_t> values);

private:
    void RegisterPacket(std::uint32_t opcode, std::uint32_t first_dword, std::span<const std::uint32_t> values,
                        bool predicated);

    std::uint8_t* const base_;
    std::uint32_t position_;
};

}  // namespace standin
