#pragma once
// The CPU model of the stand-in scene's picture, from the numbers its header gives: what each pixel of
// a window shows when the 1280x720 frame is placed at a rectangle of it (the scene as the copy draws it
// from the scene texture, and the HUD over it), which pixels lie too near an edge to be compared, and
// the comparison of a captured picture with the model (±1 per channel).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stagefire::test {

using Rgb = std::array<std::uint8_t, 3>;

// Where the frame lies in the window, in window pixels.
struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The scene's shape at (x, y), fractions of the frame (0-1 across, 0-1 down), as the scene resolve
// takes it: -1 for the clear colour, kSceneTexturedShape for the textured quad drawn before the flat shapes.
inline constexpr int kSceneTexturedShape = 4;
int SceneShapeAt(double x, double y);
// The HUD shape at (x, y), from kSceneHudShape on; -1 where the HUD leaves the scene to show.
inline constexpr int kSceneHudShape = 5;
int HudShapeAt(double x, double y);
// What the frame shows at (x, y): the HUD's shape, else the scene's where the copy samples the scene texture.
int ShownShapeAt(double x, double y);
// A flat shape's colour (-1: the clear colour), the scene's or the HUD's, as an 8-bit target stores it.
Rgb SceneColor(int shape);
// The texel the textured quad shows at (x, y), as y * 32 + x of the texture; -1 off the quad.
int SceneTexelAt(double x, double y);

struct ModelPicture {
    int width = 0, height = 0;
    std::vector<int> shape;        // per pixel, row by row: the shape shown, -1 the clear colour, -2 outside the frame
    std::vector<int> texel;        // per pixel: the texel shown where the shape is the textured quad, else -1
    std::vector<bool> compared;    // false within a pixel of a shape's, a texel's or the frame's edge
    std::vector<bool> near_hud;    // a HUD shape within a pixel: the pixel's edges, if any, are the HUD's
    Rgb At(int x, int y) const;    // black outside the frame
};

ModelPicture ModelScenePicture(int width, int height, const PictureRect& frame);

struct PictureDifference {
    std::uint64_t compared = 0;
    std::uint64_t differing = 0;
    std::string first;  // the first differing pixel, with both values; empty when none differs
};

// `pixels` are `model.width` x `model.height` pixels, row by row, `channels` bytes each with red,
// green and blue first.
PictureDifference ComparePicture(const ModelPicture& model, std::span<const std::uint8_t> pixels, int channels);

}  // namespace stagefire::test
