// The launcher window on the harness's Xvfb: SDL3's flags (none of SDL2's bits that mean something
// else in SDL3), the pixel size and its change events, the X11 window behind it, and bringing it
// to the front.
#include "platform/known_folders.h"
#include "platform/sdl3/events.h"
#include "platform/sdl3/init.h"
#include "platform/sdl3/window.h"
#include "platform/sdl3/x11_windows.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace {

using launcher_platform_test::WaitUntil;
using namespace std::chrono_literals;

// Each test gets its own hidden window of 320 by 200. Googletest calls TearDown even after a
// failed assertion in SetUp, which is why the window pointer starts as null and is checked there.
class LauncherWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo)) << sdl3::GetError();
        window_ = sdl3::CreateWindow("Stagefire Launcher", 320, 200,
                                     sdl3::kWindowHidden | sdl3::kWindowResizable | sdl3::kWindowHighPixelDensity);
        ASSERT_NE(window_, nullptr) << sdl3::GetError();
    }
    void TearDown() override {
        // The window has to go before Quit shuts down the video subsystem it belongs to.
        if (window_) SDL_DestroyWindow(window_);
        sdl3::Quit();
    }

    // Takes events until one of `type` arrives; gives it, or a record of type 0.
    sdl3::Event WaitForEvent(std::uint32_t type) {
        sdl3::Event found;
        // Events of other types are taken and dropped. Each round empties the queue, so if several
        // of the wanted type are waiting, the last one is returned. The result of WaitUntil can be
        // ignored, because a timeout leaves the type at 0.
        WaitUntil([&] {
            sdl3::Event event;
            while (sdl3::PollEvent(&event)) {
                if (event.type == type) found = event;
            }
            return found.type == type;
        }, 3s);
        return found;
    }

    sdl3::Window* window_ = nullptr;
};

TEST_F(LauncherWindow, FlagsReadInSdl3Numbers) {
    sdl3::WindowFlags flags = sdl3::GetWindowFlags(window_);
    EXPECT_TRUE(flags & sdl3::kWindowHidden);
    EXPECT_TRUE(flags & sdl3::kWindowResizable);
    EXPECT_TRUE(flags & sdl3::kWindowHighPixelDensity);
    EXPECT_FALSE(flags & sdl3::kWindowFullscreen);

    SDL_ShowWindow(window_);
    flags = sdl3::GetWindowFlags(window_);
    EXPECT_FALSE(flags & sdl3::kWindowHidden);
    EXPECT_FALSE(flags & sdl3::kWindowOccluded) << "SDL2's 'shown' bit is SDL3's 'occluded'";

    ASSERT_TRUE(sdl3::SetWindowFullscreen(window_, true)) << sdl3::GetError();
    flags = sdl3::GetWindowFlags(window_);
    EXPECT_TRUE(flags & sdl3::kWindowFullscreen);
    // SDL2's desktop-fullscreen flag is 0x1001, the fullscreen bit 0x1 plus 0x1000. Passing SDL2's
    // value on unchanged would satisfy the check above but leave 0x1000 set.
    EXPECT_EQ(flags & 0x1000, 0u) << "the desktop-fullscreen bit of SDL2 is SDL3's 'modal'";
    ASSERT_TRUE(sdl3::SetWindowFullscreen(window_, false));
    EXPECT_FALSE(sdl3::GetWindowFlags(window_) & sdl3::kWindowFullscreen);
}

TEST_F(LauncherWindow, PixelSizeAndItsChange) {
    int width = 0;
    int height = 0;
    // The window asks for high pixel density, but on this display one window unit is one pixel, so
    // the size equals the one it was created with.
    ASSERT_TRUE(sdl3::GetWindowSizeInPixels(window_, &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_FALSE(sdl3::GetWindowSizeInPixels(nullptr, &width, &height));

    SDL_ShowWindow(window_);
    SDL_SetWindowSize(window_, 400, 300);
    const sdl3::Event event = WaitForEvent(sdl3::kEventWindowPixelSizeChanged);
    ASSERT_EQ(event.type, sdl3::kEventWindowPixelSizeChanged);
    EXPECT_EQ(event.window_id, SDL_GetWindowID(window_));
    EXPECT_EQ(event.data1, 400);
    EXPECT_EQ(event.data2, 300);
}

TEST_F(LauncherWindow, TheX11WindowBehindItIsTheLaunchersMainWindow) {
    Display* display = sdl3::X11DisplayOf(window_);
    ASSERT_NE(display, nullptr);
    const unsigned long x11_window = sdl3::X11WindowOf(window_);
    ASSERT_NE(x11_window, 0u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, x11_window, &attributes));
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(sdl3::X11DisplayOf(nullptr), nullptr);

    // The search goes by process id and skips windows that are not mapped, so the hidden window is
    // not found although it exists.
    EXPECT_EQ(platform::FindVisibleMainWindow(display, getpid()), std::nullopt) << "hidden";
    SDL_ShowWindow(window_);
    // The X server maps the window asynchronously, so the search is repeated for up to 3 seconds,
    // with SDL handling its X events in between. While nothing is found the nullopt compares
    // unequal to the window's id.
    EXPECT_TRUE(WaitUntil([&] {
        SDL_PumpEvents();
        return platform::FindVisibleMainWindow(display, getpid()) == x11_window;
    }, 3s));
}

TEST_F(LauncherWindow, BringToFrontTakesTheForeground) {
    SDL_ShowWindow(window_);
    // A second connection plays another program, so the focus moves without SDL having asked for
    // it.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // With PointerRoot no particular window holds the focus, which the description reports as "no
    // window". The XSync makes the server carry this out before the checks read the focus.
    XSetInputFocus(other, PointerRoot, RevertToNone, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(sdl3::IsInFront(window_));
    EXPECT_EQ(platform::ForegroundDescription(other), "no window");

    sdl3::BringToFront(window_);
    EXPECT_TRUE(WaitUntil([&] {
        SDL_PumpEvents();
        return sdl3::IsInFront(window_);
    }, 3s));
    // The window belongs to this test, so the description must begin with the test program's own
    // file name. What follows the bracket is left open.
    const std::string program = platform::ExecutablePath().filename().string();
    EXPECT_TRUE(platform::ForegroundDescription(other).starts_with(program + " (")) << platform::ForegroundDescription(other);
    XCloseDisplay(other);
}

TEST_F(LauncherWindow, ActivateWhenShownHintAndKeyNames) {
    sdl3::SetActivateWhenShown(false);
    // The hint is worded the other way round: not activating means "1". A reset removes it
    // altogether instead of setting "0".
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN), "1");
    sdl3::ResetActivateWhenShown();
    EXPECT_EQ(SDL_GetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN), nullptr);

    EXPECT_EQ(sdl3::KeyNameForScancode(SDL_SCANCODE_A), "A");
    EXPECT_EQ(sdl3::KeyNameForScancode(SDL_SCANCODE_F11), "F11");
    // A scancode without a key gives an empty name.
    EXPECT_EQ(sdl3::KeyNameForScancode(SDL_SCANCODE_UNKNOWN), "");
}

}  // namespace
