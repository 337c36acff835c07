// The swap chain on an Xlib window under the test's own Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gfx/fence.h"
#include "gfx/swap_chain.h"
#include "gfx_test_device.h"

namespace gfx::test {
namespace {

// Drives a Vulkan swap chain on a real X11 window and checks the pixels that reach it, the present
// mode in force, resizing, injected failures and memory use over many frames. Each test starts
// with its own display connection, a mapped 320x240 window, then a device and a swap chain made on
// both; Start can rebuild the last two while the window stays. Most frames go through
// PresentColour, and WindowPixel reads the outcome back from the X server. Since the swap chain
// depends on device and window alike, it is released ahead of them.
class GfxSwapChain : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
        window_ = OpenWindow(320, 240);
        Start(DefaultCreateInfo());
    }
    void Start(EngineVkCreateInfo info) {
        // The old swap chain must be gone before its device, and before a new one is made, because
        // Vulkan lets a native window back only one live swap chain at a time.
        swap_chain_.reset();
        d_.reset();
        MessageLog::Get().Clear();
        d_ = MakeDevice(info);
        ASSERT_TRUE(*d_) << MessageLog::Get().All();
        swap_chain_ = CreateSwapChainVk(*d_->device, *d_->context, SwapChainDesc{}, {display_, window_});
        ASSERT_TRUE(swap_chain_) << MessageLog::Get().All();
    }
    void TearDown() override {
        // TearDown runs even when an assertion stopped SetUp halfway, so the device and the
        // display may each be missing here.
        if (d_ && *d_) EXPECT_CLEAN(*d_);
        swap_chain_.reset();
        d_.reset();
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    Window OpenWindow(int width, int height) {
        const int screen = DefaultScreen(display_);
        Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                            BlackPixel(display_, screen), BlackPixel(display_, screen));
        // Selected before mapping: a MapNotify sent earlier would not be delivered, and the loop
        // below would block forever.
        XSelectInput(display_, window, StructureNotifyMask);
        XMapWindow(display_, window);
        XEvent event;
        // Drops other structure events until the window is mapped. XGetImage needs a viewable
        // window, so returning sooner could break WindowPixel.
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        return window;
    }
    void PresentColour(const float rgba[4]) {
        TextureView* back = swap_chain_->GetCurrentBackBufferRTV();
        ASSERT_NE(back, nullptr);
        d_->context->SetRenderTargets(1, &back, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        d_->context->ClearRenderTarget(back, rgba, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        swap_chain_->Present(0);
        // Waits for the GPU so that a pixel read straight after this call does not race the
        // rendering.
        d_->context->WaitForIdle();
    }
    std::uint32_t WindowPixel(int x, int y) {
        XSync(display_, False);
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        // Keeps the low 24 bits, dropping whatever the server puts in the top byte. A failed read
        // gives 0xDEAD, which equals none of the colours the tests expect.
        const std::uint32_t pixel = image ? static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF) : 0xDEAD;
        if (image) XDestroyImage(image);
        return pixel;
    }

    // The report once the GPU is idle and every stale release ran.
    MemoryReport Settled() {
        d_->context->WaitForIdle();
        d_->device->ReleaseStaleResources();
        return d_->device->GetMemoryReport();
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    // Declared before the swap chain, so that implicit destruction, which runs in reverse order,
    // also drops the swap chain first.
    std::unique_ptr<TestDevice> d_;
    Ref<SwapChain> swap_chain_;
};

TEST_F(GfxSwapChain, TheWindowShowsWhatTheBackBufferWasClearedTo) {
    const SwapChainDesc& desc = swap_chain_->GetDesc();
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 240u);
    EXPECT_EQ(desc.ColorBufferFormat, TEX_FORMAT_BGRA8_UNORM);  // the twin of the RGBA8 asked for
    EXPECT_EQ(desc.BufferCount, 3u);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    PresentColour(red);
    EXPECT_EQ(WindowPixel(160, 120), 0xFF0000u);
    // A second colour proves that later frames arrive too, not just the first one.
    PresentColour(green);
    EXPECT_EQ(WindowPixel(160, 120), 0x00FF00u);
}

TEST_F(GfxSwapChain, PresentModesFollowThePreferredList) {
    struct Case {
        std::vector<VkPresentModeKHR> list;
        VkPresentModeKHR expected;
    };
    // The cases share one swap chain, so their order matters: the empty list comes after IMMEDIATE
    // and must still end in MAILBOX, which shows that it restores the default choice instead of
    // keeping the last mode.
    const Case kCases[] = {
        {{VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
        {{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_MAILBOX_KHR},
        {{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
         VK_PRESENT_MODE_IMMEDIATE_KHR},
        {{}, VK_PRESENT_MODE_MAILBOX_KHR},
    };
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    for (const Case& c : kCases) {
        // The sizes 1, 2, 3 and 0 differ, so the number alone identifies the failing case.
        SCOPED_TRACE(c.list.size());
        swap_chain_->SetPreferredPresentModes(c.list);
        // Read after the list is set but before a present. If the mode already matches, no switch
        // is due and the first-present check is skipped.
        const VkPresentModeKHR before = swap_chain_->present_mode();
        PresentColour(grey);
        if (before != c.expected) {
            // The present that follows a change still shows its frame in the old mode.
            EXPECT_EQ(swap_chain_->present_mode(), c.expected) << "after the change's first present";
        }
        for (int i = 0; i < 5; ++i) PresentColour(grey);
        EXPECT_EQ(swap_chain_->present_mode(), c.expected);
    }
}

TEST_F(GfxSwapChain, HiddenModesFallBack) {
    struct Case {
        std::vector<std::int32_t> hidden;
        std::vector<VkPresentModeKHR> list;
        VkPresentModeKHR expected;
    };
    // With an empty list the fallback runs MAILBOX, IMMEDIATE, FIFO: hiding the first gives
    // IMMEDIATE, hiding both gives FIFO. The first case shows that a hidden mode is also skipped
    // in an explicit list.
    const Case kCases[] = {
        {{VK_PRESENT_MODE_MAILBOX_KHR}, {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
        {{VK_PRESENT_MODE_MAILBOX_KHR}, {}, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, {}, VK_PRESENT_MODE_FIFO_KHR},
    };
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    for (const Case& c : kCases) {
        EngineVkCreateInfo info = DefaultCreateInfo();
        info.Mask.HiddenPresentModes = c.hidden;
        // Hidden modes are part of the device's create info, so each case needs a new device.
        Start(info);
        swap_chain_->SetPreferredPresentModes(c.list);
        for (int i = 0; i < 3; ++i) PresentColour(grey);
        EXPECT_EQ(swap_chain_->present_mode(), c.expected);
    }
}

TEST_F(GfxSwapChain, ResizeFollowsTheWindowAndAFailureKeepsTheOldSwapChain) {
    const float blue[4] = {0, 0, 1, 1};
    XResizeWindow(display_, window_, 200, 100);
    // Makes the server process the resize first, so the surface already reports the new size when
    // Resize runs.
    XSync(display_, False);
    EXPECT_TRUE(swap_chain_->Resize(200, 100));
    EXPECT_EQ(swap_chain_->GetDesc().Width, 200u);
    EXPECT_EQ(swap_chain_->GetDesc().Height, 100u);
    TextureView* back = swap_chain_->GetCurrentBackBufferRTV();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetTexture()->GetDesc().Width, 200u);
    PresentColour(blue);
    const VkSwapchainKHR same = swap_chain_->GetVkSwapChain();
    EXPECT_TRUE(swap_chain_->Resize(200, 100));  // the size in force: nothing changes
    EXPECT_EQ(swap_chain_->GetVkSwapChain(), same);

    XResizeWindow(display_, window_, 160, 120);
    XSync(display_, False);
    // The failure hits one recreation only. The failed size must not count as the size in force,
    // or the retry below would be taken for no change, like the repeated 200x100 above.
    swap_chain_->InjectRecreateFailure();
    EXPECT_FALSE(swap_chain_->Resize(160, 120));
    EXPECT_EQ(MessageLog::Get().CountContaining("previous swap chain stays"), 1);
    MessageLog::Get().Clear();
    EXPECT_EQ(swap_chain_->GetVkSwapChain(), same);
    EXPECT_TRUE(swap_chain_->Resize(160, 120));  // tried again
    EXPECT_EQ(swap_chain_->GetDesc().Width, 160u);
    PresentColour(blue);
    EXPECT_EQ(WindowPixel(80, 60), 0x0000FFu);
}

TEST_F(GfxSwapChain, TheSurfaceExtentIsTheWindowsSizeNow) {
    std::optional<VkExtent2D> extent = swap_chain_->GetSurfaceExtent();
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 320u);
    EXPECT_EQ(extent->height, 240u);
    XResizeWindow(display_, window_, 200, 100);
    XSync(display_, False);
    extent = swap_chain_->GetSurfaceExtent();
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 200u) << "read from the surface, not the swap chain";
    EXPECT_EQ(extent->height, 100u);
    EXPECT_EQ(swap_chain_->GetDesc().Width, 320u);
    // A zero extent comes back as a filled optional, so callers must tell a zero size from no
    // answer.
    swap_chain_->InjectSurfaceExtent({0, 0});
    extent = swap_chain_->GetSurfaceExtent();
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 0u);
}

TEST_F(GfxSwapChain, OutOfDateRecreatesAtTheWindowsSize) {
    const float red[4] = {1, 0, 0, 1};
    XResizeWindow(display_, window_, 256, 128);
    XSync(display_, False);
    // No Resize call follows: the present itself has to pick up 256x128 from the window, without
    // logging an error.
    swap_chain_->InjectPresentResult(VK_ERROR_OUT_OF_DATE_KHR);
    PresentColour(red);
    EXPECT_EQ(swap_chain_->GetDesc().Width, 256u);
    EXPECT_EQ(swap_chain_->GetDesc().Height, 128u);
    EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0);
    // The pixel is checked only after another present, which draws with the recreated swap chain.
    PresentColour(red);
    EXPECT_EQ(WindowPixel(128, 64), 0xFF0000u);
}

TEST_F(GfxSwapChain, SixtyPresentedFramesKeepMemoryAndReleasesBounded) {
    Ref<Fence> frames = d_->device->CreateFence({"frames", FENCE_TYPE_CPU_WAIT_ONLY});
    BufferDesc dynamic;
    dynamic.Name = "constants";
    dynamic.Size = 256;
    dynamic.Usage = USAGE_DYNAMIC;
    dynamic.CPUAccessFlags = CPU_ACCESS_WRITE;
    dynamic.BindFlags = BIND_UNIFORM_BUFFER;
    Ref<Buffer> constants = d_->device->CreateBuffer(dynamic);
    BufferDesc plain;
    plain.Name = "updated";
    plain.Size = 4096;
    plain.BindFlags = BIND_VERTEX_BUFFER;
    Ref<Buffer> updated = d_->device->CreateBuffer(plain);
    const std::vector<std::uint8_t> bytes(4096, 7);
    const float grey[4] = {0.25f, 0.25f, 0.25f, 1};
    MemoryReport after_ten;
    for (std::uint64_t frame = 1; frame <= 60; ++frame) {
        if (frame >= 3) {
            // Frame 3 waits for value 1, frame 4 for value 2, so at most one earlier frame is
            // still unfinished when recording starts.
            ASSERT_EQ(frames->Wait(frame - 2), FenceWaitResult::Reached);
        }
        // That is 100 x 256 = 25,600 bytes of discarded contents a frame, so memory that was not
        // reused would show up in the final report.
        for (int i = 0; i < 100; ++i) d_->context->MapBuffer(constants.get(), MAP_WRITE, MAP_FLAG_DISCARD);
        d_->context->UpdateBuffer(updated.get(), 0, 4096, bytes.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ref<Texture> scratch = MakeTexture(*d_->device, TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_SHADER_RESOURCE);
        scratch.reset();
        TextureView* back = swap_chain_->GetCurrentBackBufferRTV();
        ASSERT_NE(back, nullptr);
        d_->context->SetRenderTargets(1, &back, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        d_->context->ClearRenderTarget(back, grey, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // Enqueued before Present, whose flush submits it with this frame; the wait two frames
        // later relies on it.
        d_->context->EnqueueSignal(frames.get(), frame);
        swap_chain_->Present(0);  // flushes, ends the frame and releases what is stale
        // The limit does not depend on the frame number: if one scratch texture a frame stayed
        // pending, frame 7 would exceed it.
        EXPECT_LE(d_->device->GetCounters().PendingReleases, 3u * 2);
        CommandQueue& queue = d_->context->LockCommandQueue();
        // An EXPECT, unlike an ASSERT, does not return on failure, so the queue is still unlocked
        // below.
        EXPECT_LE(queue.GetNextFenceValue() - queue.GetCompletedFenceValue(), 4u);
        d_->context->UnlockCommandQueue();
        // The baseline is taken after ten frames of warm-up and in the same settled state as the
        // final report, so the two can be compared for exact equality.
        if (frame == 10) after_ten = Settled();
    }
    const MemoryReport end = Settled();
    EXPECT_EQ(end.DeviceLocalInUse, after_ten.DeviceLocalInUse);
    EXPECT_EQ(end.HostVisibleInUse, after_ten.HostVisibleInUse);
    EXPECT_EQ(end.HostVisibleAllocated, after_ten.HostVisibleAllocated);
}

}  // namespace
}  // namespace gfx::test
