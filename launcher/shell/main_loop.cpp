#include "launcher/shell/main_loop.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher/options/save_words.h"
#include "launcher/shell/app.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/device.h"
#include "launcher/shell/gamepad_navigation.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "launcher/shell/loop_rules.h"
#include "launcher/shell/test_control.h"
#include "launcher/shell/watchdog.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "platform/message_box.h"
#include "platform/known_folders.h"
#include "platform/close_signals.h"
#include "platform/sdl3/init.h"
#include "platform/sdl3/x11_windows.h"

namespace launcher {
namespace {

float current_scale = 0;
std::optional<sdl3::Event> held_back;  // UI thread only

constexpr int kHiddenWaitMs = 60000;

void TakeControllersBack() {
    if (!sdl3::InitSubSystem(sdl3::kInitGamepad)) {
        Log("the controllers could not be taken back: %s", sdl3::GetError().c_str());
    }
    Gamepads::Refresh();
}

// What the game held down is let go: the keys, buttons and navigation inputs Dear ImGui, the key
// latch and the UI gamepad still hold from before the game.
void ClearHeldInput() {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    for (bool& down : io.MouseDown) down = false;
    for (float& input : io.NavInputs) input = 0;
    ui::ClearKeyLatch();
    DropHeldBackEvent();
    Gamepads::Keys().ReleaseAll();
}

}  // namespace

void StoreWindowState(App& app, const GameRun& run) {
    const sdl3::WindowFlags flags = sdl3::GetWindowFlags(run.window);
    OptionValues& values = app.options().values;
    values.launcher_ui_maximized = (flags & sdl3::kWindowMaximized) != 0;
    int w = 0;
    int h = 0;
    sdl3::GetWindowSizeInPixels(run.window, &w, &h);
    const bool plain = !run.fullscreen && (flags & (sdl3::kWindowFullscreen | sdl3::kWindowHidden |
                                                    sdl3::kWindowMinimized | sdl3::kWindowMaximized)) == 0;
    const StoredUiSize stored =
        UiSizeToStore({values.launcher_ui_width, values.launcher_ui_height}, w, h, run.start_scale, plain);
    values.launcher_ui_width = stored.width;
    values.launcher_ui_height = stored.height;
}

void ShowErrorBox(const std::string& text) {
    Log("error shown: %s", text.c_str());
    SetWatchdogPaused(true);
    platform::ShowMessageBox("Stagefire Launcher", text, platform::MessageBoxKind::Error);
    SetWatchdogPaused(false);
}

bool NextFrameEvent(sdl3::Event& event) {
    if (held_back) {
        event = *held_back;
        held_back.reset();
    } else if (!sdl3::PollEvent(&event)) {
        return false;
    }
    if (ui::KeyEventFitsThisFrame(event)) return true;
    held_back = event;
    return false;
}

bool EventHeldBack() { return held_back.has_value(); }

void DropHeldBackEvent() { held_back.reset(); }

void OfferEvent(App& app, sdl3::Event& event) {
    if (app.HandleEvent(event)) return;
    ui::LatchKeyEvent(event);
    ui::TakePointerEvent(event);
    ImGui_ImplSDL2_ProcessEvent(&event.sdl2);
}

void BuildFrame(App& app, int width, int height, bool navigation_allowed) {
    const float scale = UiScaleFor(width, height);
    if (scale != current_scale || scale != ui::Scale()) {
        current_scale = scale;
        ui::SetScale(scale);
        ui::ReleaseCaches();
        // The text fields draw from the atlas, at a size that follows the scale. Before the first
        // frame the renderer has made no atlas texture yet; its first new frame makes it.
        if (!ui::ReloadFonts()) Log("the text fields' font could not be made at %.3f", scale);
        if (ImGui::GetIO().Fonts->TexID) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
    }
    KeepBackendOffGamepad();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The pad does not move the focus while an input is listened for or the game starts: its buttons
    // belong to the listener, and a press meant for the game must not act on the page.
    FeedGamepadNavigation(Gamepads::Keys(), navigation_allowed && !app.controls.PadButtonsTaken(app) &&
                                                !ControlsListening(app.controls) && !app.game.running);
    ui::FeedLatchedKeys();
    ImGui::NewFrame();
    app.Frame(width, height);
    ImGui::Render();
    Gamepads::Keys().EndFrame();
    ui::EndKeyFrame();
}

void PlayStep(App& app, GameRun& run) {
    StoreWindowState(app, run);
    // A read-only file is the player's choice, already told; the game then starts with it as it is.
    const SaveOutcome saved = app.options().SaveFile();
    if (!saved.written && !saved.read_only) ShowErrorBox(SaveFailureMessage(saved, app.options().path, app.language()));
    const std::vector<std::string> arguments = LaunchArguments({"--launcher_"});
    std::string argument_text;
    for (const std::string& argument : arguments) argument_text += " " + argument;
    if (app.pipelines.PrepareBeforePlay(app)) return;

    Gamepads::CloseAll();
    sdl3::QuitSubSystem(sdl3::kInitGamepad);

    const std::filesystem::path folder = platform::ExecutablePath().parent_path();
    const std::filesystem::path executable = folder / "StagefireRecomp";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(executable, error);
    const bool exists = std::filesystem::exists(status);
    if (status.type() == std::filesystem::file_type::not_found) {
        ShowErrorBox(FillText(app.Text(292), {"StagefireRecomp", "Stagefire Launcher"}));
    } else if (!exists) {
        // The folder could not be looked into: neither a start nor silence.
        ShowErrorBox("exec: " + std::to_string(error ? error.value() : EACCES));
    }
    Log("Play: starting %s%s", ToUtf8(executable).c_str(), argument_text.c_str());
    if (exists && run.process.Start(executable, arguments, folder)) {
        Log("the game runs (process %u)", static_cast<unsigned>(run.process.process.Pid()));
        run.start_ms = sdl3::GetTicks();
        run.hidden = false;
        Display* display = sdl3::X11DisplayOf(run.window);
        if (display && !run.input_hold.Take(DisplayString(display))) {
            Log("the player's input could not be held from the game's windows yet (another program holds it)");
        }
        app.OnGameStarted();
        return;
    }
    if (exists) ShowErrorBox("exec: " + std::to_string(run.process.process.StartError()));
    Log("the game did not start");
    TakeControllersBack();
    app.OnGameEnded(0);
}

GameWait WaitForGame(App& app, GameRun& run) {
    app.profiles.FlushPlaySession(app);
    platform::ChildProcess& process = run.process.process;
    Display* display = sdl3::X11DisplayOf(run.window);
    if (process.Pid() > 0 && !process.Wait(0)) {
        if (!run.hidden) {
            // Another program's grab may have refused it at the start: taken as soon as it can be.
            if (!run.input_hold.Held() && display) run.input_hold.Take(DisplayString(display));
            // Any window of the game's group, its boxes included: a box under the launcher would
            // leave the player before a launcher that waits for an answer it cannot see.
            if (!display || !platform::FindVisibleGroupWindow(display, process.Pid())) return GameWait::kStarting;
            Log("the game's window is on screen: the launcher hides");
            SDL_HideWindow(run.window);
            run.hidden = true;
            run.window_seen_ms = sdl3::GetTicks();
        }
        int wait_ms = kHiddenWaitMs;
        if (run.input_hold.Any()) {
            const std::uint64_t shown_for = sdl3::GetTicks() - run.window_seen_ms;
            if (shown_for >= kUnseenInputMs) {
                run.input_hold.Release();
                Log("the game's window takes the player's input");
            } else {
                wait_ms = static_cast<int>(kUnseenInputMs - shown_for);
            }
        }
        // A close signal ends the wait too: the loop closes, and the game with it.
        process.WaitForExitOrReadable(display ? ConnectionNumber(display) : -1, wait_ms, platform::CloseSignalFd());
        // The test hook's lines are carried out as they come, so a test can hold a pad's button
        // while the game ends.
        test_control::TakeLines();
        sdl3::PumpEvents();
        sdl3::FlushEvents(0, 0xFFFF);
        return GameWait::kHidden;
    }
    const std::uint32_t exit_code = static_cast<std::uint32_t>(process.ExitCode().value_or(0));
    const int end_signal = process.EndSignal().value_or(0);
    Log("the game exited (code 0x%08X) after %.1f s", exit_code, (sdl3::GetTicks() - run.start_ms) / 1000.0);
    // Closing the record ends whatever the game left in its process group.
    process.Close();
    run.input_hold.Release();

    TakeControllersBack();
    sdl3::FlushEvents(0, 0xFFFF);
    ClearHeldInput();
    app.OnGameEnded(exit_code, end_signal);
    if (run.hidden) {
        sdl3::SetActivateWhenShown(false);
        SDL_ShowWindow(run.window);
        sdl3::ResetActivateWhenShown();
    }
    sdl3::BringToFront(run.window);
    RecreateSwapChain("back from the game");
    const bool focus = (sdl3::GetWindowFlags(run.window) & sdl3::kWindowInputFocus) != 0;
    Log("back: %s, %s", sdl3::IsInFront(run.window) ? "in front" : "NOT in front (another window has it)",
        focus ? "with the keyboard focus" : "without the keyboard focus");
    Log("controllers %s: %s", "after the game", LogControllers().c_str());
    run.hidden = false;
    return GameWait::kEnded;
}

void EndGameForClose(App& app, GameRun& run, int grace_ms) {
    // A close met between the game's start and its being marked running (the X connection lost while
    // the input is held) still ends it.
    if (!app.game.running && !run.process.Running()) return;
    platform::ChildProcess& process = run.process.process;
    if (grace_ms > 0 && process.AskToEnd()) {
        Log("closing: the game is asked to close");
        if (!process.Wait(grace_ms)) Log("closing: the game has not closed after %.0f s: it is ended", grace_ms / 1000.0);
    }
    if (!process.Wait(0)) {
        process.Terminate(128 + SIGKILL);
        process.Wait(-1);
    }
    const std::uint32_t exit_code = static_cast<std::uint32_t>(process.ExitCode().value_or(0));
    Log("the game exited (code 0x%08X) after %.1f s", exit_code, (sdl3::GetTicks() - run.start_ms) / 1000.0);
    process.Close();
    app.game.running = false;
    app.profiles.EndPlaySession(app);
}

}  // namespace launcher
