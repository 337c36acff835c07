// Draw submission on lavapipe under the validation layer: triangles from assembled microcode, their
// shaders from the draw path's shader cache and their pipeline from its pipeline cache, drawn into a
// 64x64 RGBA8 target with a D24S8 depth target and compared with a CPU rasteriser; every index source;
// the context state set only when it changes; empty viewports and scissors; guest memory uploaded for
// the draw and ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "draw.h"
#include "draw_fixtures.h"
#include "draw_picture.h"
#include "drawpath_draw_fixture.h"
#include "guest_memory.h"
#include "pipelines.h"
#include "primitives.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "rex/graphics/shader_modification.h"
#include "shaders.h"
#include "targets.h"
#include "tests/xenos/support/spirv_check.h"
#include "texture_cache/fake_texture_cache.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace regs = rex::graphics::registers;
namespace reg = rex::graphics::draw_util::reg;
using rex::graphics::PrimitiveProcessor;

constexpr std::uint32_t kSize = kPictureSize;
constexpr std::uint32_t kRbBlendControl0 = 0x2201;
constexpr std::uint32_t kVertices = 0x10000;
constexpr std::uint32_t kIndices = 0x20000;
constexpr std::uint32_t kPrimitiveTriangleList = 4, kPrimitiveTriangleFan = 5, kPrimitiveQuadList = 13;
constexpr std::uint32_t kSourceDma = 0, kSourceAuto = 2;
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr std::uint8_t kRedPixel[4] = {255, 0, 0, 255};
constexpr float kGreen[4] = {0, 1, 0, 1};

// The corners of a quad, and the quad as a triangle list.
const Vertex kA{-0.9f, -0.7f, 0.5f}, kB{0.8f, -0.9f, 0.5f}, kC{0.7f, 0.6f, 0.5f}, kD{-0.6f, 0.8f, 0.5f};
const std::vector<Vertex> kQuadCorners = {kA, kB, kC, kD};
const std::vector<Vertex> kQuadAsList = {kA, kB, kC, kA, kC, kD};

class DrawSubmitTest : public TriangleDrawTest {
protected:
    void SetUp() override {
        TriangleDrawTest::SetUp();
        if (HasFatalFailure()) return;
        GuestRegisters();
        vertex_shader = Shader(0, TransformingVertexShader(), 0x5107);
        pixel_shader = Shader(1, ConstantColorPixelShader(), 0x5108);
        ASSERT_TRUE(vertex_shader && pixel_shader);
    }
    void TearDown() override {
        if (device && device->context) device->context->WaitForIdle();
        path.reset();
        ExpectCleanLog();
        TriangleDrawTest::TearDown();
    }

    rex::graphics::SpirvShader* Shader(std::uint32_t type, const std::vector<std::uint32_t>& words, std::uint64_t hash) {
        return path->shader_cache()->Get(type, words.data(), static_cast<std::uint32_t>(words.size()), hash);
    }

    void GuestRegisters() {
        SetPictureRegisters(*registers);
        Colour(kRed);
    }
    void Colour(const float rgba[4]) { SetPixelColour(*registers, rgba); }

    void Vertices(const std::vector<Vertex>& vertices) {
        WriteGuest(kVertices, vertices.data(), static_cast<std::uint32_t>(vertices.size() * sizeof(Vertex)));
        SetVertexFetch(*registers, 0, kVertices, static_cast<std::uint32_t>(vertices.size() * sizeof(Vertex)));
    }
    void Initiator(std::uint32_t type, std::uint32_t source, std::uint32_t count, bool index_32bit = false) {
        (*registers)[regs::VGT_DRAW_INITIATOR] = type | source << 6 | (index_32bit ? 1u << 11 : 0) | count << 16;
        (*registers)[PrimitiveProcessor::kRegDmaSize] = count;
    }

    gfx::Shader* HostShader(rex::graphics::SpirvShader& shader, std::uint64_t modification) {
        bool pending = false;
        gfx::Shader* host = Settle(
            [&](bool& p) { return path->shader_cache()->RequestTranslation(shader, modification, p); }, pending);
        EXPECT_NE(host, nullptr) << RendererLog::Get().All();
        const auto& translation = shader.FindOrAddTranslation(modification);
        EXPECT_EQ(xenos_test::ValidateSpirv(xenos_test::WordsOf(translation.translated_binary())), "");
        return host;
    }

    // What the draw path's first half finds for the registers as they are: false when the primitives
    // cannot be processed or the pipeline does not become ready.
    bool Prepare(PreparedDraw& draw) {
        draw.vertex_shader = vertex_shader;
        draw.pixel_shader = pixel_shader;
        draw.vertex_modification = rex::graphics::ShaderModification()
                                       .set_vs_register_count(vertex_shader->analysis().register_bound)
                                       .set_vs_interpolators(interpolators)
                                       .value();
        draw.pixel_modification = rex::graphics::ShaderModification()
                                      .set_ps_register_count(pixel_shader->analysis().register_bound)
                                      .set_ps_interpolators(interpolators)
                                      .value();
        if (!path->primitives()->Process(draw.primitives)) return false;
        DescriptionInputs in;
        in.registers = registers.get();
        in.host_primitive = draw.primitives.host_primitive_type;
        in.vertex_shader = HostShader(*vertex_shader, draw.vertex_modification);
        in.pixel_shader = HostShader(*pixel_shader, draw.pixel_modification);
        in.color[0] = {true, static_cast<gfx::TEXTURE_FORMAT>(color->host_format), 1, 0, 1, 1};
        in.depth = {true, static_cast<gfx::TEXTURE_FORMAT>(depth->host_format), 1, 0, 1, 1};
        in.color_mask = rex::graphics::draw_util::EffectiveColorMask(*registers, 1);
        in.depth_control = rex::graphics::draw_util::EffectiveDepthControl(*registers);
        draw.depth_control = in.depth_control;
        draw.built = BuildPipelineDescription(in);
        if (draw.built.result != DescriptionResult::kDrawn) return false;
        bool made = false;
        draw.pipeline = path->pipeline_cache()->Get(draw.built.description, vertex_shader, pixel_shader, &made, false);
        if (!draw.pipeline) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!path->pipeline_cache()->Ready(draw.pipeline) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        draw.targets = targets;
        draw.memory_copies_at_start = path->guest_memory()->upload_generation();
        return path->pipeline_cache()->Ready(draw.pipeline);
    }
    bool Submit() {
        last = PreparedDraw{};
        if (!Prepare(last)) {
            ADD_FAILURE() << "the draw could not be prepared: " << RendererLog::Get().All();
            return false;
        }
        return path->SubmitDraw(last);
    }

    // A linear k_8_8_8_8 texture at fetch constant `fetch`, its pitch the width rounded up to 32 texels.
    void BindTexture(std::uint32_t fetch, std::uint32_t address, std::uint32_t width, std::uint32_t height) {
        stagefire::test::FetchSpec spec;
        spec.width = width;
        spec.height = height;
        spec.pitch = (width + 31) / 32;
        spec.base_page = address >> 12;
        stagefire::test::WriteFetch(*registers, fetch, stagefire::test::MakeFetch(spec));
    }
    // The quad, from a cleared target, with texture coordinates 0-1 over the vertices' -1 to 1 (y
    // downwards) and `pixel_words` as its pixel shader.
    void TexturedQuad(const std::vector<std::uint32_t>& pixel_words, std::uint64_t hash) {
        const float scale_bias[2][4] = {{0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}};
        for (int row = 0; row < 2; ++row) {
            for (int c = 0; c < 4; ++c) {
                (*registers)[regs::SHADER_CONSTANT_000_X + 16 + 4 * row + c] = FloatBits(scale_bias[row][c]);
            }
        }
        vertex_shader = Shader(0, TexturingVertexShader(), hash);
        pixel_shader = Shader(1, pixel_words, hash + 1);
        ASSERT_TRUE(vertex_shader && pixel_shader);
        interpolators = 1;
        Vertices(kQuadAsList);
        Initiator(kPrimitiveTriangleList, kSourceAuto, 6);
        ClearTargets();
    }

    // Draws the vertices (and indices) as the registers say, from a cleared target; its pixels.
    std::vector<std::uint8_t> DrawnPixels() {
        ClearTargets();
        EXPECT_TRUE(Submit());
        return Pixels();
    }

    rex::graphics::SpirvShader* vertex_shader = nullptr;
    rex::graphics::SpirvShader* pixel_shader = nullptr;
    PreparedDraw last;  // of the last Submit
    std::uint32_t interpolators = 0;  // passed from the vertex to the pixel shader
};

TEST_F(DrawSubmitTest, TrianglesMatchACpuRasteriserAndTheNearerWins) {
    ClearTargets();
    Picture expected;
    std::vector<Vertex> both = kNear;
    both.insert(both.end(), kFar.begin(), kFar.end());
    Vertices(both);
    // The near one first: the far one fails the depth test where they overlap.
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    Colour(kRed);
    ASSERT_TRUE(Submit());
    expected.Draw(kNear, 1);
    (*registers)[regs::SHADER_CONSTANT_FETCH_00_0] = (kVertices + 36) | 3;
    Colour(kGreen);
    ASSERT_TRUE(Submit());
    expected.Draw(kFar, 2);

    const PictureComparison comparison = ComparePicture(expected, Pixels());
    EXPECT_EQ(comparison.wrong, 0) << comparison.first_wrong;
    // Most of the target is away from an edge, and both colours and the clear show.
    EXPECT_GT(comparison.compared, 3000);
    for (int want : {0, 1, 2}) EXPECT_NE(std::count(expected.colour.begin(), expected.colour.end(), want), 0);
    Picture far_alone;
    far_alone.Draw(kFar, 2);
    EXPECT_GT(expected.Covered(far_alone, 2, 1), 20) << "the triangles overlap where the near one must win";
    EXPECT_EQ(path->stats.failed, 0u);
}

TEST_F(DrawSubmitTest, EveryIndexSourceDrawsThePixelsOfItsTriangleListTwin) {
    Vertices(kQuadAsList);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 6);
    const std::vector<std::uint8_t> twin = DrawnPixels();
    EXPECT_EQ(last.primitives.index_source, PrimitiveProcessor::kSourceNone);
    ASSERT_GT(std::count(twin.begin(), twin.end(), 255), 1000);

    struct Case {
        const char* what;
        std::uint32_t type, source, count;
        bool index_32bit;
        std::uint32_t base;  // of the guest indices
        std::vector<std::uint32_t> indices;
        std::uint32_t index_source;
    };
    const Case kCases[] = {
        {"16-bit guest indices two bytes in", kPrimitiveTriangleList, kSourceDma, 6, false, kIndices + 2,
         {0, 1, 2, 0, 2, 3}, PrimitiveProcessor::kSourceGuestBuffer},
        {"32-bit guest indices 260 bytes in", kPrimitiveTriangleList, kSourceDma, 6, true, kIndices + 260,
         {0, 1, 2, 0, 2, 3}, PrimitiveProcessor::kSourceGuestBuffer},
        {"a fan from guest indices, converted", kPrimitiveTriangleFan, kSourceDma, 4, false, kIndices + 0x400,
         {0, 1, 2, 3}, PrimitiveProcessor::kSourceConverted},
        {"an auto-indexed fan", kPrimitiveTriangleFan, kSourceAuto, 4, false, 0, {}, PrimitiveProcessor::kSourceBuiltin},
        {"an auto-indexed quad list", kPrimitiveQuadList, kSourceAuto, 4, false, 0, {},
         PrimitiveProcessor::kSourceBuiltin},
    };
    Vertices(kQuadCorners);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (!c.indices.empty()) {
            std::vector<std::uint8_t> bytes;
            for (std::uint32_t index : c.indices) {
                const std::uint32_t size = c.index_32bit ? 4 : 2;
                for (std::uint32_t b = 0; b < size; ++b) bytes.push_back(static_cast<std::uint8_t>(index >> (8 * b)));
            }
            WriteGuest(c.base, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        (*registers)[regs::VGT_DMA_BASE] = c.base;
        Initiator(c.type, c.source, c.count, c.index_32bit);
        const std::vector<std::uint8_t> pixels = DrawnPixels();
        EXPECT_EQ(last.primitives.index_source, c.index_source);
        EXPECT_TRUE(pixels == twin) << "differs in " << [&] {
            int n = 0;
            for (std::size_t i = 0; i < pixels.size(); ++i) n += pixels[i] != twin[i];
            return n;
        }() << " bytes";
    }
    EXPECT_EQ(path->stats.failed, 0u);
}

TEST_F(DrawSubmitTest, AnUnknownIndexSourceFailsWithoutADraw) {
    Vertices(kNear);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    ASSERT_TRUE(Prepare(last));
    last.primitives.index_source = 5;
    EXPECT_FALSE(path->SubmitDraw(last));
    EXPECT_EQ(path->stats.failed, 1u);
    const std::vector<std::uint8_t> pixels = Pixels();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<std::ptrdiff_t>(pixels.size()));
}

TEST_F(DrawSubmitTest, UnchangedTargetsViewportScissorAndBindingsAreSetOnce) {
    Vertices(kNear);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    const ContextCalls before = path->context_calls;
    const std::uint32_t commits = path->stats.commits;
    ASSERT_TRUE(Submit());
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->context_calls.render_targets - before.render_targets, 1u);
    EXPECT_EQ(path->context_calls.viewports - before.viewports, 1u);
    EXPECT_EQ(path->context_calls.scissors - before.scissors, 1u);
    EXPECT_EQ(path->stats.commits - commits, 1u);

    // A clear leaves the context's state unknown to the draw path: all of it is set again.
    ClearTargets();
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->context_calls.render_targets - before.render_targets, 2u);
    EXPECT_EQ(path->context_calls.viewports - before.viewports, 2u);
    EXPECT_EQ(path->context_calls.scissors - before.scissors, 2u);
    EXPECT_EQ(path->stats.commits - commits, 2u);

    // Another scissor alone is set alone, and the draw keeps to it.
    (*registers)[reg::PA_SC_WINDOW_SCISSOR_BR] = 32 | kSize << 16;
    std::vector<Vertex> nearer = kNear;
    for (Vertex& v : nearer) v.z = 0.125f;
    Vertices(nearer);
    Colour(kGreen);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->context_calls.render_targets - before.render_targets, 2u);
    EXPECT_EQ(path->context_calls.viewports - before.viewports, 2u);
    EXPECT_EQ(path->context_calls.scissors - before.scissors, 3u);
    const std::vector<std::uint8_t> pixels = Pixels();
    int green = 0, red = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const std::uint8_t* p = &pixels[4 * (y * kSize + x)];
            if (x >= 32) {
                EXPECT_EQ(p[1], 0) << x << "," << y;
            }
            green += p[1] == 255;
            red += p[0] == 255;
        }
    }
    EXPECT_GT(green, 100);
    EXPECT_GT(red, 20);
}

TEST_F(DrawSubmitTest, BoolAndLoopConstantsAreUploadedOncePerFrameUnlessTheyChange) {
    Vertices(kNear);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    const auto uploads = [&] { return path->context_calls.bool_loop_uploads; };
    ASSERT_TRUE(Submit());
    ASSERT_TRUE(Submit());
    EXPECT_EQ(uploads(), 1u);
    (*registers)[regs::SHADER_CONSTANT_BOOL_000_031 + 39] = 0x10;  // the last loop constant
    ASSERT_TRUE(Submit());
    EXPECT_EQ(uploads(), 2u);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(uploads(), 2u);
    ++device->frames_submitted;
    ASSERT_TRUE(Submit());
    EXPECT_EQ(uploads(), 3u);
    EXPECT_EQ(last.pipeline->last_drawn_frame, device->frames_submitted);
}

TEST_F(DrawSubmitTest, AnEmptyViewportOrScissorIsRefusedBeforeAnyUpload) {
    struct Case {
        const char* what;
        std::uint32_t number, value;
    };
    const Case kCases[] = {
        {"no scissor width", reg::PA_SC_WINDOW_SCISSOR_BR, kSize << 16},
        {"no scissor height", reg::PA_SC_WINDOW_SCISSOR_BR, kSize},
        {"no viewport width", reg::PA_CL_VPORT_XSCALE, FloatBits(0)},
        {"no viewport height", reg::PA_CL_VPORT_YSCALE, FloatBits(0)},
    };
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GuestRegisters();
        Vertices(kNear);  // not current on the device yet
        ASSERT_TRUE(Prepare(last));
        (*registers)[c.number] = c.value;
        const std::uint64_t generation = path->guest_memory()->upload_generation();
        const std::uint64_t uploads = path->context_calls.bool_loop_uploads;
        EXPECT_FALSE(path->SubmitDraw(last));
        EXPECT_EQ(path->guest_memory()->upload_generation(), generation);
        EXPECT_EQ(path->context_calls.bool_loop_uploads, uploads);
        EXPECT_EQ(path->stats.failed, 0u);
        EXPECT_EQ(path->stats.copies, 0u);
    }
}

TEST_F(DrawSubmitTest, AVertexRangeCrossingTheEndOfGuestMemoryIsNotUploadedAndTheDrawGoesOn) {
    Vertices(kNear);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    ASSERT_TRUE(Submit());
    const std::uint64_t generation = path->guest_memory()->upload_generation();
    const std::uint64_t bytes = path->stats.bytes_uploaded;
    SetVertexFetch(*registers, 0, 0x1FFFFFF0, 32);
    EXPECT_TRUE(Submit());
    EXPECT_EQ(path->guest_memory()->upload_generation(), generation);
    EXPECT_EQ(path->stats.bytes_uploaded, bytes);
    EXPECT_EQ(path->stats.failed, 0u);
}

TEST_F(DrawSubmitTest, RangesUploadedAheadAreCurrentForTheDrawsThatFollow) {
    GuestMemory& mirror = *path->guest_memory();
    const std::uint32_t stamp = mirror.batch_stamp;
    path->UploadRangesAhead({}, 4);
    EXPECT_EQ(path->stats.upload_ahead_batches, 0u);
    EXPECT_EQ(path->stats.upload_ahead_draws, 0u);
    EXPECT_EQ(mirror.batch_stamp, stamp + 1);
    EXPECT_TRUE(mirror.batch_flag);

    Vertices(kNear);
    const std::uint64_t generation = mirror.upload_generation();
    path->UploadRangesAhead({{kVertices, 36}}, 3);
    EXPECT_EQ(path->stats.upload_ahead_batches, 1u);
    EXPECT_EQ(path->stats.upload_ahead_draws, 3u);
    EXPECT_EQ(mirror.batch_stamp, stamp + 2);
    EXPECT_GT(mirror.upload_generation(), generation);
    path->EndUploadAhead();
    EXPECT_FALSE(mirror.batch_flag);

    // The draw finds its vertices current: it uploads nothing of its own and asks for no batch.
    int asked = 0;
    static int* asked_here = nullptr;
    asked_here = &asked;
    path->upload_ahead = [] { ++*asked_here; };
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    const std::uint64_t before_draw = mirror.upload_generation();
    ASSERT_TRUE(Submit());
    EXPECT_EQ(mirror.upload_generation(), before_draw);
    EXPECT_EQ(asked, 0);
    // One that had to upload asks for the next draws' ranges.
    Vertices(kFar);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(asked, 1);
    path->upload_ahead = nullptr;
}

TEST_F(DrawSubmitTest, OnlyScreenDrawsAreJitteredAndKeepTheirDepthRange) {
    (*registers)[reg::PA_CL_VPORT_ZSCALE] = FloatBits(0.5f);
    (*registers)[reg::PA_CL_VPORT_ZOFFSET] = FloatBits(0.25f);
    Vertices(kQuadAsList);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 6);
    const std::vector<std::uint8_t> plain = DrawnPixels();

    path->jitter_screen_draws = true;
    path->jitter[0] = 3;
    path->jitter[1] = -2;
    path->screen_size[0] = 1280;
    path->screen_size[1] = 720;
    EXPECT_TRUE(DrawnPixels() == plain);
    EXPECT_EQ(path->jittered_depth_range[0], 0.0f);
    EXPECT_EQ(path->jittered_depth_range[1], 1.0f);

    path->screen_size[0] = kSize;
    path->screen_size[1] = kSize;
    const std::vector<std::uint8_t> jittered = DrawnPixels();
    EXPECT_EQ(path->jittered_depth_range[0], 0.25f);
    EXPECT_EQ(path->jittered_depth_range[1], 0.75f);
    int compared = 0;
    for (std::uint32_t y = 2; y < kSize; ++y) {
        for (std::uint32_t x = 0; x + 3 < kSize; ++x) {
            EXPECT_EQ(jittered[4 * ((y - 2) * kSize + x + 3)], plain[4 * (y * kSize + x)]) << x << "," << y;
            compared += plain[4 * (y * kSize + x)] != 0;
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST_F(DrawSubmitTest, ScreenDrawsThatWriteDepthFeedObjectMotionWithTheirVertexConstants) {
    Vertices(kNear);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 3);
    ClearTargets();
    // Recording is off while neither object motion nor the camera vote is.
    ASSERT_TRUE(Submit());
    EXPECT_TRUE(path->recorded_constants.empty());

    path->object_motion = true;
    path->screen_size[0] = path->screen_size[1] = kSize;
    ASSERT_TRUE(Submit());
    // c0-c3 of the vertex shader as the registers hold them; nothing of the pixel shader's.
    EXPECT_EQ(path->recorded_constant_numbers, (std::vector<std::uint8_t>{0, 1, 2, 3}));
    ASSERT_EQ(path->recorded_constants.size(), 64u);
    EXPECT_EQ(std::memcmp(path->recorded_constants.data(), &registers->values[regs::SHADER_CONSTANT_000_X], 64), 0);
    EXPECT_EQ(path->object_motion_state.matched, 0u);

    // The next frame's draw of the same object, moved: matched with the last frame's.
    path->object_motion_state.EndFrame();
    (*registers)[regs::SHADER_CONSTANT_000_X + 3] = FloatBits(0.375f);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->object_motion_state.matched, 1u);
    EXPECT_EQ(path->object_motion_state.moved, 1u);

    // A draw into another target than the screen's, or one that writes no depth, is no object's.
    path->object_motion_state.EndFrame();
    path->screen_size[0] = 1280;
    ASSERT_TRUE(Submit());
    path->screen_size[0] = kSize;
    (*registers)[reg::RB_DEPTHCONTROL] = 1u << 1 | 1u << 4;
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->object_motion_state.matched, 1u);
    EXPECT_EQ(path->recorded_constants.size(), 64u);
}

// A 4x4 k_8_8_8_8 texture whose texel (x, y) is (60x + 15, 60y + 15, 200, 255).
std::array<std::uint8_t, 4> Texel(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(60 * x + 15), static_cast<std::uint8_t>(60 * y + 15), 200, 255};
}

constexpr std::uint32_t kTextureFetch = 1;  // constant 0 holds the vertex data's

class TexturedDrawTest : public DrawSubmitTest {
protected:
    // The texels in guest memory, at fetch constant kTextureFetch; not loaded until a draw samples them.
    void WriteTexture() {
        constexpr std::uint32_t kTexture = 0x40000;
        std::vector<std::uint8_t> texels(128 * 4);  // rows of 32 texels
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) std::memcpy(&texels[128 * y + 4 * x], Texel(x, y).data(), 4);
        }
        WriteGuest(kTexture, texels.data(), static_cast<std::uint32_t>(texels.size()));
        BindTexture(kTextureFetch, kTexture, 4, 4);
    }
    void DrawTexturedQuad() {
        WriteTexture();
        TexturedQuad(TexturePixelShader(kTextureFetch), 0x5109);
        ASSERT_TRUE(Submit());
    }
    // Each pixel inside the quad and away from a texel's edge shows its texel, at least `texels` of
    // them; where red triangles drawn nearer before it hide the quad, the pixels are red.
    void ExpectTexels(const std::vector<Vertex>& nearer = {}, int texels = 200) {
        Picture picture;
        picture.Draw(nearer, 1);
        picture.Draw(kQuadAsList, 2);
        const std::vector<std::uint8_t> pixels = Pixels();
        int compared = 0, red = 0;
        for (std::uint32_t py = 0; py < kSize; ++py) {
            for (std::uint32_t px = 0; px < kSize; ++px) {
                const std::uint8_t* got = &pixels[4 * (py * kSize + px)];
                if (picture.colour[py * kSize + px] == 1) {
                    EXPECT_EQ(std::memcmp(got, kRedPixel, 4), 0) << px << "," << py << ": " << int(got[0]) << " "
                                                                 << int(got[1]) << " " << int(got[2]) << ", expected red";
                    ++red;
                }
                if (picture.colour[py * kSize + px] != 2) continue;
                // Back from the screen to the vertices' space, then to texels.
                const double x = ((px + 0.5 - 32) / 32 - kTransform[0][3]) / kTransform[0][0];
                const double y = -(py + 0.5 - 32) / 32;
                const double u = (0.5 * x + 0.5) * 4, v = (0.5 - 0.5 * y) * 4;
                if (std::fabs(u - std::round(u)) < 0.2 || std::fabs(v - std::round(v)) < 0.2) continue;
                const std::array<std::uint8_t, 4> want = Texel(std::clamp(static_cast<std::uint32_t>(u), 0u, 3u),
                                                               std::clamp(static_cast<std::uint32_t>(v), 0u, 3u));
                EXPECT_EQ(std::memcmp(got, want.data(), 4), 0)
                    << px << "," << py << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " "
                    << int(got[3]) << ", expected " << int(want[0]) << " " << int(want[1]);
                ++compared;
            }
        }
        EXPECT_GT(compared, texels);
        if (!nearer.empty()) {
            EXPECT_GT(red, 200) << "red pixels";
        }
    }
};

TEST_F(TexturedDrawTest, ASampledTextureShowsItsTexelsThroughOneBindingSet) {
    DrawTexturedQuad();
    ASSERT_TRUE(last.pipeline->uses_binding_sets);
    EXPECT_EQ(path->stats.binding_sets_created, 1u);
    const std::uint32_t commits = path->stats.commits;
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->stats.binding_sets_created, 1u);
    EXPECT_EQ(path->stats.commits, commits);  // the same set, its texture readable
    EXPECT_EQ(path->stats.bindings_set, 0u);
    ExpectTexels();
    // Another texture at the fetch constant: another set, committed.
    BindTexture(kTextureFetch, 0x50000, 4, 4);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->stats.binding_sets_created, 2u);
    EXPECT_EQ(path->stats.commits, commits + 1);
}

// A frame that draws untextured, then samples a texture not loaded before: the texture's pages are
// copied into guest memory after the first draw read its vertices and indices there, and the copy must
// wait for those reads (the validation layer reports the hazard otherwise).
TEST_F(TexturedDrawTest, ATextureFirstLoadedAfterAnUntexturedDrawIsCopiedAfterItsReads) {
    constexpr std::uint32_t kTriangle = 0x60000;  // a page of its own, apart from the quad's vertices
    WriteTexture();
    TexturedQuad(TexturePixelShader(kTextureFetch), 0x5109);
    rex::graphics::SpirvShader* const textured[2] = {vertex_shader, pixel_shader};
    std::uint32_t* const vertex_fetch = &registers->values[regs::SHADER_CONSTANT_FETCH_00_0];
    const std::uint32_t quad_fetch[2] = {vertex_fetch[0], vertex_fetch[1]};

    vertex_shader = Shader(0, TransformingVertexShader(), 0x5107);
    pixel_shader = Shader(1, ConstantColorPixelShader(), 0x5108);
    interpolators = 0;
    WriteGuest(kTriangle, kNear.data(), static_cast<std::uint32_t>(kNear.size() * sizeof(Vertex)));
    SetVertexFetch(*registers, 0, kTriangle, static_cast<std::uint32_t>(kNear.size() * sizeof(Vertex)));
    // Its indices from guest memory too, so guest memory is also the draw's index buffer.
    const std::uint16_t indices[3] = {0, 1, 2};
    WriteGuest(kTriangle + 0x100, indices, sizeof(indices));
    (*registers)[regs::VGT_DMA_BASE] = kTriangle + 0x100;
    Initiator(kPrimitiveTriangleList, kSourceDma, 3);
    Colour(kRed);
    ASSERT_TRUE(Submit());
    ASSERT_EQ(last.primitives.index_source, PrimitiveProcessor::kSourceGuestBuffer);
    const std::uint64_t loads = path->guest_texture_loads();

    vertex_shader = textured[0];
    pixel_shader = textured[1];
    interpolators = 1;
    std::copy(quad_fetch, quad_fetch + 2, vertex_fetch);
    Initiator(kPrimitiveTriangleList, kSourceAuto, 6);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->guest_texture_loads(), loads + 1) << "the texture is loaded in the second draw";
    ExpectTexels(kNear, 80);  // the triangle hides the quad's left half
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "SYNC-HAZARD"), 0) << RendererLog::Get().All();
}

// Pipelines that bind through variables of their own.
class OwnVariablesTest : public TexturedDrawTest {
protected:
    ScopedKey no_binding_cache{"devuvo_z_avezirod_binding_cache", "false"};
};

TEST_F(OwnVariablesTest, ASampledTextureIsSetInThePipelinesVariablesOnce) {
    DrawTexturedQuad();
    ASSERT_FALSE(last.pipeline->uses_binding_sets);
    // The texture's unsigned and signed views and its sampler.
    ASSERT_EQ(pixel_shader->texture_bindings_for_host().size(), 2u);
    ASSERT_EQ(pixel_shader->sampler_bindings_for_host().size(), 1u);
    EXPECT_EQ(path->stats.bindings_set, 3u);
    EXPECT_TRUE(last.pipeline->textures_bound_directly);
    const std::uint32_t commits = path->stats.commits;
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->stats.bindings_set, 3u);
    EXPECT_EQ(path->stats.commits, commits);
    EXPECT_EQ(path->stats.binding_sets_created, 0u);
    ExpectTexels();
    // Another texture at the fetch constant: its two views set again, and committed.
    BindTexture(kTextureFetch, 0x50000, 4, 4);
    ASSERT_TRUE(Submit());
    EXPECT_EQ(path->stats.bindings_set, 5u);
    EXPECT_EQ(path->stats.commits, commits + 1);
}

TEST_F(DrawSubmitTest, AConstantHoldingAResolvedTextureSizeGetsItsHostSizeInTheUploadOnly) {
    constexpr std::uint32_t kTextureFetch = 1;
    constexpr std::uint32_t kTexture = 0x100000;
    // A 1280x720 resolve made at twice the size on the host.
    resolved.device = device->render_device.get();
    resolved.render_scale[0] = resolved.render_scale[1] = 2;
    ResolvedTexture* resolve = resolved.GetOrCreate(kTexture, 6, 1280, 720, 1, false, false, false);
    ASSERT_NE(resolve, nullptr);
    ASSERT_EQ(resolve->host_width, 2560u);
    resolved.NoteWritten(*resolve, 1280 * 720 * 4);
    BindTexture(kTextureFetch, kTexture, 1280, 720);
    const TextureSizeConstant entry{1, 1, kTextureFetch};
    path->texture_size_constants = &entry;
    path->texture_size_constant_count = 1;
    // c1 holds the game's size; c2 scales it into colours, c3 leaves the texel out.
    const float constants[3][4] = {
        {1280, 720, 1.0f / 1280, 1.0f / 720}, {1.0f / 4096, 1.0f / 4096, 1024, 1024}, {0, 0, 0, 0}};
    for (int n = 0; n < 3; ++n) {
        for (int c = 0; c < 4; ++c) (*registers)[regs::SHADER_CONSTANT_256_X + 4 * (n + 1) + c] = FloatBits(constants[n][c]);
    }
    const std::vector<std::uint32_t> before(registers->values + regs::SHADER_CONSTANT_256_X,
                                            registers->values + regs::SHADER_CONSTANT_256_X + 16);
    TexturedQuad(ScaledConstantPixelShader(kTextureFetch), 0x510B);
    ASSERT_TRUE(Submit());
    ASSERT_TRUE(Submit());
    const std::vector<std::uint32_t> after(registers->values + regs::SHADER_CONSTANT_256_X,
                                           registers->values + regs::SHADER_CONSTANT_256_X + 16);
    EXPECT_EQ(after, before);
    EXPECT_EQ(RendererLog::Get().Count(kInfo,
                                       "[devuvo_z_avezirod] the pixel shader's c1 holds the size of the texture at fetch "
                                       "constant 1: its host size 2560x1440 instead of the game's 1280x720 (D93)"),
              1)
        << RendererLog::Get().All();

    // The quad's centre: (2560 / 4096, 1440 / 4096, 1024 / 2560, 1024 / 1440) as bytes.
    const std::vector<std::uint8_t> pixels = Pixels();
    const std::uint8_t* centre = &pixels[4 * (32 * kSize + 38)];
    const int expected[4] = {159, 90, 102, 181};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(centre[c], expected[c], 1) << "component " << c;
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
