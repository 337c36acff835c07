// StagefireLauncher: reads its command line and options, opens its one window, and runs the loop
// that takes events and draws until the player closes it.
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/setup/pipelines.h"
#include "launcher/shell/app.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/device.h"
#include "launcher/shell/game_process.h"
#include "launcher/shell/gamepad_navigation.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/language.h"
#include "launcher/shell/log.h"
#include "launcher/shell/loop_rules.h"
#include "launcher/shell/main_loop.h"
#include "launcher/shell/orderly_exit.h"
#include "launcher/shell/test_control.h"
#include "launcher/shell/texts.h"
#include "launcher/shell/watchdog.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/update/version.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/process_info.h"
#include "platform/close_signals.h"
#include "platform/sdl3/events.h"
#include "platform/sdl3/init.h"
#include "platform/sdl3/window.h"
#include "platform/x11_errors.h"
#include "platform/sdl3/x11_windows.h"

namespace launcher {
namespace {

constexpr const char* kTitle = "Stagefire Launcher";

void ShowError(const std::string& text) { ShowErrorBox(text); }

bool Handheld() { return EnvironmentIsOne("SteamDeck") || EnvironmentIsOne("SteamGamepadUI"); }

// The display the window opens on: the one of the active window, else the one under the pointer,
// else the primary.
int StartDisplay() {
    std::vector<WorkAreaPlace> displays;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect bounds{0, 0, 0, 0};
        SDL_GetDisplayBounds(i, &bounds);
        displays.push_back({bounds.x, bounds.y, bounds.w, bounds.h});
    }
    std::optional<WorkAreaPlace> active;
    if (const std::optional<platform::X11Rect> rect = platform::ForegroundWindowRect()) {
        active = WorkAreaPlace{rect->x, rect->y, rect->width, rect->height};
    }
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return ChooseStartDisplay(active, x, y, displays);
}

// Fullscreen is the window manager's to grant. SDL takes the display's size for the window as soon as
// it asks, so where no window manager offers fullscreen it is not asked for: the window keeps its
// size and the pages are laid out for the size it really has. True when fullscreen was asked for.
bool AskFullscreen(sdl3::Window* window, bool on) {
    if (on && !platform::WindowManagerOffersFullscreen(sdl3::X11DisplayOf(window))) return false;
    sdl3::SetWindowFullscreen(window, on);
    return on;
}

// The display record of the options that holds the centre of `area`; the options' dpi otherwise.
int DpiOf(const Options& options, const SDL_Rect& area) {
    const int cx = area.x + area.w / 2;
    const int cy = area.y + area.h / 2;
    for (const DisplayInfo& display : options.displays) {
        const WorkArea& a = display.work_area;
        if (cx >= a.left && cx < a.right && cy >= a.top && cy < a.bottom) return display.dpi;
    }
    return options.dpi;
}

std::string EventCountsText(const std::map<std::uint32_t, unsigned>& counts) {
    if (counts.empty()) return "none";
    std::string text;
    for (const auto& [type, count] : counts) {
        char item[48];
        std::snprintf(item, sizeof item, "0x%X x%u", type, count);
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

ActivityFilter::Kind ActivityKindOf(std::uint32_t type) {
    switch (type) {
        case sdl3::kEventJoystickBatteryUpdated:
        case sdl3::kEventGamepadTouchpadMotion:
        case sdl3::kEventGamepadSensorUpdate:
        case sdl3::kEventSensorUpdate:
            return ActivityFilter::Kind::kNeverActive;
        case sdl3::kEventJoystickAxisMotion:
            return ActivityFilter::Kind::kJoystickAxis;
        case sdl3::kEventGamepadAxisMotion:
            return ActivityFilter::Kind::kGamepadAxis;
        default:
            return ActivityFilter::Kind::kOther;
    }
}

struct Loop {
    sdl3::Window* window = nullptr;
    std::uint32_t window_id = 0;
    float start_scale = 1;
    bool fullscreen = false;
    bool shown = false;
    int idle_iterations = 0;
    std::uint64_t last_draw = 0;
    unsigned frames = 0;
    std::uint64_t frames_start = 0;
    std::map<std::uint32_t, unsigned> event_counts;
    ActivityFilter activity;
    Page last_page = 12;
    bool navigation_allowed = false;
    AfterGame after_game;
    GameRun game;
};

std::optional<AfterGame::Input> FirstInputKind(std::uint32_t type) {
    switch (type) {
        case sdl3::kEventKeyDown: return AfterGame::Input::kKey;
        case sdl3::kEventMouseButtonDown: return AfterGame::Input::kMouseButton;
        case sdl3::kEventMouseWheel: return AfterGame::Input::kMouseWheel;
        case sdl3::kEventGamepadButtonDown: return AfterGame::Input::kControllerButton;
        default: return std::nullopt;
    }
}

// Xlib's handlers for every X connection of the process: an X error never ends the launcher, and a
// lost connection closes it in order.
platform::X11ErrorHooks X11Hooks() {
    platform::X11ErrorHooks hooks;
    hooks.program = "the launcher";
    hooks.log = [](const std::string& line) { Log("%s", line.c_str()); };
    // Never through exit(): on whichever thread meets the loss first, the launcher's own thread ends
    // it in order (a second thread that meets it waits there too).
    hooks.connection_lost = [] {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) Log("closing: the connection to the X server was lost");
        EndInOrder(1);
    };
    return hooks;
}

// One event; true when it counted as activity.
bool HandleEvent(Loop& loop, App& app, sdl3::Event& event) {
    ++loop.event_counts[event.type];
    const bool active = loop.activity.Counts(ActivityKindOf(event.type), event.which, event.axis, event.axis_value);
    switch (event.type) {
        case sdl3::kEventWindowMinimized: Log("window %s", "minimized"); break;
        case sdl3::kEventWindowRestored: Log("window %s", "restored"); break;
        case sdl3::kEventWindowOccluded: Log("window %s", "occluded"); break;
        case sdl3::kEventWindowFocusGained: Log("focus back"); break;
        case sdl3::kEventWindowFocusLost:
            Log("focus lost: the foreground is %s",
                platform::ForegroundDescription(sdl3::X11DisplayOf(loop.window)).c_str());
            break;
        default: break;
    }
    TakeControllerHotplug(event);
    Gamepads::Keys().Take(event);
    if (const std::optional<AfterGame::Input> input = FirstInputKind(event.type); input && !app.game.running) {
        const bool focus = (sdl3::GetWindowFlags(loop.window) & sdl3::kWindowInputFocus) != 0;
        if (const std::optional<std::string> line = loop.after_game.FirstInput(*input, sdl3::GetTicks(), focus)) {
            Log("%s", line->c_str());
        }
    }
    if (event.type == sdl3::kEventWindowPixelSizeChanged) ResizeSwapChain(event.data1, event.data2);
    // While the game runs the launcher only looks at its events.
    if (app.game.running) return active;
    if (event.type == sdl3::kEventQuit ||
        (event.type == sdl3::kEventWindowCloseRequested && event.window_id == loop.window_id)) {
        Log("closing: %s", event.type == sdl3::kEventQuit ? "the system asked" : "the window was closed");
        app.SetPending(PendingAction::kClose);
        return active;
    }
    if (event.type == sdl3::kEventKeyDown) {
        const bool alt = (event.mod & KMOD_ALT) != 0;
        if (IsFullscreenSwitch(event.scancode == SDL_SCANCODE_F11, event.scancode == SDL_SCANCODE_RETURN, alt,
                               event.repeat, ControlsListening(app.controls))) {
            const bool wanted = !loop.fullscreen;
            loop.fullscreen = AskFullscreen(loop.window, wanted);
            Log("fullscreen %s", !wanted ? "off" : loop.fullscreen ? "on" : "asked but not granted (no window manager offers it)");
            if (!Handheld()) {
                app.options().values.launcher_ui_fullscreen = wanted;
                app.options().Save();
            }
            return active;
        }
    }
    OfferEvent(app, event);
    return active;
}

void DrawFrame(Loop& loop, App& app) {
    int w = 0;
    int h = 0;
    sdl3::GetWindowSizeInPixels(loop.window, &w, &h);
    if (!loop.navigation_allowed && !ui::AnyGamepadButtonDown()) loop.navigation_allowed = true;
    if (const std::optional<std::string> line = loop.after_game.StillHeld(
            loop.navigation_allowed, Gamepads::Keys().HeldButtonNames(), sdl3::GetTicks())) {
        Log("%s", line->c_str());
    }
    if (app.CurrentPage() != loop.last_page) {
        loop.last_page = app.CurrentPage();
        Log("page: %s", std::string(PageName(loop.last_page)).c_str());
    }

    test_control::BeforeFrame();
    BuildFrame(app, w, h, loop.navigation_allowed);
    // The ground of every page: the background draws no fill of its own over it.
    BeginFrame(ui::colour::kGround);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    test_control::AfterRender(app, w, h);
    PresentFrame();

    const std::uint64_t now = sdl3::GetTicks();
    loop.last_draw = now;
    ++loop.frames;
    if (now - loop.frames_start >= 10000) {
        if (loop.frames > 300) {
            const std::string busy = app.BusyReason();
            Log("drawing all the time: %u frames in %.1f s; busy: %s; a controller held: %s; events (SDL type x count): %s",
                loop.frames, (now - loop.frames_start) / 1000.0, busy.empty() ? "no" : busy.c_str(),
                ControllerHeld() ? "yes" : "no", EventCountsText(loop.event_counts).c_str());
        }
        loop.frames = 0;
        loop.event_counts.clear();
        loop.frames_start = now;
    }
    if (!loop.shown) {
        loop.shown = true;
        SDL_ShowWindow(loop.window);
        sdl3::BringToFront(loop.window);
    }
}

void RunLoop(Loop& loop, App& app) {
    loop.frames_start = sdl3::GetTicks();
    for (;;) {
        Heartbeat();
        SetWatchdogPaused(app.game.running);
        // Another thread met the end (a lost X connection, an exit()): the last steps are this thread's.
        TakeHandedOverEnd();
        // Asked by a signal: also while the game runs, which the closing then ends.
        if (platform::CloseSignal() != 0) {
            Log("closing: %s", "the system asked");
            app.SetPending(PendingAction::kClose);
            return;
        }
        // One game at a time: a press that reached the page while the game starts (a button held on the
        // window kept the pointer from the hold) asks for nothing.
        if (app.Pending() == PendingAction::kPlay && app.game.running) app.SetPending(PendingAction::kNone);
        if (app.Pending() == PendingAction::kPlay) {
            loop.game.fullscreen = loop.fullscreen;
            PlayStep(app, loop.game);
            if (app.Pending() == PendingAction::kPlay) continue;
        }
        bool game_ended = false;
        if (app.game.running) {
            const GameWait wait = WaitForGame(app, loop.game);
            if (wait == GameWait::kHidden) continue;
            if (wait == GameWait::kEnded) {
                game_ended = true;
                loop.after_game.GameEnded(sdl3::GetTicks());
                loop.navigation_allowed = false;
                loop.idle_iterations = 0;
            }
        }
        bool waited = false;
        if (!game_ended && !EventHeldBack() && ShouldSleep(loop.idle_iterations, app.IsBusy(), ControllerHeld())) {
            sdl3::WaitEventTimeout(nullptr, 250);
            waited = true;
        }
        bool activity = false;
        sdl3::Event event;
        while (app.Pending() != PendingAction::kClose && NextFrameEvent(event)) {
            if (HandleEvent(loop, app, event)) activity = true;
        }
        // A press held back for the next frame is input waiting: this frame is drawn at once.
        if (EventHeldBack()) activity = true;
        MarkEventsTaken();
        test_control::TakeLines();
        loop.idle_iterations = activity ? 0 : loop.idle_iterations + 1;
        const PendingAction pending = app.Pending();
        if (pending == PendingAction::kPlay) continue;
        if (pending == PendingAction::kClose || pending == PendingAction::kCloseForNewVersion) return;
        const bool minimised = (sdl3::GetWindowFlags(loop.window) & sdl3::kWindowMinimized) != 0;
        switch (DecideFrame(activity, waited, sdl3::GetTicks(), loop.last_draw, minimised)) {
            case FrameDecision::kSkip: break;
            case FrameDecision::kMinimised: sdl3::WaitEventTimeout(nullptr, 100); break;
            case FrameDecision::kDraw: DrawFrame(loop, app); break;
        }
    }
}

int Run() {
    const std::filesystem::path folder = platform::ExecutablePath().parent_path();
    StartLogging(folder);
    Log("%s %s, %s %s, Linux %s", kTitle, std::string(kBuildVersion).c_str(), "StagefireRecomp",
        std::string(kBuildVersion).c_str(), platform::OsVersionText().c_str());
    Log("folder: %s", ToUtf8(folder).c_str());
    std::string argument_line;
    for (const std::string& argument : platform::ProcessArguments()) argument_line += " " + argument;
    if (!argument_line.empty()) Log("arguments:%s", argument_line.c_str());

    Options options = Options::Load(folder);
    if (options.unreadable_lines > 0) {
        Log("options: %d %s of %s could not be read and took their defaults; %s", options.unreadable_lines,
            options.unreadable_lines == 1 ? "line" : "lines", ToUtf8(options.path.filename()).c_str(),
            options.damaged_copy_kept
                ? ("the file as found is kept as " + ToUtf8(options.DamagedCopyPath().filename())).c_str()
                : "no copy of it could be written");
    }
    // The query sets and restores an environment variable, which is safe only while this is the one
    // thread: before SDL and the watchdog start theirs. The pipeline check reads the list afterwards.
    if (options.vulkan_available) GatherVulkanDeviceIdentities();
    const LanguageCode language = ResolveLanguage(options.values.launcher_language);
    const TextTable& texts = Texts(language);

    // The window lives on X11 (the watchdog and the foreground checks read its X11 window); without a
    // display, SDL would fall back to drawing off screen, unseen. SDL_VIDEODRIVER still overrides.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Before SDL's video starts, so that SDL hands errors on to them and gives them back when video
    // stops; again after, so that they are the ones in force.
    platform::InstallX11ErrorHandlers(X11Hooks());
    if (!sdl3::Init(sdl3::kInitVideo | sdl3::kInitGamepad)) {
        ShowError(sdl3::GetError());
        return 1;
    }
    platform::InstallX11ErrorHandlers(X11Hooks());
    platform::CatchCloseSignals();

    // The window: the saved size at this display's scale, fitted to its work area.
    const int display = StartDisplay();
    SDL_Rect usable{0, 0, 1280, 760};
    SDL_GetDisplayUsableBounds(display, &usable);
    const float start_scale = DpiOf(options, usable) / 96.0f;
    const bool handheld = Handheld();
    const LauncherWindowPlan plan = PlanLauncherWindow({usable.x, usable.y, usable.w, usable.h}, start_scale,
                                                       options.values.launcher_ui_width,
                                                       options.values.launcher_ui_height,
                                                       options.values.launcher_ui_fullscreen, handheld);
    sdl3::Window* window = sdl3::CreateWindow(kTitle, plan.width, plan.height,
                                              sdl3::kWindowHidden | sdl3::kWindowResizable |
                                                  sdl3::kWindowHighPixelDensity | sdl3::kWindowOpenGL);
    if (!window) {
        ShowError(sdl3::GetError());
        sdl3::Quit();
        return 1;
    }
    platform::AddOwnX11Window(sdl3::X11WindowOf(window));
    SDL_SetWindowPosition(window, plan.x, plan.y);
    SDL_SetWindowMinimumSize(window, plan.minimum_width, plan.minimum_height);
    if (options.values.launcher_ui_maximized) SDL_MaximizeWindow(window);
    const bool fullscreen = plan.fullscreen && AskFullscreen(window, true);
    Log("window %dx%d on a %dx%d work area at %.0f %%%s%s", plan.width, plan.height, usable.w, usable.h,
        100 * start_scale,
        fullscreen        ? ", fullscreen"
        : plan.fullscreen ? ", fullscreen asked but not granted (no window manager offers it): drawn in the window"
                          : "",
        options.values.launcher_ui_maximized ? ", maximized" : "");

    StartWatchdog(sdl3::X11WindowOf(window));
    if (!CreateDevice(window)) {
        ShowError(FillText(texts[302], {kTitle}));
        SDL_DestroyWindow(window);
        sdl3::Quit();
        StopWatchdog();
        return 1;
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
    ImGui_ImplSDL2_InitForOpenGL(window, nullptr);
    ImGui_ImplOpenGL3_Init("#version 330");

    int exit_code = 0;
    std::optional<App> app;
    if (!ui::LoadFonts()) {
        ShowError(std::string(kTitle) + ": the fonts are missing from the executable.");
        exit_code = 1;
    } else {
        app.emplace(std::move(options), language);
        app->SetWindow(window);
        Gamepads::Refresh();
        Log("controllers %s: %s", "at the start", LogControllers().c_str());

        test_control::Start();
        Loop loop;
        loop.window = window;
        loop.window_id = SDL_GetWindowID(window);
        loop.start_scale = start_scale;
        loop.fullscreen = fullscreen;
        loop.game.window = window;
        loop.game.start_scale = start_scale;
        // An exit() or a lost X connection, on any thread, still keeps the player's options and does
        // not leave the game running. No X call here: the connection may be gone.
        SetLastSteps([&launcher_app = *app, &run = loop.game] {
            Log(launcher_app.options().Save() ? "options saved" : "the options could not be saved");
            EndGameForClose(launcher_app, run, 0);
        });
        RunLoop(loop, *app);

        const bool for_new_version = app->Pending() == PendingAction::kCloseForNewVersion;
        Log(for_new_version ? "closing for the new version" : "closing");
        MarkClosing();
        EndGameForClose(*app, loop.game, kGameCloseMs);
        loop.game.fullscreen = loop.fullscreen;
        StoreWindowState(*app, loop.game);
        Log(app->options().Save() ? "options saved" : "the options could not be saved");
        SetLastSteps(nullptr);

        GameProcess new_launcher;
        bool restarted = false;
        if (for_new_version) {
            restarted = new_launcher.Start(folder / "StagefireLauncher",
                                           RestartArguments(platform::ProcessArguments(), kBuildVersion), folder);
        }
        test_control::Stop();
        app->Close();
        app->ReleaseTextures();
        ui::ReleaseCaches();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        ReleaseDevice();
        Log("closing: ImGui and OpenGL done");
        SDL_DestroyWindow(window);
        sdl3::Quit();
        Log("closed");
        if (restarted) exit_code = new_launcher.WaitForExit();
        app.reset();
        StopWatchdog();
        return exit_code;
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    ReleaseDevice();
    SDL_DestroyWindow(window);
    sdl3::Quit();
    StopWatchdog();
    return exit_code;
}

}  // namespace
}  // namespace launcher

int main() {
    // First, so that an exit() while the launcher starts (before there is anything to save) already
    // ends it at once, with none of the destructors of its statics run meanwhile. The C library runs
    // exit hooks and those destructors in the reverse order of their making: this hook runs after the
    // statics made later are gone, so the last steps hook themselves in again once those are made
    // (SetLastSteps).
    launcher::InstallOrderlyExit();
    const int exit_code = launcher::Run();
    launcher::MarkReturning();
    return exit_code;
}
