// Resolves and tiled passes on lavapipe under the validation layer: a host target copied into its
// resolved texture at the scaled origins, the skips and their clears, and the tiled-pass lines.
#include <gtest/gtest.h>

#include "executor_fixture.h"
#include "gpu_image.h"
#include "image_compare.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;
using postprocess_test::Image;
using postprocess_test::ReadImage;

constexpr std::uint32_t kColor = 0x1000;  // surface object address
constexpr std::uint32_t kDestination = 0x00B00000;
constexpr std::uint32_t k8888 = 6;

class ResolveTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        ResetRenderer(1.5f, 1.5f);
        std::destroy_at(&renderer::resolved_textures);
        std::construct_at(&renderer::resolved_textures);
        renderer::resolved_textures.device = renderer::device->render_device.get();
        renderer::resolved_textures.render_scale[0] = renderer::resolved_textures.render_scale[1] = 1.5f;
    }

    // A Resolve of colour surface 0 into a 2D k_8_8_8_8 texture of `width` x `height` (dimension 1).
    static RenderCommand Resolve(const GuestSurface& source, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t dimension = 1) {
        RenderCommand command = Command(RenderCommandKind::kResolve);
        command.surfaces[0] = source;
        command.has_texture = 1;
        command.texture_fetch[0] = (width / 32) << 22;
        command.texture_fetch[1] = kDestination | k8888;
        command.texture_fetch[2] = (width - 1) | ((height - 1) << 13);
        command.texture_fetch[5] = dimension << 9;
        return command;
    }

    // The source's host target holding a gradient.
    HostTarget* GradientTarget(const GuestSurface& surface) {
        HostTarget* target = renderer::TargetFor(surface, renderer::kUsageUnknown);
        EXPECT_NE(target, nullptr);
        if (!target) return nullptr;
        gradient_ = postprocess_test::UploadImage(test_device(), postprocess_test::Gradient(target->host_width, target->host_height),
                                                  gfx::TEX_FORMAT_RGBA8_UNORM);
        renderer::blitter.Blit(renderer::device->context.get(),
                               gradient_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), BlitMode::kColor,
                               {0, 0, static_cast<std::int32_t>(target->host_width), static_cast<std::int32_t>(target->host_height)},
                               target->target_view, {0, 0, target->host_width, target->host_height}, {});
        return target;
    }

    gfx::Ref<gfx::Texture> gradient_;
};

TEST_F(ResolveTest, CopiesTheRectangleToTheScaledDestinationPoint) {
    const GuestSurface surface = Surface(kColor, 64, 32);
    HostTarget* source = GradientTarget(surface);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->host_width, 96u);
    RenderCommand command = Resolve(surface, 64, 32);
    command.has_source_rectangle = 1;
    const std::uint32_t rectangle[4] = {8, 4, 40, 20};
    std::copy(rectangle, rectangle + 4, command.source_rectangle);
    command.has_destination_point = 1;
    command.destination_point[0] = 5;
    command.destination_point[1] = 3;
    Run(command);
    ResolvedTexture* resolved = renderer::resolved_textures.FindCurrent(kDestination);
    ASSERT_NE(resolved, nullptr);
    // Again into the texture that now exists: only the write moves the generation.
    const std::uint64_t generation = renderer::resolved_textures.generation();
    const std::uint64_t stamp = resolved->write_stamp;
    Run(command);
    EXPECT_EQ(renderer::Executor().resolves, 2u);
    EXPECT_EQ(renderer::Executor().skipped_resolves, 0u);
    EXPECT_EQ(renderer::resolved_textures.generation(), generation + 1);
    EXPECT_GT(resolved->write_stamp, stamp);
    EXPECT_EQ(resolved->guest_length, 64u * 4 * 32) << "256-byte rows, 32 of them";
    ASSERT_EQ(resolved->host_width, 96u);
    const Image from = ReadImage(test_device(), *source->texture);
    const Image to = ReadImage(test_device(), *resolved->texture);
    // Host source (12, 6) to (60, 30) lands at floor(5 * 1.5 + 0.5) = 8, floor(3 * 1.5 + 0.5) = 5.
    int wrong = 0;
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 48; ++x) {
            for (int c = 0; c < 4; ++c) wrong += std::abs(to.at(8 + x, 5 + y)[c] - from.at(12 + x, 6 + y)[c]) > 0.5f / 255;
        }
    }
    EXPECT_EQ(wrong, 0);
    ExpectCleanLog();
}

TEST_F(ResolveTest, SkippedResolvesStillClear) {
    const GuestSurface surface = Surface(kColor, 64, 32);
    ASSERT_NE(GradientTarget(surface), nullptr);
    struct Row {
        const char* name;
        std::uint32_t level;
        bool destination;
        std::uint32_t dimension;
    };
    const Row rows[] = {{"level 1", 1, true, 1}, {"no destination", 0, false, 1}, {"3D", 0, true, 2}, {"3D again", 0, true, 2}};
    std::uint32_t skipped = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderCommand command = Resolve(surface, 64, 32, row.dimension);
        command.has_texture = row.destination ? 1 : 0;
        command.arguments[5] = row.level;
        command.arguments[1] = 0x100;  // clear the colour source afterwards
        command.has_clear_color = 1;
        const float blue[4] = {0, 0, 1, 1};
        for (int c = 0; c < 4; ++c) command.clear_color[c] = std::bit_cast<std::uint32_t>(blue[c]);
        Run(command);
        EXPECT_EQ(renderer::Executor().skipped_resolves, ++skipped);
        EXPECT_EQ(renderer::Executor().resolves, 0u);
        const Image image = ReadImage(test_device(), *renderer::TargetFor(surface, renderer::kUsageUnknown)->texture);
        EXPECT_EQ(postprocess_test::CompareImages(image, Image(96, 48, {0, 0, 1, 1}), 0.5f / 255).beyond_tolerance, false);
    }
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] resolve to a texture of dimension 2: not supported yet"), 1);
    EXPECT_EQ(renderer::resolved_textures.FindCurrent(kDestination), nullptr);
}

TEST_F(ResolveTest, AFourSampleSurfaceReadsItsLaterDrawnTwin) {
    ResetRenderer(1, 1);
    renderer::resolved_textures.render_scale[0] = renderer::resolved_textures.render_scale[1] = 1;
    const GuestSurface msaa = Surface(kColor, 32, 16, 0, false, 0, 2);
    HostTarget* source = renderer::TargetFor(msaa, renderer::kUsageUnknown);
    ASSERT_NE(source, nullptr);
    HostTarget* twin = GradientTarget(Surface(0x3000, 64, 32));
    ASSERT_NE(twin, nullptr);
    twin->write_stamp = source->write_stamp + 1;  // drawn after the multisampled surface
    RenderCommand command = Resolve(msaa, 32, 16);
    command.arguments[1] = 0x10;  // one sample asked for
    Run(command);
    Run(command);
    EXPECT_EQ(renderer::Executor().resolves, 2u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] a color resolve through a 32x16 surface with 4x MSAA "
                                              "reads the 64x32 target drawn at the same EDRAM (base 0): its samples "
                                              "averaged (D95)"),
              1);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] a resolve of one sample through an aliased MSAA "
                                                 "surface: averaged instead"),
              1);

    // Each destination pixel is the average of the twin's 2x2 pixels that its four samples lie in.
    const Image from = ReadImage(test_device(), *twin->texture);
    const Image to = ReadImage(test_device(), *renderer::resolved_textures.FindCurrent(kDestination)->texture);
    Image expected(32, 16);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            for (int c = 0; c < 4; ++c) {
                expected.at(x, y)[c] = (from.at(2 * x, 2 * y)[c] + from.at(2 * x + 1, 2 * y)[c] +
                                        from.at(2 * x, 2 * y + 1)[c] + from.at(2 * x + 1, 2 * y + 1)[c]) / 4;
            }
        }
    }
    const postprocess_test::ImageDifference difference = postprocess_test::CompareImages(to, expected, 1.5f / 255);
    EXPECT_FALSE(difference.beyond_tolerance) << difference.first_x << ", " << difference.first_y;
    ExpectCleanLog();
}

TEST_F(ResolveTest, DepthTakesTheWordsOfALaterColorTargetAtItsBase) {
    ResetRenderer(1, 1);
    const GuestSurface depth_surface = Surface(0x2000, 80, 16, 0, true);
    HostTarget* depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
    HostTarget* color = renderer::TargetFor(Surface(kColor, 80, 16), renderer::kUsageUnknown);
    ASSERT_TRUE(depth && color);
    ASSERT_FALSE(depth->float_depth);
    // Bytes r, g, b, a of each half's word: stencil in r, the depth code in g | b << 8 | a << 16.
    const std::uint8_t halves[2][4] = {{0x11, 0x80, 0x40, 0x20}, {0x22, 0x00, 0x00, 0xC0}};
    for (int half = 0; half < 2; ++half) {
        float rgba[4];
        for (int c = 0; c < 4; ++c) rgba[c] = halves[half][c] / 255.0f;
        renderer::ClearRect rect{40 * half, 0, 40, 16};
        renderer::ClearColor(*color, rect, rgba);
    }
    depth->write_stamp = 1;
    color->write_stamp = 2;
    renderer::CarryColorIntoDepth(depth_surface, *depth);
    EXPECT_GT(depth->write_stamp, color->write_stamp);
    renderer::CarryColorIntoDepth(depth_surface, *depth);  // now newer than the colour: nothing to take

    // Within each 80-column tile the halves trade places.
    const Image image = ReadImage(test_device(), *depth->texture);
    const float codes[2] = {0xC00000 / 16777215.0f, 0x204080 / 16777215.0f};
    int wrong = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 80; ++x) wrong += std::abs(image.at(x, y).r - codes[x / 40]) > 2e-7f * 8;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] the 80x16 depth at EDRAM base 0 takes the words a "
                                              "80x16 k_8_8_8_8 color target drawn at the same base wrote: the words' "
                                              "depth, tile halves swapped (D113)"),
              1);
    ExpectCleanLog();
}

TEST_F(ResolveTest, TheEndOfTheMainViewCopiesReducedTargetsUp) {
    ResetRenderer(1, 1);
    profile_.output_width = 64;
    profile_.output_height = 32;
    renderer::RendererState& state = renderer::State();
    state.upscaling = true;
    renderer::render_targets.reduced_scale[0] = renderer::render_targets.reduced_scale[1] = 0.5f;
    renderer::ExecutorState& e = renderer::Executor();

    renderer::UpscaleScene();  // outside the main view: nothing, not even the timing
    EXPECT_FALSE(e.after_upscale_point);
    EXPECT_EQ(e.cpu_time_ms, 0.0);

    e.in_main_view = true;
    const GuestSurface scene = Surface(kColor, 64, 32);
    HostTarget* reduced = GradientTarget(scene);
    ASSERT_NE(reduced, nullptr);
    ASSERT_TRUE(reduced->reduced);
    ASSERT_EQ(reduced->host_width, 32u);
    ASSERT_EQ(e.reduced_targets.size(), 1u);
    renderer::UpscaleScene();
    EXPECT_TRUE(e.after_upscale_point);
    EXPECT_FALSE(e.in_main_view);
    EXPECT_TRUE(e.reduced_targets.empty());
    HostTarget* full = renderer::render_targets.Get(scene, TargetKind::kRender);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->host_width, 64u);
    EXPECT_GT(full->write_stamp, 0u);
    // Drawn at half the size and stretched: each 2x2 block holds about its reduced pixel.
    const Image from = ReadImage(test_device(), *reduced->texture);
    const Image to = ReadImage(test_device(), *full->texture);
    int wrong = 0;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) wrong += std::abs(to.at(x, y)[c] - from.at(x / 2, y / 2)[c]) > 2.0f / 32;
        }
    }
    EXPECT_EQ(wrong, 0);
    ExpectCleanLog();
}

TEST_F(ResolveTest, TiledPassesLogOncePerExtentAndEndTilingCopiesNothing) {
    RenderCommand begin = Command(RenderCommandKind::kBeginTiling);
    begin.tile_count = 2;
    begin.tile_extent[0] = 1280;
    begin.tile_extent[1] = 720;
    Run(begin);
    EXPECT_TRUE(renderer::Executor().in_tiled_pass);
    Run(begin);
    const std::string line = "[devuvo_z_avezirod] a tiled pass of 2 tiles: drawn once, into targets of 1280x720";
    EXPECT_EQ(RendererLog::Get().Count(kInfo, line), 1);

    RenderCommand end = Command(RenderCommandKind::kEndTiling);
    end.flag = 1;
    Run(end);
    Run(end);
    EXPECT_FALSE(renderer::Executor().in_tiled_pass);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] EndTiling with a resolve destination: not supported yet"), 1);
    EXPECT_EQ(renderer::resolved_textures.texture_count(), 0u);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
