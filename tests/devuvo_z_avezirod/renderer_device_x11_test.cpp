// The renderer's Device on an Xlib window under the test's own Xvfb: the swap chain, present modes,
// resizing, presented frames and the program's order of teardown.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "renderer_device_fixture.h"
#include "runtime/cvar.h"
#include "test_window.h"

namespace devuvo_z_avezirod::test {
namespace {

// Drives a Device against a real X11 window and checks what each present or resize leaves behind.
// The fixture opens a 320x240 window and builds the Device from its handle; tests then change a
// key, a flag or the window, present through PresentFrame, and read back the swap chain, the log
// and the frame counters. Tests that count log lines clear the log first, so order matters within
// them. The teardown test stands apart from the fixture: it runs in a child process and closes the
// window before the Device, the reverse of TearDown here.
class RendererDeviceWindow : public RendererDeviceTest {
protected:
    void SetUp() override {
        RendererDeviceTest::SetUp();
        window_ = std::make_unique<TestWindow>(320, 240);
        // A fatal failure here leaves SetUp before a handle is taken without a display. TearDown
        // still runs then, with device_ null, which reset allows.
        ASSERT_NE(window_->display, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
        const rex::ui::NativeWindowHandle handle = window_->handle();
        device_ = Make(&handle);
        ASSERT_TRUE(created) << RendererLog::Get().All();
    }
    void TearDown() override {
        // The Device goes first, while the window and the connection it presents through still
        // exist.
        device_.reset();
        window_.reset();
        RendererDeviceTest::TearDown();
    }
    // One frame cleared and presented.
    double PresentFrame() {
        // Fetched anew each frame, since a present can replace the swap chain and with it the back
        // buffers.
        gfx::TextureView* back = device_->swap_chain->GetCurrentBackBufferRTV();
        EXPECT_NE(back, nullptr);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        device_->context->SetRenderTargets(1, &back, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        device_->context->ClearRenderTarget(back, grey, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        return device_->Present();
    }

    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<Device> device_;
};

TEST_F(RendererDeviceWindow, TheSwapChainTakesTheWindowsSize) {
    ASSERT_TRUE(device_->swap_chain);
    const gfx::SwapChainDesc& desc = device_->swap_chain->GetDesc();
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 240u);
    EXPECT_EQ(desc.ColorBufferFormat, gfx::TEX_FORMAT_BGRA8_UNORM) << "the channel-swapped twin of the linear RGBA8";
    EXPECT_EQ(desc.DepthBufferFormat, gfx::TEX_FORMAT_UNKNOWN);
    EXPECT_EQ(device_->window.window, window_->window);
    // The adapter's name comes from the device itself, so the expected line holds on whichever
    // driver runs the test.
    const std::string adapter = device_->render_device->GetAdapterInfo().Description;
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] Vulkan device on " + adapter + "; swap chain 320x240"),
              1)
        << RendererLog::Get().All();
}

TEST_F(RendererDeviceWindow, PresentModesFollowTheKeyFromTheFrameAfterTheChange) {
    struct Case {
        const char* text;
        VkPresentModeKHR mode;
        const char* log;
    };
    // The order makes each row after the first a real change: FIFO, MAILBOX, IMMEDIATE, MAILBOX,
    // FIFO. MAILBOX is thus entered once from each of the other two.
    const Case kCases[] = {
        {"vsync", VK_PRESENT_MODE_FIFO_KHR, "vsync (FIFO)"},
        {"", VK_PRESENT_MODE_MAILBOX_KHR, "default (MAILBOX, else IMMEDIATE)"},
        {"immediate", VK_PRESENT_MODE_IMMEDIATE_KHR, "immediate (IMMEDIATE, else MAILBOX)"},
        {"mailbox", VK_PRESENT_MODE_MAILBOX_KHR, "mailbox (MAILBOX, else FIFO)"},
        {"vsync", VK_PRESENT_MODE_FIFO_KHR, "vsync (FIFO)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        RendererLog::Get().Clear();
        ScopedKey key("devuvo_z_avezirod_present_mode", c.text);
        // Mode and handle are both read before the frame, because presenting it may replace the
        // swap chain.
        const VkPresentModeKHR before = device_->swap_chain->present_mode();
        const VkSwapchainKHR shown_in = device_->swap_chain->GetVkSwapChain();
        PresentFrame();
        EXPECT_EQ(RendererLog::Get().Count(kInfo, std::string("[devuvo_z_avezirod] present mode: ") + c.log), 1)
            << RendererLog::Get().All();
        EXPECT_EQ(device_->present_mode, c.text);
        // That frame was shown by the swap chain in force; the next is the first in the new mode.
        if (before != c.mode) {
            // A new handle is expected only when the mode differs; the first row may find FIFO
            // already in force.
            EXPECT_NE(device_->swap_chain->GetVkSwapChain(), shown_in);
        }
        EXPECT_EQ(device_->swap_chain->present_mode(), c.mode);
        RendererLog::Get().Clear();
        PresentFrame();
        EXPECT_EQ(device_->swap_chain->present_mode(), c.mode);
        EXPECT_TRUE(RendererLog::Get().Lines().empty()) << "an unchanged key is not applied again";
    }
}

TEST_F(RendererDeviceWindow, AnUnknownPresentModeWarnsOnceAndTakesTheDefault) {
    // Starting from FIFO makes the later fall to the default, MAILBOX, visible as a change.
    ScopedKey vsync("devuvo_z_avezirod_present_mode", "vsync");
    PresentFrame();
    RendererLog::Get().Clear();
    // Differs from the accepted "vsync" only in case, so this also pins down that the match is
    // case-sensitive.
    ScopedKey unknown("devuvo_z_avezirod_present_mode", "VSync");
    PresentFrame();
    PresentFrame();
    // Setting the same text again must not bring a second warning.
    EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_present_mode", "VSync"));
    PresentFrame();
    EXPECT_EQ(RendererLog::Get().Count(
                  kWarning, "[devuvo_z_avezirod] devuvo_z_avezirod_present_mode \"VSync\" is not one: the default"),
              1)
        << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] present mode: default (MAILBOX, else IMMEDIATE)"), 1);
    // Exactly the warning and the mode line, over three presented frames.
    EXPECT_EQ(RendererLog::Get().Lines().size(), 2u) << RendererLog::Get().All();
    EXPECT_EQ(device_->swap_chain->present_mode(), VK_PRESENT_MODE_MAILBOX_KHR);
}

TEST_F(RendererDeviceWindow, ForcedVsyncIgnoresTheKey) {
    ScopedKey immediate("devuvo_z_avezirod_present_mode", "immediate");
    PresentFrame();
    EXPECT_EQ(device_->swap_chain->present_mode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
    RendererLog::Get().Clear();
    device_->force_vsync = true;
    // The key's text has not changed, and an unchanged key is not applied again, so clearing this
    // makes the next present choose the mode anew.
    device_->present_mode_applied = false;
    PresentFrame();
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] present mode: vsync (FIFO)"), 1)
        << RendererLog::Get().All();
    EXPECT_EQ(device_->swap_chain->present_mode(), VK_PRESENT_MODE_FIFO_KHR);
    ScopedKey mailbox("devuvo_z_avezirod_present_mode", "mailbox");
    // Two frames, as a change would show at the latest in the second; the single log line below
    // proves that the new key was not applied.
    PresentFrame();
    PresentFrame();
    EXPECT_EQ(device_->swap_chain->present_mode(), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(RendererLog::Get().Lines().size(), 1u) << RendererLog::Get().All();
}

// Lavapipe's present itself waits for the GPU, so a held GPU cannot show the throttle here (the
// device tests hold it through SubmitWithoutPresent); what a present leaves behind can.
TEST_F(RendererDeviceWindow, PresentedFramesKeepAtMostTwoInFlight) {
    // The first two frames have no frame two places before them to wait for, so exactly zero is
    // expected.
    EXPECT_EQ(PresentFrame(), 0.0);
    EXPECT_EQ(PresentFrame(), 0.0);
    for (std::uint64_t frame = 3; frame <= 5; ++frame) {
        EXPECT_GE(PresentFrame(), 0.0);
        // Once frame 3 is presented, frame 1 must be complete; after frame 5, frame 3. That leaves
        // at most two unfinished.
        EXPECT_GE(device_->frame_fence->GetCompletedValue(), frame - 2) << frame;
    }
    const Device::FrameCounts counts = device_->FrameCounters();
    EXPECT_EQ(counts.frames_submitted, 5u);
    EXPECT_LE(counts.frames_completed, 5u);
    EXPECT_GE(counts.frames_completed, 3u);
    EXPECT_GE(counts.queue_next, counts.queue_completed);
}

TEST_F(RendererDeviceWindow, ResizeFollowsTheWindowAndKeepsTheSwapChainOtherwise) {
    XResizeWindow(window_->display, window_->window, 200, 100);
    // Makes the server carry out the resize before the Device asks for the window's size; the
    // request could otherwise still sit in Xlib's buffer.
    XSync(window_->display, False);
    EXPECT_TRUE(device_->ResizeToWindow());
    EXPECT_EQ(device_->swap_chain->GetDesc().Width, 200u);
    EXPECT_EQ(device_->swap_chain->GetDesc().Height, 100u);
    PresentFrame();
    const VkSwapchainKHR resized = device_->swap_chain->GetVkSwapChain();
    EXPECT_TRUE(device_->ResizeToWindow()) << "the same size";
    EXPECT_EQ(device_->swap_chain->GetVkSwapChain(), resized);

    // An X window cannot itself be zero pixels wide or high, so the empty extent is injected.
    device_->swap_chain->InjectSurfaceExtent({0, 0});
    EXPECT_FALSE(device_->ResizeToWindow()) << "an empty client area";
    // A refused resize leaves the earlier 200x100 swap chain in place.
    EXPECT_EQ(device_->swap_chain->GetVkSwapChain(), resized);
    EXPECT_EQ(device_->swap_chain->GetDesc().Width, 200u);
}

// The program's order: the window and the connection that made it go before the Device, which
// the statics destroy at exit. Runs in a child; its exit code says what went wrong.
[[noreturn]] void MakePresentAndOutliveTheWindow() {
    RendererLog::Get().Clear();
    // Set before Create, so that the device is made with validation on.
    device_testing::SetCreateInfoHook([](gfx::EngineVkCreateInfo& info) { info.EnableValidation = true; });
    TestWindow window(160, 120);
    auto device = std::make_unique<Device>();
    const rex::ui::NativeWindowHandle handle = window.handle();
    // Exit code 2 means the setup failed, 3 that errors were logged, 0 that neither happened.
    if (!window.display || !device->Create(&handle, false, 0)) std::_Exit(2);
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        gfx::TextureView* back = device->swap_chain->GetCurrentBackBufferRTV();
        device->context->SetRenderTargets(1, &back, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        device->context->ClearRenderTarget(back, red, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        device->Present();
    }
    // Closed explicitly while the Device lives; the destructor of this local never runs, as the
    // function ends in _Exit.
    window.Close();
    device->Present();  // to a window that is gone
    device.reset();
    // Without the exit handlers: the test's own state, left mid-test, is no leak of the Device's.
    std::_Exit(RendererLog::Get().CountContaining(kError, "") == 0 ? 0 : 3);
}

TEST(RendererDeviceTeardown, TheDeviceOutlivesTheWindowAndItsConnection) {
    // The child starts the test binary afresh instead of going on from a fork of a process that
    // may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches whatever the child prints, so the exit code alone decides.
    EXPECT_EXIT(MakePresentAndOutliveTheWindow(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
