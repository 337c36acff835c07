#pragma once
// What emitter tests read: invocation i of the emitter harness takes its inputs from the guest-memory
// dwords `stride` * i onwards, and returns a uint4 of bit patterns.

#include <cstdint>

#include "tests/xenos/support/dumping_translator.h"

namespace xenos_test {

struct Inputs {
    DumpingTranslator& t;
    spv::Id invocation;
    std::uint32_t stride;
    rex::graphics::SpirvBuilder& b = t.builder();
    spv::Id uint_type = b.makeUintType(32);
    spv::Id float_type = b.makeFloatType(32);

    spv::Id Word(std::uint32_t k) {
        const spv::Id index = b.createBinOp(
            spv::OpIAdd, uint_type, b.createBinOp(spv::OpIMul, uint_type, invocation, b.makeUintConstant(stride)),
            b.makeUintConstant(k));
        return t.ReadGuestMemoryDword(b.createUnaryOp(spv::OpBitcast, b.makeIntType(32), index));
    }
    spv::Id Float(std::uint32_t k) { return b.createUnaryOp(spv::OpBitcast, float_type, Word(k)); }
    // Four floats from dword k on.
    spv::Id Float4(std::uint32_t k) {
        return b.createCompositeConstruct(b.makeVectorType(float_type, 4),
                                          {Float(k), Float(k + 1), Float(k + 2), Float(k + 3)});
    }
    spv::Id Bits(spv::Id value) {
        return b.getTypeId(value) == uint_type ? value : b.createUnaryOp(spv::OpBitcast, uint_type, value);
    }
    spv::Id Uint4(spv::Id x, spv::Id y, spv::Id z, spv::Id w) {
        return b.createCompositeConstruct(b.makeVectorType(uint_type, 4), {Bits(x), Bits(y), Bits(z), Bits(w)});
    }
    spv::Id Shifted(spv::Id word, std::uint32_t by) {
        return b.createBinOp(spv::OpShiftLeftLogical, uint_type, word, b.makeUintConstant(by));
    }
};

}  // namespace xenos_test
