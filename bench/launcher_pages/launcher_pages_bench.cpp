// One Play page frame of the App (its frame, Dear ImGui's draw data, the renderer, glFinish) against
// an empty frame (new frame, draw data, clear, glFinish) on the same window, at 1280 x 720. Needs a
// display (run under tests/harness/run_with_xvfb.sh); without one it is skipped.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "bench_ratio.h"
#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/shell/main_loop.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class PageBench {
public:
    static PageBench* Get() {
        static std::unique_ptr<PageBench> bench = [] {
            auto made = std::make_unique<PageBench>();
            return made->Open() ? std::move(made) : nullptr;
        }();
        return bench.get();
    }
    ~PageBench() {
        app_.reset();
        if (ImGui::GetCurrentContext()) {
            launcher::ui::ReleaseCaches();
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
        }
        launcher::ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    launcher::App& app() { return *app_; }

private:
    bool Open() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        window_ = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window_ || !launcher::CreateDevice(window_)) return false;
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        if (!ImGui_ImplSDL2_InitForOpenGL(window_, SDL_GL_GetCurrentContext()) || !ImGui_ImplOpenGL3_Init("#version 330") ||
            !launcher::ui::LoadFonts()) {
            return false;
        }
        char pattern[] = "/tmp/stagefire_pages_bench_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        folder_ = pattern;
        const std::filesystem::path& folder = folder_;
        std::filesystem::create_directories(folder / "assets");
        // No profile of the user's shows in the measured frame.
        setenv("VELMORA_RECOMPS_DIR", (folder / "profiles").c_str(), 1);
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
    static void EmptyFrame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::Render();
        launcher::BeginFrame(launcher::ui::colour::kGround);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }

private:
    SDL_Window* window_ = nullptr;
    std::filesystem::path folder_;
    std::unique_ptr<launcher::App> app_;
};

void EmptyFrame(benchmark::State& state) {
    PageBench* bench = PageBench::Get();
    if (!bench) return state.SkipWithError("no display");
    for (auto _ : state) PageBench::EmptyFrame();
}

void PlayPageFrame(benchmark::State& state) {
    PageBench* bench = PageBench::Get();
    if (!bench) return state.SkipWithError("no display");
    for (auto _ : state) bench->PlayFrame();
}

BENCHMARK(EmptyFrame)->Name("launcher_pages/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(PlayPageFrame)->Name("launcher_pages/play_page")->Unit(benchmark::kMillisecond);

const bool goals = [] {
    stagefire::bench::SetGoal("launcher_pages/play_page", 4);
    return true;
}();

}  // namespace
