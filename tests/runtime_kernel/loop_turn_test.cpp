// The message loop's turn callbacks without a display: each turn runs them after the turn's queued
// functions, in the order they were added; a removed one never runs again, also when another callback
// (or itself) removes it during the turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ui/sdl_windowed_app_context.h"

namespace {

TEST(LoopTurns, CallbacksRunEachTurnAfterTheQueueUntilRemoved) {
    rex::ui::SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    std::vector<std::string> ran;
    std::uint64_t once = 0;
    std::uint64_t second = 0;
    const std::uint64_t first = context.AddLoopTurnCallback([&] {
        ran.push_back("first");
        if (ran.size() > 6) context.QuitFromUIThread();
    });
    once = context.AddLoopTurnCallback([&] {
        ran.push_back("once");
        context.RemoveLoopTurnCallback(once);
    });
    second = context.AddLoopTurnCallback([&] {
        ran.push_back("second");
        context.CallInUIThreadDeferred([&] { ran.push_back("queued"); });  // wakes the loop for a turn
    });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    context.CallInUIThreadDeferred([&] {
        ran.push_back("queued");
        // Added by a queued function, it runs in the same turn; it removes `second`, which ran
        // before it in that turn and never runs again.
        context.AddLoopTurnCallback([&] {
            ran.push_back("remover");
            context.RemoveLoopTurnCallback(second);
        });
    });
    context.RunMainMessageLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"queued", "first", "once", "second", "remover",  // turn 1
                                             "queued", "first", "remover"}));                 // turn 2
    context.RemoveLoopTurnCallback(first);
    context.ExecutePendingFunctionsFromUIThread(false);
}

}  // namespace
