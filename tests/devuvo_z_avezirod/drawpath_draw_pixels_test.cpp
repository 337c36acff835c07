// The whole draw on lavapipe under the validation layer: guest registers, guest vertices and assembled
// microcode through DrawPath::Draw, its pipeline and its submission, into the renderer's own host
// targets; the pixels compared with a CPU rasteriser.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw_fixtures.h"
#include "draw_picture.h"
#include "drawpath_draw_fixture.h"
#include "gfx_test_device.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace regs = rex::graphics::registers;

constexpr std::uint32_t kVertices = 0x30000;
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kGreen[4] = {0, 1, 0, 1};

class DrawPixelsTest : public DrawPathTest {
protected:
    void SetUp() override {
        DrawPathTest::SetUp();
        SetPictureRegisters(regs());
        vertex = ProgramOf(TransformingVertexShader());
        pixel = ProgramOf(ConstantColorPixelShader());
    }

    // The guest's vertices as the kernel writes them: the mirror hears of the change.
    void WriteVertices(const std::vector<Vertex>& vertices) {
        const auto bytes = static_cast<std::uint32_t>(vertices.size() * sizeof(Vertex));
        memory->InvalidatePhysicalMemory(kVertices, bytes, true);
        std::memcpy(memory->physical_membase() + kVertices, vertices.data(), bytes);
    }
    // Three vertices from the `first`th on, auto-indexed.
    void DrawTriangle(std::uint32_t first, const float colour[4]) {
        SetVertexFetch(regs(), 0, kVertices + first * sizeof(Vertex), 3 * sizeof(Vertex));
        regs()[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;  // a triangle list, auto-indexed
        SetPixelColour(regs(), colour);
        DrawOnce();
    }
    // Both targets cleared; the draw path sets its state again after the clear.
    void ClearTargets() {
        const float black[4] = {0, 0, 0, 0};
        device->context->ClearRenderTarget(color->target_view, black, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        device->context->ClearDepthStencil(depth->target_view, gfx::CLEAR_DEPTH_FLAG, 1.0f, 0,
                                           gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        path->targets_valid = path->viewport_valid = false;
        path->last_committed = nullptr;
    }
    std::vector<std::uint8_t> Pixels() {
        gfx::test::TestDevice test_device;
        test_device.device = device->render_device;
        test_device.context = device->context;
        return gfx::test::ReadTexture(test_device, *color->texture);
    }
};

TEST_F(DrawPixelsTest, TheNearerTriangleWinsAndEveryDrawIsDrawn) {
    std::vector<Vertex> both = kNear;
    both.insert(both.end(), kFar.begin(), kFar.end());
    WriteVertices(both);
    SetVertexFetch(regs(), 0, kVertices, 3 * sizeof(Vertex));
    // Translations and the pipeline are made on worker threads: the first draws may be skipped.
    ASSERT_TRUE(DrawUntilSubmitted()) << RendererLog::Get().All();

    struct Row {
        const char* name;
        std::uint32_t first_first, second_first;  // vertices of the first and the second draw
        bool next_frame;  // after the draw path's frame end and a frame submitted
    };
    const Row rows[] = {
        {"near then far: the far one fails the depth test", 0, 3, false},
        {"far then near: the near one replaces it", 3, 0, false},
        {"near then far in the next frame", 0, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.next_frame) {
            path->EndFrame();
            device->SubmitWithoutPresent();
        }
        ClearTargets();
        const DrawStats before = path->stats;
        DrawTriangle(row.first_first, row.first_first == 0 ? kRed : kGreen);
        DrawTriangle(row.second_first, row.second_first == 0 ? kRed : kGreen);
        EXPECT_EQ(CountsBetween(before, path->stats), (DrawCounts{.draw_calls = 2, .drawn = 2}));

        Picture expected;
        expected.Draw(row.first_first == 0 ? kNear : kFar, row.first_first == 0 ? 1 : 2);
        expected.Draw(row.second_first == 0 ? kNear : kFar, row.second_first == 0 ? 1 : 2);
        const PictureComparison comparison = ComparePicture(expected, Pixels());
        EXPECT_EQ(comparison.wrong, 0) << comparison.first_wrong;
        EXPECT_GT(comparison.compared, 3000);
        Picture far_alone;
        far_alone.Draw(kFar, 2);
        EXPECT_GT(expected.Covered(far_alone, 2, 1), 20) << "the triangles overlap where the near one must win";
    }
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 0) << RendererLog::Get().All();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
