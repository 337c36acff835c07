// A linked pipeline draws what its whole pipeline draws: each scene is drawn once with pipelines
// linked from parts (their whole tasks held back) and once with the same descriptions made whole,
// and the colour, depth and stencil read back must be equal. A dynamic state the linked pipeline
// misses or keeps from another pipeline shows as a difference, or as a validation error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "library_fixture.h"

namespace gfx::test {
namespace {

// Corners as x, y, x, y in clip space. The halves and the thirds do not overlap, so each quad's
// outcome can be read in pixels of its own. On a 16-pixel row the thirds meet at 5.33 and 10.67,
// which gives them 5, 6 and 5 pixel centres.
constexpr float kLeft[4] = {-1, -1, 0, 1}, kRight[4] = {0, -1, 1, 1};
constexpr float kThirds[3][4] = {{-1, -1, -1.0f / 3, 1}, {-1.0f / 3, -1, 1.0f / 3, 1}, {1.0f / 3, -1, 1, 1}};

// Array references make the compiler reject anything but four floats. A mirrored quad faces the
// other way, which is how the tests reach the second face for culling and stencil.
Quad At(const float (&rect)[4], float z, const float (&colour)[4], bool mirrored = false) {
    Quad q;
    std::copy(rect, rect + 4, q.rect);
    std::copy(colour, colour + 4, q.colour);
    q.z = z;
    q.mirrored = mirrored;
    return q;
}
constexpr float kRed[4] = {1, 0, 0, 1}, kGreen[4] = {0, 1, 0, 1}, kWhite[4] = {1, 1, 1, 1};
// The channels differ and alpha is not 1, so exchanged channels or blend factors change the
// result.
constexpr float kHalf[4] = {1, 0.5f, 0.25f, 0.5f};

// The tests fill this by position, so the order of the fields is part of its use.
struct SceneDraw {
    // Runs once for the linked and once for the whole pipeline, so it must make the same changes
    // each time.
    std::function<void(GraphicsPipelineDesc&)> state;
    Quad quad;
    bool always_whole = false;  // drawn with a whole pipeline in both runs
    // Must be lower than the draw's own index. Render then ignores `state`, `always_whole` and
    // `pixel_shader`, but ExpectEquivalent still counts by `always_whole`, so that flag must match
    // the earlier draw's.
    int same_as = -1;           // drawn with the pipeline of that earlier draw
    bool pixel_shader = true;   // without one, the fragment-shader part holds no stage
};

struct Scene {
    Scene(std::string name, TEXTURE_FORMAT depth_format = TEX_FORMAT_UNKNOWN, float depth_value = 1.0f,
          std::uint8_t stencil_value = 0, std::uint32_t reference = 0)
        : what(std::move(name)), depth(depth_format), clear_depth(depth_value), clear_stencil(stencil_value),
          stencil_ref(reference) {}
    std::string what;
    TEXTURE_FORMAT depth;
    float clear_depth;
    std::uint8_t clear_stencil;
    std::uint32_t stencil_ref;
    float clear_colour[4] = {0, 0, 0, 0};
    float blend_constants[4] = {0, 0, 0, 0};
    std::vector<SceneDraw> draws;
};

// Depth and stencil stay empty when the scene's format lacks them, and two empty vectors compare
// equal. The counter holds only the rise during the scene's draws.
struct Readback {
    std::vector<std::uint32_t> colour;
    std::vector<std::uint8_t> depth, stencil;
    std::uint64_t linked_state_sets = 0;
};

class GfxLibraryEquivalence : public GfxLibrary {
protected:
    Readback Render(const Scene& scene, bool link) {
        SCOPED_TRACE(link ? "linked" : "whole");
        // Has to come before the first pipeline is made, so that no whole task can run while the
        // linked pipelines are being drawn.
        pool().Hold(true);
        std::vector<Ref<PipelineState>> pipelines;
        for (const SceneDraw& draw : scene.draws) {
            if (draw.same_as >= 0) {
                pipelines.push_back(pipelines[static_cast<std::size_t>(draw.same_as)]);
                continue;
            }
            const bool linked = link && !draw.always_whole;
            GraphicsPipelineStateCreateInfo info = Game(scene.what, linked);
            info.GraphicsPipeline.DSVFormat = scene.depth;
            // Applied after the common description and the depth format, so a scene can override
            // either.
            draw.state(info.GraphicsPipeline);
            if (!draw.pixel_shader) info.pPS.reset();
            pipelines.push_back(Make(info));
            // Without this check a pipeline that was made whole despite the link flag would be
            // compared with its own kind, and the test would prove nothing.
            EXPECT_EQ(pipelines.back()->linked(), linked);
        }
        Ref<Texture> target = Target(16);
        context().ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), scene.clear_colour,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ref<Texture> depth;
        if (scene.depth != TEX_FORMAT_UNKNOWN) {
            depth = MakeTexture(device(), scene.depth, 16, 16, BIND_DEPTH_STENCIL);
            context().ClearDepthStencil(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL),
                                        static_cast<CLEAR_DEPTH_STENCIL_FLAGS>(CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG),
                                        scene.clear_depth, scene.clear_stencil, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        Bind(*target, depth.get());
        // The reference and the blend constants belong to the context and not to the pipelines, so
        // they are set once for all draws of the scene.
        context().SetStencilRef(scene.stencil_ref);
        context().SetBlendFactors(scene.blend_constants);
        // Taken after all set-up, so that the difference below covers the draws alone.
        const std::uint64_t sets = LinkedStateSets();
        for (std::size_t i = 0; i < scene.draws.size(); ++i) DrawQuad(*pipelines[i], scene.draws[i].quad);
        Readback result;
        result.linked_state_sets = LinkedStateSets() - sets;
        result.colour = Pixels(*target);
        if (depth) {
            result.depth = ReadTexture(*d_, *depth, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
            if (scene.depth == TEX_FORMAT_D24_UNORM_S8_UINT) {
                result.stencil = ReadTexture(*d_, *depth, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
            }
        }
        EXPECT_NO_VALIDATION_ERRORS(d_->validation);
        pipelines.clear();  // their whole tasks are removed unrun
        // Comes after the pipelines are released; the other way round, the held tasks could start.
        pool().Hold(false);
        return result;
    }

    // Both runs of every scene: equal readbacks, and every bind of a linked pipeline set its state.
    void ExpectEquivalent(const std::vector<Scene>& scenes) {
        for (const Scene& scene : scenes) {
            SCOPED_TRACE(scene.what);
            const Readback linked = Render(scene, true);
            const Readback whole = Render(scene, false);
            EXPECT_EQ(linked.colour, whole.colour);
            EXPECT_EQ(linked.depth, whole.depth);
            EXPECT_EQ(linked.stencil, whole.stencil);
            EXPECT_EQ(whole.linked_state_sets, 0u);
            std::uint64_t linked_binds = 0;
            // Counts draws and not pipelines, since a pipeline bound again must set its state
            // again: linked A, whole B, linked A expects 2. The whole run must count 0.
            for (const SceneDraw& draw : scene.draws) linked_binds += !draw.always_whole;
            EXPECT_EQ(linked.linked_state_sets, linked_binds);
        }
    }
};

TEST_F(GfxLibraryEquivalence, CullingWindingAndDepthBias) {
    std::vector<Scene> scenes;
    // With culling on, the two quads face opposite ways, so one goes and the other stays, and
    // changing the winding changes which. A cull mode or winding that was not set therefore shows
    // in the colour.
    for (const CULL_MODE cull : {CULL_MODE_NONE, CULL_MODE_FRONT, CULL_MODE_BACK}) {
        for (const bool ccw : {false, true}) {
            const auto state = [cull, ccw](GraphicsPipelineDesc& g) {
                g.RasterizerDesc.CullMode = cull;
                g.RasterizerDesc.FrontCounterClockwise = ccw;
            };
            scenes.push_back({"cull " + std::to_string(cull) + (ccw ? " ccw" : " cw")});
            scenes.back().draws = {{state, At(kLeft, 0.5f, kRed)}, {state, At(kRight, 0.5f, kGreen, true)}};
        }
    }
    // A white quad writes depth 0.5; biased quads at the same depth pass the less test only when
    // their bias brings them nearer (100 units of D24 are about 6e-6).
    const auto biased = [](std::int32_t bias, float slope) {
        return [bias, slope](GraphicsPipelineDesc& g) {
            g.DepthStencilDesc.DepthEnable = true;
            g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
            g.RasterizerDesc.DepthBias = bias;
            g.RasterizerDesc.SlopeScaledDepthBias = slope;
            // The clamp takes the sign of the bias: a negative one is a lower limit, and 0 means
            // no clamp. At -1 it is far beyond the -6e-6 the bias amounts to, so it does not alter
            // the result.
            g.RasterizerDesc.DepthBiasClamp = bias < 0 ? -1.0f : 0.0f;
        };
    };
    Scene bias{"depth bias on D24S8", TEX_FORMAT_D24_UNORM_S8_UINT};
    // The order matters: the white quads must store 0.5 before the biased ones are tested. A bias
    // of -100 makes 0.5 about 0.499994, which is less and passes; +100 makes it about 0.500006,
    // which fails.
    bias.draws = {{biased(0, 0), At(kLeft, 0.5f, kWhite)},
                  {biased(0, 0), At(kRight, 0.5f, kWhite, true)},
                  {biased(-100, 0), At(kThirds[0], 0.5f, kGreen)},
                  {biased(100, 0.5f), At(kThirds[2], 0.5f, kRed, true)}};
    scenes.push_back(bias);
    ExpectEquivalent(scenes);
}

TEST_F(GfxLibraryEquivalence, DepthComparisonsAndWrites) {
    std::vector<Scene> scenes;
    // Walks the enumerators as integers, which needs them to be contiguous from NEVER to ALWAYS.
    for (int func = COMPARISON_FUNC_NEVER; func <= COMPARISON_FUNC_ALWAYS; ++func) {
        for (const bool write : {true, false}) {
            const auto state = [func, write](GraphicsPipelineDesc& g) {
                g.DepthStencilDesc.DepthEnable = true;
                g.DepthStencilDesc.DepthWriteEnable = write;
                g.DepthStencilDesc.DepthFunc = static_cast<COMPARISON_FUNCTION>(func);
            };
            Scene scene{"comparison " + std::to_string(func) + (write ? " writing" : " not writing"),
                        TEX_FORMAT_D32_FLOAT, 0.5f};
            // The stored depth is 0.5, so the three quads are less, equal and greater. Each
            // comparison lets through its own set: LESS only the first, LESS_EQUAL the first two,
            // NOT_EQUAL the first and third. The depth readback shows whether writes were on.
            scene.draws = {{state, At(kThirds[0], 0.25f, kRed)},
                           {state, At(kThirds[1], 0.5f, kGreen)},
                           {state, At(kThirds[2], 0.75f, kWhite)}};
            scenes.push_back(scene);
        }
    }
    // Depth alone: no pixel shader, no colour written.
    const auto depth_only = [](GraphicsPipelineDesc& g) {
        g.DepthStencilDesc.DepthEnable = true;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_GREATER;
        g.BlendDesc.RenderTargets[0].RenderTargetWriteMask = 0;
    };
    Scene alone{"depth without a pixel shader", TEX_FORMAT_D32_FLOAT, 0.5f};
    // The trailing values are not always whole, no shared pipeline, and no pixel shader. Against
    // 0.5 with GREATER, 0.25 fails and 0.75 passes, so the outcome is visible in depth while
    // colour stays as cleared.
    alone.draws = {{depth_only, At(kThirds[0], 0.25f, kRed), false, -1, false},
                   {depth_only, At(kThirds[2], 0.75f, kRed), false, -1, false}};
    scenes.push_back(alone);
    ExpectEquivalent(scenes);
}

TEST_F(GfxLibraryEquivalence, StencilOperationsOnBothFaces) {
    // The front quad fails its test (0x5A & 0x0F is not 0xA3 & 0x0F), the back quad passes its own:
    // each face applies its own operation through the write mask.
    std::vector<Scene> scenes;
    for (int op = STENCIL_OP_KEEP; op <= STENCIL_OP_DECR_WRAP; ++op) {
        const auto state = [op](GraphicsPipelineDesc& g) {
            DepthStencilStateDesc& ds = g.DepthStencilDesc;
            ds.DepthEnable = false;
            ds.StencilEnable = true;
            // The tests compare low halves only: 0x0A from the reference with 0x03 stored. Writes
            // touch the high half only, so from 0xA3 a ZERO leaves 0x03 and a REPLACE leaves 0x53.
            ds.StencilReadMask = 0x0F;
            ds.StencilWriteMask = 0xF0;
            ds.FrontFace = {static_cast<STENCIL_OP>(op), STENCIL_OP_KEEP, STENCIL_OP_ZERO, COMPARISON_FUNC_EQUAL};
            // Gives the back face the next operation (1 becomes 2, 8 wraps to 1), so the two faces
            // always differ and an exchange between them shows.
            ds.BackFace = {STENCIL_OP_ZERO, STENCIL_OP_KEEP, static_cast<STENCIL_OP>(op % 8 + 1),
                           COMPARISON_FUNC_NOT_EQUAL};
            g.RasterizerDesc.FrontCounterClockwise = true;
        };
        Scene scene{"operation " + std::to_string(op), TEX_FORMAT_D24_UNORM_S8_UINT, 1.0f, 0xA3, 0x5A};
        scene.draws = {{state, At(kLeft, 0.5f, kRed)}, {state, At(kRight, 0.5f, kGreen, true)}};
        scenes.push_back(scene);
    }
    ExpectEquivalent(scenes);
}

TEST_F(GfxLibraryEquivalence, BlendFactorsOperationsAndConstants) {
    struct Row {
        const char* what;
        BLEND_FACTOR source, dest;
        BLEND_OPERATION op;
    };
    constexpr Row kRows[] = {
        {"add one one", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_ADD},
        {"source alpha over", BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_OPERATION_ADD},
        {"blend constants", BLEND_FACTOR_BLEND_FACTOR, BLEND_FACTOR_INV_BLEND_FACTOR, BLEND_OPERATION_ADD},
        {"reverse subtract", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_REV_SUBTRACT},
        {"max of destination colour", BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_ONE, BLEND_OPERATION_MAX},
    };
    std::vector<Scene> scenes;
    for (const Row& row : kRows) {
        const auto state = [row](GraphicsPipelineDesc& g) {
            RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[0];
            b.BlendEnable = true;
            // Colour and alpha share the factors, and below the operation, so one row covers both
            // halves of the blend state.
            b.SrcBlend = b.SrcBlendAlpha = row.source;
            b.DestBlend = b.DestBlendAlpha = row.dest;
            b.BlendOp = b.BlendOpAlpha = row.op;
        };
        Scene scene{row.what};
        // Unequal channels give each row a recognisable result. Red is 1 over 0.25: source alpha
        // gives 0.5 + 0.125 = 0.625, and the blend constants give 0.25 + 0.1875 = 0.4375. Reverse
        // subtract leaves 0.75 - 0.25 = 0.5 in blue.
        const float clear[4] = {0.25f, 0.5f, 0.75f, 0.5f}, constants[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        std::copy(clear, clear + 4, scene.clear_colour);
        std::copy(constants, constants + 4, scene.blend_constants);
        // The right half is left undrawn and keeps the clear colour.
        scene.draws = {{state, At(kLeft, 0.5f, kHalf)}};
        scenes.push_back(scene);
    }
    ExpectEquivalent(scenes);
}

TEST_F(GfxLibraryEquivalence, ALinkedPipelineSetsItsStateAgainAfterAWholeOne) {
    // Linked A tests less against a cleared 0.5; whole B draws everywhere; A again must fail at 0.75.
    const auto a = [](GraphicsPipelineDesc& g) {
        g.DepthStencilDesc.DepthEnable = true;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
        g.RasterizerDesc.CullMode = CULL_MODE_BACK;
        g.RasterizerDesc.FrontCounterClockwise = true;
    };
    const auto b = [](GraphicsPipelineDesc& g) {
        g.DepthStencilDesc.DepthEnable = true;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_ALWAYS;
        g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    };
    Scene scene{"linked A, whole B, linked A", TEX_FORMAT_D32_FLOAT, 0.5f};
    // B is mirrored, so A's back-face culling would remove it if it leaked into B. The last quad
    // lies in a third where depth is still 0.5: at 0.75 it fails A's LESS, but B's ALWAYS would
    // let it through in white.
    scene.draws = {{a, At(kThirds[0], 0.25f, kRed)},
                   {b, At(kThirds[1], 0.75f, kGreen, true), true},
                   {a, At(kThirds[2], 0.75f, kWhite), false, 0}};
    ExpectEquivalent({scene});
}

}  // namespace
}  // namespace gfx::test
