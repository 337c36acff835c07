// One Play page frame of the App (its frame, Dear ImGui's draw data, the renderer, glFinish) against
// the least frame any page draws (new frame, clear, the artwork over the whole window, draw data,
// glFinish) on the same window, at 1280 x 720. Needs a display (run under
// tests/harness/run_with_xvfb.sh); without one it is skipped.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/shell/main_loop.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/svg.h"
#include "profile_store/profile_store.h"
#include "support/scoped_environment.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class PageBench {
public:
    static PageBench* Get() {
        return stagefire::bench::Held<PageBench>([] {
            auto made = std::make_unique<PageBench>();
            return made->Open() ? std::move(made) : nullptr;
        });
    }
    ~PageBench() {
        app_.reset();
        if (context_) {
            launcher::ui::ReleaseCaches();
            if (renderer_) ImGui_ImplOpenGL3_Shutdown();
            if (platform_) ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(context_);
        }
        launcher::ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    launcher::App& app() { return *app_; }

private:
    bool Open() {
        video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!video_) return false;
        window_ = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window_ || !launcher::CreateDevice(window_)) return false;
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGui::GetIO().IniFilename = nullptr;
        platform_ = ImGui_ImplSDL2_InitForOpenGL(window_, SDL_GL_GetCurrentContext());
        renderer_ = platform_ && ImGui_ImplOpenGL3_Init("#version 330");
        if (!renderer_ || !launcher::ui::LoadFonts()) return false;
        char pattern[] = "/tmp/stagefire_pages_bench_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        folder_ = pattern;
        const std::filesystem::path& folder = folder_;
        // The game's files count as installed once its executable is there, so the App opens on the
        // Play page rather than the first-run setup.
        std::filesystem::create_directories(folder / "assets");
        std::ofstream(folder / "assets" / "default.xex").put('\0');
        // No profile of the user's shows in the measured frame.
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{{"VELMORA_RECOMPS_DIR", (folder / "profiles").string()}});
        // A current profile of the bench's own: without one the launcher opens on the profile
        // creation page instead of the Play page.
        launcher::ProfileStore store = launcher::ProfileStore::Load();
        if (!store.CreateProfile("Bench", "fox", 0, "bench")) return false;
        launcher::Options options;
        options.path = folder / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        app_ = std::make_unique<launcher::App>(std::move(options), 1, launcher::AppEnvironment{});
        // The first frames make the caches (glyphs, icons, artwork) that every later frame reuses.
        for (int i = 0; i < 3; ++i) PlayFrame();
        return true;
    }

public:
    void PlayFrame() {
        launcher::BuildFrame(*app_, kWidth, kHeight, true);
        launcher::BeginFrame(launcher::ui::colour::kGround);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }
    // The least a page's frame draws: the artwork over the whole window, opaque, as one image.
    static void ArtFrame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("##art", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddCallback([](const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }, nullptr);
        launcher::ui::DrawArt(ImRect(0, 0, kWidth, kHeight),
                              ImVec2(launcher::ui::kArtFocusX, launcher::ui::kArtFocusY));
        list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        ImGui::End();
        ImGui::Render();
        launcher::BeginFrame(launcher::ui::colour::kGround);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }

private:
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    bool platform_ = false;
    bool renderer_ = false;
    std::filesystem::path folder_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
    std::unique_ptr<launcher::App> app_;
};

void ArtFrame(benchmark::State& state) {
    PageBench* bench = PageBench::Get();
    if (!bench) return state.SkipWithError("no display");
    for (auto _ : state) PageBench::ArtFrame();
}

void PlayPageFrame(benchmark::State& state) {
    PageBench* bench = PageBench::Get();
    if (!bench) return state.SkipWithError("no display");
    if (bench->app().InSetupMode() || bench->app().CurrentPage() != launcher::kPlayPage) {
        return state.SkipWithError("the launcher is not on the Play page");
    }
    for (auto _ : state) bench->PlayFrame();
}

BENCHMARK(ArtFrame)->Name("launcher_pages/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(PlayPageFrame)->Name("launcher_pages/play_page")->Unit(benchmark::kMillisecond);

const bool goals = [] {
    stagefire::bench::SetGoal("launcher_pages/play_page", 4);
    return true;
}();

}  // namespace
