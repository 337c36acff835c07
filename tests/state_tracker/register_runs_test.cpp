// Replaying register-write runs into a register file, including lists that would read or write past
// their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devuvo_z_avezirod/src/state.h"
#include "rex/graphics/gpu_register_file.h"

namespace {

using devuvo_z_avezirod::ApplyRegisterWrites;

std::uint32_t Header(std::uint32_t mode, std::uint32_t n) { return (mode << 24) | n; }

std::uint32_t BytesAsTheyLie(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[] = {a, b, c, d};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

TEST(RegisterRuns, ReplayStoresEachRunByItsMode) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> runs;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;  // expected non-zero registers
    };
    const Case kCases[] = {
        {"one word: nothing", {Header(2, 1)}, {}},
        {"guest order is swapped", {Header(1, 1), 0x2200, BytesAsTheyLie(0x11, 0x22, 0x33, 0x44)}, {{0x2200, 0x11223344}}},
        {"host order as is", {Header(2, 2), 0x2201, 5, 6}, {{0x2201, 5}, {0x2202, 6}}},
        {"runs one after another", {Header(2, 1), 0x10, 1, Header(2, 1), 0x20, 2}, {{0x10, 1}, {0x20, 2}}},
        {"a cut last run stops the replay", {Header(2, 1), 0x10, 1, Header(2, 3), 0x20, 2, 3}, {{0x10, 1}}},
        {"a run past the last register stops", {Header(2, 1), 0x10, 1, Header(2, 2), 0x5002, 9, 9}, {{0x10, 1}}},
        {"a run at the last register", {Header(2, 1), 0x5002, 9}, {{0x5002, 9}}},
        {"a first register past the file stops", {Header(2, 1), 0x5003, 9}, {}},
        {"a huge count stops", {Header(2, 0xFFFFFF), 0x10, 1}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto file = std::make_unique<rex::graphics::GpuRegisterFile>();
        ApplyRegisterWrites(c.runs.data(), c.runs.size(), file->values);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
        for (std::uint32_t n = 0; n < rex::graphics::GpuRegisterFile::kRegisterCount; ++n) {
            if ((*file)[n] != 0) written.emplace_back(n, (*file)[n]);
        }
        EXPECT_EQ(written, c.registers);
    }
}

TEST(RegisterRuns, EveryRunLengthWritesExactlyItsRegisters) {
    // Lengths around the vector widths, in both modes, each at a register that is not on a vector
    // boundary: the replay must neither drop a tail register nor touch the register after the run.
    constexpr std::uint32_t kFirst = 0x4003;
    constexpr std::uint32_t kUntouched = 0xDEADBEEF;
    for (std::uint32_t mode : {1u, 2u}) {
        for (std::uint32_t n = 1; n <= 40; ++n) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << n << " registers");
            // The list ends with the run, so that reading past it would leave the allocation.
            std::vector<std::uint32_t> runs = {Header(mode, n), kFirst};
            for (std::uint32_t i = 0; i < n; ++i) runs.push_back(BytesAsTheyLie(0x10, 0x20, 0x30, std::uint8_t(i)));
            auto file = std::make_unique<rex::graphics::GpuRegisterFile>();
            std::fill(std::begin(file->values), std::end(file->values), kUntouched);
            ApplyRegisterWrites(runs.data(), runs.size(), file->values);
            EXPECT_EQ((*file)[kFirst - 1], kUntouched);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t expected = mode == 1 ? 0x10203000u | i : runs[2 + i];
                ASSERT_EQ((*file)[kFirst + i], expected) << "register " << i;
            }
            EXPECT_EQ((*file)[kFirst + n], kUntouched);
        }
    }
}

}  // namespace
