// The presentation stage's drawing stack with a fake graphics system, and a start that a game defers
// until it calls the resume callback, on test subclasses of the frame under the test's own X server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "frame_log_capture.h"
#include "generated/default/stagefire_pch.h"
#include "rex/ui/rex_app/process_exit.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/ui/key_binds.h"
#include "runtime/ui/presenter.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "stand_in_game_folder.h"
#include "support/null_immediate_drawer.h"
#include "support/quiet_graphics_system.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace {

// Checks two things about the frame: which drawing parts it builds from what a graphics system
// offers, and how it starts when the paths come later. The first test hands a fake graphics system
// to a StackApp, calls SetupPresentation directly and compares the window, the drawers and a key
// bind with a table row. The DeferredStart tests take a DeferringApp through OnInitialize and then
// call its kept callback, either from inside the message loop or after the window has closed. Each
// app is torn down with OnDestroy, and each test finally drains the functions still queued on its
// context.
class FakePresenter final : public rex::ui::Presenter {
public:
    bool AttachToWindow(rex::ui::Window&) override { return true; }
    void DetachFromWindow() override {}
    void Paint(rex::ui::Window&) override {}
};

class FakeDrawerProvider final : public rex::system::ImmediateDrawerProvider {
public:
    std::unique_ptr<rex::ui::ImmediateDrawer> CreateImmediateDrawer() override {
        return std::make_unique<stagefire::test::NullImmediateDrawer>();
    }
};

// A graphics system with or without its presenter and drawer provider, whose set-up answers `setup`.
class FakeGraphicsSystem final : public stagefire::test::QuietGraphicsSystem {
public:
    // A part that is not wanted stays a null pointer, so presenter() or
    // immediate_drawer_provider() answers null and the frame has to cope with its absence.
    FakeGraphicsSystem(bool with_presenter, bool with_provider, rex::X_STATUS setup)
        : presenter_(with_presenter ? std::make_unique<FakePresenter>() : nullptr),
          provider_(with_provider ? std::make_unique<FakeDrawerProvider>() : nullptr),
          setup_(setup) {}
    // The context is ignored and the stored status returned, so a case picks success (0) or
    // failure through the constructor alone.
    rex::X_STATUS Setup(rex::ui::WindowedAppContext*) override { return setup_; }
    rex::ui::Presenter* presenter() override { return presenter_.get(); }
    rex::system::ImmediateDrawerProvider* immediate_drawer_provider() override { return provider_.get(); }

private:
    std::unique_ptr<FakePresenter> presenter_;
    std::unique_ptr<FakeDrawerProvider> provider_;
    rex::X_STATUS setup_;
};

class StackApp final : public rex::ReXApp {
public:
    StackApp(rex::ui::WindowedAppContext& context, std::unique_ptr<FakeGraphicsSystem> graphics, bool hook_drawer)
        : rex::ReXApp(context, "stack_test", TitleImageInfo()), graphics_(std::move(graphics)), hook_drawer_(hook_drawer) {}
    // Ownership leaves the app here and graphics_ is null afterwards. In the cases without a
    // graphics system it was null from the start, so the configuration gets none.
    void OnConfigureRuntime(rex::RuntimeConfig& config) override { config.graphics_system = std::move(graphics_); }
    // Without hook_drawer_ the reference is left as it came in, which is how a game that supplies
    // no drawer behaves.
    void CreateImmediateDrawer(std::unique_ptr<rex::ui::ImmediateDrawer>& drawer) override {
        if (hook_drawer_) drawer = std::make_unique<stagefire::test::NullImmediateDrawer>();
    }
    using rex::ReXApp::imgui_drawer;
    using rex::ReXApp::immediate_drawer;
    using rex::ReXApp::window;

private:
    std::unique_ptr<FakeGraphicsSystem> graphics_;
    const bool hook_drawer_;
};

// Sends an F3 key event through the bind table and tells whether a bind took it. The window may be
// null, as in the check after the teardown, where the app's window must no longer be used.
bool DebugOverlayBindFires(rex::ui::Window* window) {
    rex::ui::KeyEvent event;
    event.window = window;
    event.key_code = rex::ui::KeyCodeFromBindName("F3");
    return rex::ui::ProcessKeyEvent(event);
}

TEST(FramePresentation, DrawingStackFollowsWhatTheGraphicsSystemOffers) {
    frame_test::CaptureLog();
    rex::ui::SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());

    enum class Graphics { kNone, kPresenterAndProvider, kPresenterOnly, kNoPresenter, kSetupFails };
    struct Case {
        const char* name;
        Graphics graphics;
        bool hook_drawer;  // CreateImmediateDrawer yields one
        bool started;
        bool window_presenter;
        bool immediate_drawer;
        bool overlays;  // the ImGui drawer and its binds
    };
    // The hook's drawer counts only when there is no graphics system: the presenter-only row sets
    // hook_drawer and still expects no immediate drawer. The overlays column equals the
    // immediate_drawer column in each row, since the ImGui drawer draws through the immediate
    // drawer.
    const Case kCases[] = {
        {"no graphics system, no drawer from the hook", Graphics::kNone, false, true, false, false, false},
        {"no graphics system, a drawer from the hook", Graphics::kNone, true, true, false, true, true},
        {"presenter and drawer provider", Graphics::kPresenterAndProvider, true, true, true, true, true},
        {"presenter without drawer provider", Graphics::kPresenterOnly, true, true, true, false, false},
        {"no presenter", Graphics::kNoPresenter, true, true, false, false, false},
        {"set-up fails", Graphics::kSetupFails, true, false, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeGraphicsSystem> graphics;
        switch (c.graphics) {
            case Graphics::kNone: break;
            case Graphics::kPresenterAndProvider: graphics = std::make_unique<FakeGraphicsSystem>(true, true, 0); break;
            case Graphics::kPresenterOnly: graphics = std::make_unique<FakeGraphicsSystem>(true, false, 0); break;
            case Graphics::kNoPresenter: graphics = std::make_unique<FakeGraphicsSystem>(false, true, 0); break;
            case Graphics::kSetupFails:
                // The failing system has both its parts, so the missing window can only come from
                // the status. The same value must show up in the log as C0000017.
                graphics = std::make_unique<FakeGraphicsSystem>(true, true, rex::X_STATUS(0xC0000017));
                break;
        }
        // Taken before the move below, which leaves `graphics` null. Moving the unique_ptr does
        // not move the object, so the address is still the right one to compare with.
        rex::ui::Presenter* const presenter = graphics ? graphics->presenter() : nullptr;
        StackApp app(context, std::move(graphics), c.hook_drawer);
        ASSERT_EQ(app.SetupPresentation(), c.started);
        // A failed set-up leaves no window, so the checks further down would dereference null.
        // OnDestroy must still cope with such a half-started app.
        if (!c.started) {
            EXPECT_EQ(app.window(), nullptr);
            EXPECT_TRUE(frame_test::Captured("Graphics presentation setup failed: C0000017"));
            app.OnDestroy();
            continue;
        }
        ASSERT_NE(app.window(), nullptr);
        EXPECT_EQ(app.window()->presenter(), c.window_presenter ? presenter : nullptr);
        ASSERT_EQ(app.immediate_drawer() != nullptr, c.immediate_drawer);
        if (app.immediate_drawer()) {
            // With the hook's drawer and no graphics system `presenter` is null, so this also
            // requires that the drawer was given no presenter.
            EXPECT_EQ(app.immediate_drawer()->presenter(), presenter);
        }
        ASSERT_EQ(app.imgui_drawer() != nullptr, c.overlays);
        if (app.imgui_drawer()) {
            EXPECT_EQ(app.imgui_drawer()->presenter(), presenter);
            EXPECT_EQ(app.imgui_drawer()->immediate_drawer(), app.immediate_drawer());
        }
        // The first row expects no bind to fire, so the binds have to come with the overlays and
        // not with the window.
        EXPECT_EQ(DebugOverlayBindFires(app.window()), c.overlays);
        app.OnDestroy();
        EXPECT_FALSE(DebugOverlayBindFires(nullptr));  // the teardown unregistered the binds
    }
    context.ExecutePendingFunctionsFromUIThread(false);
}

// Keeps the resume callback and answers no folder set, as a game that asks the player first would.
class DeferringApp final : public rex::ReXApp {
public:
    explicit DeferringApp(rex::ui::WindowedAppContext& context) : rex::ReXApp(context, "deferring_test", TitleImageInfo()) {}
    // Answers true without calling the base, so the start goes on to ResolvePaths whatever the
    // test's environment holds.
    bool SetupEnvironment() override { return true; }
    std::optional<rex::PathConfig> ResolvePaths(const rex::PathConfig&, std::function<void(rex::PathConfig)> resume) override {
        resume_ = std::move(resume);
        return std::nullopt;
    }
    // Valid only after ResolvePaths has run: calling an empty std::function throws
    // std::bad_function_call.
    void Resume(rex::PathConfig paths) { resume_(std::move(paths)); }
    using rex::ReXApp::runtime;
    using rex::ReXApp::window;

private:
    std::function<void(rex::PathConfig)> resume_;
};

class DeferredStart : public ::testing::Test {
protected:
    void SetUp() override {
        frame_test::CaptureLog();
        ASSERT_TRUE(context_.Initialize());
        const std::filesystem::path root = stagefire::test::ProcessTempFolder() / "deferred";
        frame_test::WriteStandInGameFolder(root / "game");
        paths_.game_data_root = root / "game";
        paths_.user_data_root = root / "user";
        paths_.cache_root = root / "user" / "cache";
    }

    // The stand-in title ends at once, so the module's end quits the loop.
    const stagefire::test::ScopedEnvironment quick_title_{{}, {{"STAGEFIRE_STAND_IN_RUN_MS", std::string("0")}}};
    // Declared after quick_title_, so it is constructed after the variable is set and destroyed
    // before it is restored.
    rex::ui::SDLWindowedAppContext context_;
    rex::PathConfig paths_;
};

TEST_F(DeferredStart, LoopRunsWithoutRuntimeUntilTheResumeCallbackStartsTheModule) {
    DeferringApp app(context_);
    // The start counts as successful although no paths are known yet: the window is there, the
    // runtime is not.
    ASSERT_TRUE(app.OnInitialize());
    ASSERT_NE(app.window(), nullptr);
    EXPECT_EQ(app.runtime(), nullptr);

    bool ran_without_runtime = false;
    // Queued before the loop starts, so it runs inside it. The flag begins as false, so a function
    // that never ran fails the test too.
    context_.CallInUIThreadDeferred([&] {
        ran_without_runtime = app.runtime() == nullptr;
        app.Resume(paths_);
    });
    // Ends when the module's thread has ended and the watcher handed the quit to the loop.
    EXPECT_EQ(context_.RunMainMessageLoop(), 0);
    EXPECT_TRUE(ran_without_runtime);
    EXPECT_NE(app.runtime(), nullptr);
    EXPECT_TRUE(frame_test::Captured("Execution complete"));
    app.OnDestroy();
    context_.ExecutePendingFunctionsFromUIThread(false);
}

TEST_F(DeferredStart, SecondLaunchWhileTheWatcherIsJoinableIsRefused) {
    DeferringApp app(context_);
    ASSERT_TRUE(app.OnInitialize());
    // Both calls sit in one function on the UI thread, so nothing else queued for that thread,
    // such as the quit, can run between the launch and the second attempt.
    context_.CallInUIThreadDeferred([&] {
        app.Resume(paths_);
        app.LaunchModule();
    });
    EXPECT_EQ(context_.RunMainMessageLoop(), 0);
    EXPECT_TRUE(frame_test::Captured("Module launch refused: the previous module is still being watched"));
    app.OnDestroy();
    context_.ExecutePendingFunctionsFromUIThread(false);
}

// Starts at -1 so that a recorded 0 proves the replacement ran. It lives outside the test because
// the lambda that writes it captures nothing.
int recorded_exit_code = -1;

TEST_F(DeferredStart, ResumeCallbackDoesNothingOnceTheWindowIsClosing) {
    DeferringApp app(context_);
    ASSERT_TRUE(app.OnInitialize());
    // Closing the window ends in a process exit, which would take the test program with it. The
    // replacement records the code and returns, and the previous function is put back right after
    // Close.
    const rex::frame::ProcessExit previous =
        rex::frame::ReplaceProcessExitForTesting([](int exit_code) { recorded_exit_code = exit_code; });
    app.window()->Close();
    rex::frame::ReplaceProcessExitForTesting(previous);
    EXPECT_EQ(recorded_exit_code, 0);
    EXPECT_TRUE(frame_test::Captured("Window closing, shutting down..."));
    EXPECT_TRUE(frame_test::Captured("Title terminated; hard-exiting process."));

    // The callback outlives the closing window, as when a player answers late. It must not create
    // a runtime then.
    app.Resume(paths_);
    EXPECT_EQ(app.runtime(), nullptr);
    app.OnDestroy();
    // Runs what is still queued while `app` is in scope, so a function that refers to it finds it
    // alive.
    context_.ExecutePendingFunctionsFromUIThread(false);
}

}  // namespace
