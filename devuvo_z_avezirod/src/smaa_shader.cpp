/*
 * GLSL text for a three-pass antialiasing filter, kept as pieces that the user joins into shaders.
 * The edges pass marks luma steps, the weights pass measures the runs of those marks and looks up
 * coverage, and the blending pass mixes neighbouring colours by that coverage. A shader is the
 * library followed by one main, with SMAA_RT_METRICS and, for the vertex stage, FullScreen() and
 * v_texcoord declared ahead of them. The metrics hold one over the size in xy and the size in zw:
 * positions in pixels are multiplied by xy to sample, and texture coordinates by zw to get pixels.
 */
#include "smaa_shader.h"

#include "smaa_tables.h"

namespace devuvo_z_avezirod {
namespace {

// Edges are (left, top) of a pixel; weights are (above, below) of its top edge and (left, right) of
// its left edge. uv (0, 0) is the top-left texel's corner; positions below are in pixels.
constexpr std::string_view kLibrary = R"(
#if defined(SMAA_PRESET_HIGH)
#define SMAA_THRESHOLD 0.1
#define SMAA_MAX_SEARCH_STEPS 16
#define SMAA_MAX_SEARCH_STEPS_DIAG 8
#define SMAA_CORNER_ROUNDING 25
#endif
#ifndef SMAA_THRESHOLD
#define SMAA_THRESHOLD 0.1
#define SMAA_MAX_SEARCH_STEPS 16
#define SMAA_MAX_SEARCH_STEPS_DIAG 8
#define SMAA_CORNER_ROUNDING 25
#endif
#define SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR 2.0
#ifndef SMAA_INCLUDE_VS
#define SMAA_INCLUDE_VS 1
#endif
#ifndef SMAA_INCLUDE_PS
#define SMAA_INCLUDE_PS 1
#endif

#if SMAA_INCLUDE_VS
void SMAAEdgeDetectionVS(vec2 texcoord, out vec4 offset[3]) {
    offset[0] = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(-1.0, 0.0, 0.0, -1.0);
    offset[1] = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0);
    offset[2] = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(-2.0, 0.0, 0.0, -2.0);
}
// The first fetches of the searches left and right (0), up and down (1), and their farthest (2).
void SMAABlendingWeightCalculationVS(vec2 texcoord, out vec2 pixcoord, out vec4 offset[3]) {
    pixcoord = texcoord * SMAA_RT_METRICS.zw;
    float farthest = 2.0 * float(SMAA_MAX_SEARCH_STEPS) - 0.25;
    offset[0] = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(-1.75, 0.0, 1.75, 0.0);
    offset[1] = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(0.0, -1.75, 0.0, 1.75);
    offset[2] = texcoord.xxyy + SMAA_RT_METRICS.xxyy * vec4(-farthest, farthest, -farthest, farthest);
}
void SMAANeighborhoodBlendingVS(vec2 texcoord, out vec4 offset) {
    offset = texcoord.xyxy + SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0);
}
#endif

#if SMAA_INCLUDE_PS
vec4 SMAATexel(sampler2D tex, ivec2 p) { return texelFetch(tex, clamp(p, ivec2(0), textureSize(tex, 0) - 1), 0); }
bool SMAAInside(sampler2D tex, ivec2 p) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, textureSize(tex, 0))); }
float SMAALuma(sampler2D tex, ivec2 p) { return dot(SMAATexel(tex, p).rgb, vec3(0.2126, 0.7152, 0.0722)); }
// A linear-filtered read at a point in pixels.
vec4 SMAAFetch(sampler2D tex, vec2 at) { return textureLod(tex, at * SMAA_RT_METRICS.xy, 0.0); }

// (left, top) edges of the pixel; zero where it has neither.
vec2 SMAALumaEdgeDetectionPS(ivec2 p, sampler2D colorTex) {
    float l = SMAALuma(colorTex, p);
    vec2 near = vec2(SMAALuma(colorTex, p + ivec2(-1, 0)), SMAALuma(colorTex, p + ivec2(0, -1)));
    vec2 delta = abs(l - near);
    vec2 edges = step(vec2(SMAA_THRESHOLD), delta);
    if (edges.x + edges.y == 0.0) return vec2(0.0);
    vec2 across = abs(l - vec2(SMAALuma(colorTex, p + ivec2(1, 0)), SMAALuma(colorTex, p + ivec2(0, 1))));
    vec2 far = abs(near - vec2(SMAALuma(colorTex, p + ivec2(-2, 0)), SMAALuma(colorTex, p + ivec2(0, -2))));
    vec2 largest = max(max(delta, across), far);
    float contrast = max(largest.x, largest.y);
    return edges * step(vec2(contrast), SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR * delta);
}

// The step-back of the search table for a fetched value (along the line, across it).
float SMAAStepBack(sampler2D searchTex, vec2 e) {
    vec2 texel = SMAA_SEARCH_STEP * round(4.0 * e) + SMAA_SEARCH_BASE;
    return round(textureLod(searchTex, (texel + 0.5) / SMAA_SEARCH_SIZE, 0.0).r * 255.0 / SMAA_SEARCH_VALUE_SCALE);
}

// Searches along an edge line from pixel p in direction dir (one pixel, along the line); axis selects
// the channel followed (0 left edges, 1 top edges). Each fetch reads a pair of pixels, three quarters
// on the far one; the result is the distance to the line's last pixel.
float SMAASearch(sampler2D edgesTex, sampler2D searchTex, vec2 centre, vec2 dir, int axis) {
    for (int k = 0; k < SMAA_MAX_SEARCH_STEPS; ++k) {
        float far = float(2 * k + 2);
        vec4 e = SMAAFetch(edgesTex, centre + dir * (far - 0.25));
        vec2 value = axis == 1 ? e.gr : e.rg;
        if (value.x < 0.875) return far - SMAAStepBack(searchTex, value);
    }
    return float(2 * SMAA_MAX_SEARCH_STEPS);
}

// The crossing-edge pattern round(4 e) at `at`, the centre of a pixel on the line's axis: the other
// channel read a quarter pixel off the line, three quarters on the side above (left of) it.
float SMAACrossing(sampler2D edgesTex, vec2 at, vec2 across, int axis) {
    vec4 e = SMAAFetch(edgesTex, at - across * 0.75);
    return round(4.0 * (axis == 1 ? e.r : e.g));
}

vec2 SMAAArea(sampler2D areaTex, vec2 distance, vec2 pattern) {
    vec2 texel = SMAA_AREA_BLOCK * pattern + sqrt(distance) + 0.5;
    return textureLod(areaTex, texel / SMAA_AREA_SIZE, 0.0).rg;
}

// The edges of a pixel, none outside the picture.
vec2 SMAAEdgeAt(sampler2D edgesTex, ivec2 p) { return SMAAInside(edgesTex, p) ? texelFetch(edgesTex, p, 0).rg : vec2(0.0); }

// Whether an end's crossing edge turns into a corner: it goes on one pixel further from the line.
bool SMAACorner(sampler2D edgesTex, ivec2 at, float pattern, ivec2 across, int axis) {
    if (pattern != 1.0 && pattern != 3.0) return false;
    vec2 e = SMAAEdgeAt(edgesTex, pattern == 1.0 ? at + across : at - 2 * across);
    return (axis == 1 ? e.x : e.y) > 0.5;
}

// The (above, below) weights of a top edge (axis 1) or the (left, right) ones of a left edge (axis 0).
vec2 SMAAOrthogonalWeights(sampler2D edgesTex, sampler2D areaTex, sampler2D searchTex, vec2 centre, int axis) {
    vec2 along = axis == 1 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec2 across = axis == 1 ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
    float d1 = SMAASearch(edgesTex, searchTex, centre, -along, axis);
    float d2 = SMAASearch(edgesTex, searchTex, centre, along, axis);
    // Crossing edges (left edges for a top edge): those of the run's first pixel and of the pixel after it.
    vec2 first = centre - along * d1, after = centre + along * (d2 + 1.0);
    float p1 = SMAACrossing(edgesTex, first, across, axis);
    float p2 = SMAACrossing(edgesTex, after, across, axis);
    vec2 area = SMAAArea(areaTex, vec2(d1, d2), vec2(p1, p2));
    // Corners of shapes keep part of their sharpness at the pixel that holds them.
    float rounding = 1.0 - float(SMAA_CORNER_ROUNDING) / 100.0;
    if (d1 == 0.0 && SMAACorner(edgesTex, ivec2(floor(first)), p1, ivec2(across), axis)) area *= rounding;
    if (d2 == 0.0 && SMAACorner(edgesTex, ivec2(floor(after)), p2, ivec2(across), axis)) area *= rounding;
    return area;
}

// What a pixel holds of a 45-degree run: bit 0 its top edge, bit 1 the run's other edge (its own left
// edge for a rising run, kind 0; its right neighbour's for a falling one, kind 1). 3: on the run.
float SMAADiagonalBits(sampler2D edgesTex, ivec2 q, int kind) {
    float top = SMAAEdgeAt(edgesTex, q).y;
    float side = SMAAEdgeAt(edgesTex, kind == 0 ? q : q + ivec2(1, 0)).x;
    return (top > 0.5 ? 1.0 : 0.0) + (side > 0.5 ? 2.0 : 0.0);
}

// The pixels of the run past p in direction dir (up to the diagonal steps) and the bits of the next one.
vec2 SMAADiagonalSearch(sampler2D edgesTex, ivec2 p, ivec2 dir, int kind) {
    int d = 0;
    while (d < SMAA_MAX_SEARCH_STEPS_DIAG && SMAADiagonalBits(edgesTex, p + dir * (d + 1), kind) == 3.0) ++d;
    return vec2(float(d), SMAADiagonalBits(edgesTex, p + dir * (d + 1), kind));
}

// The weights of the 45-degree run through p, when p lies on one longer than three pixels.
bool SMAADiagonalWeights(sampler2D edgesTex, sampler2D areaTex, ivec2 p, int kind, out vec2 weights) {
    weights = vec2(0.0);
    if (SMAADiagonalBits(edgesTex, p, kind) != 3.0) return false;
    ivec2 dir = kind == 0 ? ivec2(1, -1) : ivec2(1, 1);
    vec2 back = SMAADiagonalSearch(edgesTex, p, -dir, kind);
    vec2 ahead = SMAADiagonalSearch(edgesTex, p, dir, kind);
    if (back.x + ahead.x + 1.0 <= 3.0) return false;
    vec2 texel = vec2(SMAA_AREA_DIAGONAL_COLUMN, 0.0) + SMAA_AREA_DIAGONAL_BLOCK * vec2(back.y, ahead.y) +
                 vec2(back.x, ahead.x) + 0.5;
    weights = textureLod(areaTex, texel / SMAA_AREA_SIZE, 0.0).rg;
    return true;
}

vec4 SMAABlendingWeightCalculationPS(vec2 pixcoord, sampler2D edgesTex, sampler2D areaTex, sampler2D searchTex,
                                     vec4 subsampleIndices) {
    ivec2 p = ivec2(floor(pixcoord));
    vec2 centre = vec2(p) + 0.5;
    vec2 e = SMAATexel(edgesTex, p).rg;
    vec4 weights = vec4(0.0);
    bool diagonal = false;
    if (e.y > 0.5) {
        vec2 w;
        diagonal = SMAADiagonalWeights(edgesTex, areaTex, p, 0, w) || SMAADiagonalWeights(edgesTex, areaTex, p, 1, w);
        weights.rg = diagonal ? w : SMAAOrthogonalWeights(edgesTex, areaTex, searchTex, centre, 1);
    }
    // A left edge that ends a falling run's step belongs to the run of its left neighbour.
    vec2 unused;
    if (e.x > 0.5 && !diagonal && !SMAADiagonalWeights(edgesTex, areaTex, p - ivec2(1, 0), 1, unused)) {
        weights.ba = SMAAOrthogonalWeights(edgesTex, areaTex, searchTex, centre, 0);
    }
    return weights;
}

vec4 SMAANeighborhoodBlendingPS(ivec2 p, sampler2D colorTex, sampler2D blendTex) {
    vec4 own = SMAATexel(blendTex, p);
    float top = own.g, left = own.a;
    float bottom = SMAAInside(blendTex, p + ivec2(0, 1)) ? SMAATexel(blendTex, p + ivec2(0, 1)).r : 0.0;
    float right = SMAAInside(blendTex, p + ivec2(1, 0)) ? SMAATexel(blendTex, p + ivec2(1, 0)).b : 0.0;
    vec4 c = SMAATexel(colorTex, p);
    if (top + left + bottom + right < 1e-5) return c;
    bool horizontal = max(left, right) > max(top, bottom);
    vec2 w = horizontal ? vec2(left, right) : vec2(top, bottom);
    ivec2 step1 = horizontal ? ivec2(1, 0) : ivec2(0, 1);
    // The two fetches offset by the weights, as a linear filter would return them.
    vec4 towards_first = mix(c, SMAATexel(colorTex, p - step1), w.x);
    vec4 towards_second = mix(c, SMAATexel(colorTex, p + step1), w.y);
    return (towards_first * w.x + towards_second * w.y) / (w.x + w.y);
}
#endif
)";

// A step counts from a luma difference of 0.1, unless a stronger one close by hides it. With luma
// 0.5 here, 0.3 to the left and 0.8 beyond that, the left difference 0.2 passes the threshold, but
// twice 0.2 is below the neighbouring 0.5, so the mark is dropped. Fetches are clamped to the
// picture, so column 0 has no left edge and row 0 no top edge: they compare with themselves.
// Pixels without an edge are discarded and keep what the target held, so the target must be
// cleared to zero before this pass, or old marks would enter the searches.
constexpr SmaaPassText kEdges{"DevuvoZAvezirod SMAA edges", R"(
layout(location = 1) out vec4 v_offset[3];
void main() {
    FullScreen();
    SMAAEdgeDetectionVS(v_texcoord, v_offset);
}
)",
                              R"(
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 0) out vec4 o_color;
void main() {
    vec2 edges = SMAALumaEdgeDetectionPS(ivec2(gl_FragCoord.xy), colorTex);
    if (edges.x + edges.y == 0.0) discard;
    o_color = vec4(edges, 0.0, 0.0);
}
)"};

// The search reads two pixels per fetch. For a line that goes on three pixels to the right, the
// first fetch, 1.75 from the centre, returns 1.0 for pixels 1 and 2. The next, at 3.75, returns
// 0.25 because pixel 3 alone has the edge; the table steps back 1 from 4, giving distance 3.
// Diagonals are tried first, for a top edge, rising before falling, and need at least four pixels:
// one behind and two ahead is enough, one on each side is not. A pixel whose top edge lies on a
// diagonal gets no weights for its left edge.
constexpr SmaaPassText kWeights{"DevuvoZAvezirod SMAA weights", R"(
layout(location = 1) out vec4 v_offset[3];
layout(location = 4) out vec2 v_pixcoord;
void main() {
    FullScreen();
    SMAABlendingWeightCalculationVS(v_texcoord, v_pixcoord, v_offset);
}
)",
                                R"(
layout(set = 0, binding = 1) uniform sampler2D edgesTex;
layout(set = 0, binding = 2) uniform sampler2D areaTex;
layout(set = 0, binding = 3) uniform sampler2D searchTex;
layout(location = 4) in vec2 v_pixcoord;
layout(location = 0) out vec4 o_color;
void main() {
    o_color = SMAABlendingWeightCalculationPS(v_pixcoord, edgesTex, areaTex, searchTex, vec4(0.0));
}
)"};

// Weights are stored with the pixel that owns the edge, so a pixel takes its top and left shares
// from itself and its bottom and right shares from the neighbours below and to the right; beyond
// the picture those are zero. The pair with the larger weight wins and the other is ignored, a tie
// going to the vertical pair. With top 0.25 alone the result is 0.75 of the pixel and 0.25 of the
// one above. With bottom 0.25 as well it is 0.75 of the pixel and 0.125 of each neighbour. The
// early return keeps the division from a zero sum.
constexpr SmaaPassText kBlending{"DevuvoZAvezirod SMAA blending", R"(
layout(location = 1) out vec4 v_offset;
void main() {
    FullScreen();
    SMAANeighborhoodBlendingVS(v_texcoord, v_offset);
}
)",
                                 R"(
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(set = 0, binding = 2) uniform sampler2D blendTex;
layout(location = 0) out vec4 o_color;
void main() { o_color = SMAANeighborhoodBlendingPS(ivec2(gl_FragCoord.xy), colorTex, blendTex); }
)"};

}  // namespace

// The threshold, search lengths and corner rounding have defaults that hang on SMAA_THRESHOLD
// alone: whoever defines that macro without SMAA_PRESET_HIGH must define the other three too, or
// the pixel half will not compile. Both stage halves are included unless their guard is defined as
// 0 before this text. The longest orthogonal search returns 32 and the longest diagonal one 8, so
// raising the step counts also needs area blocks large enough to hold the new distances.
const std::string& SmaaLibraryText() {
    // The table constants come first, because the preprocessor must know the SMAA_AREA and
    // SMAA_SEARCH macros before the lookup functions use them. The text is joined once, on the
    // first call, and later calls share it. The view is turned into a string for the
    // concatenation.
    static const std::string text = smaa::SmaaTableConstantsGlsl() + std::string(kLibrary);
    return text;
}

// The result goes into edgesTex of the weights pass: left edges in red, top edges in green. Its
// fetches take whole texels, so the sampler's filter does not matter here.
const SmaaPassText& SmaaEdgesText() { return kEdges; }
// Here the filter does matter: edgesTex must be sampled linearly, since the search and the
// crossing test tell two pixels apart by their 0.75 and 0.25 shares. A linear areaTex also blends
// between stored distances. searchTex is read at texel centres.
const SmaaPassText& SmaaWeightsText() { return kWeights; }
// This pass needs the original colour at binding 1 and the finished weights at binding 2. It must
// write to a target other than the colour it reads, because it fetches neighbours.
const SmaaPassText& SmaaBlendingText() { return kBlending; }

}  // namespace devuvo_z_avezirod
