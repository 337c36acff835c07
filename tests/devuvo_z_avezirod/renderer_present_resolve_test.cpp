// Resolves and tiled passes on lavapipe under the validation layer: a host target copied into its
// resolved texture at the scaled origins, the skips and their clears, and the tiled-pass lines.
#include <gtest/gtest.h>

#include <cmath>

#include "executor_fixture.h"
#include "gpu_image.h"
#include "image_compare.h"
#include "post_processing_fake.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;
using postprocess_test::Image;
using postprocess_test::ReadImage;

constexpr std::uint32_t kColor = 0x1000;  // surface object address
// The low twelve bits are zero, so Resolve can OR the format into the same fetch word without
// touching the address. FindCurrent takes this value as it stands to look up the texture a resolve
// wrote.
constexpr std::uint32_t kDestination = 0x00B00000;
constexpr std::uint32_t k8888 = 6;

// Fixture for the tests below. Each starts at render scale 1.5 with an empty set of resolved
// textures, and those that need whole-number arithmetic switch to scale 1 themselves.
class ResolveTest : public ExecutorTest {
protected:
    // The base SetUp has to run first, because renderer::device is dereferenced further down to
    // hand its render device to the resolved textures.
    void SetUp() override {
        ExecutorTest::SetUp();
        ResetRenderer(1.5f, 1.5f);
        // resolved_textures is a global, so it is destroyed and built again in place to drop the
        // textures and generations an earlier test left. That puts its fields back to their
        // defaults too, which is why the device and the scale are assigned after it and not
        // before.
        std::destroy_at(&renderer::resolved_textures);
        std::construct_at(&renderer::resolved_textures);
        renderer::resolved_textures.device = renderer::device->render_device.get();
        // The scale is the one given to ResetRenderer, so a target and the texture it resolves
        // into have the same host size: 64x32 becomes 96x48 in both.
        renderer::resolved_textures.render_scale[0] = renderer::resolved_textures.render_scale[1] = 1.5f;
    }

    // A Resolve of colour surface 0 into a 2D k_8_8_8_8 texture of `width` x `height` (dimension 1).
    static RenderCommand Resolve(const GuestSurface& source, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t dimension = 1) {
        // Starts from a plain resolve command with no source rectangle, destination point, clear
        // or flags of its own. Tests add these to the returned command before they run it.
        RenderCommand command = Command(RenderCommandKind::kResolve);
        command.surfaces[0] = source;
        command.has_texture = 1;
        // The width is stored in units of 32 texels from bit 22 up: 64 gives 2. A width that is
        // not a multiple of 32 would be rounded down, so callers pass 64 or 32.
        command.texture_fetch[0] = (width / 32) << 22;
        command.texture_fetch[1] = kDestination | k8888;
        // Sizes are stored less one, the width in the low 13 bits and the height above them: 64x32
        // is 63 | 31 << 13. A size of zero would wrap round.
        command.texture_fetch[2] = (width - 1) | ((height - 1) << 13);
        command.texture_fetch[5] = dimension << 9;
        return command;
    }

    // Render scale 1 for targets and resolved textures, and a 64x32 back buffer.
    void ResetUnscaled() {
        // The targets and the resolved textures keep separate scales, so both are set. Leaving the
        // second at the 1.5 from SetUp would make the resolved textures larger than the targets
        // copied into them.
        ResetRenderer(1, 1);
        renderer::resolved_textures.render_scale[0] = renderer::resolved_textures.render_scale[1] = 1;
        // Scene resolves are measured against this size: tests resolve 64x32 to match it and 32x32
        // to miss it.
        profile_.output_width = 64;
        profile_.output_height = 32;
    }

    // The source's host target holding a gradient.
    HostTarget* GradientTarget(const GuestSurface& surface) {
        // A null target is reported with EXPECT and returned, since a gtest ASSERT cannot be used
        // in a function that returns a value. Callers therefore assert on the result themselves.
        HostTarget* target = renderer::TargetFor(surface, renderer::kUsageUnknown);
        EXPECT_NE(target, nullptr);
        if (!target) return nullptr;
        // The gradient has the host size of the target, not the guest size, so the blit below
        // copies pixel for pixel. Neighbouring pixels differ, which lets a copy that is off by one
        // pixel show up in the comparisons.
        gradient_ = postprocess_test::UploadImage(test_device(), postprocess_test::Gradient(target->host_width, target->host_height),
                                                  gfx::TEX_FORMAT_RGBA8_UNORM);
        renderer::blitter.Blit(renderer::device->context.get(),
                               gradient_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), BlitMode::kColor,
                               {0, 0, static_cast<std::int32_t>(target->host_width), static_cast<std::int32_t>(target->host_height)},
                               target->target_view, {0, 0, target->host_width, target->host_height}, {});
        return target;
    }

    // Source texture of the latest GradientTarget call, held by the fixture so that it outlives
    // that call. A second call replaces it.
    gfx::Ref<gfx::Texture> gradient_;
};

// Runs the same resolve twice, the first time to create the texture and the second to write over
// it, then compares the copied rectangle pixel by pixel in host coordinates.
TEST_F(ResolveTest, CopiesTheRectangleToTheScaledDestinationPoint) {
    const GuestSurface surface = Surface(kColor, 64, 32);
    HostTarget* source = GradientTarget(surface);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->host_width, 96u);
    RenderCommand command = Resolve(surface, 64, 32);
    command.has_source_rectangle = 1;
    // Left, top, right and bottom, not a width and height: the 32x16 guest pixels become 48x24
    // host pixels at scale 1.5, which are the bounds of the loops below.
    const std::uint32_t rectangle[4] = {8, 4, 40, 20};
    std::copy(rectangle, rectangle + 4, command.source_rectangle);
    command.has_destination_point = 1;
    // Odd coordinates are chosen because 5 and 3 times 1.5 end in a half, 7.5 and 4.5. Truncating
    // would give 7 and 4, so the comparison tells rounding from truncation.
    command.destination_point[0] = 5;
    command.destination_point[1] = 3;
    Run(command);
    ResolvedTexture* resolved = renderer::resolved_textures.FindCurrent(kDestination);
    ASSERT_NE(resolved, nullptr);
    // Again into the texture that now exists: only the write moves the generation.
    const std::uint64_t generation = renderer::resolved_textures.generation();
    // The stamp is copied out before the second run because that run updates the same object, and
    // resolved keeps pointing at it.
    const std::uint64_t stamp = resolved->write_stamp;
    Run(command);
    EXPECT_EQ(renderer::Executor().resolves, 2u);
    EXPECT_EQ(renderer::Executor().skipped_resolves, 0u);
    EXPECT_EQ(renderer::resolved_textures.generation(), generation + 1);
    EXPECT_GT(resolved->write_stamp, stamp);
    // The length counts guest bytes, so the render scale has no part in it: 64 * 4 * 32 = 8192,
    // although the host texture is 96x48.
    EXPECT_EQ(resolved->guest_length, 64u * 4 * 32) << "256-byte rows, 32 of them";
    // Stops the test before the loops if the texture has another width; they read columns up to 8
    // + 47 = 55.
    ASSERT_EQ(resolved->host_width, 96u);
    const Image from = ReadImage(test_device(), *source->texture);
    const Image to = ReadImage(test_device(), *resolved->texture);
    // Host source (12, 6) to (60, 30) lands at floor(5 * 1.5 + 0.5) = 8, floor(3 * 1.5 + 0.5) = 5.
    int wrong = 0;
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 48; ++x) {
            // Counts channels, not pixels. Half of one 8-bit step is allowed, so a value that
            // differs by a whole step is counted.
            for (int c = 0; c < 4; ++c) wrong += std::abs(to.at(8 + x, 5 + y)[c] - from.at(12 + x, 6 + y)[c]) > 0.5f / 255;
        }
    }
    EXPECT_EQ(wrong, 0);
    ExpectCleanLog();
}

// Each row gives the resolve one reason to be skipped and asks for a clear as well. The target
// must turn blue, the skip counter must rise and no texture may appear at the destination.
TEST_F(ResolveTest, SkippedResolvesStillClear) {
    const GuestSurface surface = Surface(kColor, 64, 32);
    ASSERT_NE(GradientTarget(surface), nullptr);
    struct Row {
        const char* name;
        std::uint32_t level;
        bool destination;
        std::uint32_t dimension;
    };
    // The 3D case is listed twice so that the warning count after the loop can show that the
    // message is logged once for two skips.
    const Row rows[] = {{"level 1", 1, true, 1}, {"no destination", 0, false, 1}, {"3D", 0, true, 2}, {"3D again", 0, true, 2}};
    std::uint32_t skipped = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderCommand command = Resolve(surface, 64, 32, row.dimension);
        // Only the flag is dropped. The fetch words stay filled in, so the row shows that the flag
        // decides and not the contents of the words.
        command.has_texture = row.destination ? 1 : 0;
        command.arguments[5] = row.level;
        command.arguments[1] = 0x100;  // clear the colour source afterwards
        command.has_clear_color = 1;
        const float blue[4] = {0, 0, 1, 1};
        // The command carries the clear colour as the bit patterns of floats: 1.0f goes in as
        // 0x3F800000. Converting the value instead would store the integer 1.
        for (int c = 0; c < 4; ++c) command.clear_color[c] = std::bit_cast<std::uint32_t>(blue[c]);
        Run(command);
        // The renderer is not reset between rows, so the counter adds up from 1 to 4 while
        // resolves stays at 0.
        EXPECT_EQ(renderer::Executor().skipped_resolves, ++skipped);
        EXPECT_EQ(renderer::Executor().resolves, 0u);
        // The clear is checked on the source target at its host size, 64x32 times 1.5, and over
        // the whole image, since no source rectangle was set.
        const Image image = ReadImage(test_device(), *renderer::TargetFor(surface, renderer::kUsageUnknown)->texture);
        EXPECT_EQ(postprocess_test::CompareImages(image, Image(96, 48, {0, 0, 1, 1}), 0.5f / 255).beyond_tolerance, false);
    }
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] resolve to a texture of dimension 2: not supported yet"), 1);
    EXPECT_EQ(renderer::resolved_textures.FindCurrent(kDestination), nullptr);
}

// Two surfaces share EDRAM base 0: a 32x16 one with four samples per pixel and a 64x32 one with a
// single sample. The resolve names the first but has to read the second, because that one was
// drawn later.
TEST_F(ResolveTest, AFourSampleSurfaceReadsItsLaterDrawnTwin) {
    // At scale 1 a pixel of the twin matches one sample of the multisampled surface, so the
    // expected averages can be worked out from whole pixels.
    ResetRenderer(1, 1);
    renderer::resolved_textures.render_scale[0] = renderer::resolved_textures.render_scale[1] = 1;
    // After the size come the EDRAM base, the depth flag, the format and the MSAA bits; 2 means
    // four samples, laid out two by two.
    const GuestSurface msaa = Surface(kColor, 32, 16, 0, false, 0, 2);
    HostTarget* source = renderer::TargetFor(msaa, renderer::kUsageUnknown);
    ASSERT_NE(source, nullptr);
    // The surface object has another address but the same base. At 64x32 it is twice as wide and
    // twice as high, the size of the first surface counted in samples.
    HostTarget* twin = GradientTarget(Surface(0x3000, 64, 32));
    ASSERT_NE(twin, nullptr);
    twin->write_stamp = source->write_stamp + 1;  // drawn after the multisampled surface
    RenderCommand command = Resolve(msaa, 32, 16);
    command.arguments[1] = 0x10;  // one sample asked for
    Run(command);
    // The second run repeats the aliased resolve so that the counts below can show both messages
    // logged once for two resolves.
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
                // Destination pixel (3, 1), for example, averages columns 6 and 7 of rows 2 and 3
                // of the twin.
                expected.at(x, y)[c] = (from.at(2 * x, 2 * y)[c] + from.at(2 * x + 1, 2 * y)[c] +
                                        from.at(2 * x, 2 * y + 1)[c] + from.at(2 * x + 1, 2 * y + 1)[c]) / 4;
            }
        }
    }
    // The tolerance is wider than in the plain copy because the mean of four 8-bit values can fall
    // between two steps and is rounded when it is stored.
    const postprocess_test::ImageDifference difference = postprocess_test::CompareImages(to, expected, 1.5f / 255);
    EXPECT_FALSE(difference.beyond_tolerance) << difference.first_x << ", " << difference.first_y;
    ExpectCleanLog();
}

// Colour words written over a depth buffer are read back as depth. The surfaces are 80 columns
// wide, one tile, so each half of the tile can hold its own word and the swap of the halves
// becomes visible.
TEST_F(ResolveTest, DepthTakesTheWordsOfALaterColorTargetAtItsBase) {
    ResetRenderer(1, 1);
    const GuestSurface depth_surface = Surface(0x2000, 80, 16, 0, true);
    HostTarget* depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
    HostTarget* color = renderer::TargetFor(Surface(kColor, 80, 16), renderer::kUsageUnknown);
    ASSERT_TRUE(depth && color);
    // The expected values below treat the code as a plain 24-bit fraction, which holds for a
    // target that does not use floating-point depth.
    ASSERT_FALSE(depth->float_depth);
    // Bytes r, g, b, a of each half's word: stencil in r, the depth code in g | b << 8 | a << 16.
    const std::uint8_t halves[2][4] = {{0x11, 0x80, 0x40, 0x20}, {0x22, 0x00, 0x00, 0xC0}};
    for (int half = 0; half < 2; ++half) {
        float rgba[4];
        // Dividing by 255 makes the clear store exactly the byte from the table in an 8-bit
        // channel.
        for (int c = 0; c < 4; ++c) rgba[c] = halves[half][c] / 255.0f;
        // The fields are x, y, width and height, so the second half starts at column 40 and is
        // again 40 wide.
        renderer::ClearRect rect{40 * half, 0, 40, 16};
        renderer::ClearColor(*color, rect, rgba);
    }
    // Stamps are set by hand after the clears so that the order is known: the colour at 2 is newer
    // than the depth at 1, which is what makes the carry happen.
    depth->write_stamp = 1;
    color->write_stamp = 2;
    renderer::CarryColorIntoDepth(depth_surface, *depth);
    // The carry has to lift the depth's stamp past the colour's. Otherwise the next call would
    // take the same words again and overwrite depth drawn since.
    EXPECT_GT(depth->write_stamp, color->write_stamp);
    renderer::CarryColorIntoDepth(depth_surface, *depth);  // now newer than the colour: nothing to take

    // Within each 80-column tile the halves trade places.
    const Image image = ReadImage(test_device(), *depth->texture);
    // The list is already in swapped order. Columns 0 to 39 expect the second word, bytes 00 00 C0
    // giving 0xC00000, and columns 40 to 79 the first, bytes 80 40 20 giving 0x204080. The divisor
    // is the largest 24-bit code.
    const float codes[2] = {0xC00000 / 16777215.0f, 0x204080 / 16777215.0f};
    int wrong = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
        // The allowance of 1.6e-6 is about 27 steps of a 24-bit code, small against the distance
        // between the two expected depths.
        for (std::uint32_t x = 0; x < 80; ++x) wrong += std::abs(image.at(x, y).r - codes[x / 40]) > 2e-7f * 8;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] the 80x16 depth at EDRAM base 0 takes the words a "
                                              "80x16 k_8_8_8_8 color target drawn at the same base wrote: the words' "
                                              "depth, tile halves swapped (D113)"),
              1);
    ExpectCleanLog();
}

// Calls UpscaleScene once outside the main view and once inside it with a reduced target, which
// must then be stretched into its full-size twin.
TEST_F(ResolveTest, TheEndOfTheMainViewCopiesReducedTargetsUp) {
    ResetRenderer(1, 1);
    profile_.output_width = 64;
    profile_.output_height = 32;
    renderer::RendererState& state = renderer::State();
    // A target is made reduced when upscaling is on, the reduced scale is set and the main view is
    // being drawn, so this state has to be in place before GradientTarget asks for one.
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
    // Asking for the target also entered it in this list, which UpscaleScene works through and
    // empties.
    ASSERT_EQ(e.reduced_targets.size(), 1u);
    renderer::UpscaleScene();
    EXPECT_TRUE(e.after_upscale_point);
    EXPECT_FALSE(e.in_main_view);
    EXPECT_TRUE(e.reduced_targets.empty());
    // Get looks up the full-size target of the same surface. TargetFor is not used here because it
    // chooses between the reduced and the full one by the state.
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
            // Colour channels only. The tolerance is far above one 8-bit step because stretching
            // blends neighbouring pixels of the gradient.
            for (int c = 0; c < 3; ++c) wrong += std::abs(to.at(x, y)[c] - from.at(x / 2, y / 2)[c]) > 2.0f / 32;
        }
    }
    EXPECT_EQ(wrong, 0);
    ExpectCleanLog();
}

// Begins the same tiled pass twice and ends it twice. The executor has to keep its flag right
// without strict pairing, and each message has to appear once.
TEST_F(ResolveTest, TiledPassesLogOncePerExtentAndEndTilingCopiesNothing) {
    RenderCommand begin = Command(RenderCommandKind::kBeginTiling);
    begin.tile_count = 2;
    begin.tile_extent[0] = 1280;
    begin.tile_extent[1] = 720;
    Run(begin);
    EXPECT_TRUE(renderer::Executor().in_tiled_pass);
    // Begins again with the same extent and no end in between; the repeated extent must not add a
    // second line.
    Run(begin);
    const std::string line = "[devuvo_z_avezirod] a tiled pass of 2 tiles: drawn once, into targets of 1280x720";
    EXPECT_EQ(RendererLog::Get().Count(kInfo, line), 1);

    RenderCommand end = Command(RenderCommandKind::kEndTiling);
    // With the flag set the command carries a resolve destination, which gets a warning and no
    // copy.
    end.flag = 1;
    Run(end);
    Run(end);
    EXPECT_FALSE(renderer::Executor().in_tiled_pass);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] EndTiling with a resolve destination: not supported yet"), 1);
    // SetUp rebuilt the collection, so a count of zero shows that neither end made a texture.
    EXPECT_EQ(renderer::resolved_textures.texture_count(), 0u);
}

// A table of sources and command words against the blit mode and options they must produce. The
// fake post-processing records the blits, so the rows check what was asked for and not the pixels.
TEST_F(ResolveTest, ModeAndOptionsFollowTheSourceAndTheCommand) {
    // The first group of fields describes the source and the command, the rest what the recorded
    // blit must hold. A sample of -1 means that no single sample was picked, and a factor of 1
    // leaves the colour unscaled.
    struct Row {
        const char* name;
        bool depth;
        std::uint32_t msaa;    // surface bits and host samples: 0 one sample, 2 four
        std::uint32_t format;  // the colour surface's format
        bool reduced;
        std::uint32_t flags;
        std::uint32_t dest_info;
        BlitMode mode;
        std::int32_t sample_count, sample;
        std::uint8_t swap;
        float factor;
        std::uint8_t float_7e3;
    };
    // The exponent bias is a six-bit two's complement field starting at bit 16, so -2 is stored as
    // 62. The colour is multiplied by two to that power, hence the factor 0.25 in the row that
    // uses it.
    const std::uint32_t bias_minus_2 = (64 - 2) << 16;
    const Row rows[] = {
        {"depth, one sample, equal scales", true, 0, 0, false, 4, 0, BlitMode::kDepth, 1, -1, 0, 1, 0},
        {"depth, four samples, no twin", true, 2, 0, false, 4, 0, BlitMode::kDepthMsaa, 4, -1, 0, 1, 0},
        {"reduced colour", false, 0, 0, true, 0, 0, BlitMode::kBox, 1, -1, 0, 1, 0},
        {"colour, four samples", false, 2, 0, false, 0, 0, BlitMode::kColorMsaa, 4, -1, 0, 1, 0},
        {"swap and exponent bias -2", false, 0, 0, false, 0, (1u << 24) | bias_minus_2, BlitMode::kColor, 1, -1, 1,
         0.25f, 0},
        {"format 3", false, 0, 3, false, 0, 0, BlitMode::kColor, 1, -1, 0, 1, 1},
        {"format 12", false, 0, 12, false, 0, 0, BlitMode::kColor, 1, -1, 0, 1, 1},
        {"flags 0x40: sample 2", false, 0, 0, false, 0x40, 0, BlitMode::kColor, 1, 2, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resetting for every row brings back zeroed counters and switches upscaling off again, so
        // each row can expect exactly one resolve and a reduced row does not affect the next.
        ResetUnscaled();
        if (row.reduced) {
            renderer::State().upscaling = true;
            renderer::render_targets.reduced_scale[0] = renderer::render_targets.reduced_scale[1] = 0.5f;
            renderer::Executor().in_main_view = true;
        }
        // Made inside the loop so that each row starts with an empty list of recorded blits.
        FakePostProcessing post;
        const GuestSurface surface = Surface(kColor, 64, 32, 0, row.depth, row.format, row.msaa);
        HostTarget* source = renderer::TargetFor(surface, row.depth ? renderer::kUsageNoColor : renderer::kUsageWithColor);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->reduced, row.reduced);
        // The count is set directly on the target, 1 << 2 = 4 for the four-sample rows. It must
        // come before the resolve, which picks the multisampled modes by it.
        source->sample_count = 1u << row.msaa;  // as a host target drawn with the guest's samples
        RenderCommand command = Resolve(surface, 64, 32);
        command.arguments[1] = row.flags;
        command.copy_dest_info = row.dest_info;
        Run(command);
        // Asserted and not just expected, because back() on an empty list is undefined.
        ASSERT_FALSE(post.blits.empty());
        const RecordedBlit& blit = post.blits.back();
        EXPECT_EQ(blit.source, source->shader_view);
        EXPECT_EQ(blit.mode, row.mode);
        EXPECT_EQ(blit.options.sample_count, row.sample_count);
        EXPECT_EQ(blit.options.sample, row.sample);
        EXPECT_EQ(blit.options.swap_red_blue, row.swap);
        EXPECT_EQ(blit.options.color_factor, row.factor);
        EXPECT_EQ(blit.options.source_2_10_10_10_float, row.float_7e3);
        EXPECT_EQ(renderer::Executor().resolves, 1u);
    }
}

// With two samples a pixel is doubled in height only, so a 32x16 surface matches a 32x32 twin. The
// recorded blit shows how the source rectangle is converted.
TEST_F(ResolveTest, ATwoSampleSurfaceReadsItsTwinAtTwiceTheHeight) {
    ResetUnscaled();
    FakePostProcessing post;
    const GuestSurface msaa = Surface(kColor, 32, 16, 0, false, 0, 1);
    HostTarget* source = renderer::TargetFor(msaa, renderer::kUsageUnknown);
    HostTarget* twin = renderer::TargetFor(Surface(0x3000, 32, 32), renderer::kUsageUnknown);
    ASSERT_TRUE(source && twin);
    // The twin has to be the newer of the two, or the resolve would read the multisampled surface
    // itself.
    twin->write_stamp = source->write_stamp + 1;
    RenderCommand command = Resolve(msaa, 32, 16);
    command.has_source_rectangle = 1;
    const std::uint32_t rectangle[4] = {4, 2, 20, 10};
    std::copy(rectangle, rectangle + 4, command.source_rectangle);
    Run(command);
    Run(command);
    ASSERT_EQ(post.blits.size(), 2u);
    const RecordedBlit& blit = post.blits.back();
    EXPECT_EQ(blit.source, twin->shader_view);
    EXPECT_EQ(blit.mode, BlitMode::kBox) << "a scaling copy";
    // The guest rectangle 4, 2 to 20, 10 keeps its x values and doubles its y values: it starts at
    // row 2 * 2 = 4 and is 8 * 2 = 16 rows high.
    EXPECT_EQ(blit.from.x, 4);
    EXPECT_EQ(blit.from.y, 4);
    EXPECT_EQ(blit.from.width, 16);
    EXPECT_EQ(blit.from.height, 16);
    // No destination point was given, so the copy lands at the origin. It has the unscaled guest
    // size, 16x8, and the twin's rows are halved on the way.
    EXPECT_EQ(blit.to.x, 0);
    EXPECT_EQ(blit.to.y, 0);
    EXPECT_EQ(blit.to.width, 16u);
    EXPECT_EQ(blit.to.height, 8u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] a color resolve through a 32x16 surface with 2x MSAA "
                                              "reads the 32x32 target drawn at the same EDRAM (base 0): its samples "
                                              "averaged (D95)"),
              1);
}

// Follows one resolved texture through three resolves: depth before anyone wants packed words,
// depth once they are wanted, and colour, which must mark those words as out of date.
TEST_F(ResolveTest, DepthResolvesFillThePackedCompanionOnlyWhenItIsWanted) {
    ResetUnscaled();
    FakePostProcessing post;
    const GuestSurface depth_surface = Surface(0x2000, 64, 32, 0, true);
    HostTarget* depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
    ASSERT_NE(depth, nullptr);
    // The packed words combine depth and stencil, so without a stencil view the later checks would
    // have nothing to compare.
    ASSERT_TRUE(depth->stencil_view);
    RenderCommand command = Resolve(depth_surface, 64, 32);
    // Flag 4 makes the resolve read the depth surface.
    command.arguments[1] = 4;
    Run(command);
    EXPECT_TRUE(post.BlitsOf(BlitMode::kDepthStencilPacked).empty()) << "no draw asked for the words yet";
    ResolvedTexture* resolved = renderer::resolved_textures.FindCurrent(kDestination);
    ASSERT_NE(resolved, nullptr);
    EXPECT_FALSE(resolved->packed_written);

    // Set by hand here, as no draw in this test asks for the words. The next depth resolve sees it
    // and fills the companion as well.
    resolved->wanted_packed = true;
    Run(command);
    const std::vector<RecordedBlit> packed = post.BlitsOf(BlitMode::kDepthStencilPacked);
    // The list covers both runs, so a size of one also confirms that the first added nothing.
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].source, depth->shader_view);
    EXPECT_EQ(packed[0].options.stencil_view, depth->stencil_view.get());
    EXPECT_EQ(packed[0].options.float24_depth, depth->float_depth);
    EXPECT_EQ(packed[0].to.width, 64u);
    EXPECT_EQ(packed[0].to.height, 32u);
    EXPECT_NE(resolved->packed_shader_view, nullptr);
    EXPECT_TRUE(resolved->packed_written);

    // A colour resolve over the same texture leaves the companion's words stale.
    HostTarget* color = renderer::TargetFor(Surface(kColor, 64, 32, 0x100), renderer::kUsageUnknown);
    ASSERT_NE(color, nullptr);
    // The colour surface lies at EDRAM base 0x100, away from the depth at base 0, so neither
    // counts as an alias of the other. Only the shared destination links the two resolves.
    Run(Resolve(Surface(kColor, 64, 32, 0x100), 64, 32));
    EXPECT_EQ(renderer::resolved_textures.FindCurrent(kDestination), resolved);
    // Clearing the mark matters because the same object stays current at this address: a reader
    // that trusted it would get depth words for a texture that now holds colour.
    EXPECT_FALSE(resolved->packed_written);
    EXPECT_EQ(post.BlitsOf(BlitMode::kDepthStencilPacked).size(), 1u);
}

// A colour target can remember which resolve its words came from. While that resolve is unchanged
// its depth is copied directly; once it has been rewritten the words have to be decoded from the
// colour target instead.
TEST_F(ResolveTest, DepthTakesTheResolveItsWordsWereReadFromWhileThatIsCurrent) {
    ResetUnscaled();
    FakePostProcessing post;
    const GuestSurface depth_surface = Surface(0x2000, 64, 32, 0, true);
    HostTarget* depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
    HostTarget* color = renderer::TargetFor(Surface(kColor, 64, 32), renderer::kUsageUnknown);
    ASSERT_TRUE(depth && color);
    ResolvedTexture* words =
        renderer::resolved_textures.GetOrCreate(kDestination, k8888, 64, 32, 1, false, false, false);
    ASSERT_NE(words, nullptr);
    // Marks 64 * 32 * 4 = 8192 bytes as written and gives the texture its write stamp. The rows
    // below take their generations from that stamp, so this has to come first.
    renderer::resolved_textures.NoteWritten(*words, 64 * 32 * 4);
    // The address and the generation together name the resolve. The address stays the same for
    // both rows and only the generation changes.
    color->source_resolve_address = kDestination;
    struct Row {
        const char* name;
        std::uint64_t generation;
        BlitMode mode;
    };
    // The recorded generation equals the stamp in the first row. In the second it is one behind,
    // as if the texture had been written again after the words were read.
    const Row rows[] = {
        {"the generation recorded", words->write_stamp, BlitMode::kDepthToDepth},
        {"rewritten since", words->write_stamp - 1, BlitMode::kPackedToDepth},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        color->source_resolve_generation = row.generation;
        // Set again for each row: the carry raises the depth's stamp above the colour's, and the
        // second row would otherwise find nothing to take.
        depth->write_stamp = 1;
        color->write_stamp = 2;
        // The fake is shared by the rows, so its list is emptied before the single blit of each is
        // checked.
        post.blits.clear();
        renderer::CarryColorIntoDepth(depth_surface, *depth);
        ASSERT_EQ(post.blits.size(), 1u);
        EXPECT_EQ(post.blits[0].mode, row.mode);
        EXPECT_EQ(post.blits[0].source, row.mode == BlitMode::kDepthToDepth ? words->sample_view : color->shader_view);
        EXPECT_EQ(post.blits[0].target, depth->target_view);
    }
    const std::string line = "[devuvo_z_avezirod] the 64x32 depth at EDRAM base 0 takes the words a 64x32 k_8_8_8_8 "
                             "color target drawn at the same base wrote: ";
    // Each path has its own ending of the line, so both are logged, once each.
    EXPECT_EQ(RendererLog::Get().Count(kInfo, line + "the depth of the resolve those words were read from (D113)"), 1);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, line + "the words' depth, tile halves swapped (D113)"), 1);
}

// A scene resolve also keeps a copy of the image when frame generation is on, the HUD's motion is
// not taken from the 2D draws and the size is that of the back buffer. Each later row breaks one
// of these conditions.
TEST_F(ResolveTest, TheSceneResolveKeepsTheHudlessSceneForFrameGeneration) {
    struct Row {
        const char* name;
        bool frame_generation;
        bool overlay_motion;
        std::uint32_t width;
        bool kept;
    };
    const Row rows[] = {
        {"frame generation, back-buffer size", true, false, 64, true},
        {"the HUD's motion from the 2D draws", true, true, 64, false},
        {"not the back-buffer size", true, false, 32, false},
        {"no frame generation", false, false, 64, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetUnscaled();
        // Emptied before the resolve, so that a texture found afterwards was made by this row.
        renderer::present_images.hudless_scene = {};
        profile_.overlay_motion = row.overlay_motion;
        renderer::State().frame_generation = row.frame_generation;
        FakePostProcessing post;
        // The blits are carried out as well as recorded, since the kept image is compared with the
        // resolved texture at the end.
        post.blit_for_real = true;
        const GuestSurface surface = Surface(kColor, 64, 32);
        ASSERT_NE(GradientTarget(surface), nullptr);
        RenderCommand command = Resolve(surface, row.width, 32);
        command.scene_resolve = 1;
        Run(command);
        // The switches go off straight after the run and ahead of the checks, because a failed
        // ASSERT leaves the function and would carry them into later tests.
        renderer::State().frame_generation = false;
        profile_.overlay_motion = false;
        EXPECT_EQ(renderer::Executor().hudless_filled, row.kept);
        const renderer::FrameImage& kept = renderer::present_images.hudless_scene;
        ASSERT_EQ(kept.texture != nullptr, row.kept);
        if (!row.kept) continue;
        ResolvedTexture* scene = renderer::resolved_textures.FindCurrent(kDestination);
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(kept.texture->GetDesc().Name, "DevuvoZAvezirod HUD-less scene");
        const std::vector<RecordedBlit> copies = post.BlitsOf(BlitMode::kColor);
        // Guards the two back() calls below. The copy into the kept image is the last colour blit,
        // after the resolve's own.
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies.back().source, scene->sample_view) << "the plain 2D view the blitter samples";
        EXPECT_EQ(copies.back().target, kept.target_view.get());
        const postprocess_test::ImageDifference difference = postprocess_test::CompareImages(
            ReadImage(test_device(), *kept.texture), ReadImage(test_device(), *scene->texture), 0.5f / 255);
        EXPECT_FALSE(difference.beyond_tolerance) << difference.first_x << ", " << difference.first_y;
    }
    // The global would hold on to the last texture after the test, so it is released here.
    renderer::present_images.hudless_scene = {};
    ExpectCleanLog();
}

// Two scene resolves run in one frame while the fake counts how often antialiasing is applied. The
// profile switch limits it to one, and a resolve of another size is left out.
TEST_F(ResolveTest, TheSceneIsAntialiasedAtItsResolve) {
    struct Row {
        const char* name;
        bool once_per_frame;
        std::uint32_t width;
        int applied;
    };
    const Row rows[] = {
        {"once per frame", true, 64, 1},
        {"every scene resolve", false, 64, 2},
        {"not the back-buffer size", false, 32, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetUnscaled();
        // With the switch on, the second resolve of the frame is passed over; with it off, both
        // count, giving 1 and 2.
        profile_.scene_resolve_once = row.once_per_frame;
        FakePostProcessing post;
        post.antialiasing = AntialiasingMode::kFxaa;
        const GuestSurface surface = Surface(kColor, 64, 32);
        ASSERT_NE(renderer::TargetFor(surface, renderer::kUsageUnknown), nullptr);
        RenderCommand command = Resolve(surface, row.width, 32);
        command.scene_resolve = 1;
        Run(command);
        Run(command);
        EXPECT_EQ(post.antialiased, row.applied);
    }
    profile_.scene_resolve_once = false;
}

// Covers the ways the main view can end with an upscaler: it writes the full-size output, it fails
// and the input is stretched, it works in place, or it is not called at all.
TEST_F(ResolveTest, TheUpscalerTakesTheReducedSceneAndTheOtherTargetsAreCopiedUp) {
    // Here upscales is the answer the fake gives, called tells whether it should be asked, and
    // input_copied_up whether the scene is stretched by an ordinary blit.
    struct Row {
        const char* name;
        bool upscaling;
        std::uint32_t width;
        bool upscales;
        bool called;
        bool input_copied_up;
    };
    const Row rows[] = {
        {"upscaled from the reduced scene", true, 64, true, true, false},
        {"the upscaler failed", true, 64, false, true, true},
        {"drawn at the render scale: upscaled in place", false, 64, true, true, false},
        {"a scene that is not reduced: not ready", true, 48, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetUnscaled();
        renderer::RendererState& state = renderer::State();
        state.upscaler_on = state.frame_generation = true;
        state.upscaling = row.upscaling;
        // Set in every row, but it takes effect only while upscaling is on, so the third row keeps
        // a full-size scene.
        renderer::render_targets.reduced_scale[0] = renderer::render_targets.reduced_scale[1] = 0.5f;
        renderer::ExecutorState& e = renderer::Executor();
        e.in_main_view = true;
        const GuestSurface scene = Surface(kColor, row.width, 32);
        // The three surfaces lie at the separate bases 0, 0x200 and 0x400, so that none is taken
        // for an alias of another.
        const GuestSurface depth_surface = Surface(0x2000, row.width, 32, 0x200, true);
        const GuestSurface other = Surface(0x3000, 64, 32, 0x400);
        HostTarget* input = renderer::TargetFor(scene, renderer::kUsageWithColor);
        HostTarget* depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
        HostTarget* other_target = renderer::TargetFor(other, renderer::kUsageWithColor);
        ASSERT_TRUE(input && depth && other_target);
        ASSERT_EQ(input->reduced, row.upscaling && row.width == 64);
        ASSERT_NE(depth->shader_view, nullptr);
        // These fields tell UpscaleScene which targets belong to the main view. No draw runs in
        // this test, so they are filled in by hand.
        e.main_view_color = input;
        e.main_view_depth = depth;
        e.main_view_surface = scene;
        // Sixteen different values, so a matrix passed on transposed or shifted would not compare
        // equal.
        for (int i = 0; i < 16; ++i) e.view_hook_matrix[i] = static_cast<float>(i + 1);

        FakePostProcessing post;
        post.upscales = row.upscales;
        post.view_difference = 1.5;
        // Any texture serves here, because the checks compare the pointer and not the contents.
        // The depth target's is at hand.
        post.motion.motion_vectors = gfx::Ref<gfx::Texture>(depth->texture.get());
        renderer::UpscaleScene();
        state.upscaler_on = state.frame_generation = state.upscaling = false;

        EXPECT_TRUE(e.reduced_targets.empty());
        // The pointers to the main view's targets are dropped even when the upscaler was not
        // ready, so they cannot be used for the next view.
        EXPECT_EQ(e.main_view_color, nullptr);
        if (!row.called) {
            EXPECT_TRUE(post.upscaler_calls.empty());
            EXPECT_EQ(e.camera_stats.compared, 0u);
            continue;
        }
        // A reduced scene is written into its full-size twin; a scene already at the render scale
        // is both input and output.
        HostTarget* output = input->reduced ? renderer::render_targets.Get(scene, TargetKind::kRender) : input;
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(post.upscaler_calls.size(), 1u);
        const UpscalerCall& call = post.upscaler_calls[0];
        EXPECT_EQ(call.color, input->texture.get());
        EXPECT_EQ(call.depth, depth->texture.get());
        EXPECT_EQ(call.depth_view, depth->shader_view);
        EXPECT_EQ(call.output, output->texture.get());
        EXPECT_TRUE(std::equal(call.view_projection, call.view_projection + 16, e.view_hook_matrix));
        EXPECT_EQ(call.near_depth, 0.0f);
        EXPECT_EQ(call.far_depth, 1.0f);
        EXPECT_EQ(post.motion_callbacks, 1);

        // The targets the upscaler did not write go up to their twins; the input only when it failed.
        auto copied_into = [&](const GuestSurface& surface) {
            // Get can return null when no full-size twin exists. The lambda then answers false
            // instead of reading through the pointer.
            HostTarget* twin = renderer::render_targets.Get(surface, TargetKind::kRender);
            const std::vector<RecordedBlit> copies = post.BlitsOf(BlitMode::kScaled);
            return std::any_of(copies.begin(), copies.end(),
                               [&](const RecordedBlit& blit) { return twin && blit.target == twin->target_view; });
        };
        EXPECT_EQ(copied_into(other), row.upscaling);
        EXPECT_EQ(copied_into(scene), row.input_copied_up);
        // The comparison and the generation inputs count only when the upscaler succeeded. The sum
        // is then the 1.5 set in the fake above.
        EXPECT_EQ(e.camera_stats.compared, row.upscales ? 1u : 0u);
        EXPECT_EQ(e.camera_stats.difference_sum, row.upscales ? 1.5 : 0.0);
        EXPECT_EQ(e.generation_inputs_this_frame, row.upscales);
        EXPECT_EQ(renderer::present_images.generation_inputs.motion_vectors.get(),
                  row.upscales ? depth->texture.get() : nullptr);
        // Cleared so that the next row cannot pass with the motion vectors of this one, and so
        // that the global lets go of the texture.
        renderer::present_images.generation_inputs = {};
    }
}

// A camera moved by `dx` in clip space: the reprojection the vote is offered for it.
Matrix4 Moved(double dx) {
    // Sets the diagonal and one entry; the others must already be zero in a new Matrix4. The move
    // stands in the last column, as it does for column vectors.
    Matrix4 m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    m.m[0][3] = dx;
    return m;
}

// The draws offer reprojections during the view and UpscaleScene takes the one with the most
// offers. The rows check who wins, what reaches the upscaler and whether the vote is emptied, even
// when nothing is upscaled.
TEST_F(ResolveTest, TheCameraVoteIsTakenAtTheEndOfTheMainView) {
    // Here winner says whether the path ends with a valid winner from this view, and views and
    // voted are the counts the camera statistics must reach.
    struct Row {
        const char* name;
        bool camera_vote;
        bool upscaling;  // with a 48-pixel scene that is never reduced: not ready
        int offers_of_winner, offers_of_other;
        bool winner;
        std::uint32_t views, voted;
    };
    const Row rows[] = {
        {"upscaled: the winner goes to the upscaler", true, false, 3, 1, true, 1, 1},
        {"upscaled without offers: a view, no winner", true, false, 0, 0, false, 1, 0},
        {"not ready: taken and reset, not counted", true, true, 3, 1, true, 0, 0},
        {"the vote off: left alone", false, false, 3, 1, false, 0, 0},
    };
    const Matrix4 winner = Moved(0.25), other = Moved(-0.5), still = Moved(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetUnscaled();
        renderer::RendererState& state = renderer::State();
        state.upscaler_on = true;
        state.upscaling = row.upscaling;
        state.camera_vote = row.camera_vote;
        // A new path for each row, so that no offers are left over from the row before.
        renderer::draw_path = std::make_unique<DrawPath>();
        DrawPath& path = *renderer::draw_path;
        for (int i = 0; i < row.offers_of_winner; ++i) path.camera_vote_state.Offer(still, winner);
        for (int i = 0; i < row.offers_of_other; ++i) path.camera_vote_state.Offer(Moved(1.0 / 8), other);
        // The flag starts as the opposite of the expected result. A vote that was taken must
        // therefore flip it, and with the vote off it must stay as it was.
        path.camera_winner_valid = !row.winner;  // the last frame's, replaced when the vote is taken
        renderer::ExecutorState& e = renderer::Executor();
        e.in_main_view = true;
        // At 48 columns the scene does not match the 64-column output and is never reduced. With
        // upscaling on that means not ready; with it off the scene is upscaled in place.
        const GuestSurface scene = Surface(kColor, 48, 32);
        const GuestSurface depth_surface = Surface(0x2000, 48, 32, 0x200, true);
        e.main_view_color = renderer::TargetFor(scene, renderer::kUsageWithColor);
        e.main_view_depth = renderer::TargetFor(depth_surface, renderer::kUsageNoColor);
        e.main_view_surface = scene;
        ASSERT_TRUE(e.main_view_color && e.main_view_depth);

        FakePostProcessing post;
        renderer::UpscaleScene();
        state.upscaler_on = state.upscaling = state.camera_vote = false;

        const bool taken = row.camera_vote;
        EXPECT_EQ(path.camera_winner_valid, taken ? row.winner : !row.winner);
        if (taken && row.winner) {
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) EXPECT_EQ(path.camera_winner.m[r][c], winner.m[r][c]) << r << c;
            }
        }
        Matrix4 left;
        std::uint32_t votes = 0, offers = 0;
        // Winner is asked again after the view. It finds nothing if the vote was taken and reset,
        // and still finds the offers if the vote was off.
        EXPECT_EQ(path.camera_vote_state.Winner(left, votes, offers), !taken && row.offers_of_winner > 0);
        EXPECT_EQ(e.camera_stats.views, row.views);
        EXPECT_EQ(e.camera_stats.voted, row.voted);
        // Three offers for the winner and one for the other make 4 offers and 3 votes, added only
        // when the view counted as voted.
        EXPECT_EQ(e.camera_stats.offers_sum, row.voted ? 4.0 : 0.0);
        EXPECT_EQ(e.camera_stats.votes_sum, row.voted ? 3.0 : 0.0);
        ASSERT_EQ(post.upscaler_calls.size(), row.upscaling ? 0u : 1u);
        if (row.upscaling) continue;
        // The upscaler gets a null pointer when there is no winner, so the value is read behind a
        // check.
        const double* vote = post.upscaler_calls[0].vote;
        EXPECT_EQ(vote != nullptr, row.voted == 1);
        if (vote) {
            EXPECT_EQ(vote[3], 0.25);  // row 0, column 3: the winner's move
        }
    }
    ExpectCleanLog();
}

// A perspective view-projection for column vectors, depth 0 at `near_plane`, 1 at `far_plane`.
Matrix4 Perspective(double near_plane, double far_plane, double vertical_fov_degrees) {
    // 57.29578 is the number of degrees in a radian. A field of view of 60 degrees gives 1 /
    // tan(30 degrees), about 1.732.
    const double cot = 1 / std::tan(vertical_fov_degrees / 57.29578 / 2);
    Matrix4 m;
    // The horizontal scale is the vertical one times 9 / 16, for a picture of 16 to 9.
    m.m[0][0] = cot * 9 / 16;
    m.m[1][1] = cot;
    // With near 0.5 and far 100 this is about 1.00503 and the next entry about -0.50251. At z =
    // 0.5 they cancel to depth 0; at z = 100 they add up to 100, which divided by w = 100 gives 1.
    m.m[2][2] = far_plane / (far_plane - near_plane);
    m.m[2][3] = -near_plane * far_plane / (far_plane - near_plane);
    // Copies the view-space z into w, so that the later division makes the picture shrink with
    // distance.
    m.m[3][2] = 1;
    return m;
}

// Frame generation needs the near plane, the far plane and the field of view. When the draws found
// the view they are recovered from its matrix and replace the values the upscaler reported.
TEST_F(ResolveTest, FrameGenerationTakesTheCameraOfTheViewTheDrawsFound) {
    constexpr const char* kLine = "[devuvo_z_avezirod] frame generation: the camera from the view's first draw: near "
                                  "0.500, far 100.0, vertical field of view 60.0 degrees (D124)";
    struct Row {
        const char* name;
        bool views_from_draws;
        float near_plane, far_plane, fov_degrees;
    };
    // The upscaler's own camera (near 2, far 50) stands unless the draws found the view.
    const Row rows[] = {
        {"found from the draws", true, 0.5f, 100.0f, 60.0f},
        {"found again: the line is not repeated", true, 0.5f, 100.0f, 60.0f},
        {"from the view hooks", false, 2.0f, 50.0f, 45.0f},
    };
    // Reset once, ahead of the loop, so each row has to fill in the main view and clear the
    // generation inputs itself.
    ResetUnscaled();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        renderer::RendererState& state = renderer::State();
        state.upscaler_on = state.frame_generation = true;
        state.views_from_draws = row.views_from_draws;
        renderer::draw_path = std::make_unique<DrawPath>();
        // The same matrix is set in every row, including the last, so the switch alone decides
        // whether it is used.
        renderer::draw_path->view_matrix = Perspective(0.5, 100, 60);
        renderer::ExecutorState& e = renderer::Executor();
        // Needed again in each row, because UpscaleScene leaves the main view and drops its
        // targets when it is done.
        e.in_main_view = true;
        const GuestSurface scene = Surface(kColor, 48, 32);
        e.main_view_color = renderer::TargetFor(scene, renderer::kUsageWithColor);
        e.main_view_depth = renderer::TargetFor(Surface(0x2000, 48, 32, 0x200, true), renderer::kUsageNoColor);
        e.main_view_surface = scene;
        ASSERT_TRUE(e.main_view_color && e.main_view_depth);

        FakePostProcessing post;
        post.motion.motion_vectors = gfx::Ref<gfx::Texture>(e.main_view_depth->texture.get());
        post.motion.near_plane = 2;
        post.motion.far_plane = 50;
        // The field of view is kept in radians; the check below converts it back to degrees.
        post.motion.vertical_fov = static_cast<float>(45 / 57.29578);
        renderer::UpscaleScene();
        state.upscaler_on = state.frame_generation = state.views_from_draws = false;

        const FrameGenerationInputs& inputs = renderer::present_images.generation_inputs;
        EXPECT_TRUE(e.generation_inputs_this_frame);
        EXPECT_NEAR(inputs.near_plane, row.near_plane, 1e-4);
        // The far plane gets a wider tolerance because it rests on how little the matrix entry
        // exceeds 1, about 0.005, so a small rounding error moves it much further than the near
        // plane.
        EXPECT_NEAR(inputs.far_plane, row.far_plane, 1e-2);
        EXPECT_NEAR(inputs.vertical_fov * 57.29578, row.fov_degrees, 1e-3);
        EXPECT_EQ(RendererLog::Get().Count(kInfo, kLine), 1);  // once in the process
        // Without a reset between rows these would stay set, and the next row could pass on the
        // inputs of this one.
        renderer::present_images.generation_inputs = {};
        e.generation_inputs_this_frame = false;
    }
    ExpectCleanLog();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
