// The overlay of the runtime's dialogs on lavapipe: ImGui-style frames built through the drawer's slots,
// handed to the render side and drawn over RGBA8 and BGRA8 targets, compared with a CPU rasteriser that
// blends the same triangles; and the hand-off between the two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gpu_image_test.h"
#include "overlay.h"
#include "runtime/ui/presenter.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::Overlay;
using devuvo_z_avezirod::OverlayHandOff;
using rex::ui::ImmediateDraw;
using rex::ui::ImmediateDrawBatch;
using rex::ui::ImmediatePrimitiveType;
using rex::ui::ImmediateVertex;

// Side of the square target in pixels. Frames use the same number as their coordinate space unless
// told otherwise, so one unit is then one pixel.
constexpr std::uint32_t kSize = 16;

// Red goes into the lowest byte and alpha into the highest. Values are clamped, then rounded to
// the nearest code: 0.5 becomes 127.5 and is stored as 128.
std::uint32_t PackColor(Rgba c) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

// The CPU model reads colours back through this, so it works with what the vertex really holds. An
// alpha asked for as 0.5 counts as 128 / 255 = 0.502 on both sides.
Rgba UnpackColor(std::uint32_t c) {
    return {(c & 0xFF) / 255.0f, (c >> 8 & 0xFF) / 255.0f, (c >> 16 & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

ImmediateVertex V(float x, float y, Rgba color, float u = 0.0f, float v = 0.0f) {
    return {x, y, u, v, PackColor(color)};
}

// The count is in indices, so 3 is one triangle and 6 a whole quad. The first index and base
// vertex are relative to the batch the draw belongs to.
ImmediateDraw TriangleDraw(std::uint32_t count, std::uint32_t first = 0, std::int32_t base = 0,
                           rex::ui::ImmediateTexture* texture = nullptr) {
    return {.count = count, .index_offset = first, .base_vertex = base, .texture = texture};
}

// The quad (x0, y0)-(x1, y1) in coordinate space as four vertices with a colour and texture coordinates
// over the whole texture, and the six indices of its two triangles.
struct Quad {
    std::array<ImmediateVertex, 4> vertices;
    // Both triangles contain vertices 0 and 2, so the quad is split along the diagonal from its
    // first corner to the opposite one. Indices count from the first vertex of the batch.
    std::array<std::uint16_t, 6> indices{0, 1, 2, 0, 2, 3};
};
Quad MakeQuad(float x0, float y0, float x1, float y1, std::array<Rgba, 4> colors) {
    return {{V(x0, y0, colors[0], 0, 0), V(x1, y0, colors[1], 1, 0), V(x1, y1, colors[2], 1, 1),
             V(x0, y1, colors[3], 0, 1)}};
}
Quad SolidQuad(float x0, float y0, float x1, float y1, Rgba color) {
    return MakeQuad(x0, y0, x1, y1, {color, color, color, color});
}

// A CPU model of the overlay's draw: a quad's two triangles in target pixels, colours and texture
// coordinates interpolated at pixel centres, optionally times a texture, inside a scissor, blended over
// the image. A pixel centre on the shared diagonal is drawn once, as the rasteriser does.
struct Scissor {
    // The right and bottom edges are exclusive. The defaults lie far beyond these targets, so a
    // default Scissor cuts nothing.
    std::int32_t left = 0, top = 0, right = 1 << 30, bottom = 1 << 30;
};
// Returns false if the point (cx, cy) lies outside the triangle; otherwise s receives the blended
// vertex colour, times the texel if there is a texture. Vertex positions are multiplied by scale
// to get target pixels, and the point is already in pixels.
bool Interpolate(const ImmediateVertex* v[3], float scale, float cx, float cy, const Image* texture, Rgba& s) {
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = v[i]->x * scale;
        py[i] = v[i]->y * scale;
    }
    // Twice the signed area of the triangle. A triangle without area covers nothing, and dividing
    // by it below would be meaningless.
    const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (area == 0.0f) return false;
    float w[3];
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 1) % 3, b = (i + 2) % 3;
        // The weight of vertex i is the area spanned by the point and the other two vertices, as a
        // share of the whole. Dividing by the signed area makes the weights positive inside for
        // either winding. For (0,0), (16,0), (16,16) and the point (0.5, 0.5) they are 248/256, 0
        // and 8/256.
        w[i] = ((px[b] - px[a]) * (cy - py[a]) - (cx - px[a]) * (py[b] - py[a])) / area;
        // The small slack keeps a centre on the shared diagonal from being rejected by both
        // triangles through rounding, which would leave a hole.
        if (w[i] < -1e-5f) return false;
    }
    const Rgba c[3] = {UnpackColor(v[0]->color), UnpackColor(v[1]->color), UnpackColor(v[2]->color)};
    s = {};
    float u = 0, t = 0;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k) s[k] += w[i] * c[i][k];
        u += w[i] * v[i]->u;
        t += w[i] * v[i]->v;
    }
    if (texture) {
        // SampleBilinear is given texel coordinates, so the 0 to 1 range is stretched to the size
        // of the texture.
        const Rgba texel = SampleBilinear(*texture, u * texture->width, t * texture->height);
        for (int k = 0; k < 4; ++k) s[k] *= texel[k];
    }
    return true;
}
// Draws over the image already in target, so quads have to be passed in the order in which the
// overlay draws them.
void RasterizeQuad(Image& target, const Quad& quad, float scale, const Image* texture = nullptr, Scissor scissor = {}) {
    for (std::uint32_t y = 0; y < target.height; ++y) {
        for (std::uint32_t x = 0; x < target.width; ++x) {
            const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
            if (ix < scissor.left || ix >= scissor.right || iy < scissor.top || iy >= scissor.bottom) continue;
            Rgba s;
            bool covered = false;
            // Stops at the first triangle that covers the pixel. Blending a diagonal pixel twice
            // would make a half-transparent quad too strong along its diagonal.
            for (int t = 0; t < 2 && !covered; ++t) {
                const ImmediateVertex* v[3] = {&quad.vertices[quad.indices[t * 3]],
                                               &quad.vertices[quad.indices[t * 3 + 1]],
                                               &quad.vertices[quad.indices[t * 3 + 2]]};
                covered = Interpolate(v, scale, x + 0.5f, y + 0.5f, texture, s);
            }
            if (!covered) continue;
            Rgba& d = target.at(x, y);
            // Colour is weighted by the source alpha, but in the next line alpha itself is not:
            // 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
            for (int k = 0; k < 3; ++k) d[k] = s[k] * s.a + d[k] * (1.0f - s.a);
            d.a = s.a + d.a * (1.0f - s.a);
        }
    }
}

// Plays both sides of the overlay on one thread. A test calls BeginFrame, AddQuad and End as the
// UI would, then RenderFinished or DrawOver as the render side, after which presented_ still holds
// the list that was drawn.
class DialogOverlayTest : public GpuImageTest {
protected:
    void SetUp() override {
        GpuImageTest::SetUp();
        if (HasFatalFailure()) return;
        // The overlay is set up for one target format, so format_ must have its final value before
        // this runs, and the targets made later use the same one.
        ASSERT_TRUE(overlay_.Initialize(&device(), format_)) << gfx::test::MessageLog::Get().All();
    }

    // The UI side of one frame over a coordinate space of `coordinate` x `coordinate`.
    void BeginFrame(float coordinate = kSize) { overlay_.Begin(draw_context_, coordinate, coordinate); }
    // Each call is a batch of its own with one draw in it, by default both triangles of the quad.
    void AddQuad(const Quad& quad, ImmediateDraw draw = TriangleDraw(6)) {
        overlay_.BeginDrawBatch({quad.vertices.data(), 4, quad.indices.data(), 6});
        overlay_.Draw(draw);
        overlay_.EndDrawBatch();
    }
    // The render side: the finished frame taken and drawn over `target`.
    void RenderFinished(gfx::Texture& target) {
        // A frame has to be finished first, since TakeFinished returns false when there is none to
        // take.
        ASSERT_TRUE(overlay_.hand_off().TakeFinished(presented_));
        overlay_.Render(&context(), target.GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), target.GetDesc().Width,
                        target.GetDesc().Height, presented_);
    }
    Image DrawOver(const Image& below) {
        gfx::Ref<gfx::Texture> target = UploadImage(d(), below, format_);
        RenderFinished(*target);
        return ReadImage(d(), *target);
    }
    // Writes the pixels out as red, green, blue, alpha bytes. The vector is gone when this returns
    // and the upload only happens in a later Render, so the overlay depends on its own copy of the
    // bytes. With with_pixels false the texture gets its size but a null pointer for its contents.
    std::unique_ptr<rex::ui::ImmediateTexture> MakeTexture(const Image& image, bool with_pixels = true) {
        std::vector<std::uint8_t> bytes;
        for (const Rgba& p : image.pixels) {
            const std::uint32_t c = PackColor(p);
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(c >> (8 * k)));
        }
        // Nearest filtering is asked for here, yet the texture tests compare with bilinear
        // samples.
        return overlay_.CreateTexture(image.width, image.height, rex::ui::ImmediateTextureFilter::kNearest, false,
                                      with_pixels ? bytes.data() : nullptr);
    }

    gfx::TEXTURE_FORMAT format_ = gfx::TEX_FORMAT_RGBA8_UNORM;
    rex::ui::AppUIDrawContext draw_context_{nullptr, kSize, kSize};
    Overlay overlay_;
    Overlay::DrawList presented_;
};

// Two and a half 8-bit codes, room for rounding in the interpolation, the texture sampling and the
// blend.
constexpr float kTolerance = 2.5f / 255.0f;

class DialogOverlayFormats : public DialogOverlayTest, public ::testing::WithParamInterface<gfx::TEXTURE_FORMAT> {
protected:
    void SetUp() override {
        // Set before the base SetUp, which passes format_ to the overlay.
        format_ = GetParam();
        DialogOverlayTest::SetUp();
    }
};

// Four different corners make the choice of diagonal visible: along it only the first and third
// colour, red and blue, are mixed. A quad split the other way would show green and white there.
TEST_P(DialogOverlayFormats, ADrawWithoutTextureShowsItsVertexColours) {
    const Quad quad = MakeQuad(0, 0, kSize, kSize, {Rgba{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}});
    BeginFrame();
    AddQuad(quad);
    overlay_.End();
    Image expected(kSize, kSize, {0, 0, 0, 1});
    RasterizeQuad(expected, quad, 1.0f);
    ExpectImagesNear(DrawOver(Image(kSize, kSize, {0, 0, 0, 1})), expected, kTolerance, "vertex colours");
}

// The target holds noise in all its channels, so the blend of alpha is tested as well as that of
// colour.
TEST_P(DialogOverlayFormats, HalfTransparentColourBlendsOverTheTargetAndItsAlpha) {
    const Image below = StoredAs(Noise(kSize, kSize, 7), format_);
    const Quad quad = SolidQuad(2, 3, 13, 12, {0.9f, 0.2f, 0.6f, 0.5f});
    BeginFrame();
    AddQuad(quad);
    overlay_.End();
    Image expected = below;
    RasterizeQuad(expected, quad, 1.0f);
    ExpectImagesNear(DrawOver(below), expected, kTolerance, "blend");
}

TEST_P(DialogOverlayFormats, ATextureIsSampledLinearlyWithClampedEdges) {
    // Each texel is stretched over 8 pixels. The first pixel centre falls at 0.5 / 16 * 2 = 0.0625
    // texels, before the first texel centre at 0.5, so the outer pixels depend on clamping.
    // Wrapping would mix in the opposite edge.
    const Image texels = StoredAs(FourColorBlocks(2, 2), gfx::TEX_FORMAT_RGBA8_UNORM);
    std::unique_ptr<rex::ui::ImmediateTexture> texture = MakeTexture(texels);
    const auto& entry = dynamic_cast<Overlay::Texture&>(*texture).entry();
    const Quad quad = SolidQuad(0, 0, kSize, kSize, {1, 1, 1, 1});
    BeginFrame();
    AddQuad(quad, TriangleDraw(6, 0, 0, texture.get()));
    overlay_.End();
    Image expected(kSize, kSize, {0, 0, 0, 0});
    RasterizeQuad(expected, quad, 1.0f, &texels);
    ExpectImagesNear(DrawOver(Image(kSize, kSize)), expected, kTolerance, "texture");
    // The pixels are uploaded during Render, so both checks hold only after DrawOver.
    EXPECT_TRUE(entry->pixels.empty()) << "the pixels are freed once on the device";
    EXPECT_TRUE(entry->binding);
}

INSTANTIATE_TEST_SUITE_P(Targets, DialogOverlayFormats,
                         ::testing::Values(gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_BGRA8_UNORM));

// Two kinds of failure side by side: a texture that never had pixels stays undrawn in both frames,
// while one whose upload failed once is tried again and appears in the second.
TEST_F(DialogOverlayTest, TexturesThatCannotReachTheDeviceSkipTheirDraws) {
    const Image texels = StoredAs(Gradient(2, 2), gfx::TEX_FORMAT_RGBA8_UNORM);
    std::unique_ptr<rex::ui::ImmediateTexture> without_pixels = MakeTexture(texels, false);
    std::unique_ptr<rex::ui::ImmediateTexture> texture = MakeTexture(texels);
    const Quad left = SolidQuad(0, 0, 8, kSize, {1, 1, 1, 1}), right = SolidQuad(8, 0, kSize, kSize, {1, 1, 1, 1});
    auto frame = [&] {
        BeginFrame();
        AddQuad(left, TriangleDraw(6, 0, 0, without_pixels.get()));
        AddQuad(right, TriangleDraw(6, 0, 0, texture.get()));
        overlay_.End();
    };
    // The first upload fails: both draws are skipped, and the pixels stay for the next image.
    frame();
    gfx::Ref<gfx::Texture> target = UploadImage(d(), Image(kSize, kSize), format_);
    // Injected after UploadImage, which makes a texture itself and would otherwise meet the
    // failure first.
    device().InjectCreationFailure(gfx::ObjectKind::Texture);
    RenderFinished(*target);
    EXPECT_TRUE(ExpectImagesNear(ReadImage(d(), *target), Image(kSize, kSize), 0.0f, "failed upload"));
    EXPECT_EQ(gfx::test::MessageLog::Get().CountContaining("DevuvoZAvezirod overlay texture"), 1);
    gfx::test::MessageLog::Get().Clear();
    const auto& entry = dynamic_cast<Overlay::Texture&>(*texture).entry();
    // All 2 * 2 * 4 = 16 bytes are still there for another attempt.
    EXPECT_EQ(entry->pixels.size(), 16u);

    frame();
    Image expected(kSize, kSize);
    // Only the right half is expected. The left quad is skipped again, for its texture still has
    // no pixels.
    RasterizeQuad(expected, right, 1.0f, &texels);
    ExpectImagesNear(DrawOver(Image(kSize, kSize)), expected, kTolerance, "next image");
    EXPECT_TRUE(entry->pixels.empty());
}

TEST_F(DialogOverlayTest, BatchesAreOffsetByTheOnesBeforeThemAndForeignDrawsAreDropped) {
    struct Foreign : rex::ui::ImmediateTexture {
        // A texture type that the overlay did not make, so it has no entry of the overlay's to
        // draw with.
        Foreign() : ImmediateTexture(1, 1) {}
    } foreign;
    const Quad first = SolidQuad(0, 0, 8, 8, {1, 0, 0, 1}), second = SolidQuad(8, 8, 16, 16, {0, 1, 0, 1});
    const Quad dropped = SolidQuad(0, 8, 8, 16, {0, 0, 1, 1});
    BeginFrame();
    AddQuad(first);
    overlay_.BeginDrawBatch({second.vertices.data(), 4, second.indices.data(), 6});
    // The second quad is drawn as two draws of one triangle each, which gives the batch a draw
    // whose first index is not 0.
    overlay_.Draw(TriangleDraw(3, 0));
    overlay_.Draw(TriangleDraw(3, 3));
    overlay_.EndDrawBatch();
    overlay_.BeginDrawBatch({dropped.vertices.data(), 4, dropped.indices.data(), 6});
    overlay_.Draw(TriangleDraw(6, 0, 0, &foreign));
    // This batch holds three draws that must leave no trace: a foreign texture, a line primitive
    // and a count of 0. Its quad is blue and lies where nothing else is drawn, so a draw that
    // slipped through would show.
    ImmediateDraw lines = TriangleDraw(6);
    lines.primitive_type = ImmediatePrimitiveType::kLines;
    overlay_.Draw(lines);
    overlay_.Draw(TriangleDraw(0));
    overlay_.EndDrawBatch();
    overlay_.End();

    Image expected(kSize, kSize);
    RasterizeQuad(expected, first, 1.0f);
    RasterizeQuad(expected, second, 1.0f);
    ExpectImagesNear(DrawOver(Image(kSize, kSize)), expected, kTolerance, "batches");
    ASSERT_EQ(presented_.draws.size(), 3u);
    // Draws are stored with positions in the joined buffers. The second batch starts after the 6
    // indices and 4 vertices of the first, and its second draw starts 3 indices later, at 9.
    EXPECT_EQ(presented_.draws[1].first_index, 6u);
    EXPECT_EQ(presented_.draws[1].base_vertex, 4);
    EXPECT_EQ(presented_.draws[2].first_index, 9u);
}

// Without indices the overlay generates 0, 1, 2 and so on in 16 bits, which can name vertices up
// to 65535. The vertices beyond are stored but cannot be reached.
TEST_F(DialogOverlayTest, ABatchWithoutIndicesGetsTheFirst65536VerticesOnly) {
    // Vertices 0-2 cover the top-left pixel; 65,598-65,600 the bottom-right one; the rest are points.
    std::vector<ImmediateVertex> vertices(70000, V(0, 0, {1, 1, 1, 1}));
    vertices[0] = V(0, 0, {1, 0, 0, 1});
    vertices[1] = V(2, 0, {1, 0, 0, 1});
    vertices[2] = V(0, 2, {1, 0, 0, 1});
    // 65598 is a multiple of three, so these would form one whole triangle if the generated
    // indices went on far enough. A wrapped index would also change the picture.
    vertices[65598] = V(14, 16, {0, 1, 0, 1});
    vertices[65599] = V(16, 14, {0, 1, 0, 1});
    vertices[65600] = V(16, 16, {0, 1, 0, 1});
    BeginFrame();
    overlay_.BeginDrawBatch({vertices.data(), 70000, nullptr, 0});
    // 65535 is divisible by three, which makes 21845 whole triangles and leaves the last generated
    // index unused.
    overlay_.Draw(TriangleDraw(65535));
    overlay_.EndDrawBatch();
    overlay_.End();
    const Image drawn = DrawOver(Image(kSize, kSize));
    ASSERT_EQ(presented_.indices.size(), 65536u);
    EXPECT_EQ(presented_.indices.back(), 65535);
    EXPECT_EQ(presented_.vertices.size(), 70000u);
    EXPECT_NEAR(drawn.at(0, 0).r, 1.0f, kTolerance);
    EXPECT_EQ(drawn.at(15, 15).g, 0.0f) << "vertex 65,600 is beyond the indices";
}

TEST_F(DialogOverlayTest, ClipRectanglesAreScaledRoundedOutwardsAndClamped) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    // Coordinates span half the target: the clip rectangle doubles.
    struct Case {
        const char* name;
        // Edges in coordinate units, doubled on the way to pixels. In the fractional case 1.3,
        // 2.2, 4.1, 5.6 become 2.6, 4.4, 8.2, 11.2; left and top round down and right and bottom
        // round up, giving 2, 4, 9, 12.
        float left, top, right, bottom;
        // Infinite and not-a-number edges count as 0 before the clip is judged. A right edge of 0
        // leaves no width, so that draw is skipped, whereas a left edge of 0 is just the target's
        // border.
        std::optional<Scissor> expected;  // none: skipped
    } cases[] = {
        {"inside", 1, 2, 5, 6, Scissor{2, 4, 10, 12}},
        {"partly outside", -3, 4, 12, 20, Scissor{0, 8, 16, 16}},
        {"wholly outside", 9, 0, 12, 8, std::nullopt},
        {"empty", 3, 3, 3, 6, std::nullopt},
        {"fractional", 1.3f, 2.2f, 4.1f, 5.6f, Scissor{2, 4, 9, 12}},
        {"infinite", -kInf, 1, kInf, 7, std::nullopt},
        {"infinite edges count as 0", -kInf, -kInf, 6, 6, Scissor{0, 0, 12, 12}},
        {"not a number", kNan, kNan, 4, 4, Scissor{0, 0, 8, 8}},
        {"not a number right", 1, 1, kNan, 4, std::nullopt},
    };
    const Quad quad = SolidQuad(0, 0, 8, 8, {0.2f, 0.8f, 0.4f, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A space of 8 units over 16 pixels, hence the scale of 2 passed to RasterizeQuad.
        BeginFrame(kSize / 2);
        ImmediateDraw draw = TriangleDraw(6);
        draw.scissor = true;
        draw.scissor_left = c.left;
        draw.scissor_top = c.top;
        draw.scissor_right = c.right;
        draw.scissor_bottom = c.bottom;
        AddQuad(quad, draw);
        overlay_.End();
        Image expected(kSize, kSize);
        // For a skipped draw the expected image stays as the target began.
        if (c.expected) RasterizeQuad(expected, quad, 2.0f, nullptr, *c.expected);
        ExpectImagesNear(DrawOver(Image(kSize, kSize)), expected, kTolerance, c.name);
    }
}

TEST_F(DialogOverlayTest, AFinishedListKeepsATextureTheUIHasDestroyedAndBuffersOnlyGrow) {
    const Image texels = StoredAs(Checkerboard(2, 2, 1), gfx::TEX_FORMAT_RGBA8_UNORM);
    std::unique_ptr<rex::ui::ImmediateTexture> texture = MakeTexture(texels);
    const Quad quad = SolidQuad(0, 0, kSize, kSize, {1, 1, 1, 1});
    BeginFrame();
    AddQuad(quad, TriangleDraw(6, 0, 0, texture.get()));
    overlay_.End();
    // The UI lets go of the texture after the frame is finished but before it is rendered. The
    // finished list has to keep what the draw needs alive by itself.
    texture.reset();
    Image expected(kSize, kSize);
    RasterizeQuad(expected, quad, 1.0f, &texels);
    ExpectImagesNear(DrawOver(Image(kSize, kSize)), expected, kTolerance, "destroyed texture");

    // 20, 80,000, 140,000 and again 20 bytes of vertices, six indices each.
    struct Step {
        // Capacity doubles from 65536 bytes until the vertices fit: 80,000 bytes need 131072 and
        // 140,000 need 262144. The last step asks for little and must keep the large buffer.
        std::size_t vertices;
        std::uint32_t vertex_capacity;
    } steps[] = {{1, 65536}, {4000, 131072}, {7000, 262144}, {1, 262144}};
    gfx::Ref<gfx::Texture> target = UploadImage(d(), Image(kSize, kSize), format_);
    for (const Step& step : steps) {
        // All vertices lie on one point, so nothing is visible and only the buffer sizes matter.
        std::vector<ImmediateVertex> vertices(step.vertices, V(0, 0, {1, 1, 1, 1}));
        const std::uint16_t indices[6] = {0, 0, 0, 0, 0, 0};
        BeginFrame();
        overlay_.BeginDrawBatch({vertices.data(), static_cast<std::int32_t>(vertices.size()), indices, 6});
        overlay_.Draw(TriangleDraw(6));
        overlay_.End();
        RenderFinished(*target);
        EXPECT_EQ(overlay_.vertex_capacity(), step.vertex_capacity) << step.vertices;
        // Six 16-bit indices take 12 bytes, so the index buffer stays at its first size
        // throughout.
        EXPECT_EQ(overlay_.index_capacity(), 65536u);
    }
}

// The hand-off alone, without a device: one thread builds frames while another takes them. Every
// frame taken is one that was built whole.
TEST(DialogOverlayHandOff, EveryPresentedListIsAWholeBuiltFrame) {
    OverlayHandOff hand_off;
    constexpr int kFrames = 10000;
    std::atomic<bool> done{false};
    std::thread builder([&] {
        std::vector<ImmediateVertex> vertices(64);
        for (int frame = 1; frame <= kFrames; ++frame) {
            // Frame n: n % 7 + 1 batches of 3 vertices with generated indices and one draw each.
            const int batches = frame % 7 + 1;
            // The coordinate width carries the frame number to the taking side. Floats hold whole
            // numbers of this size exactly.
            hand_off.Begin(static_cast<float>(frame), 1.0f);
            for (int b = 0; b < batches; ++b) {
                hand_off.AppendBatch({vertices.data(), 3, nullptr, 0});
                hand_off.AddDraw(TriangleDraw(3), nullptr);
            }
            hand_off.Finish();
        }
        // Set only after the last Finish, so whoever sees it true knows that no further frame will
        // come.
        done = true;
    });
    Overlay::DrawList presented;
    int taken = 0;
    float last = 0;
    for (;;) {
        // Read before trying to take. If it were read after a failed take, the last frame could be
        // finished in between, and the loop would end without it.
        const bool finished = done.load();
        if (!hand_off.TakeFinished(presented)) {
            if (finished) break;
            continue;
        }
        ++taken;
        const int frame = static_cast<int>(presented.coordinate_width);
        const std::size_t batches = static_cast<std::size_t>(frame % 7 + 1);
        // Strictly greater, so no frame is taken twice. Gaps are allowed, because the builder does
        // not wait for the taker.
        ASSERT_GT(presented.coordinate_width, last) << "frames come in order";
        last = presented.coordinate_width;
        ASSERT_EQ(presented.vertices.size(), 3 * batches) << frame;
        ASSERT_EQ(presented.indices.size(), 3 * batches) << frame;
        ASSERT_EQ(presented.draws.size(), batches) << frame;
        // Frame 10 has 10 % 7 + 1 = 4 batches, hence 12 vertices, 12 indices and 4 draws, the last
        // with base vertex 9. A list mixed from two frames would break one of these sums.
        EXPECT_EQ(presented.draws.back().base_vertex, static_cast<std::int32_t>(3 * (batches - 1)));
    }
    builder.join();
    // How many frames are taken depends on the timing of the threads, so only the last one is
    // fixed.
    EXPECT_GT(taken, 0);
    EXPECT_EQ(last, static_cast<float>(kFrames)) << "the last frame built is the last one taken";
}

}  // namespace
}  // namespace postprocess_test
