// The menu bars in a headless ImGui frame: the rectangles they add to the background list.
#include <imgui.h>

#include <vector>

#include "runtime/ui/imgui_drawer.h"
#include "src/widescreen.h"
#include "widescreen_fixtures.h"

namespace widescreen_test {
namespace {

struct Bar {
    float left, top, right, bottom;
    ImU32 colour;
    // Compares the floats exactly, which works because the expected edges are whole pixels.
    bool operator==(const Bar&) const = default;
};

// Lets a failed comparison print the rectangles. The stream is put back to decimal, or the
// coordinates of the next bar's neighbours in the output could turn up in hexadecimal.
std::ostream& operator<<(std::ostream& out, const Bar& bar) {
    return out << "(" << bar.left << ", " << bar.top << ")-(" << bar.right << ", " << bar.bottom << ") #" << std::hex
               << bar.colour << std::dec;
}

class MenuBars : public Widescreen {
public:
    // One frame of a display of `width` x `height` drawing the dialog; the rectangles it added.
    std::vector<Bar> Frame(float width, float height) {
        // ImGui needs a display size, a positive time step and a built font atlas before NewFrame,
        // and no renderer backend supplies them here.
        ImGuiIO& io = drawer_.GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60;
        io.Fonts->Build();
        ImGui::NewFrame();
        dialog_->OnDraw(io);
        const ImDrawList* list = ImGui::GetBackgroundDrawList();
        std::vector<Bar> bars;
        // ImGui writes an unrounded filled rectangle as four vertices going round its corners, so
        // vertices 0 and 2 are opposite ones and give the whole rectangle. A dialog drawing
        // rounded shapes or text would break this reading.
        for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
            const ImDrawVert& first = list->VtxBuffer[i];
            const ImDrawVert& opposite = list->VtxBuffer[i + 2];
            bars.push_back({first.pos.x, first.pos.y, opposite.pos.x, opposite.pos.y, first.col});
        }
        ImGui::EndFrame();
        return bars;
    }
    // Runs the batch hook over an object with no run set, just to stamp a song as playing.
    void PlaySongFrame() {
        ctx().r3.u64 = Allocate(0x3500);
        Call(kBatch20);
    }

    // Must stay declared before the dialog, which is created with its address and is destroyed
    // first.
    rex::ui::ImGuiDrawer drawer_{nullptr, 0};
    std::unique_ptr<rex::ui::ImGuiDialog> dialog_ = stagefire::CreateMenuBarsDialog(&drawer_);
};

TEST_F(MenuBars, CoverTheSidesOfAWiderDisplayOutsideASong) {
    ASSERT_NE(dialog_, nullptr);
    // At 1080 high, 16:9 takes 1920 of the 2560 pixels, leaving 320 on each side. The colour is
    // opaque black, with alpha in the top byte.
    EXPECT_EQ(Frame(2560, 1080), (std::vector<Bar>{{0, 0, 320, 1080, 0xFF000000}, {2240, 0, 2560, 1080, 0xFF000000}}));
    // The height limits the 16:9 area: 1600 x 900 shows.
    EXPECT_EQ(Frame(2560, 900), (std::vector<Bar>{{0, 0, 480, 900, 0xFF000000}, {2080, 0, 2560, 900, 0xFF000000}}));
}

TEST_F(MenuBars, DrawNothingWithoutAFactorWithTheKeyOffOrInASong) {
    struct Case {
        const char* what;
        void (*set)(MenuBars& test);
    };
    const Case kCases[] = {
        {"factor 1.0", [](MenuBars& t) { t.UseFactor(false); }},
        {"stagefire_menu_bars false", [](MenuBars& t) { t.SetKey("stagefire_menu_bars", false); }},
        {"a song without a menu layer", [](MenuBars& t) { t.PlaySongFrame(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        c.set(*this);
        EXPECT_TRUE(Frame(2560, 1080).empty());
        UseFactor(true);
        SetKey("stagefire_menu_bars", true);
        // The factor and the key are set back directly, but a song ends only by time: 250 ms later
        // its stamp has run out, and the frame after the loop draws both bars again.
        clock_.Advance(250'000'000);
    }
    EXPECT_EQ(Frame(2560, 1080).size(), 2u) << "each frame decides afresh";
}

TEST(MenuBarsDialog, IsNoneWithoutADrawer) { EXPECT_EQ(stagefire::CreateMenuBarsDialog(nullptr), nullptr); }

}  // namespace
}  // namespace widescreen_test
