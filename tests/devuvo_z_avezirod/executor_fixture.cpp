/*
 * Sets up the renderer's process-wide globals for each executor test and builds the guest surfaces
 * and commands that tests feed to it. The first SetUp makes the device, blitter and occlusion
 * queries, which later tests reuse; ResetRenderer then renews the state, render targets and
 * register file for every test. A test may call ResetRenderer again for another scale.
 */
#include "executor_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

rex::memory::Memory* GuestMemory() {
    static const std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    return memory.get();
}

// ResetRenderer is static and cannot reach profile_, so SetUp must point this at the fixture's
// profile before calling it.
Profile* current_profile = nullptr;

}  // namespace

GuestSurface Surface(std::uint32_t address, std::uint32_t width, std::uint32_t height, std::uint32_t edram_base,
                     bool depth, std::uint32_t format, std::uint32_t msaa) {
    // Two fields share a word, split at bit 16: width 1280 with msaa 2 gives 0x20500. Width and
    // edram_base must stay below 65536, or they run into the upper field.
    return {address, width | (msaa << 16), edram_base | (format << 16), width, height,
            static_cast<std::uint8_t>(depth ? 1 : 0)};
}

std::vector<std::uint32_t> OneWrite(std::uint32_t register_number, std::uint32_t value) {
    return {(kRunHostOrder << 24) | 1, register_number, value};
}

void ExecutorTest::SetUp() {
    RendererDeviceTest::SetUp();
    if (!renderer::device) {
        renderer::device = Make();
        ASSERT_TRUE(created) << RendererLog::Get().All();
        renderer::TearDownAtExitBeforeTheDriver();
        ASSERT_TRUE(renderer::blitter.Initialize(renderer::device->render_device.get()));
        ASSERT_TRUE(renderer::occlusion_queries.Initialize(renderer::device->render_device.get()));
    }
    profile_.output_width = 1280;
    profile_.output_height = 720;
    current_profile = &profile_;
    ResetRenderer(1.0f, 1.0f);
    RendererLog::Get().Clear();
}

void ExecutorTest::TearDown() {
    // Flush submits what is still recorded, so the wait covers it and the draw path is released
    // only once the GPU is idle.
    renderer::device->context->Flush();
    renderer::device->context->WaitForIdle();
    renderer::draw_path.reset();
    kernel_.reset();
    RendererDeviceTest::TearDown();
}

void ExecutorTest::ResetRenderer(float horizontal, float vertical) {
    renderer::RendererState& state = renderer::State();
    state.profile = current_profile;
    state.has_device = true;
    state.threaded = false;
    state.present_with_swaps = false;
    state.render_scale[0] = horizontal;
    state.render_scale[1] = vertical;
    state.camera_widening = double{horizontal} / vertical;
    state.shadow_maps_scaled = false;
    state.shadow_scale[0] = state.shadow_scale[1] = 1.0f;
    state.reduced_copies = state.upscaler_on = state.upscaling = false;
    state.reduced_scale[0] = state.reduced_scale[1] = 1.0f;
    state.object_motion = state.camera_vote = state.views_from_draws = state.frame_generation = false;
    renderer::Executor() = renderer::ExecutorState{};
    // Rebuilding in place gives fresh targets at the same address. Initialize takes the scale from
    // the state, so render_scale must be set before this point.
    std::destroy_at(&renderer::render_targets);
    std::construct_at(&renderer::render_targets);
    renderer::render_targets.Initialize(renderer::device->render_device.get(), state.render_scale);
    renderer::register_file = std::make_unique<rex::graphics::GpuRegisterFile>();
    renderer::draw_path.reset();
}

void ExecutorTest::WithKernelState() {
    ASSERT_NE(GuestMemory(), nullptr);
    kernel_ = std::make_unique<rex::system::KernelState>(nullptr, GuestMemory());
}

RenderCommand ExecutorTest::Draw(std::initializer_list<GuestSurface> colors, GuestSurface depth) {
    RenderCommand command = Command(RenderCommandKind::kDraw);
    int i = 0;
    // Colours fill the slots from 0 in the order given; the remaining ones keep the command's
    // defaults.
    for (const GuestSurface& color : colors) command.surfaces[i++] = color;
    command.surfaces[kDepthSurface] = depth;
    return command;
}

RenderCommand ExecutorTest::Command(RenderCommandKind kind) {
    RenderCommand command;
    command.kind = kind;
    return command;
}

gfx::test::TestDevice& ExecutorTest::test_device() {
    test_device_.device = renderer::device->render_device;
    test_device_.context = renderer::device->context;
    return test_device_;
}

}  // namespace devuvo_z_avezirod::test
