/*
 * Owns the launcher's OpenGL context and everything done directly with it: frame start and
 * present, textures and pixel readback. All of it goes through one global device, so CreateDevice
 * comes first, and most calls do nothing or return failure without it. A frame runs from
 * BeginFrame through the drawing to PresentFrame, which times the swap, hands the result to the
 * monitor and paces the loop when vertical sync was refused. The monitor can ask for the swap
 * chain to be made again through a callback.
 */
#include "launcher/shell/device.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "launcher/shell/log.h"
#include "launcher/shell/present_monitor.h"

namespace launcher {
namespace {

using GetGraphicsResetStatus = GLenum(APIENTRY*)();

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The device's state; created by CreateDevice, gone after ReleaseDevice.
struct Device {
    // Borrowed: ReleaseDevice deletes the context but leaves the window alone.
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GetGraphicsResetStatus reset_status = nullptr;  // null without robustness
    // Whether the last request for a swap interval of 1 was accepted.
    bool vsync = false;
    bool pacing_logged = false;
    // 0 until the first paced frame, which therefore does not wait.
    std::int64_t last_frame_end = 0;
    // The callback reaches the device through g_device. RecreateSwapChain must keep this Device
    // object alive, since the monitor calling it is one of its members.
    PresentMonitor monitor{[](const std::string& line) { Log("%s", line.c_str()); },
                           [](const std::string& reason) { RecreateSwapChain(reason.c_str()); }};
};
std::unique_ptr<Device> g_device;

// SDL keeps these attributes between calls, so the plain variant has to write the flags and reset
// notification back instead of leaving them out.
SDL_GLContext CreateContext(SDL_Window* window, bool robust) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, robust ? SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION,
                        robust ? SDL_GL_CONTEXT_RESET_LOSE_CONTEXT : SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    return SDL_GL_CreateContext(window);
}

void PaceWithoutVsync(Device& device) {
    // Without vertical sync a continuously drawing launcher would spin a core at hundreds of frames a
    // second; it waits out the rest of a 60 Hz frame instead.
    constexpr std::int64_t kFrame = 1'000'000'000 / 60;
    if (!device.pacing_logged) {
        Log("OpenGL: no vertical sync; pacing to 60 frames per second");
        device.pacing_logged = true;
    }
    const std::int64_t now = SteadyNow();
    // If the last frame ended 5 ms ago, this sleeps for the other 11.7 ms or so. A frame that
    // already took longer than 16.7 ms goes on at once.
    if (device.last_frame_end != 0 && now - device.last_frame_end < kFrame) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(kFrame - (now - device.last_frame_end)));
    }
    // Read again after the sleep, so the next interval does not count this wait as time already
    // spent.
    device.last_frame_end = SteadyNow();
}

}  // namespace

bool CreateDevice(SDL_Window* window) {
    // A second call keeps the existing device and returns true, whatever window it is given.
    if (g_device || !window) return g_device != nullptr;
    auto device = std::make_unique<Device>();
    device->window = window;
    device->context = CreateContext(window, true);
    // A driver may refuse a robust context; the plain one works the same but reports no resets.
    if (!device->context) device->context = CreateContext(window, false);
    if (!device->context) {
        Log("OpenGL: no device (%s)", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window, device->context);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    Log("OpenGL: %s, %s", renderer ? renderer : "?", version ? version : "?");
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    // The context's own flags decide, not what was requested. The unsuffixed function name belongs
    // to newer OpenGL versions and the ARB one to the extension, so a 3.3 context may offer just
    // the second.
    if (flags & 0x00000004 /* GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT */) {
        device->reset_status = reinterpret_cast<GetGraphicsResetStatus>(SDL_GL_GetProcAddress("glGetGraphicsResetStatus"));
        if (!device->reset_status) {
            device->reset_status =
                reinterpret_cast<GetGraphicsResetStatus>(SDL_GL_GetProcAddress("glGetGraphicsResetStatusARB"));
        }
    }
    // CreateSwapChain works on g_device, so the device is stored first and released again if that
    // fails.
    g_device = std::move(device);
    if (!CreateSwapChain()) {
        ReleaseDevice();
        return false;
    }
    return true;
}

// OpenGL has no swap chain object: making one here means binding the context to the window and
// asking for vertical sync. A refused swap interval is not a failure; it turns on the pacing in
// PresentFrame.
bool CreateSwapChain() {
    if (!g_device) return false;
    if (SDL_GL_MakeCurrent(g_device->window, g_device->context) != 0) {
        Log("OpenGL: no swap chain (%s)", SDL_GetError());
        return false;
    }
    g_device->vsync = SDL_GL_SetSwapInterval(1) == 0;
    return true;
}

void ResizeSwapChain(int width, int height) {
    if (!g_device || width < 1 || height < 1) return;
    glViewport(0, 0, width, height);
}

void RecreateSwapChain(const char* reason) {
    if (!g_device) return;
    // Lets the queued commands finish before the context is bound again.
    glFinish();
    if (CreateSwapChain()) {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(g_device->window, &width, &height);
        if (width > 0 && height > 0) glViewport(0, 0, width, height);
        Log("OpenGL: the swap chain made again (%s)", reason);
    } else {
        Log("OpenGL: the swap chain could not be made again (%s)", reason);
    }
}

// The lowest byte is red and the highest alpha: 0xff302a2a clears to red 42/255, green 42/255,
// blue 48/255, alpha 1. The viewport is taken from the drawable's size in pixels, which can exceed
// the window's size on a high-density display.
void BeginFrame(std::uint32_t colour) {
    if (!g_device) return;
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(g_device->window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                 ((colour >> 24) & 0xFF) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Has the signature of a Dear ImGui draw callback. Blending stays off for later commands until
// something enables it again.
void DrawWithoutBlending(const ImDrawList*, const ImDrawCmd*) {
    if (g_device) glDisable(GL_BLEND);
}

void PresentFrame() {
    if (!g_device) return;
    Device& device = *g_device;
    const std::int64_t start = SteadyNow();
    SDL_GL_SwapWindow(device.window);
    const std::int64_t end = SteadyNow();
    // 0 means no reset, and also stands in when the context cannot report one.
    const std::uint32_t status = device.reset_status ? device.reset_status() : 0;
    device.monitor.AfterPresent(start, end, status);
    // Comes after the monitor, so the sleep is not part of the measured present. The monitor may
    // have remade the swap chain, so vsync is read only now.
    if (!device.vsync) PaceWithoutVsync(device);
}

// The context is unbound before it is deleted. Texture names go with it, and ReleaseTexture does
// nothing afterwards.
void ReleaseDevice() {
    if (!g_device) return;
    SDL_GL_MakeCurrent(g_device->window, nullptr);
    SDL_GL_DeleteContext(g_device->context);
    g_device.reset();
}

namespace {

// A TextureId is the GL name itself stored in a pointer's width, not an address. GL never hands
// out name 0, so null can mean no texture.
GLuint TextureName(TextureId texture) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)); }

// Makes and binds a linear, edge-clamped texture and lets `fill` define its storage; null (and
// nothing left behind) when GL reports an error.
template <typename Fill>
TextureId MakeTexture(Fill fill) {
    glGetError();  // an error left by someone else must not fail this texture
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed. With the default alignment of 4, a one-byte-per-pixel image 5 wide
    // would be read as 8 bytes per row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    fill();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(name));
}

}  // namespace

TextureId CreateTexture(const std::uint8_t* pixels, int width, int height, PixelOrder order) {
    if (!g_device || !pixels || width <= 0 || height <= 0) return nullptr;
    // BGRA as 32-bit words is the layout drivers keep, so it uploads without a conversion.
    const GLenum format = order == PixelOrder::kBgra ? GL_BGRA : GL_RGBA;
    // The reversed type takes blue from the lowest byte of each word, which on a little-endian
    // machine is the byte order B, G, R, A.
    const GLenum type = order == PixelOrder::kBgra ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
    return MakeTexture(
        [&] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format, type, pixels); });
}

TextureId CreateCoverageTexture(int width, int height) {
    if (!g_device || width <= 0 || height <= 0) return nullptr;
    return MakeTexture([&] {
        // Passing null instead would leave the texture's contents undefined; zeros make the areas
        // not yet filled transparent.
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
        // Sampling gives white with the stored byte as alpha: coverage 128 reads as (1, 1, 1,
        // 0.5), so it can be tinted like an ordinary texture.
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    });
}

bool UpdateCoverageTexture(TextureId texture, int texture_width, int texture_height, int x, int y, int width,
                           int height, const std::uint8_t* coverage) {
    if (!g_device || !texture || !coverage || width <= 0 || height <= 0) return false;
    // Subtracting avoids an overflow in x + width. In a texture 512 wide, x = 500 accepts a width
    // of 12 and refuses 13.
    if (x < 0 || y < 0 || width > texture_width - x || height > texture_height - y) return false;
    glBindTexture(GL_TEXTURE_2D, TextureName(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RED, GL_UNSIGNED_BYTE, coverage);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR;
}

void ReleaseTexture(TextureId texture) {
    if (!g_device || !texture) return;
    const GLuint name = TextureName(texture);
    glDeleteTextures(1, &name);
}

// Call it after drawing and before PresentFrame, because the back buffer's contents are undefined
// once swapped.
std::vector<std::uint8_t> ReadFramePixels(int width, int height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> bottom_up(row * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<std::uint8_t> pixels(bottom_up.size());
    // GL's first row is the bottom one: with a height of 3, output row 0 comes from row 2.
    for (int y = 0; y < height; ++y) std::copy_n(&bottom_up[(height - 1 - y) * row], row, &pixels[y * row]);
    return pixels;
}

}  // namespace launcher
