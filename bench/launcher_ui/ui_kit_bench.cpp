// The kit's text against the library's own text of a font baked at the same pixel size, and the
// artwork's raster at a large window size against a flat paint of that size. The text benchmarks
// need a display (run under tests/harness/run_with_xvfb.sh); without one they are skipped.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <imgui.h>

#include <memory>
#include <string_view>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "launcher/shell/device.h"
#include "launcher/ui/art_data.h"
#include "launcher/ui/font_data.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"

namespace {

using namespace launcher::ui;

// The Play page's texts in the styles it draws them with.
struct PageText {
    // DrawPage copies this style and replaces its letter_spacing, so the table serves both the
    // spaced and the unspaced run.
    TextStyle style;
    std::string_view text;
};
// The texts use only two pairs of font and size, Oswald bold at 28 and Source Sans regular at 16,
// and Open bakes just those two. A text in another size would make the baseline draw it at the
// wrong size unless another font is baked for it.
const PageText kPlayPage[] = {
    {{Font::kOswaldBold, 28, 0}, "PLAY"},
    {{Font::kSourceSansRegular, 16, 0}, "Native PC recompilation of the Xbox 360 game"},
    {{Font::kSourceSansRegular, 16, 0}, "Last session: 12 Dec 2026 \xC2\xB7 3 h 20 min played"},
    {{Font::kSourceSansRegular, 16, 0}, "Version 0.1.0 \xC2\xB7 checked never"},
    {{Font::kOswaldBold, 28, 0}, "ACHIEVEMENTS"},
    {{Font::kSourceSansRegular, 16, 0}, "Play once to see your achievements here."},
    {{Font::kOswaldBold, 28, 0}, "SETTINGS"},
    {{Font::kSourceSansRegular, 16, 0}, "Fullscreen"},
    {{Font::kSourceSansRegular, 16, 0}, "The game closed with an error (code 3)."},
    {{Font::kSourceSansRegular, 16, 0}, "Open the logs folder"},
};

// A window with the launcher's device, the kit's fonts and, in the atlas, the same fonts baked at
// the pixel sizes the page's styles ask for.
class TextBench {
public:
    // An object whose Open fails is destroyed at once and becomes null, which the text benchmarks
    // report as a skip.
    static TextBench* Get() {
        return stagefire::bench::Held<TextBench>([] {
            auto made = std::make_unique<TextBench>();
            return made->Open() ? std::move(made) : nullptr;
        });
    }
    // Undoes Open in reverse order: the caches and the ImGui context go before the device, the
    // device before its window, and the video subsystem last. Open can stop at several points, so
    // the members tell which parts exist.
    ~TextBench() {
        if (context_) {
            ReleaseCaches();
            ImGui::DestroyContext(context_);
        }
        launcher::ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Depends on the order of the enumerators: values 0 to 3 give the Source Sans font and the
    // rest give Oswald.
    ImFont* Baked(Font font) { return static_cast<int>(font) < 4 ? source_sans_ : oswald_; }

    // One frame's window draw list, emptied for each round.
    template <typename Draw>
    void Run(benchmark::State& state, Draw draw) {
        // The frame and window are opened once, outside the loop, so their cost is not timed and
        // the rounds share one draw list.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 760));
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* list = ImGui::GetWindowDrawList();
        for (auto _ : state) {
            // As the window's own frame leaves it: End pops one clip rectangle and reads the next.
            list->_ResetForNewFrame();
            list->PushClipRectFullScreen();
            list->PushClipRectFullScreen();
            // The reset empties the texture stack too, and AddText expects the font atlas's
            // texture to be the current one.
            list->PushTextureID(ImGui::GetIO().Fonts->TexID);
            draw(list);
            benchmark::DoNotOptimize(list->VtxBuffer.Data);
        }
        ImGui::End();
        ImGui::EndFrame();
    }

private:
    // Each result is stored in its member before the next step can fail, so the destructor can
    // clean up after a partial start.
    bool Open() {
        video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!video_) return false;
        // The hidden window is there for the device; the size of the page comes from DisplaySize
        // below.
        window_ = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_ || !launcher::CreateDevice(window_)) return false;
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings.
        io.IniFilename = nullptr;
        // No platform backend fills in the display size and frame time, and NewFrame needs both.
        io.DisplaySize = ImVec2(1200, 760);
        io.DeltaTime = 1.0f / 60;
        // The style's size times the font's glyph_size factor gives the pixel size to bake: a
        // factor of 1.25 would turn 16 into 20.
        source_sans_ = Bake(Font::kSourceSansRegular, FactorsOf(Font::kSourceSansRegular).glyph_size * 16);
        oswald_ = Bake(Font::kOswaldBold, FactorsOf(Font::kOswaldBold).glyph_size * 28);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // This call builds the atlas, so it must follow both Bake calls and come before the first
        // NewFrame. The returned pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // The baseline's glyph quads need a texture id of some kind; the benchmark never renders.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        return source_sans_ && oswald_;
    }
    static ImFont* Bake(Font font, float pixel_size) {
        // Pairs of first and last code points, closed by a zero. The middle dot in the page's
        // texts, U+00B7, falls in the first pair. The array is static because the atlas keeps the
        // pointer until it is built.
        static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};
        const EmbeddedFont data = EmbeddedFontData(static_cast<int>(font));
        ImFontConfig config;
        // The font bytes are embedded in the program, so the atlas must not free them when it is
        // destroyed.
        config.FontDataOwnedByAtlas = false;
        return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes),
                                                          static_cast<int>(data.size), pixel_size, &config, kRanges);
    }

    bool video_ = false;
    SDL_Window* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    ImFont* source_sans_ = nullptr;
    ImFont* oswald_ = nullptr;
};

void PageBaseline(benchmark::State& state) {
    TextBench* bench = TextBench::Get();
    if (!bench) return state.SkipWithError("no display");
    bench->Run(state, [&](ImDrawList* list) {
        float y = 10;
        for (const PageText& t : kPlayPage) {
            ImFont* font = bench->Baked(t.style.font);
            // Drawing at the font's own baked size avoids scaling. The end pointer is passed
            // because a string_view carries no promise of a closing zero.
            list->AddText(font, font->FontSize, ImVec2(40, y), 0xffefeded, t.text.data(), t.text.data() + t.text.size());
            y += 30;
        }
    });
}

void DrawPage(benchmark::State& state, float letter_spacing) {
    TextBench* bench = TextBench::Get();
    if (!bench) return state.SkipWithError("no display");
    // At scale 1 the styles keep the sizes of 28 and 16 that the baseline's fonts were baked for.
    SetScale(1);
    // DrawText is not given a list, so the one passed by Run goes unused here.
    bench->Run(state, [&](ImDrawList*) {
        float y = 10;
        for (const PageText& t : kPlayPage) {
            TextStyle style = t.style;
            style.letter_spacing = letter_spacing;
            DrawText(style, ImVec2(40, y), 0xffefeded, t.text);
            y += 30;
        }
    });
}
void PageDrawText(benchmark::State& state) { DrawPage(state, 0); }
void PageDrawTextSpaced(benchmark::State& state) { DrawPage(state, 0.1f); }

BENCHMARK(PageBaseline)->Name("play_page_text/baseline");
BENCHMARK(PageDrawText)->Name("play_page_text/draw_text");
BENCHMARK(PageDrawTextSpaced)->Name("play_page_text/draw_text_spaced");

// Twice the 1200 by 760 window of the text benchmarks in both directions, 3,648,000 pixels in all.
constexpr int kArtWidth = 2400;
constexpr int kArtHeight = 1520;

void ArtBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // Creating and destroying the surface is part of the timed work, as the raster also makes
        // and releases its result in each round.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kArtWidth, kArtHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.06, 0.05, 0.07);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly, so that pending drawing has
        // reached them.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
    }
}

void ArtRaster(benchmark::State& state) {
    const auto natural = SvgNaturalSize(BackgroundArt());
    if (!natural) return state.SkipWithError("the artwork does not parse");
    // The placement depends only on the artwork and the target size, so it is worked out once,
    // outside the timing.
    const ArtPlacement placement = CoverPlacement(*natural, kArtWidth, kArtHeight, ImVec2(kArtFocusX, kArtFocusY));
    for (auto _ : state) {
        const TextureRecord record = RasteriseSvg(BackgroundArt(), kArtWidth, kArtHeight, placement.scale,
                                                  placement.shift_x, placement.shift_y);
        benchmark::DoNotOptimize(record.width);
        // Released inside the loop; otherwise the textures would pile up with the number of
        // rounds.
        launcher::ReleaseTexture(record.texture);
    }
}

BENCHMARK(ArtBaseline)->Name("artwork_raster/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ArtRaster)->Name("artwork_raster/rasterise_svg")->Unit(benchmark::kMillisecond);

// The value itself is not used: initialising it registers the goals before main runs. The names
// must match those given to BENCHMARK above.
const bool goals = [] {
    stagefire::bench::SetGoal("play_page_text/draw_text", 1.5);
    stagefire::bench::SetGoal("play_page_text/draw_text_spaced", 3);
    stagefire::bench::SetGoal("artwork_raster/rasterise_svg", 60);
    return true;
}();

}  // namespace
