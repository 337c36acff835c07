// Rasteriser, depth and stencil state: topologies, fill, depth clamp, stencil operations, depth bias.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline_fixture.h"

namespace gfx::test {
namespace {

// Words are 0xAABBGGRR, so green is full alpha and full green with blue and red at zero.
constexpr std::uint32_t kWhite = 0xFFFFFFFF, kGreen = 0xFF00FF00;

// Has to match the input layout in LayoutPipeline field for field: 8 + 8 + 4 = 20 bytes with no
// padding. A new or reordered field needs the same change there.
struct LayoutVertex {
    float position[2];
    float uv[2];
    std::uint8_t colour[4];
};

// A white vertex at the centre of pixel (x, y) of a 16x16 target.
LayoutVertex At(int x, int y) {
    // Two units of normalised space span 16 pixels, so a pixel is 1/8 wide, and the half moves the
    // vertex to the pixel's centre. Row 0 is at the top while y points up, hence the flipped sign:
    // At(2, 2) is 2.5 / 8 - 1 = -0.6875 in x and 1 - 2.5 / 8 = 0.6875 in y.
    return {{(x + 0.5f) / 8.0f - 1.0f, 1.0f - (y + 0.5f) / 8.0f}, {0, 0}, {255, 255, 255, 255}};
}

// Pipelines of white vertices in the layout of 2 floats, 2 floats and 4 normalised bytes.
class GfxVertices : public GfxPipeline {
protected:
    Ref<PipelineState> LayoutPipeline(PRIMITIVE_TOPOLOGY topology) {
        GraphicsPipelineStateCreateInfo info = Graphics("vertices", "layout.vert", "colour.frag");
        info.GraphicsPipeline.InputLayout = {{0, 0, 2, VT_FLOAT32, false}, {1, 0, 2, VT_FLOAT32, false},
                                             {2, 0, 4, VT_UINT8, true}};
        info.GraphicsPipeline.PrimitiveTopology = topology;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a function that returns one. A caller still gets the pipeline after a failure.
        EXPECT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
        return pipeline;
    }
    // Maps `vertices` into `buffer` and binds it with `pipeline` and a fresh 16x16 target.
    Ref<Texture> Prepare(PipelineState& pipeline, Buffer& buffer, const LayoutVertex* vertices, std::size_t count) {
        // `buffer` has to be a dynamic one of at least count * 20 bytes; nothing here checks its
        // size. The old contents are discarded, so one buffer can serve several cases in turn.
        std::memcpy(context().MapBuffer(&buffer, MAP_WRITE, MAP_FLAG_DISCARD), vertices, count * sizeof(LayoutVertex));
        Ref<Texture> target = Target(16);
        Bind(*target);
        context().SetPipelineState(&pipeline);
        Buffer* vb = &buffer;
        context().SetVertexBuffers(0, 1, &vb, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                   SET_VERTEX_BUFFERS_FLAG_RESET);
        return target;
    }
};

TEST_F(GfxVertices, EachTopologyJoinsTheSameFourVertices) {
    // A (2,2), B (12,2), C (2,12), D (12,12): points, two lines, an open Z, one triangle, a quad.
    const LayoutVertex corners[4] = {At(2, 2), At(12, 2), At(2, 12), At(12, 12)};
    struct Pixel {
        int x, y;
    };
    // Each character of `lit` below belongs to the probe at the same index, so the two must change
    // together. The probes sit on A, on the middle of AB, on the middle of BC, twice inside ABC,
    // once inside BCD and on CD.
    const Pixel kProbes[] = {{2, 2}, {7, 2}, {7, 7}, {4, 4}, {7, 4}, {10, 10}, {7, 12}};
    struct Case {
        PRIMITIVE_TOPOLOGY topology;
        const char* lit;  // per probe: 1 lit, 0 dark, - not asked (a line's end or a triangle's edge)
    };
    // The line list joins A to B and C to D, so (7,2) and (7,12) are lit; the strip adds B to C,
    // which passes through (7,7) because x + y is 14 all along it. The triangle list makes ABC and
    // ignores D. Its edge BC also runs through the centre of (7,7), but as a lower right edge it
    // doesn't own that pixel under the fill rule, hence the 0. In the triangle strip, BCD shares
    // that edge and fills it.
    const Case kCases[] = {
        {PRIMITIVE_TOPOLOGY_POINT_LIST, "1000000"},      {PRIMITIVE_TOPOLOGY_LINE_LIST, "-100001"},
        {PRIMITIVE_TOPOLOGY_LINE_STRIP, "-110001"},      {PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, "--0110-"},
        {PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, "--1111-"},
    };
    Ref<Buffer> vertices = Dynamic(sizeof(corners), BIND_VERTEX_BUFFER);
    for (const Case& c : kCases) {
        SCOPED_TRACE("topology " + std::to_string(c.topology));
        Ref<PipelineState> pipeline = LayoutPipeline(c.topology);
        Ref<Texture> target = Prepare(*pipeline, *vertices, corners, std::size(corners));
        context().Draw({4});
        const auto pixels = Pixels(*target);
        for (std::size_t p = 0; p < std::size(kProbes); ++p) {
            // Probes marked '-' depend on how line ends or triangle edges are rasterised, so they
            // are left out.
            if (c.lit[p] == '-') continue;
            EXPECT_EQ(pixels[kProbes[p].y * 16 + kProbes[p].x], c.lit[p] == '1' ? kWhite : 0u)
                << "pixel " << kProbes[p].x << "," << kProbes[p].y;
        }
        // Ends the frame for each case, after its pixels have been read, so the next case maps the
        // shared vertex buffer in a new frame.
        context().FinishFrame();
    }
}

TEST_F(GfxVertices, StripIndicesRestartAtTheLargestIndex) {
    // Two quads as one indexed strip, cut by the restart index: no triangle bridges the gap.
    const LayoutVertex quads[8] = {At(1, 2), At(5, 2), At(1, 6), At(5, 6), At(9, 2), At(13, 2), At(9, 6), At(13, 6)};
    Ref<Buffer> vertices = Dynamic(sizeof(quads), BIND_VERTEX_BUFFER);
    Ref<PipelineState> pipeline = LayoutPipeline(PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    BufferDesc index_desc;
    index_desc.Name = "strip indices";
    // Room for the larger of the two index sets: nine 32-bit indices take 36 bytes, nine 16-bit
    // ones 18.
    index_desc.Size = 64;
    index_desc.BindFlags = BIND_INDEX_BUFFER;
    Ref<Buffer> indices = device().CreateBuffer(index_desc);
    const std::uint16_t short_indices[9] = {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7};
    // The restart value is the largest one of the index type, so it widens with the type. In a
    // 32-bit list 0xFFFF would be an ordinary index and would not cut the strip.
    const std::uint32_t long_indices[9] = {0, 1, 2, 3, 0xFFFFFFFFu, 4, 5, 6, 7};
    for (const VALUE_TYPE type : {VT_UINT16, VT_UINT32}) {
        SCOPED_TRACE(type == VT_UINT16 ? "16-bit" : "32-bit");
        if (type == VT_UINT16) {
            context().UpdateBuffer(indices.get(), 0, sizeof(short_indices), short_indices,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        } else {
            context().UpdateBuffer(indices.get(), 0, sizeof(long_indices), long_indices,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        Ref<Texture> target = Prepare(*pipeline, *vertices, quads, std::size(quads));
        context().SetIndexBuffer(indices.get(), 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawIndexedAttribs draw;
        // The restart index counts as one of the nine, although it draws no vertex.
        draw.NumIndices = 9;
        draw.IndexType = type;
        context().DrawIndexed(draw);
        const auto pixels = Pixels(*target);
        // All three probes are in row 4, which both quads cross, as they span rows 2 to 6. The
        // first covers columns 1 to 5 and the second 9 to 13, so column 7 is lit only if triangles
        // join them.
        EXPECT_EQ(pixels[4 * 16 + 3], kWhite);   // inside the first quad
        EXPECT_EQ(pixels[4 * 16 + 11], kWhite);  // inside the second
        EXPECT_EQ(pixels[4 * 16 + 7], 0u);       // the gap
        context().FinishFrame();
    }
}

TEST_F(GfxPipeline, WireframeDrawsOnlyTheEdges) {
    // The triangle's long edge runs from the bottom-left corner to the top-right one, through the
    // centre of pixel (7, 8), which its line covers; pixel (4, 4) lies well inside.
    for (const FILL_MODE fill : {FILL_MODE_SOLID, FILL_MODE_WIREFRAME}) {
        SCOPED_TRACE(fill == FILL_MODE_SOLID ? "solid" : "wireframe");
        GraphicsPipelineStateCreateInfo info = Graphics("fill", "triangle.vert", "colour.frag");
        info.GraphicsPipeline.RasterizerDesc.FillMode = fill;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        const auto pixels = DrawAlone(*pipeline, 3);
        EXPECT_EQ(pixels[4 * 16 + 4], fill == FILL_MODE_SOLID ? kWhite : 0u);
        if (fill == FILL_MODE_WIREFRAME) {
            EXPECT_EQ(pixels[8 * 16 + 7], kWhite);  // filled, the edge's own rule decides
        }
        // The bottom right corner is on the far side of the long edge, so it stays dark in both
        // modes.
        EXPECT_EQ(pixels[15 * 16 + 15], 0u);
    }
}

// Six tightly packed 32-bit values, which is the 6 passed to SetInlineConstants. `right` is the
// quad's right side in normalised x: 1 reaches the target's edge, 0 stops at its middle.
struct QuadConstants {
    float colour[4];
    float z;
    float right;
};

// A full-target quad pipeline at a depth from inline constants, with a depth (and stencil) target.
class GfxDepthStencil : public GfxPipeline {
protected:
    Ref<PipelineState> Quad(const std::string& name, TEXTURE_FORMAT depth, const DepthStencilStateDesc& ds,
                            const RasterizerStateDesc& raster = {}) {
        GraphicsPipelineStateCreateInfo info = Graphics(name, "depth.vert", "colour.frag");
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        info.GraphicsPipeline.DSVFormat = depth;
        // Replaces the whole description, including the disabled depth test that Graphics set. A
        // test that wants no depth test has to say so in `ds`.
        info.GraphicsPipeline.DepthStencilDesc = ds;
        info.GraphicsPipeline.RasterizerDesc = raster;
        // Has to follow the assignment above, which overwrites the cull mode from Graphics.
        // Whatever cull mode `raster` holds is therefore ignored, and the quad is drawn with
        // either winding.
        info.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        EXPECT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
        return pipeline;
    }
    // Draws `pipeline`'s quad at depth `z` in `colour`.
    void DrawQuad(PipelineState& pipeline, float z, const float (&colour)[4]) {
        // Each call makes its own binding, so two quads drawn in one test don't share constants.
        Ref<ShaderResourceBinding> binding = pipeline.CreateShaderResourceBinding(true);
        const QuadConstants quad{{colour[0], colour[1], colour[2], colour[3]}, z, 1.0f};
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadConstants")->SetInlineConstants(&quad, 0, 6);
        context().SetPipelineState(&pipeline);
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Draw({4});
    }
    // Tests that reuse one depth texture call this for each case; otherwise a case would be tested
    // against the values the previous one wrote. The depth-only format comes through here too,
    // with 0 for the stencil.
    void Clear(Texture& depth, float value, std::uint8_t stencil) {
        context().ClearDepthStencil(depth.GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL),
                                    static_cast<CLEAR_DEPTH_STENCIL_FLAGS>(CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG), value,
                                    stencil, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    static constexpr float kWhiteColour[4] = {1, 1, 1, 1};
    static constexpr float kGreenColour[4] = {0, 1, 0, 1};
};

TEST_F(GfxDepthStencil, InlineConstantsSetBeforeEachDrawAreTheOnesItReads) {
    // One commit, two draws: white over the whole target, then green over its left half.
    DepthStencilStateDesc ds;
    ds.DepthEnable = false;
    GraphicsPipelineStateCreateInfo info = Graphics("quad", "depth.vert", "colour.frag");
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    ShaderResourceVariable* constants = binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadConstants");
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    const QuadConstants whole{{1, 1, 1, 1}, 0.5f, 1.0f}, left{{0, 1, 0, 1}, 0.5f, 0.0f};
    constants->SetInlineConstants(&whole, 0, 6);
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().Draw({4});
    // Changed after the commit and with no second commit, so the next draw has to pick up the new
    // values by itself.
    constants->SetInlineConstants(&left, 0, 6);
    context().Draw({4});
    const auto pixels = Pixels(*target);
    // The two probes catch opposite mistakes. If the second draw still read the old constants,
    // column 2 would be white; if the first draw saw the later ones, both quads would cover only
    // the left half and column 13 would stay 0.
    EXPECT_EQ(pixels[8 * 16 + 2], kGreen);
    EXPECT_EQ(pixels[8 * 16 + 13], kWhite);
}

TEST_F(GfxDepthStencil, DepthClipOffClampsInsteadOfClipping) {
    struct Case {
        bool clip;
        float z;
        bool drawn;
    };
    // Depth is valid from 0 to 1. With clipping on, quads at 1.5 and -0.5 vanish; with it off they
    // are clamped to 1 and 0 and drawn. The case at 0.5 shows that turning clipping off leaves a
    // depth within the range alone.
    constexpr Case kCases[] = {{true, 1.5f, false}, {false, 1.5f, true}, {false, 0.5f, true}, {true, -0.5f, false},
                               {false, -0.5f, true}};
    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D32_FLOAT, 16, 16, BIND_DEPTH_STENCIL);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.clip ? "clip" : "clamp") + " at " + std::to_string(c.z));
        DepthStencilStateDesc ds;
        // A quad at 1.5 is clamped to 1.0, which equals the cleared depth. A plain less test would
        // reject it and look just like clipping.
        ds.DepthFunc = COMPARISON_FUNC_LESS_EQUAL;
        RasterizerStateDesc raster;
        raster.DepthClipEnable = c.clip;
        Ref<PipelineState> pipeline = Quad("clamp", TEX_FORMAT_D32_FLOAT, ds, raster);
        Ref<Texture> target = Target(16);
        Bind(*target, depth.get());
        Clear(*depth, 1.0f, 0);
        DrawQuad(*pipeline, c.z, kWhiteColour);
        // Index 100 is 6 * 16 + 4, the pixel at column 4 of row 6. The quad covers the whole
        // target, so one pixel is enough.
        EXPECT_EQ(Pixels(*target)[100], c.drawn ? kWhite : 0u);
    }
}

TEST_F(GfxDepthStencil, StencilOperationsWithReferenceAndMasks) {
    // The first quad applies the operation to the cleared stencil; the second, green, passes only
    // where the stencil equals the CPU's result.
    struct Case {
        // `expected` serves as the reference value of the second draw, so the stencil is checked
        // on the GPU and is not read back.
        STENCIL_OP op;
        std::uint8_t initial;
        std::uint8_t read_mask, write_mask;
        COMPARISON_FUNCTION func;
        std::uint8_t expected;
    };
    // Used both as the value that replace writes and as the left side of the comparison in the
    // first draw.
    constexpr std::uint8_t kReference = 0x5A;
    // The saturating operations stop at the ends of the byte, so 0xFF stays 0xFF and 0x00 stays
    // 0x00, while the wrapping ones cross over. Invert flips all eight bits: 0xF3 becomes 0x0C.
    constexpr Case kCases[] = {
        {STENCIL_OP_KEEP, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0xF3},
        {STENCIL_OP_ZERO, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0x00},
        {STENCIL_OP_REPLACE, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0x5A},
        {STENCIL_OP_INCR_SAT, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0xF4},
        {STENCIL_OP_INCR_SAT, 0xFF, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0xFF},
        {STENCIL_OP_DECR_SAT, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0xF2},
        {STENCIL_OP_DECR_SAT, 0x00, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0x00},
        {STENCIL_OP_INVERT, 0xF3, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0x0C},
        {STENCIL_OP_INCR_WRAP, 0xFF, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0x00},
        {STENCIL_OP_DECR_WRAP, 0x00, 0xFF, 0xFF, COMPARISON_FUNC_ALWAYS, 0xFF},
        // Only the low four bits are written: (0xF3 & 0xF0) | (0x5A & 0x0F).
        {STENCIL_OP_REPLACE, 0xF3, 0xFF, 0x0F, COMPARISON_FUNC_ALWAYS, 0xFA},
        // Compared through the read mask: 0xA == 0xA passes, so the stencil is inverted...
        {STENCIL_OP_INVERT, 0xFA, 0x0F, 0xFF, COMPARISON_FUNC_EQUAL, 0x05},
        // ...and without it 0x5A != 0xFA fails, keeping the stencil (the fail operation is keep).
        {STENCIL_OP_INVERT, 0xFA, 0xFF, 0xFF, COMPARISON_FUNC_EQUAL, 0xFA},
    };
    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D24_UNORM_S8_UINT, 16, 16, BIND_DEPTH_STENCIL);
    DepthStencilStateDesc check;
    check.DepthEnable = false;
    check.StencilEnable = true;
    // The checking quad must not change what it checks, so it writes no stencil bits.
    check.StencilWriteMask = 0;
    check.FrontFace.StencilFunc = check.BackFace.StencilFunc = COMPARISON_FUNC_EQUAL;
    Ref<PipelineState> checker = Quad("stencil check", TEX_FORMAT_D24_UNORM_S8_UINT, check);
    for (const Case& c : kCases) {
        SCOPED_TRACE("operation " + std::to_string(c.op) + " on " + std::to_string(c.initial) + " masks " +
                     std::to_string(c.read_mask) + "/" + std::to_string(c.write_mask));
        DepthStencilStateDesc ds;
        ds.DepthEnable = false;
        ds.StencilEnable = true;
        ds.StencilReadMask = c.read_mask;
        ds.StencilWriteMask = c.write_mask;
        // Both faces get the same settings: culling is off, so which face the quad shows doesn't
        // matter.
        for (StencilOpDesc* face : {&ds.FrontFace, &ds.BackFace}) {
            face->StencilFunc = c.func;
            face->StencilPassOp = c.op;
        }
        Ref<PipelineState> pipeline = Quad("stencil", TEX_FORMAT_D24_UNORM_S8_UINT, ds);
        Ref<Texture> target = Target(16);
        Bind(*target, depth.get());
        Clear(*depth, 1.0f, c.initial);
        // The reference is context state, not part of the pipeline, so it is set again between the
        // two draws.
        context().SetStencilRef(kReference);
        DrawQuad(*pipeline, 0.5f, kWhiteColour);
        context().SetStencilRef(c.expected);
        // Green appears only if the stencil holds exactly `expected`. This works even where the
        // first quad fails its own test and draws nothing, as in the last case: the checker then
        // draws over the cleared target.
        DrawQuad(*checker, 0.5f, kGreenColour);
        EXPECT_EQ(Pixels(*target)[100], kGreen);
    }
}

TEST_F(GfxDepthStencil, DepthBiasOnD24S8MovesTheSecondQuad) {
    // A white quad writes depth 0.5; a green one at the same depth passes the less test only when
    // its bias brings it nearer. 100 units of D24 are about 6e-6.
    struct Case {
        std::int32_t bias;
        std::uint32_t expected;
    };
    // At bias 0 the two depths are equal and the less test fails, so white stays. At -100 the
    // green quad is slightly below 0.5 and passes; at 100 it is slightly above and fails.
    constexpr Case kCases[] = {{0, kWhite}, {-100, kGreen}, {100, kWhite}};
    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D24_UNORM_S8_UINT, 16, 16, BIND_DEPTH_STENCIL);
    DepthStencilStateDesc ds;
    ds.DepthFunc = COMPARISON_FUNC_LESS;
    // Has no bias and is the same for each case, so only the second pipeline changes what is seen.
    Ref<PipelineState> first = Quad("unbiased", TEX_FORMAT_D24_UNORM_S8_UINT, ds);
    for (const Case& c : kCases) {
        SCOPED_TRACE("bias " + std::to_string(c.bias));
        RasterizerStateDesc raster;
        raster.DepthBias = c.bias;
        Ref<PipelineState> biased = Quad("biased", TEX_FORMAT_D24_UNORM_S8_UINT, ds, raster);
        Ref<Texture> target = Target(16);
        Bind(*target, depth.get());
        // Sets the depth back to 1, so the white quad at 0.5 passes in each case and leaves the
        // value that the green one is compared with.
        Clear(*depth, 1.0f, 0);
        DrawQuad(*first, 0.5f, kWhiteColour);
        DrawQuad(*biased, 0.5f, kGreenColour);
        EXPECT_EQ(Pixels(*target)[100], c.expected);
    }
}

TEST_F(GfxPipeline, StorageImageWrittenByComputeIsSampledByADraw) {
    Ref<PipelineState> writer = Compute("fill image", "fill_image.comp");
    ASSERT_EQ(writer->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
    GraphicsPipelineStateCreateInfo blit = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    // The shader is loaded with combined samplers, so the sampler is named after its texture,
    // `source`. It is part of the pipeline layout and has to be added before the pipeline is
    // created; the binding below then sets only the texture.
    ImmutableSamplerDesc point;
    point.ShaderStages = SHADER_TYPE_PIXEL;
    point.SamplerOrTextureName = "source";
    // Point filtering makes each pixel of the 4x4 target take one texel of the 4x4 image, with no
    // blending between neighbours that would blur the steps of a third.
    point.Desc.MinFilter = point.Desc.MagFilter = point.Desc.MipFilter = FILTER_TYPE_POINT;
    blit.PSODesc.ResourceLayout.ImmutableSamplers.push_back(point);
    Ref<PipelineState> reader = device().CreateGraphicsPipelineState(blit);
    ASSERT_EQ(reader->GetStatus(), PIPELINE_STATE_STATUS_READY);

    Ref<Texture> image =
        MakeTexture(device(), TEX_FORMAT_RGBA16_FLOAT, 4, 4, BIND_UNORDERED_ACCESS | BIND_SHADER_RESOURCE);
    Ref<ShaderResourceBinding> write = writer->CreateShaderResourceBinding(true);
    write->GetVariableByName(SHADER_TYPE_COMPUTE, "target")->Set(image->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
    context().SetPipelineState(writer.get());
    context().CommitShaderResources(write.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().DispatchCompute({1, 1, 1});

    Ref<ShaderResourceBinding> read = reader->CreateShaderResourceBinding(true);
    read->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(image->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    Ref<Texture> target = Target(4);
    Bind(*target);
    context().SetPipelineState(reader.get());
    // The image was last used for compute writes. The transition asked for here moves it to a
    // state for sampling, and without one the draw could read it before the writes are visible.
    context().CommitShaderResources(read.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().Draw({3});
    const auto pixels = Pixels(*target);
    // Red follows the column and green the row: 1/3 of 255 is 85 and 2/3 is 170. The tolerance of
    // 1 allows for rounding, since a third has no exact value in a 16-bit float.
    const std::uint32_t thirds[4] = {0, 85, 170, 255};  // x / 3 in eight bits
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint32_t p = pixels[y * 4 + x];
            EXPECT_NEAR(static_cast<int>(p & 0xFF), static_cast<int>(thirds[x]), 1) << x << "," << y;
            EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), static_cast<int>(thirds[y]), 1) << x << "," << y;
            // The upper half of the word holds alpha and blue, and both must be exactly 255.
            EXPECT_EQ(p >> 16, 0xFFFFu) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace gfx::test
