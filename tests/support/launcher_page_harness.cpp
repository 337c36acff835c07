/*
 * Drives launcher pages in a real SDL window with OpenGL and ImGui, and reads back what they drew.
 * Open must succeed before frames are drawn; StartApp then supplies an App, unless the test draws
 * a page of its own. Frame is the centre: it takes in pending input, builds and renders one ImGui
 * frame and returns its pixels. The key, click and search helpers all work by running frames or by
 * reading the text and item records that Open switches on.
 */
#include "tests/support/launcher_page_harness.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/shell/device.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/main_loop.h"
#include "launcher/shell/picture.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "profile_store/profile_store.h"
#include "launcher/ui/key_latch.h"
#include "platform/sdl3/events.h"
#include "tests/support/temp_folder.h"

namespace stagefire::test {

launcher::Options WindowedPageOptions(std::string_view name, int width, int height) {
    static int number = 0;
    // The counter keeps folders apart within one process: two calls with "page" as their first
    // name give page1 and page2.
    const std::filesystem::path folder = ProcessTempFolder() / (std::string(name) + std::to_string(++number));
    std::filesystem::create_directories(folder / "assets");
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    launcher::Options options;
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    options.values.display_mode = launcher::DisplayMode::kWindow;
    options.values.window_width = width;
    options.values.window_height = height;
    return options;
}

// Teardown runs against the order of set-up: the App goes while its window and ImGui still exist,
// the ImGui backends go before the device whose OpenGL context they use, and the window goes last
// before SDL_Quit. The records and latched keys are global, so they are cleared for the next
// harness.
PageHarness::~PageHarness() {
    app_.reset();
    launcher::ui::SetTextRecord(false);
    launcher::ui::SetItemRecord(false);
    launcher::ui::ClearTextRecord();
    launcher::ui::ClearItemRecord();
    launcher::ui::ClearKeyLatch();
    if (imgui_) {
        launcher::ui::ReleaseCaches();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    if (device_) launcher::ReleaseDevice();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

bool PageHarness::Open(int width, int height, std::string& error) {
    width_ = width;
    height_ = height;
    const auto fail = [&error](std::string reason) {
        error = std::move(reason);
        return false;
    };
    // The Apps' profile store is a folder of this process holding one current profile (so that no
    // creation form covers the pages), never the user's, unless a test names another before it
    // starts its App.
    static int harnesses = 0;
    const std::filesystem::path store_root = ProcessTempFolder() / ("harness_profiles" + std::to_string(++harnesses));
    launcher::ProfileStore store;
    store.root = store_root;
    if (!store.CreateProfile("Player", "fox", 0, "test")) return fail("no profile store");
    setenv("VELMORA_RECOMPS_DIR", store_root.c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return fail(SDL_GetError());
    window_ = SDL_CreateWindow("page test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window_) return fail(SDL_GetError());
    if (!launcher::CreateDevice(window_)) return fail("no device");
    device_ = true;
    ImGui::CreateContext();
    imgui_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // Without file names ImGui neither loads nor saves window settings, so one run can't influence
    // the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keyboard navigation stays on, but its highlight is fully transparent and doesn't show in the
    // shots.
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
    if (!ImGui_ImplSDL2_InitForOpenGL(window_, SDL_GL_GetCurrentContext())) return fail("no platform backend");
    if (!ImGui_ImplOpenGL3_Init("#version 330")) return fail("no renderer");
    if (!launcher::ui::LoadFonts()) return fail("no fonts");
    if (!input_.Attach(window_)) return fail("no XTest on the window's display");
    launcher::ui::SetTextRecord(true);
    launcher::ui::SetItemRecord(true);
    launcher::ui::ClearKeyLatch();
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
    // The pointer rests outside the pages' items unless a test moves it.
    input_.MoveTo(width - 2, height - 2);
    launcher::Gamepads::Refresh();
    return true;
}

launcher::App& PageHarness::StartApp(launcher::Options options, launcher::LanguageCode language,
                                      launcher::AppEnvironment environment) {
    // Ends the old App first. The assignment alone would construct the new one while the old one
    // was still alive.
    app_.reset();
    app_ = std::make_unique<launcher::App>(std::move(options), language, std::move(environment));
    app_->SetWindow(window_);
    return *app_;
}

WindowShot PageHarness::Frame() {
    // The input of a test (X11Input) goes to the server on a connection of its own; a round trip on
    // the window's connection hands SDL every event the server made before it, however busy the
    // machine, so that the frame sees the key or click that was sent before it.
    SDL_SysWMinfo window_manager;
    // SDL checks this version before it fills the structure, so it has to be set ahead of the
    // query.
    SDL_VERSION(&window_manager.version);
    if (window_ && SDL_GetWindowWMInfo(window_, &window_manager) && window_manager.subsystem == SDL_SYSWM_X11) {
        // False keeps the events that arrive in the queue, where SDL_PumpEvents finds them.
        XSync(window_manager.info.x11.display, False);
    }
    SDL_PumpEvents();
    sdl3::Event event;
    // Empties the queue. Each event is offered to the hotplug handling, the gamepad keys and, when
    // there is one, the App.
    while (launcher::NextFrameEvent(event)) {
        launcher::TakeControllerHotplug(event);
        launcher::Gamepads::Keys().Take(event);
        if (app_) launcher::OfferEvent(*app_, event);
    }
    // A test page wins over a running App. With neither, an empty window is still drawn, so Frame
    // works before StartApp. This branch runs the ImGui frame and the key latch's start and end
    // itself.
    if (test_page_ || !app_) {
        launcher::ui::FeedLatchedKeys();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width_), static_cast<float>(height_)));
        ImGui::Begin("##test page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        if (test_page_) test_page_();
        ImGui::End();
        ImGui::Render();
        launcher::ui::EndKeyFrame();
    } else {
        launcher::BuildFrame(*app_, width_, height_, true);
    }
    launcher::BeginFrame(launcher::ui::colour::kGround);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The pixels are read before presenting, because the back buffer's contents are undefined
    // after a swap.
    WindowShot shot{width_, height_, launcher::ReadFramePixels(width_, height_)};
    launcher::PresentFrame();
    return shot;
}

void PageHarness::Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
}

std::optional<launcher::ui::RecordedText> PageHarness::FrameUntil(std::string_view text,
                                                                   std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The test comes last, so at least one frame is drawn even with a limit of zero.
    do {
        Frame();
        if (auto found = FindText(text)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

bool PageHarness::KeepFrame(const std::filesystem::path& file) {
    // Saves a newly drawn frame, not the last one shown, so pending input is taken in and the
    // pages move on by one frame.
    const WindowShot shot = Frame();
    std::error_code error;
    // A failure to create the folder isn't reported here; the result is that of saving the
    // picture.
    std::filesystem::create_directories(file.parent_path(), error);
    const launcher::Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width),
                                    static_cast<std::uint32_t>(shot.height)};
    return launcher::SaveAvatarPng(file, picture);
}

std::optional<launcher::ui::RecordedText> PageHarness::FindText(std::string_view text) const {
    for (const launcher::ui::RecordedText& record : Texts()) {
        // The whole text must match, and the first record wins when a text was drawn more than
        // once.
        if (record.text == text) return record;
    }
    return std::nullopt;
}

std::optional<launcher::ui::RecordedItem> PageHarness::FindItem(std::string_view id) const {
    for (const launcher::ui::RecordedItem& record : Items()) {
        if (record.string_id == id) return record;
    }
    return std::nullopt;
}

void PageHarness::TapKey(unsigned long keysym) {
    input_.KeyDown(keysym);
    // A frame between press and release lets the page see the key held down; the second frame
    // shows it released.
    Frame();
    input_.KeyUp(keysym);
    Frame();
}

// Takes three frames: the first lets the item under the pointer become hovered, the second sees
// the press and the third the release, which is when an ImGui button normally reports its click.
void PageHarness::Click(int x, int y) {
    input_.MoveTo(x, y);
    Frame();
    input_.ButtonDown();
    Frame();
    input_.ButtonUp();
    Frame();
}

}  // namespace stagefire::test
