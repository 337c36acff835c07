// The launcher's first page as the player sees it: drawn through the launcher's device on a window and read
// back. The ground colour fills the page where nothing is written, and each of its lines (texts 0
// to 9 and one line per font) leaves text pixels in a band of its own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/ui/fonts.h"

namespace launcher {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Band {
    int top = 0;
    int bottom = 0;  // one past
    int right = 0;   // one past the rightmost text pixel
};

class FirstPage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("first page", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        ASSERT_TRUE(CreateDevice(window_));
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        ASSERT_TRUE(ui::LoadFonts());
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
        ui::SetScale(1.0f);
    }
    void TearDown() override {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext();
        }
        ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // Draws the page in `language` and reads the frame back, top row first, RGBA.
    std::vector<std::uint8_t> Draw(LanguageCode language) {
        App app(Options{}, language);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        app.Frame(kWidth, kHeight);
        ImGui::Render();
        BeginFrame(0xff100e0e);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        std::vector<std::uint8_t> bottom_up(kWidth * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        PresentFrame();
        std::vector<std::uint8_t> pixels(bottom_up.size());
        for (int y = 0; y < kHeight; ++y) {
            std::copy_n(&bottom_up[(kHeight - 1 - y) * kWidth * 4], kWidth * 4, &pixels[y * kWidth * 4]);
        }
        return pixels;
    }

    static std::array<std::uint8_t, 4> At(const std::vector<std::uint8_t>& pixels, int x, int y) {
        const std::uint8_t* p = &pixels[(y * kWidth + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // The runs of rows that hold anything but the ground colour.
    static std::vector<Band> TextBands(const std::vector<std::uint8_t>& pixels) {
        std::vector<Band> bands;
        bool in_band = false;
        for (int y = 0; y < kHeight; ++y) {
            int right = 0;
            for (int x = 0; x < kWidth; ++x) {
                if (At(pixels, x, y) != kGround) right = x + 1;
            }
            if (right > 0 && !in_band) bands.push_back({y, y + 1, right});
            if (right > 0) {
                bands.back().bottom = y + 1;
                bands.back().right = std::max(bands.back().right, right);
            }
            in_band = right > 0;
        }
        return bands;
    }

    static constexpr std::array<std::uint8_t, 4> kGround = {14, 14, 16, 255};
    SDL_Window* window_ = nullptr;
};

TEST_F(FirstPage, GroundAroundAndTextWhereTheLinesAre) {
    const std::vector<std::uint8_t> english = Draw(1);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{0, kHeight - 1},
                               std::pair{kWidth - 1, kHeight - 1}}) {
        EXPECT_EQ(At(english, x, y), kGround) << x << ", " << y;
    }
    const std::vector<Band> bands = TextBands(english);
    // Texts 0 to 8, the version line and the seven font lines, top to bottom, each of a glyph's height.
    ASSERT_EQ(bands.size(), 17u);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(bands[i].bottom - bands[i].top, 8);
        EXPECT_LE(bands[i].bottom - bands[i].top, 20);
        if (i > 0) {
            EXPECT_GE(bands[i].top - bands[i - 1].top, 16);
        }
    }
    EXPECT_GE(bands[0].top, 4) << "the page keeps its padding";
    // The text is the style's light colour on the dark ground.
    int light = 0;
    for (int y = bands[0].top; y < bands[0].bottom; ++y) {
        for (int x = 0; x < bands[0].right; ++x) light += At(english, x, y)[0] > 200 ? 1 : 0;
    }
    EXPECT_GT(light, 10);

    // In German the first line says "Spielen" where English says "Play": a wider line, same rows.
    const std::vector<Band> german = TextBands(Draw(3));
    ASSERT_EQ(german.size(), 17u);
    EXPECT_EQ(german[0].top, bands[0].top);
    EXPECT_GT(german[0].right, bands[0].right + 10);
}

}  // namespace
}  // namespace launcher
