// The end of translated vertex shaders on lavapipe, drawn with a companion fragment shader that
// writes what it receives: the host position from w or 1/w with the NDC transform, user clip and
// cull distances, vertex kill, expanded points and rectangles; against a CPU model of the transform
// and of which pixel centres the primitive covers.

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

class XenosShaderEnd : public XenosGpuTest {};

using Vec4 = std::array<float, 4>;
using Vec2 = std::array<float, 2>;

// The guest program: j = r0.x - c5.x, r1 = c0 + j (c1 + j c2), exported as the position, and
// r`interpolator` as interpolator 0; `extra` runs before the exports.
std::vector<std::uint32_t> PlacingProgram(std::vector<ClauseInstruction> extra = {}, std::uint32_t interpolator = 1) {
    UcodeAssembler a;
    // The three instructions evaluate the quadratic from the inside out: r3 = j in each component,
    // then r1 = j c2 + c1, then r1 = r1 j + c0. For j = 0, 1 and 2 this gives c0, c0 + c1 + c2 and
    // c0 + 2 c1 + 4 c2, enough to place three vertices freely without a vertex fetch.
    std::vector<ClauseInstruction> clause = {
        InClause(Alu().Vector("add").VectorDest(3).VectorMask(0xF).Source(1, Reg(0, "xxxx")).Source(2, Const(5).Neg())),
        InClause(Alu()
                     .Vector("mad")
                     .VectorDest(1)
                     .VectorMask(0xF)
                     .Source(1, Reg(3))
                     .Source(2, Const(2))
                     .Source(3, Const(1))),
        InClause(
            Alu().Vector("mad").VectorDest(1).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(3)).Source(3, Const(0))),
    };
    // r1 already holds the position here, so extra instructions that write r1 would move the
    // vertex. Those in these tests write an export or r2.
    clause.insert(clause.end(), extra.begin(), extra.end());
    // The max of a register with itself is used as a plain move.
    clause.push_back(InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1))));
    clause.push_back(InClause(
        Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(interpolator)).Source(2, Reg(interpolator))));
    a.ExecEnd(std::move(clause));
    return a.Words();
}

// Guest vertices first, first + 1 and first + 2 at `p`: c0-c2 of the program above.
void PlaceVertices(GuestState& state, const std::array<Vec4, 3>& p, std::uint32_t first = 0) {
    Vec4 c0{}, c1{}, c2{};
    // The coefficients describe the parabola through the three points, one component at a time.
    // For the x values -1.7, 1.9, -1.7 of kTriangle, c2 = (-1.7 - 3.8 - 1.7) / 2 = -3.6 and c1 =
    // 1.9 + 1.7 + 3.6 = 7.2; at j = 1 the program gets -1.7 + 7.2 - 3.6 = 1.9. At j = 0 only c0 is
    // left, so the first vertex comes out unrounded and can be compared exactly.
    for (std::uint32_t k = 0; k < 4; ++k) {
        c0[k] = p[0][k];
        c2[k] = (p[2][k] - 2.0f * p[1][k] + p[0][k]) / 2.0f;
        c1[k] = p[1][k] - p[0][k] - c2[k];
    }
    state.SetFloat(0, c0[0], c0[1], c0[2], c0[3]);
    state.SetFloat(1, c1[0], c1[1], c1[2], c1[3]);
    state.SetFloat(2, c2[0], c2[1], c2[2], c2[3]);
    // The program subtracts c5 component by component from r0.xxxx, so all four components need
    // the same value. With first = 9, guest indices 9 to 11 give j = 0 to 2.
    const auto f = static_cast<float>(first);
    state.SetFloat(5, f, f, f, f);
}

// The host clip position of a guest position, by the transform's formula.
struct Transform {
    // Bit 10 says that the guest w is already W, otherwise W is 1 / w; bit 8 multiplies x and y by
    // W, and bit 9 does so for z. With all three clear and a guest w of 2, W is 0.5 and x, y and z
    // pass unchanged.
    std::uint32_t flags = 0;
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    std::array<float, 3> offset{};

    float W(const Vec4& guest) const { return (flags & (1u << 10)) ? guest[3] : 1.0f / guest[3]; }
    std::array<float, 3> Scaled(const Vec4& guest) const {
        const float w = W(guest);
        const bool xy = flags & (1u << 8);
        const bool z = flags & (1u << 9);
        return {xy ? guest[0] * w : guest[0], xy ? guest[1] * w : guest[1], z ? guest[2] * w : guest[2]};
    }
    Vec4 Clip(const Vec4& guest) const {
        const float w = W(guest);
        const auto p = Scaled(guest);
        Vec4 q{};
        for (std::uint32_t c = 0; c < 3; ++c) {
            // The offset is multiplied by W so that it becomes a plain shift after the divide by
            // W. For kTriangle[0] with no flags, scale 0.5 and offset 0.25, x is -1.7 * 0.5 + 0.25
            // * 0.5 = -0.725, and over W = 0.5 that is -1.45.
            const float scaled = p[c] * scale[c];
            const float shifted = offset[c] * w;
            q[c] = scaled + shifted;
        }
        q[3] = w;
        return q;
    }
    void Apply(GuestState& state) const {
        // Flags are ORed in, so bits already set in the state survive, while scale and offset
        // replace what was there.
        state.system.flags |= flags;
        std::copy(scale.begin(), scale.end(), state.system.ndc_scale);
        std::copy(offset.begin(), offset.end(), state.system.ndc_offset);
    }
};

// The NDC position of pixel centre (x, y) of a `size` square target.
Vec2 PixelCentre(std::uint32_t x, std::uint32_t y, std::uint32_t size) {
    // The half moves from the pixel's corner to its centre. For a size of 8, pixel 0 lies at 0.5 *
    // 2 / 8 - 1 = -0.875 and pixel 7 at 0.875.
    return {(static_cast<float>(x) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f,
            (static_cast<float>(y) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f};
}

// Whether `point` is inside the triangle of `a`, `b`, `c` (NDC; the fixtures put no centre on an edge).
bool Inside(const Vec2& point, const Vec2& a, const Vec2& b, const Vec2& c) {
    // The sign of this cross product tells on which side of an edge the point lies. The point is
    // inside when all three signs agree, and either sign will do, because a negative y scale turns
    // the winding round.
    auto edge = [&](const Vec2& from, const Vec2& to) {
        return (to[0] - from[0]) * (point[1] - from[1]) - (to[1] - from[1]) * (point[0] - from[0]);
    };
    const float e0 = edge(a, b), e1 = edge(b, c), e2 = edge(c, a);
    // Rounding would decide a centre this close to an edge, and the model and the rasteriser could
    // then disagree, so the fixture is reported instead.
    EXPECT_GT(std::min({std::abs(e0), std::abs(e1), std::abs(e2)}), 1e-3f) << "a pixel centre on an edge";
    return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
}

Vec2 Ndc(const Vec4& clip) {
    return {clip[0] / clip[3], clip[1] / clip[3]};
}

// The interpolator setting that matches PlacingProgram's single export is added here, so a test
// sets only the fields it is about. The device's own features apply unless the caller passes
// others, as the guest-index test does.
TranslatedDraw DrawVertices(XenosVulkanDevice& device, const std::vector<std::uint32_t>& microcode,
                            ShaderModification modification, const GuestState& state, const DrawOptions& options = {},
                            std::optional<SpirvShaderTranslator::HostFeatures> features = std::nullopt) {
    return TranslateAndDraw(device, ShaderType::kVertex, microcode, modification.set_vs_interpolators(1).value(), state,
                            features ? *features : device.Features(), CacheParameters(), options);
}

// The pixels the companion wrote (its gl_FragCoord.w is never 0).
std::vector<bool> Drawn(const PixelRun& run) {
    std::vector<bool> drawn;
    // The second colour output holds gl_FragCoord, whose w is 1 / W. A pixel that no fragment
    // reached counts as undrawn because its w is still 0.
    for (const Vec4& coord : run.colors[1]) {
        drawn.push_back(coord[3] != 0.0f);
    }
    return drawn;
}

std::string Picture(const std::vector<bool>& pixels, std::uint32_t size) {
    // Rows follow the y-then-x order in which the tests fill their expected vectors. Comparing two
    // such strings shows both shapes on failure rather than one wrong index.
    std::string text;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            text += pixels[y * size + x] ? '#' : '.';
        }
        text += '\n';
    }
    return text;
}

// A triangle that covers part of the target under the transforms of the table below.
const std::array<Vec4, 3> kTriangle = {Vec4{-1.7f, 1.3f, 0.0625f, 2.0f}, Vec4{1.9f, 1.3f, 0.0625f, 2.0f},
                                       Vec4{-1.7f, -1.9f, 0.0625f, 2.0f}};

TEST_F(XenosShaderEnd, PositionFromWAndTheNdcTransform) {
    struct Case {
        const char* what;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"bits 8-10 clear: W = 1 / w", 0},
        {"bits 10 and 8: W = w, x and y times w", (1u << 10) | (1u << 8)},
        {"bits 10 and 9: z times w", (1u << 10) | (1u << 9)},
        {"bit 8 alone: x and y times 1 / w", 1u << 8},
    };
    // With bit 8 set, W cancels out of x and y: in the second and fourth rows vertex 0 has NDC x =
    // -1.7 * 0.5 + 0.25 = -0.6 alike. Depth and 1 / W tell those rows apart, 1 / W being 0.5 in
    // one and 2 in the other, so coverage alone would not be enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transform transform;
        transform.flags = c.flags;
        transform.scale = {0.5f, -0.5f, 1.0f};
        transform.offset = {0.25f, 0.125f, 0.5f};
        GuestState state;
        transform.Apply(state);
        PlaceVertices(state, kTriangle);
        const TranslatedDraw draw = DrawVertices(device(), PlacingProgram(), ShaderModification(), state);
        ASSERT_TRUE(draw.ok) << draw.error;
        std::array<Vec2, 3> ndc;
        for (std::uint32_t v = 0; v < 3; ++v) {
            ndc[v] = Ndc(transform.Clip(kTriangle[v]));
        }
        // One vertex is enough for depth and W, since all three share z and w. These values are
        // exact in binary, so the pixels can be compared without a tolerance: with no flags, depth
        // is (0.0625 + 0.5 * 0.5) / 0.5 = 0.625.
        const Vec4 clip = transform.Clip(kTriangle[0]);
        std::vector<bool> expected;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                const bool inside = Inside(PixelCentre(x, y, draw.run.size), ndc[0], ndc[1], ndc[2]);
                expected.push_back(inside);
                if (inside) {
                    const Vec4 coord = {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, clip[2] / clip[3],
                                        1.0f / clip[3]};
                    EXPECT_EQ(draw.run.Color(1, x, y), coord) << "pixel " << x << ", " << y;
                    EXPECT_EQ(draw.run.Color(0, x, y), kTriangle[0]) << "the interpolator is the guest's";
                }
            }
        }
        EXPECT_EQ(Picture(Drawn(draw.run), draw.run.size), Picture(expected, draw.run.size));
    }
}

// Plane distances at each pixel centre (linear across the triangle, whose vertices share W).
std::vector<bool> Unclipped(const Transform& transform, const std::vector<Vec4>& planes, const Vec4& guest,
                            std::uint32_t size) {
    const float w = transform.W(guest);
    std::vector<bool> kept;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const Vec2 n = PixelCentre(x, y, size);
            // This undoes Transform::Clip: n * W is the clip position, and taking off offset * W
            // and dividing by scale gives the position before the NDC transform, which is what the
            // planes are tested against. With W = 0.5, the plane (1, 0, 0, 0.25) keeps x >=
            // -0.125, which is NDC x >= 0.125 for scale 0.5 and offset 0.25. z is set to 0 and
            // left out of the sum, so planes with a z term cannot be modelled here.
            const Vec4 p = {(n[0] * w - transform.offset[0] * w) / transform.scale[0],
                            (n[1] * w - transform.offset[1] * w) / transform.scale[1], 0.0f, w};
            bool in = true;
            for (const Vec4& plane : planes) {
                in &= plane[0] * p[0] + plane[1] * p[1] + plane[3] * p[3] >= 0.0f;
            }
            kept.push_back(in);
        }
    }
    return kept;
}

TEST_F(XenosShaderEnd, UserClipPlanesClipOrCull) {
    Transform transform;
    transform.scale = {0.5f, -0.5f, 1.0f};
    transform.offset = {0.25f, 0.125f, 0.5f};
    const std::vector<Vec4> two = {{1.0f, 0.0f, 0.0f, 0.25f}, {0.0f, 1.0f, 0.0f, 0.0f}};
    // Culling needs one and the same distance to be negative at all vertices. The first plane
    // changes sign across the triangle; the second gives -W = -0.5 at each vertex and so culls it.
    // Neither plane in the list above is negative at all three vertices, which is why that list
    // keeps the whole triangle.
    const std::vector<Vec4> negative = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, -1.0f}};
    const std::vector<Vec4> six(6, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
    struct Case {
        const char* what;
        std::vector<Vec4> planes;
        std::uint32_t count;  // vs_clip_planes
        bool as_cull;
        // The outcome is relative to the triangle's coverage: the part the planes keep, all of it,
        // or nothing.
        enum { kClipped, kWhole, kNothing } drawn;
    };
    const Case cases[] = {
        {"two planes clip the pixels on their negative side", two, 2, false, Case::kClipped},
        {"as cull distances they keep a primitive that is partly outside", two, 2, true, Case::kWhole},
        {"a plane negative at every vertex culls the primitive", negative, 2, true, Case::kNothing},
        {"seven planes declare and use six", six, 7, false, Case::kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        transform.Apply(state);
        PlaceVertices(state, kTriangle);
        // The loop copies the planes supplied, not the count in the modification: the last row
        // asks for seven but supplies six.
        for (std::uint32_t i = 0; i < c.planes.size(); ++i) {
            std::copy(c.planes[i].begin(), c.planes[i].end(), state.system.user_clip_planes[i]);
        }
        const TranslatedDraw draw =
            DrawVertices(device(), PlacingProgram(),
                         ShaderModification().set_vs_clip_planes(c.count).set_vs_clip_planes_as_cull(c.as_cull), state);
        ASSERT_TRUE(draw.ok) << draw.error;
        std::array<Vec2, 3> ndc;
        for (std::uint32_t v = 0; v < 3; ++v) {
            ndc[v] = Ndc(transform.Clip(kTriangle[v]));
        }
        const std::vector<bool> kept = Unclipped(transform, c.planes, kTriangle[0], draw.run.size);
        std::vector<bool> expected;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                const bool inside = Inside(PixelCentre(x, y, draw.run.size), ndc[0], ndc[1], ndc[2]);
                expected.push_back(c.drawn == Case::kNothing ? false
                                   : c.drawn == Case::kWhole ? inside
                                                             : inside && kept[y * draw.run.size + x]);
            }
        }
        EXPECT_EQ(Picture(Drawn(draw.run), draw.run.size), Picture(expected, draw.run.size));
        if (c.count == 7) {
            // gl_PerVertex { gl_Position, gl_ClipDistance[6] }.
            const SpirvModule module(draw.words);
            // A struct type definition is its first word, the result id and one id per member, so
            // four words mean two members and [3] is the second one. An array type ends in the id
            // of its length constant, whose last word is the length itself.
            const auto& per_vertex = module.Definition(module.IdNamed("gl_PerVertex"));
            ASSERT_EQ(per_vertex.size(), 4u);
            const auto& distances = module.Definition(per_vertex[3]);
            ASSERT_EQ(distances.size(), 4u);
            EXPECT_EQ(module.Definition(distances[3]).back(), 6u);
        }
    }
}

TEST_F(XenosShaderEnd, KilledVerticesDrawNothing) {
    // The kill value (the third component of export 63) from c4.z, or from the vertex's index.
    auto killing = [](bool by_index) {
        // Mask 0x4 writes only the third component. By index, r0.x is spread into it, so vertex 0
        // gets 0 and survives while vertices 1 and 2 get nonzero values and are killed. With cull
        // distances one surviving vertex is enough to keep the whole primitive.
        return PlacingProgram({InClause(Alu()
                                            .Vector("max")
                                            .Export(63)
                                            .VectorMask(0x4)
                                            .Source(1, by_index ? Reg(0, "xxxx") : Const(4))
                                            .Source(2, by_index ? Reg(0, "xxxx") : Const(4)))});
    };
    struct Case {
        const char* what;
        bool by_index;
        float kill;
        bool as_cull;
        bool drawn;
    };
    const Case cases[] = {
        {"a killed vertex gets W = NaN", false, 1.0f, false, false},
        {"with kill as cull it gets cull distance -1", false, 1.0f, true, false},
        {"-0.0 kills nothing", false, -0.0f, false, true},
        {"a primitive with one vertex left is not culled", true, 0.0f, true, true},
    };
    Transform transform;
    transform.scale = {0.5f, -0.5f, 1.0f};
    transform.offset = {0.25f, 0.125f, 0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        transform.Apply(state);
        PlaceVertices(state, kTriangle);
        state.SetFloat(4, 0.0f, 0.0f, c.kill, 0.0f);
        const TranslatedDraw draw =
            DrawVertices(device(), killing(c.by_index), ShaderModification().set_vs_kill_as_cull(c.as_cull), state);
        ASSERT_TRUE(draw.ok) << draw.error;
        std::uint32_t drawn = 0;
        for (const bool pixel : Drawn(draw.run)) {
            drawn += pixel ? 1 : 0;
        }
        EXPECT_EQ(drawn != 0, c.drawn) << Picture(Drawn(draw.run), draw.run.size);
        const SpirvModule module(draw.words);
        // The module is searched for the constant itself, because coverage alone cannot show how a
        // vertex was killed: both ways draw nothing. The check holds for the rows that kill
        // nothing too, since the code is chosen by the modification and not by the value.
        bool nan = false;
        for (const auto& constant : module.Instructions(spv::OpConstant)) {
            nan |= constant.size() == 4 && constant[3] == 0x7FC00000u;
        }
        EXPECT_EQ(nan, !c.as_cull) << "W becomes a quiet NaN only without the cull distance";
    }
}

TEST_F(XenosShaderEnd, GuestIndexFromMemorySwapped) {
    // Host vertices 0-2 read guest indices 9-11 from 0x4000, stored 8-in-32 swapped.
    GuestState state;
    // The program subtracts 9, so the triangle appears only if the loaded indices really are 9 to
    // 11. Host indices 0 to 2 used directly would give j = -9 to -7 and other positions.
    PlaceVertices(state, kTriangle, 9);
    state.system.flags |= 1u;
    state.system.vertex_index_load_address = 0x4000;
    state.system.vertex_index_endian = 2;
    for (std::uint32_t v = 0; v < 3; ++v) {
        // Memory is indexed in 32-bit words, so byte address 0x4000 is word 0x1000. Index 9 is
        // stored as 0x09000000.
        state.memory[0x1000 + v] = __builtin_bswap32(9 + v);
    }
    SpirvShaderTranslator::HostFeatures features = device().Features();
    features.host_full_indices = 0;
    const TranslatedDraw draw = DrawVertices(device(), PlacingProgram(), ShaderModification(), state, {}, features);
    ASSERT_TRUE(draw.ok) << draw.error;
    EXPECT_EQ(draw.run.Color(0, 0, 3), kTriangle[0]) << "guest vertex 9 placed the triangle";
    const TranslatedDraw unswapped = [&] {
        // The state is copied so that only the endian setting differs from the first draw. Read
        // without the swap, index 9 becomes 0x09000000 = 150994944, and the quadratic throws the
        // vertices far away.
        GuestState other = state;
        other.system.vertex_index_endian = 0;
        return DrawVertices(device(), PlacingProgram(), ShaderModification(), other, {}, features);
    }();
    ASSERT_TRUE(unswapped.ok) << unswapped.error;
    EXPECT_NE(unswapped.run.Color(0, 0, 3), kTriangle[0]) << "unswapped, the indices are far off";
}

// One point or rectangle per four host vertices, as the primitive processor draws them.
DrawOptions Expanded(std::uint32_t first_primitive, std::string companion = "pass_through.frag") {
    DrawOptions options;
    for (std::uint32_t v = 0; v < 4; ++v) {
        options.strip_indices.push_back(first_primitive * 4 + v);
    }
    options.companion = std::move(companion);
    return options;
}

TEST_F(XenosShaderEnd, PointsExpandToSquares) {
    // A point at the centre with W = 1; the written size from c4.x, or none.
    auto sized = [](bool writes_size) {
        // Without a size the program has no export 63 at all, so the value set at the start of the
        // shader stays in force.
        return writes_size
                   ? PlacingProgram({InClause(
                         Alu().Vector("max").Export(63).VectorMask(0x1).Source(1, Const(4)).Source(2, Const(4)))})
                   : PlacingProgram();
    };
    struct Case {
        const char* what;
        std::optional<float> size;
        // The diameter expected after the choice between written and constant size and after the
        // clamp. A written -2.0 becomes the minimum of 2.0 when it is stored, so it does not fall
        // back to the constant the way the initial -1.0 does.
        Vec2 diameter;
    };
    const Case cases[] = {
        {"no size written (its -1.0 at the start): the constant diameter", std::nullopt, {8.0f, 2.0f}},
        {"3.0 gives (3, 3)", 3.0f, {3.0f, 3.0f}},
        {"-2.0 takes the minimum in the store clamp", -2.0f, {2.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        const Vec4 centre = {0.0f, 0.0f, 0.25f, 1.0f};
        // Three equal positions make c1 and c2 zero, so the program returns the centre whatever
        // index it gets, and the corners can come only from the expansion.
        PlaceVertices(state, {centre, centre, centre});
        state.SetFloat(4, c.size.value_or(0.0f), 0.0f, 0.0f, 0.0f);
        state.system.point_constant_diameter[0] = 8.0f;
        state.system.point_constant_diameter[1] = 2.0f;
        state.system.point_vertex_diameter_min = 2.0f;
        state.system.point_vertex_diameter_max = 100.0f;
        state.system.point_screen_diameter_to_ndc_radius[0] = 0.3f;
        state.system.point_screen_diameter_to_ndc_radius[1] = 0.3f;
        const ShaderModification modification = ShaderModification()
                                                    .set_vs_host_stage(SpirvShaderTranslator::kHostStagePointExpansion)
                                                    .set_vs_point_size_output(true);
        const TranslatedDraw draw = DrawVertices(device(), sized(c.size.has_value()), modification, state,
                                                 Expanded(0, "point_coordinates.frag"));
        ASSERT_TRUE(draw.ok) << draw.error;
        // The NDC radius is the diameter times 0.3: (8, 2) gives (2.4, 0.6), wider than the
        // target, so only the vertical edges of the range show there, while 3.0 gives 0.9 on both
        // axes.
        const float r[2] = {c.diameter[0] * 0.3f, c.diameter[1] * 0.3f};
        std::vector<bool> expected;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                const Vec2 n = PixelCentre(x, y, draw.run.size);
                const bool inside = std::abs(n[0]) < r[0] && std::abs(n[1]) < r[1];
                expected.push_back(inside);
                if (inside) {
                    // The corner flags put coordinate 0 at -r and 1 at +r.
                    const Vec4& coordinates = draw.run.Color(2, x, y);
                    // The coordinate is linear across the square, 0.5 at its centre. It is
                    // interpolated, hence the small tolerance.
                    EXPECT_NEAR(coordinates[0], (n[0] + r[0]) / (2.0f * r[0]), 1e-6f) << "pixel " << x << ", " << y;
                    EXPECT_NEAR(coordinates[1], (n[1] + r[1]) / (2.0f * r[1]), 1e-6f) << "pixel " << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(Picture(Drawn(draw.run), draw.run.size), Picture(expected, draw.run.size));
    }
}

TEST_F(XenosShaderEnd, PointClipModeMovesThePlaneToTheCorner) {
    // A plane through the point's centre: at the centre every corner is kept; at the corners the
    // left half is clipped.
    for (const std::uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        GuestState state;
        const Vec4 centre = {0.0f, 0.0f, 0.25f, 1.0f};
        PlaceVertices(state, {centre, centre, centre});
        // A diameter of 5 times 0.2 gives a radius of 1, so the square fills the target exactly
        // and any missing pixel is the plane's doing. The plane's distance is x: 0 at the centre,
        // which is not negative and keeps everything, but -1 and +1 at the corners, which clips
        // where x is below 0.
        state.system.point_constant_diameter[0] = 5.0f;
        state.system.point_constant_diameter[1] = 5.0f;
        state.system.point_screen_diameter_to_ndc_radius[0] = 0.2f;
        state.system.point_screen_diameter_to_ndc_radius[1] = 0.2f;
        const Vec4 plane = {1.0f, 0.0f, 0.0f, 0.0f};
        std::copy(plane.begin(), plane.end(), state.system.user_clip_planes[0]);
        const ShaderModification modification = ShaderModification()
                                                    .set_vs_host_stage(SpirvShaderTranslator::kHostStagePointExpansion)
                                                    .set_vs_clip_planes(1)
                                                    .set_vs_point_clip_mode(mode);
        const TranslatedDraw draw = DrawVertices(device(), PlacingProgram(), modification, state, Expanded(0));
        ASSERT_TRUE(draw.ok) << draw.error;
        std::vector<bool> expected;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                expected.push_back(mode == 0 || x >= draw.run.size / 2);
            }
        }
        EXPECT_EQ(Picture(Drawn(draw.run), draw.run.size), Picture(expected, draw.run.size));
    }
}

TEST_F(XenosShaderEnd, RectanglesFromTheirRightAngle) {
    // (0, 0), (4, 0) and (0, 3) in any order: the rectangle up to (4, 3), which the transform puts
    // over x in [-1, 1] and y in [-1, 0.5].
    Transform transform;
    // The points have w = 1, so W is 1 and the result is p * 0.5 - 1: x = 4 goes to 1, y = 3 to
    // 0.5 and the origin to (-1, -1).
    transform.scale = {0.5f, 0.5f, 1.0f};
    transform.offset = {-1.0f, -1.0f, 0.0f};
    const Vec4 a = {0.0f, 0.0f, 0.25f, 1.0f}, b = {4.0f, 0.0f, 0.25f, 1.0f}, c = {0.0f, 3.0f, 0.25f, 1.0f};
    struct Case {
        const char* what;
        std::array<Vec4, 3> vertices;
        std::uint32_t rectangle;
    };
    const Case cases[] = {
        {"right angle at vertex 0", {a, b, c}, 0},
        {"right angle at vertex 1", {b, a, c}, 0},
        {"right angle at vertex 2", {c, b, a}, 0},
        {"host vertices 12-15 are rectangle 3, guest vertices 9-11", {b, c, a}, 3},
    };
    // r2 accumulates c4 in every pass and goes to interpolator 0 instead of the position.
    const std::vector<std::uint32_t> accumulating = PlacingProgram(
        {InClause(Alu().Vector("add").VectorDest(2).VectorMask(0xF).Source(1, Reg(2)).Source(2, Const(4)))}, 2);
    // The fourth corner is the sum of the two other vertices less the one at the right angle, here
    // b + c - a = (4, 3). Each order of the vertices must give the same picture, so a right angle
    // looked for at a fixed vertex would fail some rows.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GuestState state;
        transform.Apply(state);
        // Rectangle k owns guest vertices 3k to 3k + 2 but host vertices 4k to 4k + 3, so
        // rectangle 3 needs first = 9 here and strip indices from 12 in Expanded.
        PlaceVertices(state, k.vertices, k.rectangle * 3);
        // r2 starts at zero and gets c4 added once per pass. If a pass kept the registers of the
        // one before, the interpolator would show a multiple such as 3.0 instead of 1.5.
        state.SetFloat(4, 1.5f, 2.5f, 3.5f, 4.5f);
        const ShaderModification modification =
            ShaderModification().set_vs_host_stage(SpirvShaderTranslator::kHostStageRectangleExpansion);
        const TranslatedDraw draw = DrawVertices(device(), accumulating, modification, state, Expanded(k.rectangle));
        ASSERT_TRUE(draw.ok) << draw.error;
        std::vector<bool> expected;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                // Only y is tested because the rectangle spans the full width of the target, from
                // -1 to 1.
                const bool inside = PixelCentre(x, y, draw.run.size)[1] < 0.5f;
                expected.push_back(inside);
                if (inside) {
                    EXPECT_EQ(draw.run.Color(0, x, y), (Vec4{1.5f, 2.5f, 3.5f, 4.5f}))
                        << "each pass starts from cleared registers; pixel " << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(Picture(Drawn(draw.run), draw.run.size), Picture(expected, draw.run.size));
    }
}

}  // namespace
