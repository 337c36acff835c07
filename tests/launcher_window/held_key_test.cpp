// A key that a window test holds down while its frame runs slowly (a loaded machine, a sanitizer)
// reaches the window as the one press the test sent. An X server that repeated held keys would add
// presses nobody made and move a page's focus on by steps the test never asked for.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/launcher_page_harness.h"

namespace {

using namespace std::chrono_literals;

struct KeyCounts {
    int downs = 0;
    int repeats = 0;
    bool up = false;
};

// The window's events for `scancode` until its release came (or a few seconds passed).
KeyCounts CountUntilRelease(SDL_Scancode scancode) {
    KeyCounts counts;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!counts.up && std::chrono::steady_clock::now() < end) {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == scancode) {
                ++counts.downs;
                counts.repeats += event.key.repeat ? 1 : 0;
            }
            if (event.type == SDL_KEYUP && event.key.keysym.scancode == scancode) counts.up = true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return counts;
}

TEST(HeldKey, AKeyHeldThroughASlowFrameIsOnePress) {
    stagefire::test::PageHarness harness;
    std::string error;
    ASSERT_TRUE(harness.Open(640, 360, error)) << error;
    harness.Frames(2);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    harness.input().KeyDown(XK_Right);
    // Held longer than an X server waits before it repeats a key (660 ms unless told otherwise).
    std::this_thread::sleep_for(1500ms);
    harness.input().KeyUp(XK_Right);
    const KeyCounts counts = CountUntilRelease(SDL_SCANCODE_RIGHT);
    ASSERT_TRUE(counts.up) << "the release reached the window";
    EXPECT_EQ(counts.downs, 1) << "one press, as sent";
    EXPECT_EQ(counts.repeats, 0);
}

}  // namespace
