#pragma once
// The frame executor on lavapipe under the validation layer: the renderer's real Device, Blitter,
// occlusion queries and least render targets, made once per process as the renderer's start-up makes
// them, with the executor's state and the targets new for each test; and commands built as the
// capture builds them.
#include <gtest/gtest.h>

#include <memory>

#include "executor.h"
#include "gfx_test_device.h"
#include "renderer_device_fixture.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"
#include "state.h"

namespace devuvo_z_avezirod::test {

// A surface object at `address`: its pitch is its width.
GuestSurface Surface(std::uint32_t address, std::uint32_t width, std::uint32_t height, std::uint32_t edram_base = 0,
                     bool depth = false, std::uint32_t format = 0, std::uint32_t msaa = 0);
// A register-write run of one host-order value.
std::vector<std::uint32_t> OneWrite(std::uint32_t register_number, std::uint32_t value);

class ExecutorTest : public RendererDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The renderer's state for a 1280x720 game at this render scale; everything optional off.
    static void ResetRenderer(float horizontal, float vertical);
    // Guest memory and a kernel state over it, for the draw path's set-up.
    void WithKernelState();

    static RenderCommand Draw(std::initializer_list<GuestSurface> colors, GuestSurface depth = {});
    static RenderCommand Command(RenderCommandKind kind);
    // Executes a copy, as the queue hands the executor its slot.
    static void Run(RenderCommand command) { renderer::Execute(command); }
    gfx::test::TestDevice& test_device();

    Profile profile_;
    std::unique_ptr<rex::system::KernelState> kernel_;
    gfx::test::TestDevice test_device_;
};

}  // namespace devuvo_z_avezirod::test
