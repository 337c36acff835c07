#pragma once
// The stand-in title's scene: a synthetic Direct3D device with its objects in guest memory, and one
// frame of the game's kind of calls on it. Every call goes through the function table, so each one
// passes its hook wrapper as the game's translated calls do.
//
// A frame clears a 1280x720 colour target and its depth, draws a textured quad and four flat shapes of
// their own colours with the depth test, one for each way a draw takes its indices, and ends the scene
// with the scene resolve into the scene texture. It draws that texture back over the whole target, the
// HUD's flat shapes over it, resolves the target into the front buffer and presents that. Its numbers
// stand here, so that a picture can be checked against them.
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>

#include "runtime/ppc_context.h"

namespace rex::memory {
class Memory;
}

namespace standin {

// The game's device pointer: the scene's device address is stored here.
inline constexpr std::uint32_t kDevicePointer = 0x82D9D7F0;
// The command buffer: a ring of segments, one segment a frame, each reused 16 frames later.
inline constexpr std::uint32_t kSceneSegmentBytes = 0x10000;
inline constexpr std::uint32_t kSceneRingSegments = 16;
// The GPU's primary ring the segments are submitted through, in dwords.
inline constexpr std::uint32_t kSceneSubmissionDwords = 0x1000;
// The guest function a frame stands for, and the return address of the entry's call to it.
inline constexpr std::uint32_t kSceneFrameFunction = 0x82160100;
inline constexpr std::uint32_t kSceneFrameReturn = 0x82160058;

// ---- The picture -------------------------------------------------------------------------------------

inline constexpr std::uint32_t kSceneWidth = 1280, kSceneHeight = 720;

// A vertex as the vertex buffer holds it: x to the right and y down, both over [0, 1] of the target,
// and its depth.
struct SceneVertex {
    float x, y, z;
};

// The vertex shader's transform, float constants c0-c3 (one row each, a dot product with (x, y, z, 1)):
// [0, 1] becomes [-1, 1] with y up, so that with the full-target viewport a vertex lands at
// (x * width, y * height) pixels.
inline constexpr std::array<float, 16> kSceneTransform = {2, 0, 0, -1, 0, -2, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};

// The Direct3D primitive types the shapes use.
inline constexpr std::uint32_t kSceneTriangleList = 4, kSceneTriangleFan = 5, kSceneQuadList = 13;

// One draw: its primitive, its vertices, and its 16-bit indices into them (none: DrawVertices).
struct SceneShape {
    std::uint32_t primitive;
    std::span<const SceneVertex> vertices;
    std::span<const std::uint16_t> indices;
    std::array<float, 4> color;  // the pixel shader's c0
};

inline constexpr std::array<float, 4> kSceneClearColor = {0.15f, 0.2f, 0.35f, 1.0f};
inline constexpr float kSceneClearDepth = 1.0f;

inline constexpr SceneVertex kSceneTriangle[] = {{0.04f, 0.06f, 0.5f}, {0.6f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.5f}};
inline constexpr SceneVertex kSceneSquare[] = {
    {0.35f, 0.15f, 0.3f}, {0.75f, 0.15f, 0.3f}, {0.75f, 0.55f, 0.3f}, {0.35f, 0.55f, 0.3f}};
inline constexpr std::uint16_t kSceneSquareIndices[] = {0, 1, 2, 0, 2, 3};
// A hexagon around (0.68, 0.62), behind the square and the triangle where they overlap.
inline constexpr SceneVertex kSceneHexagon[] = {{0.68f, 0.62f, 0.7f}, {0.93f, 0.62f, 0.7f}, {0.805f, 0.905f, 0.7f},
                                                {0.555f, 0.905f, 0.7f}, {0.43f, 0.62f, 0.7f}, {0.555f, 0.335f, 0.7f},
                                                {0.805f, 0.335f, 0.7f}};
inline constexpr std::uint16_t kSceneHexagonIndices[] = {0, 1, 2, 3, 4, 5, 6, 1};
// In front of everything it overlaps.
inline constexpr SceneVertex kSceneQuad[] = {
    {0.18f, 0.55f, 0.2f}, {0.5f, 0.55f, 0.2f}, {0.5f, 0.92f, 0.2f}, {0.18f, 0.92f, 0.2f}};

// In drawing order, one per index source: generated (a triangle list), 16-bit indices in guest memory
// (a triangle list), indices the renderer converts (a triangle fan), built-in indices (a quad list).
inline constexpr SceneShape kSceneShapes[] = {
    {kSceneTriangleList, kSceneTriangle, {}, {0.9f, 0.3f, 0.2f, 1.0f}},
    {kSceneTriangleList, kSceneSquare, kSceneSquareIndices, {0.2f, 0.75f, 0.3f, 1.0f}},
    {kSceneTriangleFan, kSceneHexagon, kSceneHexagonIndices, {0.95f, 0.85f, 0.2f, 1.0f}},
    {kSceneQuadList, kSceneQuad, {}, {0.6f, 0.35f, 0.9f, 1.0f}},
};

// Before the shapes, a textured quad: a 32 x 32 k_8_8_8_8 texture tiled in guest memory, point-sampled
// over 256 x 256 pixels at the target's right (8 x 8 pixels a texel). Drawn first, it lies behind the
// hexagon, which passes the depth test over it where they overlap.
inline constexpr std::uint32_t kSceneTextureSize = 32;
inline constexpr float kSceneTexturedLeft = 0.76f, kSceneTexturedTop = 0.2f;
inline constexpr float kSceneTexturedWidth = 256.0f / kSceneWidth, kSceneTexturedHeight = 256.0f / kSceneHeight;
inline constexpr SceneVertex kSceneTexturedQuad[] = {
    {kSceneTexturedLeft, kSceneTexturedTop, 0.8f},
    {kSceneTexturedLeft + kSceneTexturedWidth, kSceneTexturedTop, 0.8f},
    {kSceneTexturedLeft + kSceneTexturedWidth, kSceneTexturedTop + kSceneTexturedHeight, 0.8f},
    {kSceneTexturedLeft, kSceneTexturedTop + kSceneTexturedHeight, 0.8f}};
// Its texture coordinates, vertex shader constants c4 and c5: (x, y) of the target becomes 0-1 over the quad.
inline constexpr std::array<float, 8> kSceneTextureCoordinates = {
    1 / kSceneTexturedWidth, 1 / kSceneTexturedHeight, 0, 0,
    -kSceneTexturedLeft / kSceneTexturedWidth, -kSceneTexturedTop / kSceneTexturedHeight, 0, 0};

// Texel (x, y) of the texture: red and green across and down, blue in a checkerboard, opaque.
constexpr std::array<std::uint8_t, 4> SceneTexel(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(8 * x + 4), static_cast<std::uint8_t>(8 * y + 4),
            static_cast<std::uint8_t>((x + y) % 2 ? 230 : 40), 255};
}

// After the scene resolve: the scene texture drawn back over the whole target, texel for pixel, by the
// textured quad's programs, in front of the whole scene.
inline constexpr SceneVertex kSceneCopyQuad[] = {{0, 0, 0.1f}, {1, 0, 0.1f}, {1, 1, 0.1f}, {0, 1, 0.1f}};
// Its texture coordinates, c4 and c5 as the copy sets them: the target's (x, y) half a texel on. The
// guest's pixel centres lie on whole pixels, its texels' centres half a texel in, so that each pixel
// samples its own texel's centre rather than the edge between two texels.
inline constexpr std::array<float, 8> kSceneCopyCoordinates = {1, 1, 0, 0, 0.5f / kSceneWidth, 0.5f / kSceneHeight, 0, 0};

// The HUD over the resolved scene, flat shapes in front of the copy, each a quad list of its own: a bar
// along the bottom whose top rises to the right, over the clear colour, and a box turned on its corner
// inside the square. Both lie well clear of the scene's edges, and their edges slant, so that an
// antialiasing that reached them would show.
inline constexpr SceneVertex kSceneHudBar[] = {
    {0.05f, 0.955f, 0.05f}, {0.6f, 0.935f, 0.05f}, {0.6f, 0.975f, 0.05f}, {0.05f, 0.975f, 0.05f}};
inline constexpr SceneVertex kSceneHudBox[] = {
    {0.55f, 0.35f - 60.0f / kSceneHeight, 0.05f}, {0.55f + 60.0f / kSceneWidth, 0.35f, 0.05f},
    {0.55f, 0.35f + 60.0f / kSceneHeight, 0.05f}, {0.55f - 60.0f / kSceneWidth, 0.35f, 0.05f}};
inline constexpr SceneShape kSceneHudShapes[] = {
    {kSceneQuadList, kSceneHudBar, {}, {0.95f, 0.95f, 0.9f, 1.0f}},
    {kSceneQuadList, kSceneHudBox, {}, {0.1f, 0.85f, 0.9f, 1.0f}},
};

// The wrapped calls of one frame, nested ones included, and its draws: the textured quad, the flat
// shapes, the copy and the HUD's shapes.
inline constexpr std::uint32_t kSceneCallsPerFrame = 39;
inline constexpr std::uint32_t kSceneDrawsPerFrame = 1 + std::size(kSceneShapes) + 1 + std::size(kSceneHudShapes);

// ---- The objects -------------------------------------------------------------------------------------

// Guest addresses of what the frame's calls take.
struct SceneObjects {
    std::uint32_t device = 0;
    std::uint32_t ring = 0;  // the first segment, in the 0xE0000000 view
    std::uint32_t color_surface = 0;
    std::uint32_t depth_surface = 0;
    std::uint32_t vertex_shader = 0;
    std::uint32_t pixel_shader = 0;
    std::uint32_t front_buffer = 0;   // a texture: the frame with its HUD is resolved into it and presented
    std::uint32_t scene_texture = 0;  // a texture the scene resolve writes, drawn back by the copy
    std::uint32_t vertex_buffer = 0;  // the vertices of the first three shapes
    std::uint32_t quad_buffer = 0;    // the quad list's, which starts at vertex 0 of its own
    std::uint32_t index_buffer = 0;
    std::uint32_t textured_buffer = 0;  // the textured quad's vertices
    std::uint32_t texture = 0;          // its tiled texture
    std::uint32_t texturing_vertex_shader = 0;
    std::uint32_t texture_pixel_shader = 0;
    std::uint32_t copy_buffer = 0;  // the copy's vertices
    std::array<std::uint32_t, std::size(kSceneHudShapes)> hud_buffers{};  // each HUD shape's vertices
    std::uint32_t viewport = 0;
    std::uint32_t target_rect = 0;  // the whole target: the scissor and the clear
    std::uint32_t clear_color = 0;
    std::uint32_t vertex_constants = 0;  // the transform and the texture coordinates: six constants
    std::uint32_t copy_coordinates = 0;  // the copy's texture coordinates: two constants
    std::uint32_t pixel_constants = 0;   // each shape's colour, one constant apart, then each HUD shape's
};

class Scene {
public:
    // Lays the device, its command buffer and the objects out in `memory` and stores the device at
    // kDevicePointer (the image must be committed). Null when memory is short.
    static std::unique_ptr<Scene> Create(rex::memory::Memory& memory);

    // One frame on the calling guest thread: the calls of a translated function at kSceneFrameFunction,
    // which keeps its frame on the guest stack when r1 has one. Leaves r3 and the other volatile
    // registers as the last call left them.
    void RunFrame(PPCContext& ctx);

    const SceneObjects& objects() const { return objects_; }

private:
    Scene(std::uint8_t* base, const SceneObjects& objects) : base_(base), objects_(objects) {}

    std::uint8_t* const base_;
    const SceneObjects objects_;
};

}  // namespace standin
