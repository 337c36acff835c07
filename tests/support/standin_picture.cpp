#include "tests/support/standin_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "generated/standin/standin_scene.h"

namespace stagefire::test {
namespace {

struct Point {
    double x, y, z;
};

// The vertex as the vertex shader and the full-target viewport place it: fractions of the frame and
// the depth.
Point Transformed(const standin::SceneVertex& v) {
    const auto& m = standin::kSceneTransform;
    const double in[4] = {v.x, v.y, v.z, 1.0};
    double out[4];
    for (int row = 0; row < 4; ++row) {
        out[row] = 0;
        for (int i = 0; i < 4; ++i) out[row] += m[4 * row + i] * in[i];
    }
    const double x = out[0] / out[3], y = out[1] / out[3], z = out[2] / out[3];
    return {(x + 1) / 2, (1 - y) / 2, z};
}

// The shape's triangles, as its primitive type makes them of its indices.
std::vector<std::array<Point, 3>> Triangles(const standin::SceneShape& shape) {
    std::vector<std::uint32_t> order;
    if (shape.indices.empty()) {
        for (std::uint32_t i = 0; i < shape.vertices.size(); ++i) order.push_back(i);
    } else {
        order.assign(shape.indices.begin(), shape.indices.end());
    }
    std::vector<std::array<std::uint32_t, 3>> corners;
    switch (shape.primitive) {
        case standin::kSceneTriangleList:
            for (std::size_t i = 0; i + 2 < order.size(); i += 3) corners.push_back({order[i], order[i + 1], order[i + 2]});
            break;
        case standin::kSceneTriangleFan:
            for (std::size_t i = 1; i + 1 < order.size(); ++i) corners.push_back({order[0], order[i], order[i + 1]});
            break;
        case standin::kSceneQuadList:
            for (std::size_t i = 0; i + 3 < order.size(); i += 4) {
                corners.push_back({order[i], order[i + 1], order[i + 2]});
                corners.push_back({order[i], order[i + 2], order[i + 3]});
            }
            break;
        default:
            break;
    }
    std::vector<std::array<Point, 3>> triangles;
    for (const auto& c : corners) {
        triangles.push_back(
            {Transformed(shape.vertices[c[0]]), Transformed(shape.vertices[c[1]]), Transformed(shape.vertices[c[2]])});
    }
    return triangles;
}

using ShapeList = std::vector<std::vector<std::array<Point, 3>>>;

const ShapeList& ShapeTriangles() {
    static const auto triangles = [] {
        ShapeList all;
        for (const standin::SceneShape& shape : standin::kSceneShapes) all.push_back(Triangles(shape));
        all.push_back(Triangles({standin::kSceneQuadList, standin::kSceneTexturedQuad, {}, {}}));
        return all;
    }();
    return triangles;
}

const ShapeList& HudTriangles() {
    static const auto triangles = [] {
        ShapeList all;
        for (const standin::SceneShape& shape : standin::kSceneHudShapes) all.push_back(Triangles(shape));
        return all;
    }();
    return triangles;
}

double Edge(const Point& a, const Point& b, double x, double y) {
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Inside or on the triangle, whichever way round its corners go; its flat depth when so.
bool Covers(const std::array<Point, 3>& t, double x, double y) {
    const double e0 = Edge(t[0], t[1], x, y), e1 = Edge(t[1], t[2], x, y), e2 = Edge(t[2], t[0], x, y);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

std::uint8_t Unorm8(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

constexpr int kOutside = -2;
static_assert(kSceneTexturedShape == static_cast<int>(std::size(standin::kSceneShapes)));
static_assert(kSceneHudShape == kSceneTexturedShape + 1);

// The point of the scene texture the copy samples at (x, y) of the frame, as its texture coordinates
// make it of the position. The model looks at a pixel's middle, where the guest's pixel centre is its
// corner, half a pixel before; the scene texture holds at a texel's middle what the model sees there.
std::pair<double, double> CopySamples(double x, double y) {
    const auto& c = standin::kSceneCopyCoordinates;
    const double guest_x = x - 0.5 / standin::kSceneWidth, guest_y = y - 0.5 / standin::kSceneHeight;
    return {guest_x * c[0] + c[4], guest_y * c[1] + c[5]};
}

// What a window position (pixel units) shows: the shape, or kOutside past the frame, and the texel
// where the shape is the textured quad (-1 elsewhere).
std::pair<int, int> LookAtWindow(const PictureRect& frame, double x, double y) {
    const double fx = (x - frame.x) / frame.width, fy = (y - frame.y) / frame.height;
    if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1) return {kOutside, -1};
    const int shape = ShownShapeAt(fx, fy);
    if (shape != kSceneTexturedShape) return {shape, -1};
    const auto [u, v] = CopySamples(fx, fy);
    return {shape, SceneTexelAt(u, v)};
}

}  // namespace

int SceneShapeAt(double x, double y) {
    int shown = -1;
    double depth = standin::kSceneClearDepth;
    const auto& shapes = ShapeTriangles();
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        for (const auto& triangle : shapes[s]) {
            // Flat shapes: every corner has the shape's depth. Less-or-equal passes and writes.
            if (Covers(triangle, x, y) && triangle[0].z <= depth) {
                shown = static_cast<int>(s);
                depth = triangle[0].z;
                break;
            }
        }
    }
    return shown;
}

int HudShapeAt(double x, double y) {
    // Drawn in front of the copy, with the depth test: the later shape wins where two overlap.
    int shown = -1;
    const auto& shapes = HudTriangles();
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        for (const auto& triangle : shapes[s]) {
            if (Covers(triangle, x, y)) shown = kSceneHudShape + static_cast<int>(s);
        }
    }
    return shown;
}

int ShownShapeAt(double x, double y) {
    if (const int hud = HudShapeAt(x, y); hud >= 0) return hud;
    const auto [u, v] = CopySamples(x, y);
    return SceneShapeAt(u, v);
}

int SceneTexelAt(double x, double y) {
    const double u = (x - standin::kSceneTexturedLeft) / standin::kSceneTexturedWidth;
    const double v = (y - standin::kSceneTexturedTop) / standin::kSceneTexturedHeight;
    if (u < 0 || u >= 1 || v < 0 || v >= 1) return -1;
    const int size = static_cast<int>(standin::kSceneTextureSize);
    return static_cast<int>(v * size) * size + static_cast<int>(u * size);
}

Rgb SceneColor(int shape) {
    const std::array<float, 4>& c = shape < 0                ? standin::kSceneClearColor
                                    : shape >= kSceneHudShape ? standin::kSceneHudShapes[shape - kSceneHudShape].color
                                                              : standin::kSceneShapes[shape].color;
    return {Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2])};
}

Rgb ModelPicture::At(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    if (shape[i] == kOutside) return Rgb{0, 0, 0};
    if (shape[i] != kSceneTexturedShape) return SceneColor(shape[i]);
    const auto size = static_cast<int>(standin::kSceneTextureSize);
    const auto shown = standin::SceneTexel(static_cast<std::uint32_t>(texel[i] % size),
                                           static_cast<std::uint32_t>(texel[i] / size));
    return {shown[0], shown[1], shown[2]};
}

ModelPicture ModelScenePicture(int width, int height, const PictureRect& frame) {
    ModelPicture model;
    model.width = width;
    model.height = height;
    model.shape.resize(static_cast<std::size_t>(width) * height);
    model.texel.resize(model.shape.size());
    model.compared.resize(model.shape.size());
    model.near_hud.resize(model.shape.size());
    // A pixel is compared when its centre and points a pixel away on every side show the same: then
    // no edge, of a shape or the frame, passes within reach of its sampling or filtering.
    constexpr double kReach = 1.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            const std::pair<int, int> centre = LookAtWindow(frame, cx, cy);
            bool same = true, hud = centre.first >= kSceneHudShape;
            for (const auto& [dx, dy] : {std::pair{-kReach, -kReach}, std::pair{kReach, -kReach},
                                          std::pair{-kReach, kReach}, std::pair{kReach, kReach},
                                          std::pair{0.0, -kReach}, std::pair{0.0, kReach}, std::pair{-kReach, 0.0},
                                          std::pair{kReach, 0.0}}) {
                const std::pair<int, int> near = LookAtWindow(frame, cx + dx, cy + dy);
                same = same && near == centre;
                hud = hud || near.first >= kSceneHudShape;
            }
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            model.shape[i] = centre.first;
            model.texel[i] = centre.second;
            model.compared[i] = same;
            model.near_hud[i] = hud;
        }
    }
    return model;
}

PictureDifference ComparePicture(const ModelPicture& model, std::span<const std::uint8_t> pixels, int channels) {
    PictureDifference difference;
    const std::size_t needed = static_cast<std::size_t>(model.width) * model.height * channels;
    if (pixels.size() < needed) {
        difference.first = fmt::format("{} bytes of pixels, {} needed", pixels.size(), needed);
        difference.differing = 1;
        return difference;
    }
    for (int y = 0; y < model.height; ++y) {
        for (int x = 0; x < model.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * model.width + x;
            if (!model.compared[i]) continue;
            ++difference.compared;
            const Rgb want = model.At(x, y);
            const std::uint8_t* got = pixels.data() + i * channels;
            bool close = true;
            for (int c = 0; c < 3; ++c) close = close && std::abs(int{got[c]} - int{want[c]}) <= 1;
            if (close) continue;
            if (difference.differing++ == 0) {
                difference.first = fmt::format("({}, {}): {} {} {}, the model {} {} {} (shape {})", x, y, got[0],
                                               got[1], got[2], want[0], want[1], want[2], model.shape[i]);
            }
        }
    }
    return difference;
}

}  // namespace stagefire::test
