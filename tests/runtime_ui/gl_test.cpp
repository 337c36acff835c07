// The OpenGL pair under Xvfb: the console dialog over a black window, read back from the X server and
// saved as console_overlay.png; then the presenter is replaced and the window draws again.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include <memory>
#include <vector>

#include <spdlog/logger.h>

#include "loop_pump.h"
#include "runtime/log_capture_sink.h"
#include "runtime/ui/console_dialog.h"
#include "runtime/ui/gl/gl_immediate_drawer.h"
#include "runtime/ui/gl/gl_presenter.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/window.h"

namespace {

using rex::ui::AppUIDrawContext;
using rex::ui::UIDrawer;
using UiWindow = rex::ui::Window;

// Counts the presenter's paints; draws nothing.
class PaintCounter final : public UIDrawer {
public:
    // Called once for each paint of the presenter, which gives the test something to wait on.
    void Draw(AppUIDrawContext&) override { ++paints; }
    int paints = 0;
};

// Half-open: the right and bottom edges are outside, so a rectangle from 0 to 2 holds 0 and 1.
struct Rect {
    int left, top, right, bottom;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Rows follow each other without padding, 3 bytes a pixel. In a shot 640 wide, pixel (2, 1) starts
// at byte (640 + 2) * 3 = 1926, and At returns it as 0xRRGGBB.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
};

Screenshot Capture(Display* display, unsigned long window, int width, int height) {
    // Waits until the server has handled every request sent on this connection, such as the
    // clearing of the window, before the picture is read.
    XSync(display, False);
    Screenshot shot;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // A failed read gives an empty shot with width 0, which the caller can check for.
    if (image == nullptr) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* p = &shot.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Takes red from bits 16 to 23, green from 8 to 15 and blue from the lowest 8; the
            // casts drop anything above.
            p[0] = static_cast<std::uint8_t>(pixel >> 16);
            p[1] = static_cast<std::uint8_t>(pixel >> 8);
            p[2] = static_cast<std::uint8_t>(pixel);
        }
    }
    XDestroyImage(image);
    return shot;
}

// Lit means any colour but pure black. Unlit pixels outside the rectangle are not counted, since
// only lit ones matter there.
struct Coverage {
    int lit_inside = 0;
    int inside = 0;
    int lit_outside = 0;
};

// `margin` pixels along the rectangle's edges count as neither (anti-aliased borders).
Coverage Measure(const Screenshot& shot, const Rect& rect, int margin) {
    Coverage coverage;
    // With a margin of 2, edges at 10 and 110 give an inner span from 12 to 108 and an outer one
    // from 8 to 112; pixels between the two are left out.
    const Rect inner{rect.left + margin, rect.top + margin, rect.right - margin, rect.bottom - margin};
    const Rect outer{rect.left - margin, rect.top - margin, rect.right + margin, rect.bottom + margin};
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const bool lit = shot.At(x, y) != 0;
            if (inner.Contains(x, y)) {
                ++coverage.inside;
                coverage.lit_inside += lit ? 1 : 0;
            } else if (!outer.Contains(x, y)) {
                coverage.lit_outside += lit ? 1 : 0;
            }
        }
    }
    return coverage;
}

TEST(GLPresenter, ConsoleOverBlackAndAgainAfterTheSwapOfPresenters) {
    rex::ui::SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    auto window = UiWindow::Create(context, "console");
    ASSERT_NE(window, nullptr);
    window->SetDesiredLogicalSize(640, 360);
    ASSERT_TRUE(window->Open());
    // A connection of the test's own, so the picture is what the X server holds rather than what
    // the application believes it drew.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned long x_window = window->native_handle().window;

    auto sink = std::make_shared<rex::LogCaptureSink>();
    // Only the message text is kept, without time or level, so the console shows the same lines on
    // every run.
    sink->set_pattern("%v");
    spdlog::logger logger("core", sink);
    for (int i = 1; i <= 40; ++i) logger.info("[test] console line {} of the log", i);

    auto presenter = std::make_unique<rex::ui::gl::GLPresenter>();
    rex::ui::gl::GLImmediateDrawer immediate;
    PaintCounter counter;
    {
        // The block makes the console go first and then its drawer, while the immediate drawer,
        // the presenter and the window they use still exist.
        rex::ui::ImGuiDrawer drawer(window.get(), 64);
        immediate.SetPresenter(presenter.get());
        drawer.SetPresenter(presenter.get());
        drawer.SetImmediateDrawer(&immediate);
        presenter->AddUIDrawer(&counter, 0);
        // The window gets the presenter last, when both drawers and the counter are already
        // attached to it.
        window->SetPresenter(presenter.get());
        rex::ui::ConsoleDialog console(&drawer, sink);

        // Several paints rather than one, so the dialog has been through a number of frames before
        // its place is read and the picture taken.
        ASSERT_TRUE(rex::ui::test::PumpUntil(context, [&] { return counter.paints >= 6; }));
        ImGui::SetCurrentContext(drawer.imgui_context());
        const ImGuiWindow* console_window = ImGui::FindWindowByName("Console");
        ASSERT_NE(console_window, nullptr);
        // The dialog's place is asked of ImGui, so the test holds wherever the console chooses to
        // open.
        const Rect rect{static_cast<int>(console_window->Pos.x), static_cast<int>(console_window->Pos.y),
                        static_cast<int>(console_window->Pos.x + console_window->Size.x),
                        static_cast<int>(console_window->Pos.y + console_window->Size.y)};
        ImGui::SetCurrentContext(nullptr);

        const int width = static_cast<int>(window->physical_width());
        const int height = static_cast<int>(window->physical_height());
        // The rectangle is in ImGui's coordinates and the picture in pixels. They can be compared
        // directly only while the window is exactly as large as was asked for.
        ASSERT_EQ(width, 640);
        ASSERT_EQ(height, 360);
        const Screenshot shot = Capture(display, x_window, width, height);
        ASSERT_EQ(shot.width, width);
        stbi_write_png("console_overlay.png", width, height, 3, shot.rgb.data(), width * 3);
        const Coverage first = Measure(shot, rect, 2);
        // Guards the next check, which an empty rectangle would pass with 0 equal to 0.
        EXPECT_GT(first.inside, 10000);
        EXPECT_EQ(first.lit_inside, first.inside) << "the dialog's background is not black";
        EXPECT_EQ(first.lit_outside, 0);

        // Detach, blacken the window from X, and attach a new presenter: the console comes back.
        window->SetPresenter(nullptr);
        // The window has already let go, so the old presenter gets no more paints from it. The
        // drawers and the counter are then detached, because the assignment below destroys that
        // presenter.
        drawer.SetPresenter(nullptr);
        immediate.SetPresenter(nullptr);
        presenter->RemoveUIDrawer(&counter);
        presenter = std::make_unique<rex::ui::gl::GLPresenter>();
        // XClearWindow fills with the window's background, so that has to be black first. Without
        // the clearing, the old picture could pass for the new presenter's work.
        XSetWindowBackground(display, x_window, BlackPixel(display, DefaultScreen(display)));
        XClearWindow(display, x_window);
        // Proves that the old console is gone, so anything lit later was drawn after the swap.
        const Coverage cleared = Measure(Capture(display, x_window, width, height), rect, 2);
        EXPECT_EQ(cleared.lit_inside, 0);

        // The count is already 6 or more from the first round; without the reset the wait below
        // would end at once.
        counter.paints = 0;
        immediate.SetPresenter(presenter.get());
        drawer.SetPresenter(presenter.get());
        presenter->AddUIDrawer(&counter, 0);
        window->SetPresenter(presenter.get());
        ASSERT_TRUE(rex::ui::test::PumpUntil(context, [&] { return counter.paints >= 6; }));
        const Coverage second = Measure(Capture(display, x_window, width, height), rect, 2);
        EXPECT_EQ(second.lit_inside, second.inside);
        EXPECT_EQ(second.lit_outside, 0);

        // Everything is unhooked by hand, the window first, before the drawer leaves its scope and
        // the presenter is destroyed.
        window->SetPresenter(nullptr);
        drawer.SetPresenter(nullptr);
        drawer.SetImmediateDrawer(nullptr);
        immediate.SetPresenter(nullptr);
    }
    XCloseDisplay(display);
    window.reset();
    // The window is gone by now, and functions still queued are run while the context exists.
    context.ExecutePendingFunctionsFromUIThread(false);
}

}  // namespace
