// Motion draws on lavapipe under the validation layer: draws kept with the motion variant of a
// translated vertex shader and drawn into an RG16F target, compared with the motion the pixel shader's
// formula gives; the camera's own motion skipped; draws no upscaler step drew dropped at the frame end;
// the motion pixel shader made once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "drawpath_fixture.h"
#include "gfx_test_device.h"
#include "gpu_image.h"
#include "pipelines.h"
#include "rex/graphics/xe_system_constants.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"

namespace devuvo_z_avezirod::test {
namespace {

constexpr std::uint32_t kSize = 64;  // of the square motion target, in guest pixels at scale 1

// r0.x holds the vertex index i: vertex i is at (frac(i / 2) x c5.x, floor(i / 2) x c6.y) + c0, so
// that vertices 0 to 3 are the corners of a square, as a strip or with indices 0 1 2 2 1 3.
std::vector<std::uint32_t> SquareShader() {
    UcodeAssembler a;
    a.ExecEnd({
        InClause(Alu().Vector("mul").VectorDest(1).VectorMask(0xF).Source(1, Reg(0, "xxxx")).Source(2, Const(4))),
        InClause(Alu().Vector("frc").VectorDest(2).VectorMask(0xF).Source(1, Reg(1))),
        InClause(Alu().Vector("floor").VectorDest(3).VectorMask(0xF).Source(1, Reg(1))),
        InClause(Alu().Vector("mul").VectorDest(4).VectorMask(0xF).Source(1, Reg(2)).Source(2, Const(5))),
        InClause(
            Alu().Vector("mad").VectorDest(5).VectorMask(0xF).Source(1, Reg(3)).Source(2, Const(6)).Source(3, Reg(4))),
        InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Reg(5)).Source(2, Const(0))),
    });
    return GuestWords(a);
}

// The square's constants as the draw packs them (c0, c4, c5, c6): its corner at (x, y) in clip space,
// half the target wide, at depth 0.5.
std::vector<std::uint8_t> SquareConstants(float x, float y) {
    const float values[16] = {x, y, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0, 0, 0.5f, 0, 0};
    std::vector<std::uint8_t> bytes(sizeof values);
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
}

Matrix4 Translation(double x) {
    Matrix4 m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    m.m[0][3] = x;
    return m;
}

class DrawPathMotionTest : public DrawPathTest {
protected:
    void SetUp() override {
        render_scale[0] = render_scale[1] = 1;
        DrawPathTest::SetUp();
        ASSERT_TRUE(Initialize());
        path->screen_size[0] = path->screen_size[1] = kSize;
        const std::vector<std::uint32_t> words = SquareShader();
        shader = path->shader_cache()->Get(0, words.data(), static_cast<std::uint32_t>(words.size()), 0x5157);
        ASSERT_NE(shader, nullptr);
        bool pending = false;
        translation = Settle([&](bool& p) { return path->shader_cache()->RequestTranslation(*shader, 0, p); }, pending);
        ASSERT_NE(translation, nullptr) << RendererLog::Get().All();

        // Positions as given, the vertex index as the host's, no clamp to the index range.
        rex::graphics::XeSystemConstants system{};
        for (float& scale : system.ndc_scale) scale = 1;
        system.flags = 1u << 10 | 7u << 16;
        system.vertex_index_max = 0xFFFFFF;
        std::memcpy(&path->system_constant_values, &system, sizeof system);

        description = OneTargetDescription();
        description.vertex_shader = translation;
        description.depth_format = gfx::TEX_FORMAT_D32_FLOAT;
        description.depth_test = 1;
        description.depth_write = 1;
        description.depth_function = gfx::COMPARISON_FUNC_LESS_EQUAL;
        description.blend[0].write_mask = 0xF;

        gfx::RenderDevice& render_device = *device->render_device;
        motion_target = gfx::test::MakeTexture(render_device, gfx::TEX_FORMAT_RG16_FLOAT, kSize, kSize,
                                               gfx::BIND_RENDER_TARGET);
        depth_target = gfx::test::MakeTexture(render_device, gfx::TEX_FORMAT_D32_FLOAT, kSize, kSize,
                                              gfx::BIND_DEPTH_STENCIL);
        ASSERT_TRUE(motion_target && depth_target);
        target_view = motion_target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
        depth_view = depth_target->GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL);
        const float zero[4] = {};
        device->context->ClearRenderTarget(target_view, zero, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // The scene's depth where the squares lie: only there do their motion draws pass.
        device->context->ClearDepthStencil(depth_view, gfx::CLEAR_DEPTH_FLAG, 0.5f, 0,
                                           gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

        const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        gfx::BufferDesc desc;
        desc.Name = "square indices";
        desc.Size = sizeof indices;
        desc.BindFlags = gfx::BIND_INDEX_BUFFER;
        desc.Usage = gfx::USAGE_IMMUTABLE;
        const gfx::BufferData data{indices, sizeof indices};
        square_indices = render_device.CreateBuffer(desc, &data);
        ASSERT_TRUE(square_indices);
        RendererLog::Get().Clear();
    }
    void TearDown() override {
        square_indices.reset();
        motion_target.reset();
        depth_target.reset();
        DrawPathTest::TearDown();
    }

    struct Square {
        float x, y;            // this frame's corner in clip space
        float last_x, last_y;  // the last frame's
        bool indexed;
        const Matrix4* reprojection = nullptr;
    };
    // Keeps the square's motion draw once its motion shader and pipeline are ready, as the next draws
    // of the same shader would; a draw before that keeps nothing and never waits.
    void Keep(const Square& square, const DrawViewport& viewport) {
        GamePipelineDescription drawn = description;
        if (!square.indexed) drawn.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        path->recorded_constants = SquareConstants(square.x, square.y);
        path->recorded_constant_numbers = {0, 4, 5, 6};
        const std::vector<std::uint8_t> last = SquareConstants(square.last_x, square.last_y);
        const std::size_t before = path->motion_draws().size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (path->motion_draws().size() == before && std::chrono::steady_clock::now() < deadline) {
            path->KeepMotionDraw(*shader, 0, drawn, last.data(), viewport, DrawScissor{0, 0, kSize, kSize},
                                 square.indexed ? square_indices.get() : nullptr, 0, false, square.indexed ? 6 : 4,
                                 square.reprojection);
            if (path->motion_draws().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(path->motion_draws().size(), before + 1) << RendererLog::Get().All();
    }
    postprocess_test::Image ReadMotion() {
        gfx::test::TestDevice d;
        d.device = device->render_device;
        d.context = device->context;
        return postprocess_test::ReadImage(d, *motion_target);
    }

    rex::graphics::SpirvShader* shader = nullptr;
    gfx::Shader* translation = nullptr;
    GamePipelineDescription description;
    gfx::Ref<gfx::Texture> motion_target, depth_target;
    gfx::TextureView* target_view = nullptr;
    gfx::TextureView* depth_view = nullptr;
    gfx::Ref<gfx::Buffer> square_indices;
};

const DrawViewport kUnjittered{0, 0, kSize, kSize, 0, 1};

TEST_F(DrawPathMotionTest, MotionOfEachSquareUnderItAndNoneElsewhere) {
    // One square moved by (+6, +4) guest pixels since the last frame, drawn with indices; the other by
    // (-3, -5), as a strip. Clip space has y up, the target y down. The viewport carries a jitter of
    // (2, 1) pixels.
    const Square squares[] = {
        {-0.5f, -0.5f, -0.5f - 12.0f / kSize, -0.5f + 8.0f / kSize, true},
        {0.25f, 0.25f, 0.25f + 6.0f / kSize, 0.25f - 10.0f / kSize, false},
    };
    const DrawViewport jittered{2, 1, kSize, kSize, 0, 1};
    for (const Square& square : squares) Keep(square, jittered);
    ASSERT_EQ(path->motion_draws().size(), 2u);
    EXPECT_EQ(path->motion_draws()[0].viewport, jittered);
    EXPECT_EQ(path->motion_draws()[0].data_offset, 0u);
    EXPECT_EQ(path->motion_draws()[1].data_offset, MotionDataSize(64));
    EXPECT_EQ(path->motion_data().size(), 2 * MotionDataSize(64));
    ASSERT_NE(path->motion_pixel_shader(), nullptr);
    EXPECT_EQ(path->motion_pixel_shader()->GetDesc().Name, "DevuvoZAvezirod motion PS");
    EXPECT_EQ(path->motion_pixel_shader()->GetDesc().ShaderType, gfx::SHADER_TYPE_PIXEL);

    path->targets_valid = path->viewport_valid = true;
    path->last_committed = path.get();
    path->bool_loop_upload_frame = 7;
    EXPECT_EQ(path->DrawMotion(target_view, depth_view), 2u);
    EXPECT_FALSE(path->targets_valid);
    EXPECT_FALSE(path->viewport_valid);
    EXPECT_EQ(path->last_committed, nullptr);
    EXPECT_EQ(path->bool_loop_upload_frame, -1);
    EXPECT_EQ(path->stats.motion_draws, 2u);
    EXPECT_TRUE(path->motion_draws().empty());
    EXPECT_TRUE(path->motion_data().empty());

    // (last - this frame's position) in clip space, times (width / 2, -height / 2).
    const postprocess_test::Image motion = ReadMotion();
    int covered = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            float expected[2] = {0, 0};
            bool edge = false;
            for (const Square& square : squares) {
                const double left = (square.x + 1) * kSize / 2 + jittered.x;
                const double top = (1 - square.y) * kSize / 2 - kSize / 4.0 + jittered.y;
                const double right = left + kSize / 4.0, bottom = top + kSize / 4.0;
                const double cx = x + 0.5, cy = y + 0.5;
                if (cx > left - 1 && cx < right + 1 && cy > top - 1 && cy < bottom + 1 &&
                    !(cx > left + 1 && cx < right - 1 && cy > top + 1 && cy < bottom - 1)) {
                    edge = true;
                }
                if (cx > left && cx < right && cy > top && cy < bottom) {
                    expected[0] = (square.last_x - square.x) * kSize * 0.5f;
                    expected[1] = (square.last_y - square.y) * kSize * -0.5f;
                }
            }
            if (edge) continue;
            covered += expected[0] != 0;
            ASSERT_NEAR(motion.at(x, y).r, expected[0], 1e-3) << x << "," << y;
            ASSERT_NEAR(motion.at(x, y).g, expected[1], 1e-3) << x << "," << y;
        }
    }
    EXPECT_GT(covered, 2 * 12 * 12);
    // The formula's numbers: each vector points from this frame's place to the last frame's.
    EXPECT_EQ(motion.at(24, 40).r, -6.0f);
    EXPECT_EQ(motion.at(24, 40).g, -4.0f);
    EXPECT_EQ(motion.at(50, 16).r, 3.0f);
    EXPECT_EQ(motion.at(50, 16).g, 5.0f);
    ExpectCleanLog();
}

TEST_F(DrawPathMotionTest, NoMotionWorkLeavesTheContextAlone) {
    const auto counters = [&] { return device->render_device->GetCounters(); };
    device->context->Flush();
    const gfx::DeviceCounters before = counters();
    EXPECT_EQ(path->DrawMotion(target_view, depth_view), 0u) << "no kept draws";
    Keep({-0.5f, -0.5f, -0.4f, -0.5f, true}, kUnjittered);
    Keep({0.25f, 0.25f, 0.3f, 0.25f, false}, kUnjittered);
    struct Case {
        const char* what;
        gfx::TextureView* target;
        gfx::TextureView* depth;
    };
    const Case cases[] = {{"no motion target", nullptr, depth_view}, {"no depth view", target_view, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        path->targets_valid = true;
        EXPECT_EQ(path->DrawMotion(c.target, c.depth), 0u);
        EXPECT_TRUE(path->motion_draws().empty()) << "the kept draws go in every case";
        EXPECT_TRUE(path->targets_valid);
        EXPECT_EQ(counters().RenderingBegun, before.RenderingBegun);
        EXPECT_EQ(counters().Barriers, before.Barriers);
        Keep({-0.5f, -0.5f, -0.4f, -0.5f, true}, kUnjittered);
    }
    EXPECT_EQ(path->stats.motion_draws, 0u);
    ExpectCleanLog();
}

TEST_F(DrawPathMotionTest, DrawsThatMovedOnlyWithTheCameraAreSkipped) {
    const Matrix4 camera = Translation(0.25), other = Translation(-0.5);
    path->camera_winner = camera;
    struct Case {
        const char* what;
        bool winner_valid;
        std::uint32_t drawn;
        std::uint32_t camera_only;
    };
    // Kept each time: one with the camera's reprojection, one with another, one without.
    const Case cases[] = {{"with a winner", true, 2, 1}, {"without one", false, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        path->stats = DrawStats{};
        path->camera_winner_valid = c.winner_valid;
        Keep({-0.5f, -0.5f, -0.4f, -0.5f, true, &camera}, kUnjittered);
        Keep({0.25f, 0.25f, 0.3f, 0.25f, false, &other}, kUnjittered);
        Keep({-0.5f, 0.25f, -0.4f, 0.25f, true}, kUnjittered);
        EXPECT_TRUE(path->motion_draws()[0].has_reprojection);
        EXPECT_FALSE(path->motion_draws()[2].has_reprojection);
        EXPECT_EQ(path->DrawMotion(target_view, depth_view), c.drawn);
        EXPECT_EQ(path->stats.motion_draws, c.drawn);
        EXPECT_EQ(path->stats.camera_motion_draws, c.camera_only);
    }
    ExpectCleanLog();
}

TEST_F(DrawPathMotionTest, AFrameEndDropsTheDrawsNoUpscalerStepDrew) {
    Keep({-0.5f, -0.5f, -0.4f, -0.5f, true}, kUnjittered);
    path->EndFrame();
    EXPECT_TRUE(path->motion_draws().empty());
    EXPECT_TRUE(path->motion_data().empty());
    EXPECT_EQ(path->DrawMotion(target_view, depth_view), 0u);
    EXPECT_EQ(path->stats.motion_draws, 0u);
    ExpectCleanLog();
}

TEST_F(DrawPathMotionTest, AMotionShaderThatCannotBeMadeIsReportedOnceAndNotTriedAgain) {
    // A fresh draw path whose motion pixel shader does not compile.
    path->set_motion_shader_source("#version 450\nvoid main() { this is not GLSL }\n");
    path->recorded_constants = SquareConstants(0, 0);
    const std::vector<std::uint8_t> last = SquareConstants(0.1f, 0);
    for (int draw = 0; draw < 3; ++draw) {
        path->KeepMotionDraw(*shader, 0, description, last.data(), kUnjittered, DrawScissor{0, 0, kSize, kSize},
                             nullptr, 0, false, 4, nullptr);
    }
    EXPECT_TRUE(path->motion_shader_failed());
    EXPECT_EQ(path->motion_pixel_shader(), nullptr);
    EXPECT_TRUE(path->motion_draws().empty());
    EXPECT_EQ(RendererLog::Get().Count(kError,
                                       "[devuvo_z_avezirod] object motion: the motion pixel shader could not be created"),
              1);
    // The compiler's own report names the shader once: it was compiled once.
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "DevuvoZAvezirod motion PS"), 1) << RendererLog::Get().All();
    RendererLog::Get().Clear();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
