// The input system attached to a real window under the test's own Xvfb (no window manager): the
// window's focus and a state changed by code with no window event reach the game's read, which runs
// on other threads, while the active callback is only ever asked on the UI thread; detaching, or the
// input system going first, leaves the window and its loop calling nothing of it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/input/input_system.h"
#include "runtime/runtime.h"
#include "runtime/ui/window.h"
#include "runtime_ui/loop_pump.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "virtual_pad.h"

namespace {

using rex::input::X_INPUT_STATE;
using rex::ui::test::PumpUntil;

constexpr std::uint16_t kA = rex::input::kButtonA;

class InputWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(context_.Initialize());
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        window_ = rex::ui::Window::Create(context_, "stagefire");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(window_->Open());
        input_ = rex::input::CreateDefaultInputSystem(false);
        pad_ = std::make_unique<kernel_test::VirtualPad>();
        ASSERT_TRUE(pad_->ok()) << SDL_GetError();
        pad_->Press(SDL_CONTROLLER_BUTTON_A, true);
    }
    void TearDown() override {
        pad_.reset();
        input_.reset();
        window_.reset();
        context_.ExecutePendingFunctionsFromUIThread(false);
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // The game's read of user 0, made as guest code makes it: on a thread of its own.
    std::uint16_t GameButtons() {
        std::uint16_t buttons = 0xFFFF;
        std::thread guest([&] {
            X_INPUT_STATE state;
            if (input_->GetState(0, state) == 0) buttons = state.gamepad.buttons.get();
        });
        guest.join();
        return buttons;
    }
    std::uint16_t UIButtons() {
        X_INPUT_STATE state;
        return input_->GetStateForUI(0, state) == 0 ? state.gamepad.buttons.get() : 0xFFFF;
    }
    void Focus(unsigned long x_window) {
        XSetInputFocus(display_, x_window, RevertToNone, CurrentTime);
        XFlush(display_);
    }
    // The callback the application gives: counts its calls and notes whether each came on the UI thread.
    rex::system::IInputSystem::ActiveCallback Counting(std::function<bool()> answer) {
        return [this, answer] {
            ++asked_;
            if (std::this_thread::get_id() != ui_thread_) ++asked_elsewhere_;
            return answer();
        };
    }

    rex::ui::SDLWindowedAppContext context_;
    Display* display_ = nullptr;
    std::unique_ptr<rex::ui::Window> window_;
    std::unique_ptr<rex::system::IInputSystem> input_;
    std::unique_ptr<kernel_test::VirtualPad> pad_;
    const std::thread::id ui_thread_ = std::this_thread::get_id();
    std::atomic<int> asked_{0};
    std::atomic<int> asked_elsewhere_{0};
};

TEST_F(InputWindow, TheWindowsFocusDecidesTheGamesRead) {
    input_->SetActiveCallback(Counting([this] { return window_->has_focus(); }));
    input_->AttachWindow(window_.get());

    Focus(window_->native_handle().window);
    ASSERT_TRUE(PumpUntil(context_, [&] { return window_->has_focus(); }));
    EXPECT_EQ(GameButtons(), kA);

    Focus(None);  // the focus leaves for nowhere: another program has it
    ASSERT_TRUE(PumpUntil(context_, [&] { return !window_->has_focus(); }));
    EXPECT_EQ(GameButtons(), 0u);
    EXPECT_EQ(UIButtons(), kA) << "the overlays still read live";

    Focus(window_->native_handle().window);
    ASSERT_TRUE(PumpUntil(context_, [&] { return window_->has_focus(); }));
    EXPECT_EQ(GameButtons(), kA);
    EXPECT_GT(asked_.load(), 0);
    EXPECT_EQ(asked_elsewhere_.load(), 0) << "the active callback is asked on the UI thread only";
}

TEST_F(InputWindow, AStateChangedByCodeIsSeenAtTheLoopsNextTurn) {
    const std::filesystem::path journal = stagefire::test::ProcessTempFolder() / "input_journal.txt";
    std::filesystem::remove(journal);
    stagefire::test::ScopedEnvironment environment({"REXTEST_JOURNAL"}, {{"REXTEST_JOURNAL", journal.string()}});
    bool dialog_open = false;  // UI thread only, as the application's dialogs are
    input_->SetActiveCallback(Counting([&] { return !dialog_open; }));
    input_->AttachWindow(window_.get());
    ASSERT_EQ(GameButtons(), kA);

    // Opened by a function handed to the UI thread: no window event follows.
    std::thread([&] { context_.CallInUIThread([&] { dialog_open = true; }); }).join();
    EXPECT_TRUE(PumpUntil(context_, [&] { return GameButtons() == 0; }));
    std::thread([&] { context_.CallInUIThread([&] { dialog_open = false; }); }).join();
    EXPECT_TRUE(PumpUntil(context_, [&] { return GameButtons() == kA; }));
    EXPECT_EQ(asked_elsewhere_.load(), 0);
    // Asked at every turn, journaled at each change only.
    EXPECT_EQ(stagefire::test::FileLines(journal, "input.active"),
              (std::vector<std::string>{"input.active 0", "input.active 1"}));
}

TEST_F(InputWindow, ADetachedOrDestroyedInputSystemHearsNothingMore) {
    // Clearing the runtime's window reference detaches its input system.
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / "detach";
    rex::Runtime runtime(folder / "game", folder / "user", "", "", "");
    rex::RuntimeConfig config;
    config.input_system_factory = [](bool headless) { return rex::input::CreateDefaultInputSystem(headless); };
    ASSERT_EQ(runtime.Setup(std::move(config)), rex::X_STATUS_SUCCESS);
    rex::system::IInputSystem* input = runtime.input_system();
    ASSERT_NE(input, nullptr);
    runtime.set_display_window(window_.get());
    input->AttachWindow(window_.get());
    bool active = true;
    input->SetActiveCallback(Counting([&] { return active; }));
    ASSERT_TRUE(PumpUntil(context_, [&] { return asked_.load() > 3; })) << "asked at the loop's turns";

    runtime.set_display_window(nullptr);
    active = false;
    const int asked_at_detach = asked_.load();
    Focus(window_->native_handle().window);
    ASSERT_TRUE(PumpUntil(context_, [&] { return window_->has_focus(); }));
    EXPECT_EQ(asked_.load(), asked_at_detach);
    X_INPUT_STATE state;
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), kA) << "the last answer stands";

    // The input system going before the window: the window's events and turns must not reach it.
    input_->SetActiveCallback(Counting([] { return true; }));
    input_->AttachWindow(window_.get());
    input_.reset();
    const int asked_at_destruction = asked_.load();
    XResizeWindow(display_, window_->native_handle().window, 400, 300);
    XFlush(display_);
    ASSERT_TRUE(PumpUntil(context_, [&] { return window_->physical_width() == 400; }));
    Focus(None);
    ASSERT_TRUE(PumpUntil(context_, [&] { return !window_->has_focus(); }));
    EXPECT_EQ(asked_.load(), asked_at_destruction);
}

}  // namespace
