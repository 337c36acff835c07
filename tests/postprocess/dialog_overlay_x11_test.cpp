// The overlay on the real path under Xvfb: an SDL window and its UI loop, the runtime's ImGui drawer
// reached through a Runtime and KernelState, and Present drawing the drawer's frames over BGRA8 images
// of the window's size on lavapipe: when frames are asked for, drawn and cleared, and the console dialog.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "gpu_image_test.h"
#include "overlay.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/log_capture_sink.h"
#include "runtime/runtime.h"
#include "runtime/ui/console_dialog.h"
#include "runtime/ui/imgui_dialog.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "runtime/ui/window.h"
#include "tests/support/temp_folder.h"

namespace postprocess_test {
namespace {

constexpr Rgba kFrame{0.1f, 0.3f, 0.5f, 1.0f};

// A dialog that fills a window of its own with opaque white and counts its frames.
class PanelDialog final : public rex::ui::ImGuiDialog {
public:
    explicit PanelDialog(rex::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
    void OnDraw(ImGuiIO&) override {
        ++frames;
        ImGui::SetNextWindowPos(ImVec2(40, 30));
        ImGui::SetNextWindowSize(ImVec2(120, 80));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 1, 1, 1));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
        ImGui::PopStyleColor();
    }
    int frames = 0;
};

class DialogOverlayWindow : public GpuImageTest {
protected:
    void SetUp() override {
        GpuImageTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app_.Initialize());
        window_ = rex::ui::Window::Create(app_, "dialog overlay");
        ASSERT_NE(window_, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
        window_->SetDesiredLogicalSize(320, 240);
        ASSERT_TRUE(window_->Open());
        width_ = window_->physical_width();
        height_ = window_->physical_height();
        const auto root = stagefire::test::ProcessTempFolder();
        runtime_ = std::make_unique<rex::Runtime>(root, root, root, root, root);
        kernel_ = std::make_unique<rex::system::KernelState>(runtime_.get(), nullptr);
        drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(window_.get(), 64);
        runtime_->set_imgui_drawer(drawer_.get());
        overlay_ = std::make_unique<devuvo_z_avezirod::Overlay>();
        ASSERT_TRUE(overlay_->Initialize(&device(), gfx::TEX_FORMAT_BGRA8_UNORM));
        target_ = Target(gfx::TEX_FORMAT_BGRA8_UNORM, width_, height_, kFrame);
    }
    void TearDown() override {
        // The drawer may hold the Overlay to the end: it is detached, and no request left, first.
        if (drawer_) drawer_->SetImmediateDrawer(nullptr);
        for (int turn = 0; turn < 4 && overlay_ && overlay_->hand_off().requested(); ++turn) Turn();
        overlay_.reset();
        dialogs_.clear();
        runtime_->set_imgui_drawer(nullptr);
        drawer_.reset();
        kernel_.reset();
        runtime_.reset();
        window_.reset();
        GpuImageTest::TearDown();
    }

    void Turn() { app_.ExecutePendingFunctionsFromUIThread(true); }
    // The frame's colour again, then the overlay over it, on a thread that plays the render thread.
    Image PresentFrame() {
        Image image;
        std::thread render([&] { image = PresentOnThisThread(); });
        render.join();
        return image;
    }
    Image PresentOnThisThread() {
        gfx::TextureView* view = target_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
        const float frame[4] = {kFrame.r, kFrame.g, kFrame.b, kFrame.a};
        context().ClearRenderTarget(view, frame, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        overlay_->Present(&context(), view, width_, height_, window_.get());
        Image image = ReadImage(d(), *target_);
        context().FinishFrame();  // each image's dynamic buffers are its own, as in the renderer
        return image;
    }
    std::size_t PixelsOff(const Image& image) const {
        const Image frame = StoredAs(Image(width_, height_, kFrame), gfx::TEX_FORMAT_BGRA8_UNORM);
        return static_cast<std::size_t>(std::count_if(image.pixels.begin(), image.pixels.end(), [&](const Rgba& p) {
            return std::abs(p.r - frame.pixels[0].r) + std::abs(p.g - frame.pixels[0].g) +
                       std::abs(p.b - frame.pixels[0].b) > 0.02f;
        }));
    }
    bool WhiteAt(const Image& image, std::uint32_t x, std::uint32_t y) const {
        const Rgba& p = image.at(x, y);
        return p.r > 0.95f && p.g > 0.95f && p.b > 0.95f;
    }

    rex::ui::SDLWindowedAppContext app_;
    std::unique_ptr<rex::ui::Window> window_;
    std::uint32_t width_ = 0, height_ = 0;
    std::unique_ptr<rex::Runtime> runtime_;
    std::unique_ptr<rex::system::KernelState> kernel_;
    std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
    std::vector<std::unique_ptr<rex::ui::ImGuiDialog>> dialogs_;
    std::unique_ptr<devuvo_z_avezirod::Overlay> overlay_;
    gfx::Ref<gfx::Texture> target_;
};

TEST_F(DialogOverlayWindow, FramesAreAskedForOneAtATimeDrawnWhenFinishedAndClearedWhenTheDialogCloses) {
    auto panel = std::make_unique<PanelDialog>(drawer_.get());
    PanelDialog& dialog = *panel;
    dialogs_.push_back(std::move(panel));

    // Before the UI thread has built a frame, nothing is drawn.
    EXPECT_EQ(PixelsOff(PresentFrame()), 0u);
    EXPECT_TRUE(overlay_->hand_off().requested());
    Turn();
    EXPECT_EQ(drawer_->immediate_drawer(), overlay_.get());
    EXPECT_EQ(dialog.frames, 1);
    const Image drawn = PresentFrame();
    EXPECT_TRUE(WhiteAt(drawn, 100, 70)) << "the panel";
    EXPECT_FALSE(WhiteAt(drawn, 10, 10));
    EXPECT_FALSE(WhiteAt(drawn, 200, 150));

    // 100 images with a UI turn after every tenth: one request outstanding, ten frames built.
    Turn();
    const int before = dialog.frames;
    for (int image = 1; image <= 100; ++image) {
        PresentFrame();
        EXPECT_TRUE(overlay_->hand_off().requested());
        if (image % 10 == 0) Turn();
    }
    EXPECT_EQ(dialog.frames - before, 10);

    // The last dialog closes: the next frame built sees none, and the image after it is clear.
    dialogs_.clear();
    PresentFrame();
    Turn();
    EXPECT_EQ(PixelsOff(PresentFrame()), 0u);
    // A finished list that waits while no dialog is open is not drawn either.
    rex::ui::AppUIDrawContext ui(nullptr, width_, height_);
    const rex::ui::ImmediateVertex quad[4] = {{0, 0, 0, 0, 0xFFFFFFFF}, {320, 0, 0, 0, 0xFFFFFFFF},
                                              {320, 240, 0, 0, 0xFFFFFFFF}, {0, 240, 0, 0, 0xFFFFFFFF}};
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    overlay_->Begin(ui, static_cast<float>(width_), static_cast<float>(height_));
    overlay_->BeginDrawBatch({quad, 4, indices, 6});
    rex::ui::ImmediateDraw draw;
    draw.count = 6;
    overlay_->Draw(draw);
    overlay_->End();
    EXPECT_EQ(PixelsOff(PresentFrame()), 0u) << "with no dialog, the older finished list is not drawn";
}

TEST_F(DialogOverlayWindow, TheConsoleDialogIsDrawnOverTheFrame) {
    auto sink = std::make_shared<rex::LogCaptureSink>();
    sink->set_pattern("%v");
    spdlog::logger logger("core", sink);
    for (int i = 1; i <= 40; ++i) logger.info("[test] console line {} of the log", i);
    dialogs_.push_back(std::make_unique<rex::ui::ConsoleDialog>(drawer_.get(), sink));

    Image shot;
    for (int image = 0; image < 4; ++image) {
        shot = PresentFrame();
        Turn();
    }
    EXPECT_EQ(drawer_->immediate_drawer(), overlay_.get());
    const std::vector<std::string> lines = CoreLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[devuvo_z_avezirod] the SDK's dialogs (ImGui) are drawn over DevuvoZAvezirod's frames"),
              1);

    ImGui::SetCurrentContext(drawer_->imgui_context());
    const ImGuiWindow* console = ImGui::FindWindowByName("Console");
    ASSERT_NE(console, nullptr);
    const auto left = static_cast<std::uint32_t>(console->Pos.x), top = static_cast<std::uint32_t>(console->Pos.y);
    const auto right = static_cast<std::uint32_t>(console->Pos.x + console->Size.x);
    const auto bottom = static_cast<std::uint32_t>(console->Pos.y + console->Size.y);
    ImGui::SetCurrentContext(nullptr);
    ASSERT_LT(right, width_);
    ASSERT_LT(bottom, height_);

    std::size_t inside = 0, off_inside = 0, off_outside = 0;
    const Image frame = StoredAs(Image(1, 1, kFrame), gfx::TEX_FORMAT_BGRA8_UNORM);
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            const Rgba& p = shot.at(x, y);
            const bool off = std::abs(p.r - frame.pixels[0].r) + std::abs(p.g - frame.pixels[0].g) +
                                 std::abs(p.b - frame.pixels[0].b) > 0.02f;
            const bool black = p.r + p.g + p.b < 0.02f;
            if (x > left + 1 && x + 1 < right && y > top + 1 && y + 1 < bottom) {
                ++inside;
                off_inside += off && !black ? 1 : 0;
            } else if (x + 1 < left || x > right + 1 || y + 1 < top || y > bottom + 1) {
                off_outside += off ? 1 : 0;
            }
        }
    }
    EXPECT_GT(off_inside, inside / 2) << "the dialog's own colours cover its rectangle";
    EXPECT_EQ(off_outside, 0u) << "the frame's colour elsewhere";
    if (::testing::Test::HasFailure()) ExpectImagesNear(shot, Image(width_, height_, kFrame), 0.0f, "console");
}

}  // namespace
}  // namespace postprocess_test
