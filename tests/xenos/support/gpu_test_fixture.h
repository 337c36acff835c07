#pragma once
// The fixture of the translator's GPU tests: one lavapipe device per test suite, any validation
// message fails the test, and runs of the compute form compared with the reference interpreter.

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/xenos/support/dumping_translator.h"

namespace xenos_test {

class XenosGpuTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!device_) {
            device_ = XenosVulkanDevice::Create(device_error_);
        }
    }
    // Destroyed with the suite, while the Vulkan libraries are still there to free what they hold.
    static void TearDownTestSuite() { device_.reset(); }
    void SetUp() override { ASSERT_NE(device_, nullptr) << device_error_; }
    void TearDown() override {
        if (device_) {
            EXPECT_EQ(device_->counter().errors(), 0) << device_->Messages();
        }
    }

    static XenosVulkanDevice& device() { return *device_; }

    // Runs on the GPU and on the interpreter and expects both to agree bit for bit; the GPU's run.
    static ShaderRun RunBoth(const std::vector<std::uint32_t>& microcode, const GuestState& state,
                             std::uint32_t invocations = 1, const ComputeOptions& options = {}) {
        ShaderRun gpu = RunOnGpu(*device_, microcode, state, invocations, options);
        const ShaderRun reference = RunOnInterpreter(microcode, state, invocations, options);
        EXPECT_TRUE(gpu.ok) << gpu.error;
        EXPECT_TRUE(reference.ok) << reference.error;
        if (gpu.ok && reference.ok) {
            EXPECT_EQ(Differences(gpu, reference), "");
        }
        return gpu;
    }

public:
    // The registers that differ, one a line; empty when the runs agree.
    static std::string Differences(const ShaderRun& gpu, const ShaderRun& reference) {
        if (gpu.register_count != reference.register_count || gpu.registers.size() != reference.registers.size()) {
            return fmt::format("register counts differ: {} on the GPU, {} interpreted", gpu.register_count,
                               reference.register_count);
        }
        std::string text;
        for (std::size_t i = 0; i < gpu.registers.size(); ++i) {
            if (gpu.registers[i] != reference.registers[i]) {
                const auto& g = gpu.registers[i];
                const auto& r = reference.registers[i];
                text += fmt::format("v{} r{}: GPU {:08X} {:08X} {:08X} {:08X}, interpreter {:08X} {:08X} {:08X} {:08X}\n",
                                    i / gpu.register_count, i % gpu.register_count, g[0], g[1], g[2], g[3], r[0], r[1],
                                    r[2], r[3]);
            }
        }
        return text;
    }

    // Component `c` of register `r` of invocation `i`, as a float.
    static float Register(const ShaderRun& run, std::uint32_t i, std::uint32_t r, std::uint32_t c = 0) {
        const std::size_t at = std::size_t{i} * run.register_count + r;
        return at < run.registers.size() ? std::bit_cast<float>(run.registers[at][c]) : -12345.0f;
    }

protected:
    static inline std::unique_ptr<XenosVulkanDevice> device_;
    static inline std::string device_error_;
};

}  // namespace xenos_test
