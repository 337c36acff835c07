#pragma once
// Dear ImGui frames for the kit's tests: a context with the launcher's fonts, one borderless window
// over the whole display whose draw list the kit draws into, and (with a real window) the frame
// rendered through the launcher's device and read back.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/shell/device.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"

namespace launcher::ui::test {

// An RGBA picture, top row first.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// A context without a device: the kit lays out and caches, and no texture is made. With `inputs` the
// canvas window takes the mouse and keyboard/controller navigation (and the text fields' font is in
// the atlas).
class HeadlessUi {
public:
    explicit HeadlessUi(int width = 1200, int height = 760, bool inputs = false) : inputs_(inputs) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
        io.DeltaTime = 1.0f / 60;
        if (inputs) {
            ReloadFonts();
        } else {
            LoadFonts();
        }
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessUi() {
        ReleaseCaches();
        ImGui::DestroyContext();
    }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // Runs `draw` inside a frame's full-display window and returns that window's draw list's
    // vertex count afterwards (what the kit added, the window draws nothing of its own).
    int Frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        BeginCanvas(inputs_);
        draw();
        const int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ImGui::End();
        ImGui::Render();
        return vertices;
    }

    static void BeginCanvas(bool inputs = false) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("canvas", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove | (inputs ? 0 : ImGuiWindowFlags_NoInputs));
        ImGui::PopStyleVar(2);
    }

private:
    bool inputs_ = false;
};

// A real window with the launcher's device under the test's X server.
class UiWindow {
public:
    // False (with the reason in `error`) when no window or device can be had. With `inputs` the
    // window's events reach Dear ImGui through the platform backend (TakeEvent) and the canvas takes
    // them; gamepads can be opened.
    bool Open(int width, int height, std::string& error, bool inputs = false) {
        inputs_ = inputs;
        width_ = width;
        height_ = height;
        const auto fail = [&error](const char* reason) {
            error = reason;
            return false;
        };
        if (SDL_Init(SDL_INIT_VIDEO | (inputs ? SDL_INIT_GAMECONTROLLER : 0)) != 0) return fail(SDL_GetError());
        window_ = SDL_CreateWindow("kit test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window_) return fail(SDL_GetError());
        if (!CreateDevice(window_)) return fail("no device");
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
        io.DeltaTime = 1.0f / 60;
        if (!(inputs ? ReloadFonts() : LoadFonts())) return fail("no fonts");
        if (!ImGui_ImplOpenGL3_Init("#version 330")) return fail("no renderer");
        if (inputs) {
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
            if (!ImGui_ImplSDL2_InitForOpenGL(window_, SDL_GL_GetCurrentContext())) return fail("no platform backend");
            platform_ = true;
        }
        return true;
    }
    ~UiWindow() {
        if (ImGui::GetCurrentContext()) {
            ReleaseCaches();
            if (platform_) ImGui_ImplSDL2_Shutdown();
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext();
        }
        ReleaseDevice();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    SDL_Window* window() const { return window_; }
    // The canvas takes the mouse and navigation that the test sets in io itself (no platform backend).
    void SetCanvasInputs(bool on) { inputs_ = on; }

    // Runs before each frame's Dear ImGui new frame (after the platform backend's): the test feeds
    // navigation there as the launcher's loop does.
    void BeforeNewFrame(std::function<void()> hook) { before_new_frame_ = std::move(hook); }

    // Draws a frame on the ground colour and reads it back.
    Screen Frame(const std::function<void()>& draw, std::uint32_t ground = 0xff000000) {
        Render(draw, ground, width_, height_);
        Screen screen = ReadBack(width_, height_);
        PresentFrame();
        return screen;
    }

    // The same into an offscreen picture of any size (sheets larger than the screen).
    Screen Sheet(int width, int height, const std::function<void()>& draw, std::uint32_t ground) {
        using GenFramebuffers = void(APIENTRY*)(GLsizei, GLuint*);
        using BindFramebuffer = void(APIENTRY*)(GLenum, GLuint);
        using FramebufferTexture2D = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
        const auto gen = reinterpret_cast<GenFramebuffers>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        const auto bind = reinterpret_cast<BindFramebuffer>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        const auto attach = reinterpret_cast<FramebufferTexture2D>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        const auto remove = reinterpret_cast<GenFramebuffers>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        GLuint texture = 0, framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gen(1, &framebuffer);
        bind(GL_FRAMEBUFFER, framebuffer);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        Render(draw, ground, width, height);
        Screen screen = ReadBack(width, height);
        bind(GL_FRAMEBUFFER, 0);
        remove(1, &framebuffer);
        glDeleteTextures(1, &texture);
        return screen;
    }

private:
    void Render(const std::function<void()>& draw, std::uint32_t ground, int width, int height) {
        ImGui_ImplOpenGL3_NewFrame();
        if (platform_) ImGui_ImplSDL2_NewFrame();
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
        if (before_new_frame_) before_new_frame_();
        ImGui::NewFrame();
        HeadlessUi::BeginCanvas(inputs_);
        draw();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, width, height);
        glClearColor((ground & 0xff) / 255.0f, ((ground >> 8) & 0xff) / 255.0f, ((ground >> 16) & 0xff) / 255.0f,
                     (ground >> 24) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    static Screen ReadBack(int width, int height) {
        Screen screen{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
        std::vector<std::uint8_t> bottom_up(screen.pixels.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            std::copy_n(&bottom_up[(height - 1 - y) * row], row, &screen.pixels[y * row]);
        }
        return screen;
    }

    int width_ = 0;
    int height_ = 0;
    SDL_Window* window_ = nullptr;
    bool inputs_ = false;
    bool platform_ = false;
    std::function<void()> before_new_frame_;
};

}  // namespace launcher::ui::test
