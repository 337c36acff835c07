#pragma once
// What the draw path's device tests share: a renderer Device on lavapipe under the validation layer,
// the guest memory, register file and resolved textures a DrawPath is made over, and its set-up.
#include <filesystem>
#include <functional>
#include <memory>

#include "draw.h"
#include "pipeline_description_fixture.h"
#include "renderer_device_fixture.h"
#include "rex/graphics/gpu_register_file.h"
#include "runtime_memory/invalidation_recorder.h"
#include "targets.h"

namespace devuvo_z_avezirod::test {

class DrawPathTest : public RendererDeviceTest {
protected:
    void SetUp() override {
        RendererDeviceTest::SetUp();
        ASSERT_TRUE(memory);
        device = Make();
        ASSERT_TRUE(created);
        RendererLog::Get().Clear();
    }
    void TearDown() override {
        if (device && device->context) device->context->WaitForIdle();
        path.reset();
        device.reset();
        RendererDeviceTest::TearDown();
    }
    // `step_hook` sees each later step of the set-up before its collaborator is initialised.
    bool Initialize(const std::filesystem::path& base = {}, std::function<void(int step)> step_hook = {}) {
        path = std::make_unique<DrawPath>();
        path->set_step_hook(std::move(step_hook));
        return path->Initialize(device.get(), registers.get(), memory.get(), &resolved, render_scale, base);
    }

    float render_scale[2] = {2, 1.5f};
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    ResolvedTextures resolved;
    std::unique_ptr<Device> device;
    std::unique_ptr<DrawPath> path;
};

}  // namespace devuvo_z_avezirod::test
