/*
 * Checks the launcher's device by sending known colours to OpenGL and comparing the bytes that
 * come back. The fixture gives each of its tests a fresh 64 x 48 window with a device on it.
 * Texture contents are read back through the GL name held in the id, or off the window once Dear
 * ImGui has drawn them. The last test leaves the fixture out, so its calls meet no device.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "launcher/shell/device.h"

namespace launcher {
namespace {

class Device : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("device test", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        ASSERT_TRUE(CreateDevice(window_));
    }
    // GoogleTest runs this even when an assertion in SetUp has failed, so the window may still be
    // null here. The device goes first, while the window it was created on still exists.
    void TearDown() override {
        ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    SDL_Window* window_ = nullptr;
};

// The packed colour holds red in its lowest byte: 0xff100e0e gives red 0x0e, green 0x0e, blue 0x10
// and alpha 0xff, hence 14, 14, 16, 255. The pixel is read before PresentFrame, because a buffer
// swap may leave the back buffer undefined.
TEST_F(Device, BeginFrameClearsToThePackedColour) {
    BeginFrame(0xff100e0e);
    std::array<std::uint8_t, 4> pixel{};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{14, 14, 16, 255}));
    PresentFrame();
}

TEST_F(Device, TexturesHoldTheirPixels) {
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    const TextureId texture = CreateTexture(pixels.data(), 2, 2);
    ASSERT_NE(texture, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
    std::vector<std::uint8_t> read(16);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, pixels);
    ReleaseTexture(texture);
    ReleaseTexture(nullptr);

    EXPECT_EQ(CreateTexture(pixels.data(), 0, 2), nullptr);
    EXPECT_EQ(CreateTexture(pixels.data(), 2, -1), nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Takes y from the top, as Dear ImGui does, while OpenGL counts rows from the bottom: with a
// height of 48, y 4 reads GL row 43.
std::array<std::uint8_t, 4> ReadPixel(int x, int y_from_top, int height) {
    std::array<std::uint8_t, 4> pixel{};
    glReadPixels(x, height - 1 - y_from_top, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

// Draws a texture over the whole 64 x 48 window through Dear ImGui's OpenGL backend while it lives,
// so that the test reads the pixels back before it goes.
class ImageOverWindow {
public:
    ImageOverWindow(TextureId texture, ImU32 tint, std::uint32_t clear) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No settings file is written, and as no platform backend runs here the display size has
        // to be set by hand.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(64, 48);
        ready_ = ImGui_ImplOpenGL3_Init("#version 330");
        if (!ready_) return;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::GetBackgroundDrawList()->AddImage(texture, ImVec2(0, 0), ImVec2(64, 48), ImVec2(0, 0), ImVec2(1, 1),
                                                 tint);
        ImGui::Render();
        // ImGui::Render only builds the draw lists. The clear has to come before RenderDrawData
        // puts them on the window, or it would wipe the image.
        BeginFrame(clear);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    ~ImageOverWindow() {
        if (ready_) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
    }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

// A texel covers 32 x 24 pixels, and the samples sit near the window's corners, away from any
// blending between texels. Red above blue on the left also shows that the first row of pixels is
// drawn at the top.
TEST_F(Device, TextureDrawnThroughDearImGuiShowsItsColours) {
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const TextureId texture = CreateTexture(pixels.data(), 2, 2);
    ASSERT_NE(texture, nullptr);
    {
        const ImageOverWindow drawn(texture, IM_COL32_WHITE, 0xff100e0e);
        ASSERT_TRUE(drawn.ready());
        EXPECT_EQ(ReadPixel(4, 4, 48), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
        EXPECT_EQ(ReadPixel(60, 4, 48), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
        EXPECT_EQ(ReadPixel(4, 44, 48), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
        EXPECT_EQ(ReadPixel(60, 44, 48), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    }
    ReleaseTexture(texture);
}

TEST_F(Device, BgraPixelsKeepTheirColours) {
    const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 255, 0, 0, 128};  // red, then half-transparent blue
    const TextureId texture = CreateTexture(bgra.data(), 2, 1, PixelOrder::kBgra);
    ASSERT_NE(texture, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
    std::vector<std::uint8_t> rgba(8);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    ReleaseTexture(texture);
}

TEST_F(Device, CoverageTexturesAreFilledInPlaceAndDrawTintedWhite) {
    constexpr int kSide = 8;
    const TextureId texture = CreateCoverageTexture(kSide, kSide);
    ASSERT_NE(texture, nullptr);
    // Texels 4 to 7 of rows 4 to 7: full coverage in the left two columns, half in the right two.
    const std::vector<std::uint8_t> block = {255, 255, 128, 128, 255, 255, 128, 128,
                                             255, 255, 128, 128, 255, 255, 128, 128};
    EXPECT_TRUE(UpdateCoverageTexture(texture, kSide, kSide, 4, 4, 4, 4, block.data()));
    struct Refused {
        int x, y, width, height;
    };
    // Each rectangle breaks a bound of the 8 x 8 texture: 7 + 2 = 9 passes the right edge, then
    // the bottom one; next come a negative x, a zero width and a width of 9.
    constexpr Refused kRefused[] = {{7, 6, 2, 2}, {6, 7, 2, 2}, {-1, 0, 2, 2}, {0, 0, 0, 2}, {0, 0, 9, 1}};
    for (const Refused& r : kRefused) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
        EXPECT_FALSE(UpdateCoverageTexture(texture, kSide, kSide, r.x, r.y, r.width, r.height, block.data()));
    }
    EXPECT_FALSE(UpdateCoverageTexture(nullptr, kSide, kSide, 0, 0, 2, 2, block.data()));

    // Stretched over the window (a texel is 8 x 6 pixels), tinted green on black.
    {
        const ImageOverWindow drawn(texture, 0xff00ff00, 0xff000000);
        ASSERT_TRUE(drawn.ready());
        // Column 38 falls in texel 4 and column 58 in texel 7, both on filled rows. Coverage acts
        // as alpha, so 128 of 255 in green over black reads 128.
        EXPECT_EQ(ReadPixel(38, 36, 48), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
        EXPECT_EQ(ReadPixel(58, 36, 48)[1], 128);
        EXPECT_EQ(ReadPixel(38, 10, 48)[1], 0) << "cleared where nothing was written";
        EXPECT_EQ(ReadPixel(4, 4, 48)[1], 0);
    }
    ReleaseTexture(texture);
}

// The 0 x 0 resize is ignored, so the viewport stays at 40 x 30. Recreating takes the size from
// the window again, which is why the width returns to 64.
TEST_F(Device, ResizeToNothingKeepsTheViewport) {
    ResizeSwapChain(40, 30);
    ResizeSwapChain(0, 0);
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 40, 30}));
    RecreateSwapChain("test");
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport[2], 64);
}

TEST(DeviceWithout, NoDeviceMeansNoTextureAndNoWork) {
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(CreateTexture(pixel, 1, 1), nullptr);
    EXPECT_EQ(CreateCoverageTexture(4, 4), nullptr);
    BeginFrame(0);
    PresentFrame();
    ResizeSwapChain(10, 10);
    EXPECT_FALSE(CreateSwapChain());
}

}  // namespace
}  // namespace launcher
