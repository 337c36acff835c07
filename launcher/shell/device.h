#pragma once
// The launcher's drawing device: one OpenGL 3.3 core context on its SDL window, the per-frame clear
// and present with their diagnostics in the log, and textures made from picture pixels whose GL
// names serve as Dear ImGui texture ids. UI thread only.
#include <cstdint>
#include <vector>

struct SDL_Window;
struct ImDrawList;
struct ImDrawCmd;

namespace launcher {

using TextureId = void*;  // Dear ImGui's ImTextureID

// Makes the context on `window` (made with SDL_WINDOW_OPENGL) and logs the renderer; false with
// nothing left behind when no 3.3 core context can be had.
bool CreateDevice(SDL_Window* window);
// Makes the context current with vertical sync; true when a context exists.
bool CreateSwapChain();
void ResizeSwapChain(int width, int height);
void RecreateSwapChain(const char* reason);
// Viewport on the drawable, cleared to a packed colour (bytes from low to high R, G, B, A).
void BeginFrame(std::uint32_t colour);
void PresentFrame();
void ReleaseDevice();
// A draw-list callback after which the renderer draws without blending, for an opaque picture that
// covers what lies below; Dear ImGui's ImDrawCallback_ResetRenderState turns blending on again.
void DrawWithoutBlending(const ImDrawList* list, const ImDrawCmd* command);
// The drawn frame before the swap: width x height RGBA pixels, top row first.
std::vector<std::uint8_t> ReadFramePixels(int width, int height);

// The byte order of texture pixels: RGBA, or BGRA as cairo's 32-bit words lie in memory.
enum class PixelOrder { kRgba, kBgra };

// An RGBA8 texture with linear filtering from width x height pixels (4 bytes each, straight alpha);
// null for a side of 0 or less or without a device, touching no GL then.
TextureId CreateTexture(const std::uint8_t* pixels, int width, int height, PixelOrder order = PixelOrder::kRgba);
void ReleaseTexture(TextureId texture);

// A texture that is filled piece by piece (the glyph pages): width x height single-channel coverage,
// cleared to 0 and read by the shaders as white with the coverage as alpha, so a vertex colour tints
// it. Null as CreateTexture gives it. Released with ReleaseTexture.
TextureId CreateCoverageTexture(int width, int height);
// Writes a width x height block of coverage bytes (rows packed) at (x, y); false when the block does
// not lie inside the texture's 'size' or there is no device.
bool UpdateCoverageTexture(TextureId texture, int texture_width, int texture_height, int x, int y, int width,
                           int height, const std::uint8_t* coverage);

}  // namespace launcher
