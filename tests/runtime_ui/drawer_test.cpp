// The ImGui drawer against a recording immediate drawer, without GL: the set-up order, the atlas
// texture, what each frame hands the immediate drawer, and dialogs outliving their drawer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/ui/imgui_dialog.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/immediate_drawer.h"

namespace {

using namespace rex::ui;

// Carries only a size. Its address is what the draws are compared by, so no pixels need to be
// kept.
class RecordedTexture final : public ImmediateTexture {
public:
    RecordedTexture(std::uint32_t width, std::uint32_t height) : ImmediateTexture(width, height) {}
};

// The fields of one draw, copied because the caller's struct need not outlive the call. The
// texture pointer is not owned and may be followed only while that texture lives.
struct RecordedDraw {
    std::uint32_t count;
    std::uint32_t index_offset;
    std::int32_t base_vertex;
    ImmediateTexture* texture;
    bool scissor;
    float clip[4];
};

struct RecordedBatch {
    std::int32_t vertex_count;
    std::int32_t index_count;
    std::vector<RecordedDraw> draws;
};

// The context size is in pixels, the coordinate size is what Begin was given. The two are kept
// apart so a test can check each one.
struct RecordedFrame {
    std::uint32_t context_width;
    std::uint32_t context_height;
    float coordinate_width;
    float coordinate_height;
    std::vector<RecordedBatch> batches;
    bool ended = false;
};

// Stands in for a GL drawer by writing down each call. Draws go to the last batch of the last
// frame, so Begin must come before BeginDrawBatch, and that before Draw. The event list is only
// referenced and must outlive the drawer.
class RecordingDrawer final : public ImmediateDrawer {
public:
    explicit RecordingDrawer(std::vector<std::string>& events) : events_(events) {}

    std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                    ImmediateTextureFilter, bool, const std::uint8_t* pixels) override {
        // A 512 by 64 texture would be noted as "texture 512x64 with pixels", and without the
        // ending when no pixels are passed.
        events_.push_back("texture " + std::to_string(width) + "x" + std::to_string(height) +
                          (pixels != nullptr ? " with pixels" : ""));
        return std::make_unique<RecordedTexture>(width, height);
    }
    void Begin(AppUIDrawContext& context, float width, float height) override {
        // The base class is told of the start and the end of the frame as well, so whatever it
        // keeps for a frame stays in step.
        ImmediateDrawer::Begin(context, width, height);
        frames.push_back({context.width(), context.height(), width, height, {}});
    }
    void BeginDrawBatch(const ImmediateDrawBatch& batch) override {
        frames.back().batches.push_back({batch.vertex_count, batch.index_count, {}});
    }
    void Draw(const ImmediateDraw& draw) override {
        // The scissor is stored as left, top, right, bottom, the same order as x, y, z, w in
        // ImGui's clip rectangle.
        frames.back().batches.back().draws.push_back(
            {draw.count, draw.index_offset, draw.base_vertex, draw.texture, draw.scissor,
             {draw.scissor_left, draw.scissor_top, draw.scissor_right, draw.scissor_bottom}});
    }
    void EndDrawBatch() override {}
    void End() override {
        frames.back().ended = true;
        ImmediateDrawer::End();
    }

    std::vector<RecordedFrame> frames;

private:
    std::vector<std::string>& events_;
};

// Attaches itself to the drawer on construction. The counter shows whether OnDraw was reached, the
// flag whether the drawer announced its end.
class TextDialog final : public ImGuiDialog {
public:
    explicit TextDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
    void OnDraw(ImGuiIO&) override {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Text dialog");
        ImGui::TextUnformatted("a line of text");
        ImGui::End();
        // A second list with a clip rectangle of its own.
        ImGui::GetForegroundDrawList()->PushClipRect(ImVec2(300, 20), ImVec2(340, 60));
        // The rectangle is 10 larger than the clip on every side, so the clip is what limits it.
        // The clip starts at x 300, clear of the dialog's window, which ends at 210.
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(290, 10), ImVec2(350, 70), 0xFF00FF00);
        ImGui::GetForegroundDrawList()->PopClipRect();
        ++frames_drawn;
    }
    void OnDrawerDetached() override { detached = true; }
    int frames_drawn = 0;
    bool detached = false;
};

// Member order matters. The event list comes first because both drawers write to it, and
// destruction runs backwards, so the ImGui drawer goes before the immediate drawer it points to.
// The callbacks capture this, so a fixture must stay where it was made.
struct DrawerFixture {
    std::vector<std::string> events;
    RecordingDrawer immediate{events};
    // There is no window. The tests call Draw themselves with a context of a fixed size.
    std::unique_ptr<ImGuiDrawer> drawer = std::make_unique<ImGuiDrawer>(
        nullptr, 64, [this](ImFontAtlas* atlas) { events.push_back(atlas != nullptr ? "font" : "font without atlas"); },
        [this](ImGuiStyle&, Style&) { events.push_back("style"); });
    AppUIDrawContext context{nullptr, 640, 360};
    DrawerFixture() { drawer->SetImmediateDrawer(&immediate); }
};

// Style and fonts are set up before any frame is drawn, while the atlas texture waits for the
// first one. Two frames leave three events in all, so the second frame made no new texture.
TEST(ImGuiDrawer, StyleThenFontsThenOneAtlasTextureAtTheFirstFrame) {
    DrawerFixture f;
    EXPECT_EQ(f.events, (std::vector<std::string>{"style", "font"}));
    TextDialog dialog(f.drawer.get());
    f.drawer->Draw(f.context);
    f.drawer->Draw(f.context);
    const ImGuiIO& io = f.drawer->GetIO();
    ASSERT_EQ(f.events.size(), 3u);
    EXPECT_EQ(f.events[2], "texture " + std::to_string(io.Fonts->TexWidth) + "x" +
                               std::to_string(io.Fonts->TexHeight) + " with pixels");
    EXPECT_EQ(dialog.frames_drawn, 2);
}

// Compares what the immediate drawer was handed with ImGui's own draw data for the same frame,
// list by list and command by command.
TEST(ImGuiDrawer, AFrameHandsEveryListAndCommandToTheImmediateDrawer) {
    DrawerFixture f;
    TextDialog dialog(f.drawer.get());
    f.drawer->Draw(f.context);
    ASSERT_EQ(f.immediate.frames.size(), 1u);
    const RecordedFrame& frame = f.immediate.frames[0];
    EXPECT_EQ(frame.context_width, 640u);
    EXPECT_EQ(frame.context_height, 360u);
    EXPECT_FLOAT_EQ(frame.coordinate_width, 640.0f);
    EXPECT_FLOAT_EQ(frame.coordinate_height, 360.0f);
    EXPECT_TRUE(frame.ended);

    // GetDrawData reads the current context, so the drawer's context is made current here and
    // cleared again at the end of the test. The data stays valid because no new frame has begun.
    ImGui::SetCurrentContext(f.drawer->imgui_context());
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(frame.batches.size(), static_cast<std::size_t>(data->CmdListsCount));
    ASSERT_GE(frame.batches.size(), 2u);  // the dialog's window and the foreground list
    bool saw_own_clip = false;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        SCOPED_TRACE(i);
        const ImDrawList& list = *data->CmdLists[i];
        const RecordedBatch& batch = frame.batches[static_cast<std::size_t>(i)];
        EXPECT_EQ(batch.vertex_count, list.VtxBuffer.Size);
        EXPECT_EQ(batch.index_count, list.IdxBuffer.Size);
        // One draw for each command: a skipped or merged command would shift those after it and
        // spoil the comparison by index.
        ASSERT_EQ(batch.draws.size(), static_cast<std::size_t>(list.CmdBuffer.Size));
        for (int j = 0; j < list.CmdBuffer.Size; ++j) {
            const ImDrawCmd& command = list.CmdBuffer[j];
            const RecordedDraw& draw = batch.draws[static_cast<std::size_t>(j)];
            EXPECT_EQ(draw.count, command.ElemCount);
            EXPECT_EQ(draw.index_offset, command.IdxOffset);
            EXPECT_EQ(draw.texture, static_cast<ImmediateTexture*>(command.TextureId));
            EXPECT_TRUE(draw.scissor);
            EXPECT_FLOAT_EQ(draw.clip[0], command.ClipRect.x);
            EXPECT_FLOAT_EQ(draw.clip[1], command.ClipRect.y);
            EXPECT_FLOAT_EQ(draw.clip[2], command.ClipRect.z);
            EXPECT_FLOAT_EQ(draw.clip[3], command.ClipRect.w);
            // Comparing exactly is fine, as these are small whole numbers passed on unscaled.
            // Without this check the loop could pass without ever meeting the second list's clip.
            if (draw.clip[0] == 300.0f && draw.clip[1] == 20.0f && draw.clip[2] == 340.0f && draw.clip[3] == 60.0f) {
                saw_own_clip = true;
            }
            EXPECT_NE(draw.texture, nullptr);
        }
    }
    EXPECT_TRUE(saw_own_clip);
    ImGui::SetCurrentContext(nullptr);
}

// With no dialog, Draw returns before it begins a frame or makes the atlas. The inner block shows
// that a dialog signs off in its destructor, which brings the drawer back to that state.
TEST(ImGuiDrawer, WithoutDialogsNothingIsDrawn) {
    DrawerFixture f;
    EXPECT_FALSE(f.drawer->HasDialogs());
    f.drawer->Draw(f.context);
    EXPECT_TRUE(f.immediate.frames.empty());
    EXPECT_EQ(f.events.size(), 2u);  // no atlas texture either

    {
        TextDialog dialog(f.drawer.get());
        EXPECT_TRUE(f.drawer->HasDialogs());
    }
    EXPECT_FALSE(f.drawer->HasDialogs());
    f.drawer->Draw(f.context);
    EXPECT_TRUE(f.immediate.frames.empty());
}

// Each condition is tried alone: first a size of zero with an immediate drawer, then a good size
// without one. The dialog must not be asked to draw in either case.
TEST(ImGuiDrawer, WithoutAnImmediateDrawerOrASizeNothingIsDrawn) {
    DrawerFixture f;
    TextDialog dialog(f.drawer.get());
    AppUIDrawContext empty(nullptr, 0, 0);
    f.drawer->Draw(empty);
    f.drawer->SetImmediateDrawer(nullptr);
    f.drawer->Draw(f.context);
    EXPECT_TRUE(f.immediate.frames.empty());
    EXPECT_EQ(dialog.frames_drawn, 0);
}

// A texture belongs to the immediate drawer that made it, so the atlas must be made again for the
// second one rather than carried over from the first.
TEST(ImGuiDrawer, ANewImmediateDrawerGetsItsOwnAtlasTexture) {
    DrawerFixture f;
    TextDialog dialog(f.drawer.get());
    f.drawer->Draw(f.context);
    std::vector<std::string> second_events;
    RecordingDrawer second(second_events);
    f.drawer->SetImmediateDrawer(&second);
    f.drawer->Draw(f.context);
    ASSERT_EQ(second_events.size(), 1u);
    ASSERT_EQ(second.frames.size(), 1u);
    // The texture is followed through its recorded pointer, so this must happen while the drawer
    // still holds it, before the immediate drawer is taken away.
    const auto& draws = second.frames[0].batches[0].draws;
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].texture->width(), static_cast<std::uint32_t>(f.drawer->GetIO().Fonts->TexWidth));
    // The second immediate drawer is declared after the fixture and is destroyed before it, so the
    // ImGui drawer has to let go of it first.
    f.drawer->SetImmediateDrawer(nullptr);
}

// Reverses the usual order of destruction. The dying drawer has to clear the pointer in each
// dialog, since a dialog's destructor would otherwise sign off from a drawer that is gone.
TEST(ImGuiDrawer, DeletingTheDrawerBeforeItsDialogsDetachesThem) {
    DrawerFixture f;
    auto first = std::make_unique<TextDialog>(f.drawer.get());
    auto second = std::make_unique<TextDialog>(f.drawer.get());
    f.drawer->Draw(f.context);
    f.drawer->SetImmediateDrawer(nullptr);
    f.drawer.reset();
    EXPECT_TRUE(first->detached);
    EXPECT_EQ(first->drawer(), nullptr);
    EXPECT_EQ(second->drawer(), nullptr);
    first.reset();  // under ASan: no use of the deleted drawer
    second.reset();
}

}  // namespace
