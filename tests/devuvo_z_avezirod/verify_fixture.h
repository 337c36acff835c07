#pragma once
// The verify observer behind the real call entry and tracker, with the GPU plugin loaded from the
// build's program folder: the stand-in scene's device submits each finished segment to the plugin's
// command processor. A frame here makes the scene's kind of calls through the hook wrappers, with room
// for the guest's own packets between its two draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/profile.h"
#include "generated/standin/pm4_writer.h"
#include "generated/standin/standin_scene.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"
#include "runtime/ppc_context.h"
#include "tests/xenos/support/log_capture.h"

namespace verify_test {

struct VerifyKeys {
    bool on = true;
    int frames = 1;
    int at = 0;
};

class VerifyFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the keys and starts the entry with `graphics` (the plugin's unless told otherwise).
    void Start(const VerifyKeys& keys);
    void Start(const VerifyKeys& keys, rex::system::IGraphicsSystem* graphics);

    // One frame: the targets, a clear, both shaders, their constants, the texture and the vertex
    // buffer, a draw, then `between` may write the guest's own packets behind the device's back, a
    // second draw, Present and the segment's kick; waits until the GPU executed it. Answers the frame.
    int Frame(const std::function<void(standin::Pm4Writer&)>& between = {});
    // Frames that only present and kick.
    void EmptyFrames(int count);
    int PresentOnly();
    void PressVerifyKey();

    // The observer's lines in the log since the last call, without "[devuvo_z_avezirod] ".
    std::vector<std::string> TakeLines();
    // Of those, the report's lines ("verify: " dropped).
    static std::vector<std::string> ReportOf(const std::vector<std::string>& lines);

    // The physical address the GPU knows a command-buffer address by.
    static std::uint32_t GpuAddress(std::uint32_t guest) {
        return (guest & 0x1FFFFFFF) + (guest >= 0xE0000000 ? 0x1000 : 0);
    }
    void Call(std::uint32_t function, std::initializer_list<std::uint32_t> arguments, double f1 = 0);
    void WaitForGpu();

    std::unique_ptr<rex::memory::Memory> memory_;
    std::unique_ptr<rex::system::KernelState> kernel_;
    std::unique_ptr<rex::system::IGraphicsSystem> plugin_;
    std::uint8_t* base_ = nullptr;
    std::unique_ptr<PPCContext> context_;
    std::unique_ptr<standin::Scene> scene_;
    devuvo_z_avezirod::Profile profile_;
    std::uint32_t device_ = 0;
    std::uint32_t vertex_shader_ = 0;           // the test's own vertex shader object (see verify_fixture.cpp)
    std::uint32_t other_vertex_microcode_ = 0;  // physical: the scene's vertex shader
    std::uint32_t other_pixel_microcode_ = 0;   // physical: a variant of the scene's pixel shader
    std::uint32_t other_pixel_dwords_ = 0;
    std::vector<std::uint32_t> other_pixel_raw_;  // its words as they lie, for a packet of their own
    std::uint64_t test_vertex_hash_ = 0;          // the tracker's name of the test's vertex shader
    std::uint64_t other_pixel_hash_ = 0;
    int frames_ = 0;
    std::uint32_t first_draw_begin_ = 0;  // guest addresses of the last frame's first draw call's packets
    std::uint32_t first_draw_end_ = 0;

private:
    std::unique_ptr<xenos_test::LogCapture> log_;
};

}  // namespace verify_test
