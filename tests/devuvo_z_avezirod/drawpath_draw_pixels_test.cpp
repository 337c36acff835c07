// The whole draw on lavapipe under the validation layer: guest registers, guest vertices and assembled
// microcode through DrawPath::Draw, its pipeline and its submission, into the renderer's own host
// targets; the pixels compared with a CPU rasteriser.
#include <gtest/gtest.h>

#include <vector>

#include "draw_fixtures.h"
#include "draw_picture.h"
#include "drawpath_draw_fixture.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace regs = rex::graphics::registers;

constexpr std::uint32_t kVertices = 0x30000;
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kGreen[4] = {0, 1, 0, 1};

class DrawPixelsTest : public TriangleDrawTest {
protected:
    void SetUp() override {
        TriangleDrawTest::SetUp();
        SetPictureRegisters(regs());
        vertex = ProgramOf(TransformingVertexShader());
        pixel = ProgramOf(ConstantColorPixelShader());
    }

    void WriteVertices(const std::vector<Vertex>& vertices) {
        WriteGuest(kVertices, vertices.data(), static_cast<std::uint32_t>(vertices.size() * sizeof(Vertex)));
    }
    // Three vertices from the `first`th on, auto-indexed.
    void DrawTriangle(std::uint32_t first, const float colour[4]) {
        SetVertexFetch(regs(), 0, kVertices + first * sizeof(Vertex), 3 * sizeof(Vertex));
        regs()[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;  // a triangle list, auto-indexed
        SetPixelColour(regs(), colour);
        DrawOnce();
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
