// The presentation stage without a graphics system, on a test subclass that supplies an immediate
// drawer: the binds toggle their dialogs, and window keys changed on another thread act on the UI
// thread. One application per test program: the keys' change callbacks stay for the process's life.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <thread>

#include "generated/default/stagefire_pch.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"
#include "runtime/ui/key_binds.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "support/null_immediate_drawer.h"

namespace {

class OverlayApp final : public rex::ReXApp {
public:
    explicit OverlayApp(rex::ui::WindowedAppContext& context)
        : rex::ReXApp(context, "overlay_test", TitleImageInfo()) {}
    void CreateImmediateDrawer(std::unique_ptr<rex::ui::ImmediateDrawer>& drawer) override {
        drawer = std::make_unique<stagefire::test::NullImmediateDrawer>();
    }
    void OnOverlaysReady(rex::ui::ImGuiDrawer* drawer) override { overlays_ready = drawer != nullptr; }
    using rex::ReXApp::achievements_open;
    using rex::ReXApp::debug_overlay_open;
    using rex::ReXApp::window;
    bool overlays_ready = false;
};

bool PressKey(const char* name, rex::ui::Window* window) {
    rex::ui::KeyEvent event;
    event.window = window;
    event.key_code = rex::ui::KeyCodeFromBindName(name);
    return rex::ui::ProcessKeyEvent(event);
}

TEST(FrameOverlays, BindsToggleTheirDialogsAndWindowKeysActOnTheUiThread) {
    rex::InitLoggingEarly();
    rex::ui::SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    OverlayApp app(context);
    ASSERT_TRUE(app.SetupPresentation());
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.overlays_ready);

    // F3 twice opens and closes the debug overlay; F7 before any runtime opens nothing.
    EXPECT_TRUE(PressKey("F3", app.window()));
    EXPECT_TRUE(app.debug_overlay_open());
    EXPECT_TRUE(PressKey("F3", app.window()));
    EXPECT_FALSE(app.debug_overlay_open());
    PressKey("F7", app.window());
    EXPECT_FALSE(app.achievements_open());

    // "yes" switches full screen on, "True" (letter case counts) off; set from a worker thread, the
    // handler runs only when the UI thread runs its queue.
    struct Case {
        const char* text;
        bool fullscreen;
    };
    constexpr Case kCases[] = {{"yes", true}, {"True", false}, {"1", true}, {"", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::thread worker([&] { rex::cvar::SetFlagByName("fullscreen", c.text); });
        worker.join();
        EXPECT_NE(app.window()->IsFullscreen(), c.fullscreen);
        context.ExecutePendingFunctionsFromUIThread(true);
        EXPECT_EQ(app.window()->IsFullscreen(), c.fullscreen);
    }

    // `monitor` texts as the window gets them, under a server with two displays (monitor 2 is display
    // 1). The handler reads the key's value as the registry prints it: "2x" and "2h" are 2, "0x2" is
    // 0, minus one chooses the first display; a text the key refuses ("x", empty, past the 32-bit
    // range) leaves the monitor where it was.
    ASSERT_EQ(SDL_GetNumVideoDisplays(), 2) << "the test's X server gives two screens";
    struct MonitorCase {
        const char* text;
        int display;
    };
    constexpr MonitorCase kMonitorCases[] = {{"2", 1}, {"-1", 0}, {"2x", 1},         {"0x2", 0}, {"2h", 1},
                                             {"x", 1}, {"", 1},   {"2147483650", 1}, {"1", 0},   {"02", 1}};
    for (const MonitorCase& c : kMonitorCases) {
        SCOPED_TRACE(c.text);
        std::thread worker([&] { rex::cvar::SetFlagByName("monitor", c.text); });
        worker.join();
        context.ExecutePendingFunctionsFromUIThread(true);
        EXPECT_EQ(app.window()->display_index(), c.display);
    }
    app.OnDestroy();
    context.ExecutePendingFunctionsFromUIThread(false);
}

}  // namespace
