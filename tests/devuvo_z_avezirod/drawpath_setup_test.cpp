// The draw path's set-up on lavapipe under the validation layer: the collaborators it makes, its
// constant buffers, the alpha-to-coverage line, and a failed step that stops it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "draw.h"
#include "gfx_test_device.h"
#include "guest_memory.h"
#include "pipelines.h"
#include "primitives.h"
#include "renderer_device_fixture.h"
#include "rex/graphics/gpu_register_file.h"
#include "runtime_memory/invalidation_recorder.h"
#include "targets.h"

namespace devuvo_z_avezirod::test {
namespace {

constexpr float kScale[2] = {2, 1.5f};

class DrawPathSetupTest : public RendererDeviceTest {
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
    bool Initialize() {
        path = std::make_unique<DrawPath>();
        return path->Initialize(device.get(), registers.get(), memory.get(), &resolved, kScale, {});
    }

    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    ResolvedTextures resolved;
    std::unique_ptr<Device> device;
    std::unique_ptr<DrawPath> path;
};

TEST_F(DrawPathSetupTest, MakesEveryCollaboratorAndItsConstantBuffers) {
    ScopedKey atc("devuvo_z_avezirod_alpha_to_coverage", "dither");
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(path->device(), device.get());
    EXPECT_EQ(path->render_scale()[0], 2.0f);
    EXPECT_EQ(path->render_scale()[1], 1.5f);
    ASSERT_NE(path->guest_memory(), nullptr);
    EXPECT_NE(path->guest_memory()->buffer(), nullptr);
    ASSERT_NE(path->primitives(), nullptr);
    EXPECT_NE(path->primitives()->converted_buffer(), nullptr);
    EXPECT_NE(path->shader_cache(), nullptr);
    EXPECT_NE(path->guest_textures(), nullptr);
    EXPECT_NE(path->texture_bindings(), nullptr);
    EXPECT_NE(path->pipeline_cache(), nullptr);

    struct Case {
        gfx::Buffer* buffer;
        const char* name;
        std::uint64_t size;
    };
    const Case buffers[] = {
        {path->system_constants(), "DevuvoZAvezirod system constants", 536},
        {path->bool_loop_constants(), "DevuvoZAvezirod bool/loop constants", 160},
        {path->fetch_constants(), "DevuvoZAvezirod fetch constants", 768},
        {path->motion_constants(), "DevuvoZAvezirod motion constants", 16},
    };
    for (const Case& c : buffers) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.buffer, nullptr);
        const gfx::BufferDesc& desc = c.buffer->GetDesc();
        EXPECT_EQ(desc.Name, c.name);
        EXPECT_EQ(desc.Size, c.size);
        EXPECT_EQ(desc.BindFlags, gfx::BIND_UNIFORM_BUFFER);
        EXPECT_EQ(desc.Usage, gfx::USAGE_DYNAMIC);
        EXPECT_EQ(desc.CPUAccessFlags, gfx::CPU_ACCESS_WRITE);
        EXPECT_EQ(desc.ImmediateContextMask, 1u);
    }

    EXPECT_FALSE(path->atc_blend_allowed());
    EXPECT_FALSE(path->atc_blend_always());
    EXPECT_EQ(RendererLog::Get().Count(
                  kInfo, "[devuvo_z_avezirod] alpha to coverage: the shader's 2x2 dither, as at 1x on the console"),
              1)
        << RendererLog::Get().All();
    ExpectCleanLog();
}

TEST_F(DrawPathSetupTest, AGuestMemoryThatCannotBeMadeStopsTheSetUp) {
    device->render_device->InjectCreationFailure(gfx::ObjectKind::Buffer);
    EXPECT_FALSE(Initialize());
    EXPECT_NE(path->guest_memory(), nullptr);
    EXPECT_EQ(path->primitives(), nullptr);
    EXPECT_EQ(path->shader_cache(), nullptr);
    EXPECT_EQ(path->guest_textures(), nullptr);
    EXPECT_EQ(path->pipeline_cache(), nullptr);
    EXPECT_EQ(path->system_constants(), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "primitive processing"), 0);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "alpha to coverage"), 0);
    // The destructor frees the guest memory that was made; the sanitizer configuration checks it.
    path.reset();
    RendererLog::Get().Clear();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
