// Shaders, signatures, bindings, pipelines and draws on lavapipe, read back and compared with the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "gfx/thread_pool.h"
#include "pipeline_fixture.h"
#include "pipeline_game_signature.h"

namespace gfx::test {
namespace {

// Each test builds a pipeline from shader files named in the test, fills the variables of a shader
// resource binding, commits that binding and draws into a small target or dispatches, then checks
// chosen pixels or words. Device and context come from the fixture, while messages go to the
// process-wide MessageLog, so tests that count errors depend on what was logged before. Where a
// test draws or dispatches with resources, the order is to set the pipeline, commit the binding,
// then issue the work, because a draw uses the last commit and not the variables as they stand.
// Refused work is tested through the logged message together with the unchanged state or pixels.
constexpr std::uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// Looks each expected resource up by name, so the order in which reflection lists them does not
// matter. The same shader type is then given bytes that are not SPIR-V, which must yield a null
// shader and one logged error.
TEST_F(GfxPipeline, ReflectionNamesKindsSizesAndDimensions) {
    Ref<Shader> shader = LoadShader(device(), "reflection.frag", SHADER_TYPE_PIXEL);
    ASSERT_TRUE(shader);
    struct Expected {
        const char* name;
        SHADER_RESOURCE_TYPE type;
        std::uint32_t array_size;
        RESOURCE_DIMENSION dimension;
    };
    // RESOURCE_DIM_UNDEFINED in this table means the dimension is not compared for that row. It is
    // used for the buffers, the sampler and the inline constants; the three texture rows carry a
    // real dimension.
    const Expected kExpected[] = {
        {"XeSystemConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1, RESOURCE_DIM_UNDEFINED},
        {"XeSharedMemory", SHADER_RESOURCE_TYPE_BUFFER_SRV, 4, RESOURCE_DIM_UNDEFINED},
        {"XeExport", SHADER_RESOURCE_TYPE_BUFFER_UAV, 1, RESOURCE_DIM_UNDEFINED},
        {"xe_ps_t0", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 1, RESOURCE_DIM_TEX_2D_ARRAY},
        {"xe_ps_s0", SHADER_RESOURCE_TYPE_SAMPLER, 1, RESOURCE_DIM_UNDEFINED},
        {"source", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 1, RESOURCE_DIM_TEX_2D},
        {"target", SHADER_RESOURCE_TYPE_TEXTURE_UAV, 1, RESOURCE_DIM_TEX_2D},
        {"XePush", SHADER_RESOURCE_TYPE_INLINE_CONSTANTS, 10, RESOURCE_DIM_UNDEFINED},
    };
    // Equal counts plus a hit for each expected name also rule out extra resources. Without this
    // check an unexpected ninth entry would go unnoticed, because the loop below searches only for
    // the eight names it knows.
    ASSERT_EQ(shader->GetResourceCount(), std::size(kExpected));
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        bool found = false;
        for (std::uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
            const ShaderResourceDesc& r = shader->GetResourceDesc(i);
            if (r.Name != e.name) continue;
            found = true;
            EXPECT_EQ(r.Type, e.type);
            EXPECT_EQ(r.ArraySize, e.array_size);
            if (e.dimension != RESOURCE_DIM_UNDEFINED) {
                EXPECT_EQ(r.Dimension, e.dimension);
            }
        }
        EXPECT_TRUE(found);
    }
    // A SPIR-V module starts with the magic word 0x07230203. Here the first word is 1, so these 32
    // bytes have a plausible size and alignment but cannot be a module.
    const std::uint32_t not_spirv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ShaderCreateInfo bad;
    bad.Desc.Name = "garbage";
    bad.ByteCode = not_spirv;
    bad.ByteCodeSize = sizeof(not_spirv);
    EXPECT_FALSE(device().CreateShader(bad));
    ExpectErrors(1, "garbage");
}

TEST_F(GfxPipeline, FullScreenTriangleKeepsTheSourcesTopLeftAtTheTop) {
    // A 2x2 source: red, green over blue, white.
    const std::uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
    TextureDesc desc;
    desc.Name = "source";
    desc.Width = desc.Height = 2;
    desc.Format = TEX_FORMAT_RGBA8_UNORM;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    desc.Usage = USAGE_IMMUTABLE;
    // The 8 is the row stride in bytes: two texels of four bytes each.
    const TextureSubResData sub{texels, nullptr, 0, 8, 0};
    const TextureData data{&sub, 1};
    Ref<Texture> source = device().CreateTexture(desc, &data);
    GraphicsPipelineStateCreateInfo info = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    ImmutableSamplerDesc point;
    point.ShaderStages = SHADER_TYPE_PIXEL;
    // The sampler is attached through the name of the texture it samples. It becomes part of the
    // pipeline, which is why only "source" is set on the binding later.
    point.SamplerOrTextureName = "source";
    // Point filtering makes each target pixel a copy of exactly one texel. The 2x2 source covers
    // the 16x16 target in blocks of 8x8 pixels, so the corner checks can demand exact colours with
    // no blending between neighbours.
    point.Desc.MinFilter = point.Desc.MagFilter = point.Desc.MipFilter = FILTER_TYPE_POINT;
    info.PSODesc.ResourceLayout.ImmutableSamplers.push_back(point);
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_TRUE(pipeline);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    ASSERT_TRUE(binding);
    binding->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().Draw({3});
    const auto pixels = Pixels(*target);
    // Pixels are indexed as row * 16 + column with row 0 at the top. A vertical flip would
    // exchange red with blue and green with white, and a horizontal one red with green, so the
    // four corners tell every such mistake apart.
    EXPECT_EQ(pixels[0], kRed);          // top-left
    EXPECT_EQ(pixels[15], kGreen);       // top-right
    EXPECT_EQ(pixels[15 * 16], kBlue);   // bottom-left
    EXPECT_EQ(pixels[255], kWhite);      // bottom-right
}

// Maps one constant buffer with discard before each of 1000 draws that all stay in the same frame.
// Every draw must see the contents written just before it, even though later maps write the same
// buffer before the results are read back. It runs once with a commit per draw and once with a
// single commit for all of them.
TEST_F(GfxPipeline, EveryDrawReadsItsOwnDiscardMap) {
    for (const bool commit_once : {false, true}) {
        SCOPED_TRACE(commit_once ? "committed once, before the first map" : "committed per draw");
        GraphicsPipelineStateCreateInfo info = Graphics("points", "point.vert", "colour.frag");
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        Ref<Buffer> constants = Dynamic(32);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "PointConstants")->Set(constants.get());
        Ref<Texture> target = Target(32);
        Bind(*target);
        context().SetPipelineState(pipeline.get());
        // Committed once, before the buffer was ever mapped: the draws still read each map.
        if (commit_once) context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // The 32x32 target has 1024 pixels, so 1000 draws give each draw a pixel of its own and no
        // draw can hide the result of another. The last one, draw 999, lands in row 31, column 7.
        constexpr std::uint32_t kDraws = 1000;
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            float* c = static_cast<float*>(context().MapBuffer(constants.get(), MAP_WRITE, MAP_FLAG_DISCARD));
            ASSERT_NE(c, nullptr);
            const std::uint32_t x = i % 32, y = i / 32;
            // The draw number is encoded in the colour: low byte in red, high bits in green. Draw
            // 300 is 0x12C, so red is 44/255 and green 1/255, and the pixel reads back as
            // 0xFF00012C. Dividing by 255 makes the 8-bit target store the same integers again.
            c[0] = static_cast<float>(i & 0xFF) / 255.0f;
            c[1] = static_cast<float>(i >> 8) / 255.0f;
            c[2] = 0.0f;
            c[3] = 1.0f;
            // Places the point at the centre of pixel (x, y), away from pixel edges where rounding
            // could choose a neighbour. Draw 300 has x = 12 and y = 9, which gives -0.21875 across
            // and 0.40625 up.
            c[4] = (x + 0.5f) / 16.0f - 1.0f;
            c[5] = 1.0f - (y + 0.5f) / 16.0f;  // y up: row 0 at the top
            c[6] = 0.5f;
            if (!commit_once) context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            context().Draw({1});
        }
        const auto pixels = Pixels(*target);
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            // A pixel holding another draw's number shows which map that draw really read. ASSERT
            // stops at the first mismatch instead of reporting up to 1000 of them.
            ASSERT_EQ(pixels[i], 0xFF000000u | ((i >> 8) << 8) | (i & 0xFF)) << "draw " << i;
        }
        context().FinishFrame();
    }
}


// Two pipelines that differ only in cull mode are created from one explicit resource signature and
// must report the same signature object. The test then checks the step that makes this possible,
// rewriting a shader's bindings to the signature's slots, and the failure when the signature lacks
// a resource the shader uses.
TEST_F(GfxPipeline, PipelinesOfOneSignatureShareItsLayoutAndBindByName) {
    PipelineResourceSignatureDesc desc = GamePipelineSignature();
    ASSERT_EQ(desc.Resources.size(), 74u);
    Ref<PipelineResourceSignature> signature = device().CreatePipelineResourceSignature(desc);
    ASSERT_TRUE(signature);
    Ref<Shader> vs = LoadShader(device(), "game.vert", SHADER_TYPE_VERTEX);
    Ref<Shader> ps = LoadShader(device(), "game.frag", SHADER_TYPE_PIXEL);
    GraphicsPipelineStateCreateInfo info = Graphics("game 1", "game.vert", "game.frag");
    info.ResourceSignatures = {signature};
    Ref<PipelineState> first = device().CreateGraphicsPipelineState(info);
    info.PSODesc.Name = "game 2";
    info.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_BACK;
    Ref<PipelineState> second = device().CreateGraphicsPipelineState(info);
    ASSERT_EQ(first->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
    ASSERT_EQ(second->GetStatus(), PIPELINE_STATE_STATUS_READY);
    // Sharing the signature is what lets one binding serve both pipelines; two separate signatures
    // would each bring a layout of their own.
    EXPECT_EQ(first->signature(), second->signature());
    EXPECT_NE(signature->layout(), VkPipelineLayout{VK_NULL_HANDLE});

    // The rewritten words are valid SPIR-V and the same for the same slots.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
    // The pairs carry no names, so Rebind can match them to the shader's resources only by
    // position. They must therefore be gathered in GetResourceDesc order, one for each resource.
    for (std::uint32_t i = 0; i < ps->GetResourceCount(); ++i) {
        slots.emplace_back(0, static_cast<std::uint32_t>(signature->Find(SHADER_TYPE_PIXEL, ps->GetResourceDesc(i).Name)));
    }
    const auto rewritten = ps->Rebind(slots);
    EXPECT_TRUE(SpirvIsValid(rewritten));
    // The same slots must give identical words, while the check after it shows that the words
    // really differ from the file's. A Rebind that returned its input untouched would pass the
    // first two checks and fail the third.
    EXPECT_EQ(rewritten, ps->Rebind(slots));
    EXPECT_NE(rewritten, LoadSpirv("game.frag"));

    // A shader resource the signature lacks fails creation, naming it.
    PipelineResourceSignatureDesc smaller = GamePipelineSignature();
    // remove_if only moves the kept resources to the front and returns the new end; erase then
    // cuts off the tail. The rest of the signature stays as it was, so xe_ps_t0 is the one
    // possible cause of the failure below.
    smaller.Resources.erase(std::remove_if(smaller.Resources.begin(), smaller.Resources.end(),
                                           [](const PipelineResourceDesc& r) { return r.Name == "xe_ps_t0"; }),
                            smaller.Resources.end());
    info.ResourceSignatures = {device().CreatePipelineResourceSignature(smaller)};
    Ref<PipelineState> lacking = device().CreateGraphicsPipelineState(info);
    // Failed creation still returns an object, with the status FAILED, so callers must look at the
    // status and not only test for null.
    EXPECT_EQ(lacking->GetStatus(), PIPELINE_STATE_STATUS_FAILED);
    ExpectErrors(1, "\"xe_ps_t0\"");
}

// Culling depends on two settings: which winding counts as front, and which face is dropped. The
// triangle is counter-clockwise, so front_ccw = true makes it a front face and false a back face.
// CULL_MODE_BACK with front_ccw = false therefore removes it, while CULL_MODE_FRONT with the same
// winding keeps it. With CULL_MODE_NONE the winding has no effect.
TEST_F(GfxPipeline, CullModesAndWindingAsSeenOnTheTarget) {
    struct Case {
        CULL_MODE cull;
        bool front_ccw;
        bool drawn;
    };
    // The triangle is counter-clockwise on the target.
    constexpr Case kCases[] = {
        {CULL_MODE_NONE, false, true}, {CULL_MODE_NONE, true, true},   {CULL_MODE_FRONT, true, false},
        {CULL_MODE_FRONT, false, true}, {CULL_MODE_BACK, true, true}, {CULL_MODE_BACK, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cull) + (c.front_ccw ? " ccw" : " cw"));
        GraphicsPipelineStateCreateInfo info = Graphics("triangle", "triangle.vert", "colour.frag");
        info.GraphicsPipeline.RasterizerDesc.CullMode = c.cull;
        info.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = c.front_ccw;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        const auto pixels = DrawAlone(*pipeline, 3);
        EXPECT_EQ(pixels[0], c.drawn ? kWhite : 0u);  // top-left lies inside the triangle
        EXPECT_EQ(pixels[255], 0u);                    // bottom-right never does
    }
}

// The triangle would cover the top-left of the target, so pixels missing there can only have been
// cut by the scissor.
TEST_F(GfxPipeline, ScissorLimitsTheDraw) {
    GraphicsPipelineStateCreateInfo info = Graphics("scissored", "triangle.vert", "colour.frag");
    info.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    // The fields are left, top, right, bottom, with the right and bottom edges exclusive: columns
    // 2 to 5 and rows 1 to 2 are drawn. The checks take two opposite corners inside, then pixel 0,
    // column 6 and row 3, which lie just outside.
    const Rect rect{2, 1, 6, 3};
    context().SetScissorRects(1, &rect);
    context().Draw({3});
    const auto pixels = Pixels(*target);
    EXPECT_EQ(pixels[1 * 16 + 2], kWhite);
    EXPECT_EQ(pixels[2 * 16 + 5], kWhite);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1 * 16 + 6], 0u);
    EXPECT_EQ(pixels[3 * 16 + 2], 0u);
}

// Uploaded as raw 32-bit values, so the field order must match the shader's constants. Four floats
// of colour plus z and right make the count of 6 passed to SetInlineConstants; a field added here
// needs that count changed in every test that uses it.
struct QuadConstants {
    float colour[4];
    float z;
    float right;
};

// The incoming depth is the left operand of the comparison and the stored depth, cleared to 0.5,
// the right one. LESS with z = 0.25 asks whether 0.25 < 0.5 and passes, while GREATER with the
// same z fails. EQUAL can be tested exactly because 0.5 and 0.25 have exact float values.
TEST_F(GfxPipeline, DepthComparisonsAgainstAClearedDepth) {
    struct Case {
        COMPARISON_FUNCTION func;
        float z;
        bool passes;
    };
    constexpr Case kCases[] = {
        {COMPARISON_FUNC_NEVER, 0.25f, false},      {COMPARISON_FUNC_LESS, 0.25f, true},
        {COMPARISON_FUNC_LESS, 0.75f, false},       {COMPARISON_FUNC_EQUAL, 0.5f, true},
        {COMPARISON_FUNC_EQUAL, 0.25f, false},      {COMPARISON_FUNC_LESS_EQUAL, 0.5f, true},
        {COMPARISON_FUNC_GREATER, 0.75f, true},     {COMPARISON_FUNC_GREATER, 0.25f, false},
        {COMPARISON_FUNC_NOT_EQUAL, 0.5f, false},   {COMPARISON_FUNC_NOT_EQUAL, 0.25f, true},
        {COMPARISON_FUNC_GREATER_EQUAL, 0.5f, true}, {COMPARISON_FUNC_ALWAYS, 0.9f, true},
    };
    // One depth texture serves all cases. Each case clears it to 0.5 again before drawing,
    // otherwise a passing draw that wrote its own z would change what the next case is compared
    // with.
    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D32_FLOAT, 16, 16, BIND_DEPTH_STENCIL);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.func) + " at " + std::to_string(c.z));
        GraphicsPipelineStateCreateInfo info = Graphics("depth", "depth.vert", "colour.frag");
        // As a strip, the four vertices of the draw make the two triangles of a quad.
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        // The depth format is part of the pipeline and must agree with the depth view bound later;
        // a draw into attachments of other formats is skipped.
        info.GraphicsPipeline.DSVFormat = TEX_FORMAT_D32_FLOAT;
        info.GraphicsPipeline.DepthStencilDesc.DepthEnable = true;
        info.GraphicsPipeline.DepthStencilDesc.DepthFunc = c.func;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        const QuadConstants quad{{1, 1, 1, 1}, c.z, 1.0f};
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadConstants")->SetInlineConstants(&quad, 0, 6);
        Ref<Texture> target = Target(16);
        Bind(*target, depth.get());
        context().ClearDepthStencil(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), CLEAR_DEPTH_FLAG, 0.5f, 0,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().SetPipelineState(pipeline.get());
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Draw({4});
        // Index 100 is row 6, column 4, a pixel inside the quad. A failed depth test leaves the 0
        // the target held before.
        EXPECT_EQ(Pixels(*target)[100], c.passes ? kWhite : 0u);
    }
}

// For each case the target is cleared to the destination colour, one quad is drawn in the source
// colour, and a pixel is compared with the result worked out by hand. The cases cover all five
// blend operations and factors taken from source alpha, destination colour, destination alpha and
// the blend constant.
TEST_F(GfxPipeline, BlendingMatchesCpuArithmetic) {
    struct Case {
        const char* what;
        RenderTargetBlendDesc blend;
        float source[4];
        float dest[4];
        float expected[4];
    };
    // Uses the same factors and operation for colour and alpha, so the alpha columns in the table
    // follow the same formula. For a colour factor the alpha channel takes the matching alpha: the
    // destination's for DEST_COLOR, the constant's for BLEND_FACTOR.
    const auto make = [](BLEND_FACTOR src, BLEND_FACTOR dst, BLEND_OPERATION op) {
        RenderTargetBlendDesc b;
        b.BlendEnable = true;
        b.SrcBlend = b.SrcBlendAlpha = src;
        b.DestBlend = b.DestBlendAlpha = dst;
        b.BlendOp = b.BlendOpAlpha = op;
        return b;
    };
    // Each row lists source, destination and expected result. For "src alpha over", blue is 0 *
    // 0.25 + 1 * 0.75 = 0.75 and alpha is 0.25 * 0.25 + 1 * 0.75 = 0.8125. SUBTRACT is source
    // minus destination and REV_SUBTRACT the opposite. MIN and MAX ignore the factors, so the ones
    // given there have no effect.
    const Case kCases[] = {
        {"add one one", make(BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_ADD),
         {0.25f, 0.5f, 0, 0.5f}, {0.5f, 0.25f, 0.5f, 0.25f}, {0.75f, 0.75f, 0.5f, 0.75f}},
        {"src alpha over", make(BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_OPERATION_ADD),
         {1, 0, 0, 0.25f}, {0, 0, 1, 1}, {0.25f, 0, 0.75f, 0.8125f}},
        {"subtract", make(BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_SUBTRACT),
         {0.75f, 0.5f, 0.25f, 1}, {0.25f, 0.5f, 0.25f, 0.5f}, {0.5f, 0, 0, 0.5f}},
        {"reverse subtract", make(BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_REV_SUBTRACT),
         {0.25f, 0.5f, 0, 0}, {0.75f, 0.5f, 0.5f, 1}, {0.5f, 0, 0.5f, 1}},
        {"min", make(BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_MIN),
         {0.25f, 0.75f, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 0, 0.5f}},
        {"max", make(BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_MAX),
         {0.25f, 0.75f, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.75f, 0.5f, 1}},
        {"dest colour", make(BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_ZERO, BLEND_OPERATION_ADD),
         {0.5f, 1, 0.5f, 1}, {0.5f, 0.5f, 1, 1}, {0.25f, 0.5f, 0.5f, 1}},
        {"blend constant", make(BLEND_FACTOR_BLEND_FACTOR, BLEND_FACTOR_INV_BLEND_FACTOR, BLEND_OPERATION_ADD),
         {1, 1, 1, 1}, {0, 0, 0, 0}, {0.25f, 0.5f, 0.75f, 1}},
        {"inv dest alpha", make(BLEND_FACTOR_INV_DEST_ALPHA, BLEND_FACTOR_ONE, BLEND_OPERATION_ADD),
         {1, 1, 1, 1}, {0, 0, 0, 0.25f}, {0.75f, 0.75f, 0.75f, 1}},
    };
    const float constants[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GraphicsPipelineStateCreateInfo info = Graphics("blend", "depth.vert", "colour.frag");
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        info.GraphicsPipeline.BlendDesc.RenderTargets[0] = c.blend;
        info.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA16_FLOAT;  // exact enough, and unclamped
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        const QuadConstants quad{{c.source[0], c.source[1], c.source[2], c.source[3]}, 0.5f, 1.0f};
        Ref<Texture> target = MakeTexture(device(), TEX_FORMAT_RGBA16_FLOAT, 16, 16, BIND_RENDER_TARGET);
        // The clear supplies the destination operand of the blend, so it must come before the draw
        // and use the colour of this case.
        context().ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c.dest,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadConstants")->SetInlineConstants(&quad, 0, 6);
        Bind(*target);
        // Only the "blend constant" row reads these values. There the source is all ones and the
        // destination all zeros, so the result equals the constant itself, 0.25, 0.5, 0.75, 1, and
        // a swapped channel would show.
        context().SetBlendFactors(constants);
        context().SetPipelineState(pipeline.get());
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Draw({4});
        // Unbinds the target before the readback, since ReadTexture is called directly here and
        // not through Pixels, which gives 8-bit colours.
        context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        const auto bytes = ReadTexture(*d_, *target);
        for (int ch = 0; ch < 4; ++ch) {
            std::uint16_t half;
            // A texel is four half floats, 8 bytes, so texel 100 starts at byte 800 and each
            // channel adds 2. memcpy avoids reading a 16-bit value through a byte pointer.
            std::memcpy(&half, bytes.data() + 8 * 100 + ch * 2, 2);
            // Half floats of these values: decode exactly enough for a comparison.
            const int exponent = (half >> 10) & 0x1F;
            const float mantissa = 1.0f + (half & 0x3FF) / 1024.0f;
            const float magnitude = (half & 0x7FFF) == 0 ? 0.0f : std::ldexp(mantissa, exponent - 15);
            const float value = (half & 0x8000) ? -magnitude : magnitude;
            EXPECT_NEAR(value, c.expected[ch], 0.002) << "channel " << ch;
        }
    }
}

// The fields are 8, 8 and 4 bytes with no padding, 20 in total. This must stay equal to the stride
// the pipeline derives from its input layout, because the test writes the buffer as an array of
// this struct.
struct LayoutVertex {
    float position[2];
    float uv[2];
    std::uint8_t colour[4];
};

// Draws single points through index buffers, so the lit columns of the target tell directly which
// vertices were fetched. That checks the index buffer's byte offset, the first index, the base
// vertex and both index sizes. Two invalid draws follow and must add no points.
TEST_F(GfxPipeline, VertexLayoutAndIndexedDraws) {
    GraphicsPipelineStateCreateInfo info = Graphics("layout", "layout.vert", "colour.frag");
    // Each element gives its input index, buffer slot, component count, type and whether it is
    // normalised. No offsets or strides are given, so they follow from the order: 0, 8 and 16.
    // Normalising turns the colour bytes into 0 to 1, which is why a byte of 112 comes back from
    // the target as 112.
    info.GraphicsPipeline.InputLayout = {{0, 0, 2, VT_FLOAT32, false}, {1, 0, 2, VT_FLOAT32, false},
                                         {2, 0, 4, VT_UINT8, true}};
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
    EXPECT_EQ(pipeline->vertex_strides(), (std::vector<std::uint32_t>{20}));
    // Sixteen points, one per pixel of row 0 of a 16x1 target, each its own colour.
    Ref<Buffer> vertices = Dynamic(16 * sizeof(LayoutVertex), BIND_VERTEX_BUFFER);
    auto* v = static_cast<LayoutVertex*>(context().MapBuffer(vertices.get(), MAP_WRITE, MAP_FLAG_DISCARD));
    for (int i = 0; i < 16; ++i) {
        // The x coordinate is the centre of column i: vertex 7 gets 7.5 / 8 - 1 = -0.0625. Red is
        // i * 16, which tells the vertices apart by colour as well; the largest, 15 * 16 = 240,
        // still fits a byte.
        v[i] = {{(i + 0.5f) / 8.0f - 1.0f, 0.0f}, {0, 0}, {static_cast<std::uint8_t>(i * 16), 0, 0, 255}};
    }
    // Indices at byte offset 8: 16-bit 3, 5 with base vertex 2 and first index 1 -> vertices 7.
    BufferDesc index_desc;
    index_desc.Name = "indices";
    index_desc.Size = 64;
    index_desc.BindFlags = BIND_INDEX_BUFFER;
    Ref<Buffer> indices = device().CreateBuffer(index_desc);
    const std::uint16_t short_indices[4] = {0, 3, 5, 9};
    // The four 16-bit indices take bytes 8 to 15 and the two 32-bit ones below bytes 32 to 39, so
    // both sets share one buffer without overlap.
    context().UpdateBuffer(indices.get(), 8, sizeof(short_indices), short_indices, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const std::uint32_t long_indices[2] = {12, 14};
    context().UpdateBuffer(indices.get(), 32, sizeof(long_indices), long_indices, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

    Ref<Texture> target = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    const float black[4] = {0, 0, 0, 0};
    context().ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), black,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    Buffer* vb = vertices.get();
    context().SetVertexBuffers(0, 1, &vb, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
    context().SetIndexBuffer(indices.get(), 8, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs draw;
    draw.NumIndices = 2;
    draw.IndexType = VT_UINT16;
    // First index 1 skips two bytes from the bound offset, so reading starts at byte 10 with the
    // value 3. The base vertex is added after the fetch: 3 + 2 = 5 and 5 + 2 = 7. The indices 0
    // and 9 on either side would light columns 2 and 11 if the range were off by one.
    draw.FirstIndexLocation = 1;
    draw.BaseVertex = 2;
    context().DrawIndexed(draw);  // indices 3, 5 -> vertices 5, 7
    context().SetIndexBuffer(indices.get(), 32, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    draw.IndexType = VT_UINT32;
    draw.FirstIndexLocation = 0;
    draw.BaseVertex = 0;
    context().DrawIndexed(draw);  // vertices 12, 14
    // Past the end of the 64-byte buffer, and at an offset not a multiple of 4: skipped.
    draw.NumIndices = 16;
    context().DrawIndexed(draw);
    ExpectErrors(1, "past the end");
    // Offset 30 is valid for 16-bit indices but not for the 32-bit type still set in draw. With
    // one index the read would end at byte 34, inside the buffer, so alignment is the only thing
    // left to complain about.
    context().SetIndexBuffer(indices.get(), 30, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    draw.NumIndices = 1;
    context().DrawIndexed(draw);
    ExpectErrors(1, "not a multiple of the index size");

    const auto pixels = Pixels(*target);
    // Row 8 holds the points (y = 0 is the middle of a 16-pixel target: row 8 from the top).
    std::vector<int> lit;
    for (int x = 0; x < 16; ++x) {
        // y = 0 falls exactly on the border between rows 7 and 8, so the rasteriser may put a
        // point in either. Joining both rows makes the test independent of that choice.
        const std::uint32_t p = pixels[8 * 16 + x] | pixels[7 * 16 + x];
        if (p != 0) lit.push_back(x);
    }
    EXPECT_EQ(lit, (std::vector<int>{5, 7, 12, 14}));
    EXPECT_EQ((pixels[8 * 16 + 7] | pixels[7 * 16 + 7]) & 0xFF, 7u * 16);  // its own colour bytes
    context().FinishFrame();
}

// Committing takes a snapshot: setting a variable afterwards affects neither recorded draws nor
// later draws, until the next commit. Both variable types that can be changed on a binding must
// behave this way.
TEST_F(GfxPipeline, CommitsSnapshotTheirBinding) {
    // Set A, commit, draw; set B and draw without a commit (still A); commit, draw (B).
    for (const SHADER_RESOURCE_VARIABLE_TYPE type : {SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE}) {
        SCOPED_TRACE(type == SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC ? "dynamic" : "mutable");
        GraphicsPipelineStateCreateInfo info = Graphics("blit", "fullscreen.vert", "sample.frag", true);
        info.PSODesc.ResourceLayout.Variables = {{SHADER_TYPE_PIXEL, "source", type}};
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        // Texture a is filled with red and b with green, so the colour of each output names the
        // texture its draw sampled.
        const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
        Ref<Texture> a = Target(4), b = Target(4);
        context().ClearRenderTarget(a->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), red, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().ClearRenderTarget(b->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), green, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        ShaderResourceVariable* source = binding->GetVariableByName(SHADER_TYPE_PIXEL, "source");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetType(), type);
        // Lookup by index must return the very same variable object as lookup by name.
        EXPECT_EQ(binding->GetVariableByIndex(SHADER_TYPE_PIXEL, source->GetIndex()), source);
        // Each of the three draws gets a target of its own, so the results can be read after all
        // of them are recorded and no draw covers another.
        Ref<Texture> first = Target(4), uncommitted = Target(4), second = Target(4);
        context().SetPipelineState(pipeline.get());
        source->Set(a->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        EXPECT_EQ(source->Get(0), a->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Bind(*first);
        context().Draw({3});
        // B is made readable first, so that the draw below needs no barrier of its own.
        StateTransitionDesc readable(b.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE);
        context().TransitionResourceStates(1, &readable);
        source->Set(b->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));  // after the draw was recorded
        Bind(*uncommitted);
        context().Draw({3});
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Bind(*second);
        context().Draw({3});
        EXPECT_EQ(Pixels(*first)[5], kRed);
        // This is the key check: b was already set when this draw was recorded, yet it samples a
        // because no commit came between.
        EXPECT_EQ(Pixels(*uncommitted)[5], kRed);
        EXPECT_EQ(Pixels(*second)[5], kGreen);
        context().FinishFrame();
    }
}

// Covers a commit that arrives while rendering to another target is open. A texture barrier cannot
// simply be placed inside that rendering, so it has to be ended and later resumed without clearing
// or losing what the output already holds.
TEST_F(GfxPipeline, RenderThenSampleInOneFrameKeepsEarlierPixels) {
    GraphicsPipelineStateCreateInfo tri = Graphics("triangle", "triangle.vert", "colour.frag");
    Ref<PipelineState> triangle = device().CreateGraphicsPipelineState(tri);
    GraphicsPipelineStateCreateInfo blit = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    Ref<PipelineState> sampler = device().CreateGraphicsPipelineState(blit);
    Ref<Texture> rendered = Target(16), output = Target(16);
    const float blue[4] = {0, 0, 1, 1};
    Bind(*rendered);
    context().SetPipelineState(triangle.get());
    context().Draw({3});
    // The output's rendering is open (its clear) when the commit must make the rendered texture
    // readable: the commit ends it, and the next draw begins it again on the kept clear.
    Bind(*output);
    context().ClearRenderTarget(output->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), blue,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Ref<ShaderResourceBinding> binding = sampler->CreateShaderResourceBinding(true);
    binding->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(rendered->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    context().SetPipelineState(sampler.get());
    // Read just before the commit so that the difference counts only what the commit does. Exactly
    // one end is expected.
    const std::uint64_t ended = device().GetCounters().RenderingEnded;
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(device().GetCounters().RenderingEnded, ended + 1);  // the transition ended the rendering
    // Leaves the left half untouched by the draw, so the clear colour remains there as proof that
    // resuming the rendering kept the earlier contents. The whole source is squeezed into columns
    // 8 to 15, which is why pixel 8 shows its top-left.
    const Viewport half{8, 0, 8, 16, 0, 1};  // the right half only
    context().SetViewports(1, &half);
    context().Draw({3});
    const auto pixels = Pixels(*output);
    EXPECT_EQ(pixels[0], kBlue);             // the clear, kept
    EXPECT_EQ(pixels[8], kWhite);            // the rendered triangle's top-left, sampled
    EXPECT_EQ(pixels[255], 0u);              // its empty bottom-right
}

// A binding committed again unchanged, after its texture was taken to another state in between,
// brings the texture back (a commit may skip the walk of its uses only while no state changed),
// and its draw reads what the texture holds then.
TEST_F(GfxPipeline, AnUnchangedBindingCommittedAgainBringsItsTextureBack) {
    GraphicsPipelineStateCreateInfo blit = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    Ref<PipelineState> sampler = device().CreateGraphicsPipelineState(blit);
    Ref<PipelineState> triangle = device().CreateGraphicsPipelineState(Graphics("triangle", "triangle.vert", "colour.frag"));
    ASSERT_EQ(sampler->GetStatus(), PIPELINE_STATE_STATUS_READY);
    ASSERT_EQ(triangle->GetStatus(), PIPELINE_STATE_STATUS_READY);
    const float red[4] = {1, 0, 0, 1};
    struct Case {
        const char* what;
        std::uint32_t expected;  // the texture's top-left pixel, sampled
        // A plain function pointer, so the lambdas in the table cannot capture anything; whatever
        // a step needs has to come in as a parameter.
        void (*between)(DeviceContext& context, Texture& source, PipelineState& triangle, Texture& other);
    };
    // The cases leave the texture's shader-readable state in three ways. The first two also change
    // its contents, to green and to the triangle's white, so stale data would be seen. The third
    // moves only the state, and the original red must survive.
    const Case kCases[] = {
        {"cleared as a render target", kGreen,
         [](DeviceContext& context, Texture& source, PipelineState&, Texture&) {
             const float colour[4] = {0, 1, 0, 1};
             context.ClearRenderTarget(source.GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), colour,
                                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
         }},
        {"rendered into by a draw", kWhite,
         [](DeviceContext& context, Texture& source, PipelineState& triangle, Texture& other) {
             TextureView* target = source.GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
             context.SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
             context.SetPipelineState(&triangle);
             context.Draw({3});
             TextureView* back = other.GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
             context.SetRenderTargets(1, &back, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
         }},
        {"moved by an explicit transition", kRed,
         [](DeviceContext& context, Texture& source, PipelineState&, Texture&) {
             StateTransitionDesc away(&source, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE);
             context.TransitionResourceStates(1, &away);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Ref<Texture> source = Target(16), first = Target(16), second = Target(16);
        context().ClearRenderTarget(source->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), red,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ref<ShaderResourceBinding> binding = sampler->CreateShaderResourceBinding(true);
        binding->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        Bind(*first);
        context().SetPipelineState(sampler.get());
        // Twice, as a frame commits before each draw: the second finds every use in its state.
        for (int i = 0; i < 2; ++i) {
            context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            context().Draw({3});
        }
        // Runs between two commits of the same binding, with no variable set in between. The
        // binding itself therefore looks unchanged, and only the texture's state reveals that work
        // is needed.
        c.between(context(), *source, *triangle, *second);
        Bind(*second);
        context().SetPipelineState(sampler.get());
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        EXPECT_EQ(source->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
        context().Draw({3});
        // The draws into first were recorded before the texture changed, so they must still show
        // red in all three cases.
        EXPECT_EQ(Pixels(*first)[0], kRed);
        EXPECT_EQ(Pixels(*second)[0], c.expected);
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
        MessageLog::Get().Clear();
        context().FinishFrame();
    }
}

// Compares the three commit modes on a texture in the wrong state. NONE binds and says nothing,
// VERIFY logs the mismatch but repairs nothing, and TRANSITION issues the barrier.
TEST_F(GfxPipeline, CommitsWithoutTransitionOnlyBindAndVerifyReports) {
    GraphicsPipelineStateCreateInfo blit = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(blit);
    Ref<Texture> rendered = Target(16);  // not readable after its clear
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    binding->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(rendered->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    const RESOURCE_STATE before = rendered->GetState();
    ASSERT_NE(before, RESOURCE_STATE_SHADER_RESOURCE);
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_NONE);
    // Taken before the second NONE commit and the VERIFY commit, so any barrier from either would
    // break the equality below.
    const std::uint64_t barriers = device().GetCounters().Barriers;
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_NONE);
    EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_VERIFY);
    ExpectErrors(1, "is in state");
    EXPECT_EQ(device().GetCounters().Barriers, barriers);
    EXPECT_EQ(rendered->GetState(), before);
    // With transition the same binding is brought into the state its use needs.
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(rendered->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
    EXPECT_GT(device().GetCounters().Barriers, barriers);
}

// Committing a binding with an unset variable is allowed; the draw that would read it is what gets
// refused. This keeps a shader from reading a descriptor that was never written.
TEST_F(GfxPipeline, DrawsThatReadAnUnsetVariableAreSkipped) {
    GraphicsPipelineStateCreateInfo info = Graphics("points", "point.vert", "colour.frag");
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Three skipped draws are expected to log one error in total, so a draw repeated every frame
    // does not flood the log.
    for (int i = 0; i < 3; ++i) context().Draw({1});
    ExpectErrors(1, "\"PointConstants\" is not set");
    // The wrong kind of object is refused and the variable keeps what it had.
    ShaderResourceVariable* constants = binding->GetVariableByName(SHADER_TYPE_VERTEX, "PointConstants");
    // A texture view is passed where a uniform buffer belongs. The variable had no object before,
    // so keeping its old value means it still returns null.
    constants->Set(target->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    ExpectErrors(1, "is not a uniform buffer");
    EXPECT_EQ(constants->Get(0), nullptr);
    EXPECT_EQ(Pixels(*target)[0], 0u);
}

// A storage buffer descriptor may not cover more bytes than the device's maxStorageBufferRange.
// The default view spans the whole buffer, so setting it is refused at Set, before any commit, and
// the variable stays empty.
TEST_F(GfxPipeline, BufferViewsBeyondTheStorageRangeAreNotBound) {
    Ref<PipelineState> pipeline = Compute("gather", "gather.comp");
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
    BufferDesc desc;
    desc.Name = "guest memory";
    // 160 MiB is 167,772,160 bytes, above the 2^27 (128 MiB) that Vulkan guarantees for the limit.
    // The test needs a device whose limit is below this size; on one with a larger limit the view
    // would be accepted.
    desc.Size = 160ull << 20;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    Ref<Buffer> big = device().CreateBuffer(desc);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    ShaderResourceVariable* source = binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Source");
    ASSERT_NE(source, nullptr);
    source->Set(big->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
    ExpectErrors(1, "maxStorageBufferRange");
    EXPECT_EQ(source->Get(0), nullptr);
}

// A buffer of default usage holding `words`, uploaded through the context.
Ref<Buffer> WordBuffer(RenderDevice& device, DeviceContext& context, const std::vector<std::uint32_t>& words,
                       BIND_FLAGS bind) {
    BufferDesc desc;
    desc.Name = "source";
    // Four bytes for each word. The contents are written by a context command, so work that reads
    // the buffer has to be recorded after this function returns.
    desc.Size = words.size() * 4;
    desc.BindFlags = bind;
    Ref<Buffer> buffer = device.CreateBuffer(desc);
    context.UpdateBuffer(buffer.get(), 0, desc.Size, words.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return buffer;
}

// The gather shader bound to read `source` and write its 16 words, scaled by 2 from 3 words on, into
// `destination`.
Ref<ShaderResourceBinding> GatherBinding(PipelineState& pipeline, BufferView* source, Buffer& destination) {
    Ref<ShaderResourceBinding> binding = pipeline.CreateShaderResourceBinding(true);
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Source")->Set(source);
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Destination")->Set(destination.GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    // The first value is the word offset and the second the scale; the other eight are zero.
    // Output word i is thus source[i + 3] * 2, and all ten values are set because the count passed
    // below is 10.
    const std::uint32_t constants[10] = {3, 2};
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "GatherConstants")->SetInlineConstants(constants, 0, 10);
    return binding;
}

// 64 bytes hold the 16 words that one dispatch of the gather shader writes and that Gathered reads
// back; the three sizes must stay in step.
Ref<Buffer> GatherDestination(RenderDevice& device) {
    BufferDesc desc;
    desc.Name = "destination";
    desc.Size = 64;
    desc.BindFlags = BIND_UNORDERED_ACCESS;
    return device.CreateBuffer(desc);
}

// The 16 words the gather wrote, read back.
std::vector<std::uint32_t> Gathered(TestDevice& d, Buffer& destination) {
    const auto bytes = ReadBuffer(d, destination, 0, 64);
    std::vector<std::uint32_t> words(16);
    // Copies the bytes into words instead of casting the pointer, which keeps the access aligned
    // and free of aliasing trouble.
    std::memcpy(words.data(), bytes.data(), 64);
    return words;
}

// The source words equal their own indices, so each result shows exactly which word was read. A
// lost view offset, a lost constant or a wrong scale would each give different numbers.
TEST_F(GfxPipeline, ComputeReadsAViewAtAnOffsetWithInlineConstants) {
    Ref<PipelineState> pipeline = Compute("gather", "gather.comp");
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    std::vector<std::uint32_t> words(256);
    for (std::uint32_t i = 0; i < 256; ++i) words[i] = i;
    Ref<Buffer> source = WordBuffer(device(), context(), words, BIND_SHADER_RESOURCE);
    Ref<Buffer> destination = GatherDestination(device());
    // Starts at byte 64 and spans 512 bytes, words 16 to 143. The shader's own offset of 3 counts
    // from the start of the view.
    Ref<BufferView> at_offset = source->CreateView({"offset view", BUFFER_VIEW_SHADER_RESOURCE, 64, 512});
    ASSERT_TRUE(at_offset);
    Ref<ShaderResourceBinding> binding = GatherBinding(*pipeline, at_offset.get(), *destination);
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().DispatchCompute({1, 1, 1});
    const std::vector<std::uint32_t> got = Gathered(*d_, *destination);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Both offsets add up: i = 0 reads word 19 and gives 38, and i = 15 reads word 34 and
        // gives 68.
        EXPECT_EQ(got[i], (16 + i + 3) * 2) << i;  // the view starts at word 16
    }
}

// A buffer brought to a second read state between a commit and the dispatch that reads it (as the
// renderer binds guest memory as indices after committing it for its shaders) is still read in the
// first: the next write into it must wait for that read too (the validation layer reports the hazard
// otherwise), and the dispatch sees the words from before the write.
TEST_F(GfxPipeline, AWriteAfterReadsInTwoStatesWaitsForBoth) {
    Ref<PipelineState> pipeline = Compute("gather", "gather.comp");
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    struct Case {
        const char* what;
        RESOURCE_STATE second;
    };
    constexpr Case kCases[] = {
        {"indices", RESOURCE_STATE_INDEX_BUFFER},
        {"vertices", RESOURCE_STATE_VERTEX_BUFFER},
        {"a copy's source", RESOURCE_STATE_COPY_SOURCE},
    };
    // The original words equal their indices and the replacement is 0xFFFF throughout, far from
    // any expected result, so a dispatch that saw the later write would stand out.
    std::vector<std::uint32_t> words(64), rewritten(64, 0xFFFF);
    for (std::uint32_t i = 0; i < 64; ++i) words[i] = i;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The buffer needs the bind flags for every state it is moved to below, so one set of
        // flags covers the index and vertex cases alike.
        Ref<Buffer> source =
            WordBuffer(device(), context(), words, BIND_SHADER_RESOURCE | BIND_INDEX_BUFFER | BIND_VERTEX_BUFFER);
        Ref<Buffer> destination = GatherDestination(device());
        Ref<ShaderResourceBinding> binding =
            GatherBinding(*pipeline, source->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE), *destination);
        context().SetPipelineState(pipeline.get());
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

        StateTransitionDesc second(source.get(), RESOURCE_STATE_UNKNOWN, c.second);
        context().TransitionResourceStates(1, &second);
        // Read states accumulate: the second is added to the first and does not replace it. If
        // only the new state were kept, the next write would have no record of the shader read it
        // must wait for.
        EXPECT_EQ(source->GetState(), RESOURCE_STATE_SHADER_RESOURCE | c.second);
        context().DispatchCompute({1, 1, 1});
        // Overwrites all 64 words after the dispatch was recorded but before its result is read
        // back, so it is the barrier before this write that is under test.
        context().UpdateBuffer(source.get(), 0, 256, rewritten.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

        const std::vector<std::uint32_t> got = Gathered(*d_, *destination);
        // The old words give 6 for i = 0 and 36 for i = 15; a word from after the write would give
        // 131070.
        for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], (i + 3) * 2) << i;
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
        MessageLog::Get().Clear();
    }
}

// Holding the pool makes the timing predictable: no task can start until it is released, so every
// pipeline must still report COMPILING. One queued pipeline is then dropped and one made to fail,
// which leaves 18 of the 20 to become ready.
TEST_F(GfxPipeline, AsynchronousCreationReturnsBeforeCompiling) {
    ThreadPool* pool = device().GetShaderCompilationThreadPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->thread_count(), 4u);
    pool->Hold(true);
    std::vector<Ref<PipelineState>> pipelines;
    for (int i = 0; i < 20; ++i) {
        GraphicsPipelineStateCreateInfo info = Graphics("async " + std::to_string(i), "triangle.vert", "colour.frag");
        info.Flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
        // The different depth bias keeps the create infos distinct, so no two of them describe the
        // same pipeline.
        info.GraphicsPipeline.RasterizerDesc.DepthBias = i;  // twenty different pipelines
        pipelines.push_back(device().CreateGraphicsPipelineState(info));
    }
    for (auto& p : pipelines) EXPECT_EQ(p->GetStatus(), PIPELINE_STATE_STATUS_COMPILING);
    // Destroyed while queued: its task never runs.
    const std::uint64_t live = device().GetCounters().LiveObjects;
    pipelines.back().reset();
    // Removes the empty reference as well, since the counting loop below calls GetStatus on every
    // element.
    pipelines.pop_back();
    // Must be set before the pool is released, or tasks could run before the failure is in place.
    // Several threads take tasks at once, so which pipeline fails is not fixed; the test therefore
    // counts statuses and does not look at a particular one.
    device().InjectCreationFailure(ObjectKind::Pipeline);  // the first task to run fails
    pool->Hold(false);
    pool->WaitForAllTasks();
    int ready = 0, failed = 0;
    for (auto& p : pipelines) {
        // A comparison yields 0 or 1, so adding it counts the matches. The 18 ready and 1 failed
        // make up the 19 pipelines left, so none can still be compiling.
        ready += p->GetStatus() == PIPELINE_STATE_STATUS_READY;
        failed += p->GetStatus() == PIPELINE_STATE_STATUS_FAILED;
    }
    EXPECT_EQ(ready, 18);
    EXPECT_EQ(failed, 1);
    ExpectErrors(1, "injected");
    // 18 pipelines, each with two shader modules, its pipeline and a layout of its own (two objects).
    EXPECT_EQ(device().GetCounters().LiveObjects - live, 18u * (3 + 2));
}

// Saves the cache's bytes and loads them again on the same device, then on a second device of the
// same driver, then in three altered forms that must be rejected. Rejection is mild: the cache
// starts empty, one informational message is logged, and pipelines can still be created with it.
TEST_F(GfxPipeline, PipelineCacheDataServeOnlyTheirOwnDevice) {
    Ref<PipelineStateCache> cache = device().CreatePipelineStateCache({"cache", true, true, nullptr, 0});
    ASSERT_TRUE(cache);
    std::vector<Ref<PipelineState>> made;
    for (int i = 0; i < 3; ++i) {
        GraphicsPipelineStateCreateInfo info = Graphics("cached", "triangle.vert", "colour.frag");
        info.pPSOCache = cache.get();
        info.GraphicsPipeline.RasterizerDesc.DepthBias = i;
        made.push_back(device().CreateGraphicsPipelineState(info));
    }
    std::vector<std::uint8_t> data;
    // Reads the cache while the main thread adds pipelines to it through the pool, which exercises
    // both uses at once. How many of the four new pipelines end up in the data depends on timing,
    // so the test checks only a minimum size.
    std::thread reader([&] { data = cache->GetData(); });
    for (int i = 0; i < 4; ++i) {
        GraphicsPipelineStateCreateInfo info = Graphics("more", "triangle.vert", "colour.frag");
        info.pPSOCache = cache.get();
        info.Flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
        info.GraphicsPipeline.RasterizerDesc.DepthBias = 10 + i;
        made.push_back(device().CreateGraphicsPipelineState(info));
    }
    // The thread writes to data, so data may not be touched before this join.
    reader.join();
    device().GetShaderCompilationThreadPool()->WaitForAllTasks();
    // A Vulkan pipeline cache starts with a 32-byte header: size, version, vendor and device id in
    // four words, then a 16-byte UUID. The edits below index into it and need at least that many
    // bytes.
    ASSERT_GE(data.size(), 32u);
    Ref<PipelineStateCache> reloaded = device().CreatePipelineStateCache({"reloaded", true, true, data.data(), data.size()});
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(MessageLog::Get().CountContaining("not this device's", DEBUG_MESSAGE_SEVERITY_INFO), 0);
    std::vector<std::uint8_t> other_uuid = data;
    // Byte 16 is the first byte of the cache UUID, which identifies the driver build the data
    // belongs to.
    other_uuid[16] ^= 0xFF;
    // Twenty bytes end inside the UUID, so the header is incomplete and cannot be compared in
    // full.
    std::vector<std::uint8_t> short_blob(data.begin(), data.begin() + 20);
    std::vector<std::uint8_t> other_vendor = data;
    // Byte 8 is the lowest byte of the vendor id; flipping one bit is enough to make it another
    // vendor's data.
    other_vendor[8] ^= 0x01;
    {
        // Another device of the same driver takes the bytes and compiles the same pipelines.
        std::unique_ptr<TestDevice> second = MakeDevice();
        ASSERT_TRUE(*second);
        // Declared after second, so it is released before the device it was created on when the
        // block ends.
        Ref<PipelineStateCache> shared =
            second->device->CreatePipelineStateCache({"second", true, true, data.data(), data.size()});
        ASSERT_TRUE(shared);
        EXPECT_EQ(MessageLog::Get().CountContaining("not this device's", DEBUG_MESSAGE_SEVERITY_INFO), 0);
        for (int i = 0; i < 3; ++i) {
            GraphicsPipelineStateCreateInfo info = Graphics("cached", "triangle.vert", "colour.frag");
            // Shaders belong to the device that made them, so those Graphics set for the fixture's
            // device are replaced by ones from the second device. The depth bias values repeat the
            // first three pipelines, which makes these the same pipelines the saved data came
            // from.
            info.pVS = LoadShader(*second->device, "triangle.vert", SHADER_TYPE_VERTEX);
            info.pPS = LoadShader(*second->device, "colour.frag", SHADER_TYPE_PIXEL);
            info.pPSOCache = shared.get();
            info.GraphicsPipeline.RasterizerDesc.DepthBias = i;
            EXPECT_EQ(second->device->CreateGraphicsPipelineState(info)->GetStatus(), PIPELINE_STATE_STATUS_READY);
        }
        EXPECT_CLEAN(*second);
    }
    for (const auto* blob : {&other_uuid, &short_blob, &other_vendor}) {
        // Both devices and all earlier steps share this log. Clearing it for each blob makes the
        // expected count of 1 belong to that blob alone.
        MessageLog::Get().Clear();
        Ref<PipelineStateCache> empty = device().CreatePipelineStateCache({"foreign", true, true, blob->data(), blob->size()});
        ASSERT_TRUE(empty);
        EXPECT_EQ(MessageLog::Get().CountContaining("not this device's", DEBUG_MESSAGE_SEVERITY_INFO), 1);
        GraphicsPipelineStateCreateInfo info = Graphics("after", "triangle.vert", "colour.frag");
        info.pPSOCache = empty.get();
        EXPECT_EQ(device().CreateGraphicsPipelineState(info)->GetStatus(), PIPELINE_STATE_STATUS_READY);
    }
    MessageLog::Get().Clear();
}

// Runs tests on a device without dynamic rendering, where drawing has to go through render pass
// objects. SetUp replaces the base version and calls Start itself with the changed create info.
class GfxPipelineRenderPasses : public GfxPipeline {
protected:
    void SetUp() override {
        EngineVkCreateInfo info = DefaultCreateInfo();
        info.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_DISABLED;
        Start(info);
    }
};

// Repeats one case of the culling test on the other rendering path. With back faces culled and
// counter-clockwise as front, the triangle must stay visible, so a path that turned the image
// upside down would reverse its winding and lose it.
TEST_F(GfxPipelineRenderPasses, DrawsGiveTheSamePixelsWithRenderPassObjects) {
    ASSERT_NE(device().render_pass_cache(), nullptr);
    GraphicsPipelineStateCreateInfo info = Graphics("triangle", "triangle.vert", "colour.frag");
    info.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_BACK;
    info.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = true;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    const auto pixels = DrawAlone(*pipeline, 3);
    EXPECT_EQ(pixels[0], kWhite);
    EXPECT_EQ(pixels[255], 0u);
}

// A pipeline is compiled for particular target formats. This one keeps the format set by Graphics
// while the target is RGBA16_FLOAT, so both draws are skipped and the mismatch is logged once.
TEST_F(GfxPipeline, DrawsIntoTargetsOfOtherFormatsAreSkipped) {
    GraphicsPipelineStateCreateInfo info = Graphics("triangle", "triangle.vert", "colour.frag");
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    Ref<Texture> target = Target(16, TEX_FORMAT_RGBA16_FLOAT);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    context().Draw({3});
    context().Draw({3});
    ExpectErrors(1, "formats or samples differ");
}

// The pipeline, binding, target and viewport are set once and then must outlast two events: a
// flush, after which recording goes on in fresh commands, and foreign commands recorded straight
// into the command buffer.
TEST_F(GfxPipeline, DrawStateSurvivesSubmissionsAndOutsideCommands) {
    GraphicsPipelineStateCreateInfo info = Graphics("quad", "depth.vert", "colour.frag");
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    const QuadConstants quad{{1, 1, 1, 1}, 0.5f, 1.0f};
    binding->GetVariableByName(SHADER_TYPE_VERTEX, "QuadConstants")->SetInlineConstants(&quad, 0, 6);
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Limits drawing to columns 0 to 7. The right half stays empty only while this viewport is in
    // force, which is how the test notices a lost one.
    const Viewport left{0, 0, 8, 16, 0, 1};
    context().SetViewports(1, &left);
    // State recorded in a Vulkan command buffer does not carry over to another one, so the draw
    // after this flush works only if pipeline, descriptors, viewport and target are bound again.
    context().Flush();
    context().Draw({4});
    // Outside commands change the viewport; after InvalidateState the layer's own is bound again.
    VkCommandBuffer commands = context().GetVkCommandBuffer();
    const VkViewport full{0, 16, 16, -16, 0, 1};
    device().vk().vkCmdSetViewport(commands, 0, 1, &full);
    // Tells the context that its record of what is bound no longer holds. Without this call it
    // could take its own viewport as still set and leave the full-size one in effect for the next
    // draw.
    context().InvalidateState();
    context().Draw({4});
    const auto pixels = Pixels(*target);
    EXPECT_EQ(pixels[0], kWhite);
    EXPECT_EQ(pixels[7 * 16 + 7], kWhite);
    // Column 8 is the first outside the left viewport. It would be white if the second draw had
    // used the full-size viewport, or if the first had lost its viewport in the flush.
    EXPECT_EQ(pixels[8], 0u);
    EXPECT_EQ(pixels[255], 0u);
}

// One compute shader reads a texel through two views whose formats differ from their textures'
// own: a signed view of a typeless colour texture and a stencil view of a depth-stencil texture.
// It writes both results to a buffer.
TEST_F(GfxPipeline, SignedViewsAndStencilViewsReadWhatTheTexturesHold) {
    Ref<PipelineState> pipeline = Compute("read texel", "read_texel.comp");
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();

    // RGBA8_TYPELESS holding 0x80 0x40 0x00 0xFF: its signed view reads -1, 0.5, 0, -1/127.
    TextureDesc typeless_desc;
    typeless_desc.Name = "typeless";
    typeless_desc.Width = typeless_desc.Height = 4;
    typeless_desc.Format = TEX_FORMAT_RGBA8_TYPELESS;
    typeless_desc.BindFlags = BIND_SHADER_RESOURCE;
    typeless_desc.Usage = USAGE_IMMUTABLE;
    // On a little-endian machine the word 0xFF004080 is stored as the bytes 80 40 00 FF, which is
    // red, green, blue, alpha. All 16 texels are equal, so it does not matter which one the shader
    // reads.
    const std::vector<std::uint32_t> texels(16, 0xFF004080u);
    const TextureSubResData sub{texels.data(), nullptr, 0, 16, 0};
    const TextureData data{&sub, 1};
    Ref<Texture> typeless = device().CreateTexture(typeless_desc, &data);
    TextureViewDesc signed_desc;
    signed_desc.Name = "signed";
    signed_desc.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    signed_desc.TextureDim = RESOURCE_DIM_TEX_2D;
    signed_desc.Format = TEX_FORMAT_RGBA8_SNORM;
    Ref<TextureView> signed_view = typeless->CreateView(signed_desc);
    ASSERT_TRUE(signed_view);

    // D24S8 with its stencil cleared to 0x5A, read through the stencil view.
    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D24_UNORM_S8_UINT, 4, 4, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
    context().ClearDepthStencil(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL),
                                static_cast<CLEAR_DEPTH_STENCIL_FLAGS>(CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG), 1.0f, 0x5A,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    TextureViewDesc stencil_desc;
    stencil_desc.Name = "stencil";
    stencil_desc.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    stencil_desc.TextureDim = RESOURCE_DIM_TEX_2D;
    // This format selects the 8 stencil bits of the D24S8 texture as an unsigned integer. The
    // clear wrote depth 1.0 as well, so a view of the wrong part would not return 0x5A.
    stencil_desc.Format = TEX_FORMAT_X24_TYPELESS_G8_UINT;
    Ref<TextureView> stencil_view = depth->CreateView(stencil_desc);
    ASSERT_TRUE(stencil_view);

    BufferDesc out_desc;
    out_desc.Name = "texels";
    // Room for two four-component results: the floats in bytes 0 to 15 and the unsigned integers
    // in bytes 16 to 31.
    out_desc.Size = 32;
    out_desc.BindFlags = BIND_UNORDERED_ACCESS;
    Ref<Buffer> out = device().CreateBuffer(out_desc);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "float_view")->Set(signed_view.get());
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "uint_view")->Set(stencil_view.get());
    binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Texels")->Set(out->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().DispatchCompute({1, 1, 1});
    const auto bytes = ReadBuffer(*d_, *out, 0, 32);
    float value[4];
    std::uint32_t bits[4];
    std::memcpy(value, bytes.data(), 16);
    std::memcpy(bits, bytes.data() + 16, 16);
    // A signed normalised byte is divided by 127 and clamped at -1, so -128 gives -1 and not
    // -1.008. In the same way 0x40 gives 64/127, about 0.504, and 0xFF, which is -1 as a signed
    // byte, gives -1/127.
    EXPECT_FLOAT_EQ(value[0], -1.0f);  // 0x80 as a signed byte
    EXPECT_NEAR(value[1], 64.0f / 127.0f, 1e-6);
    EXPECT_FLOAT_EQ(value[2], 0.0f);
    EXPECT_NEAR(value[3], -1.0f / 127.0f, 1e-6);
    // Stencil has a single component, so only the first value is compared.
    EXPECT_EQ(bits[0], 0x5Au);
}

// Static variables are set once on the signature, before any binding exists, and must then be
// present in each of the two bindings created from it. Mutable variables are set on each binding
// separately. Neither kind can be reached from the other side: the lookup there returns null.
TEST_F(GfxPipeline, SignatureStaticsReachEveryBindingMadeWithThem) {
    Ref<PipelineResourceSignature> signature = device().CreatePipelineResourceSignature(GamePipelineSignature());
    ASSERT_TRUE(signature);
    GraphicsPipelineStateCreateInfo info = Graphics("game", "game.vert", "game.frag");
    info.ResourceSignatures = {signature};
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();

    BufferDesc memory_desc;
    memory_desc.Name = "guest memory";
    memory_desc.Size = 4096;
    memory_desc.BindFlags = BIND_SHADER_RESOURCE;
    Ref<Buffer> memory = device().CreateBuffer(memory_desc);
    std::vector<Ref<BufferView>> ranges;
    // Four views of 1024 bytes cover the 4096-byte buffer without a gap, one for each element of
    // the shader's array.
    for (int i = 0; i < 4; ++i) ranges.push_back(memory->CreateView({"range", BUFFER_VIEW_SHADER_RESOURCE, i * 1024ull, 1024}));
    Ref<Buffer> system = Dynamic(64), bool_loop = Dynamic(64), fetch = Dynamic(128), floats = Dynamic(128);
    // Variables are looked up per shader stage, so the statics are set for both the vertex and the
    // pixel stage.
    for (const SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        ShaderResourceVariable* shared = signature->GetStaticVariableByName(stage, "XeSharedMemory");
        ASSERT_NE(shared, nullptr);
        DeviceObject* views[4] = {ranges[0].get(), ranges[1].get(), ranges[2].get(), ranges[3].get()};
        shared->SetArray(views, 0, 4);
        signature->GetStaticVariableByName(stage, "XeSystemConstants")->Set(system.get());
        signature->GetStaticVariableByName(stage, "XeBoolLoopConstants")->Set(bool_loop.get());
        signature->GetStaticVariableByName(stage, "XeFetchConstants")->Set(fetch.get());
        EXPECT_EQ(signature->GetStaticVariableByName(stage, "XeFloatConstants"), nullptr);  // mutable
    }
    EXPECT_EQ(signature->GetStaticVariableByName(SHADER_TYPE_PIXEL, "XeSharedMemory")->Get(2), ranges[2].get());
    Ref<Texture> texture = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 4, 4, BIND_SHADER_RESOURCE);
    // The texture has one layer and its default view is a plain 2D one. The shader declares a 2D
    // array, so it needs this explicit view with the array dimension.
    TextureViewDesc array_desc;
    array_desc.Name = "as array";
    array_desc.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    array_desc.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
    Ref<TextureView> array_view = texture->CreateView(array_desc);
    Ref<Sampler> sampler = device().CreateSampler({});
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        Ref<ShaderResourceBinding> binding = signature->CreateShaderResourceBinding(true);
        EXPECT_EQ(binding->GetVariableByName(SHADER_TYPE_PIXEL, "XeSystemConstants"), nullptr);  // a static
        for (const SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
            binding->GetVariableByName(stage, "XeFloatConstants")->Set(floats.get());
        }
        binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t0")->Set(array_view.get());
        binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t1")->Set(array_view.get());
        binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_s0")->Set(sampler.get());
        // A plain 2D view where the shader declares a 2D array is refused.
        binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t1")->Set(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        ExpectErrors(1, "another dimension");
        for (Buffer* b : {system.get(), bool_loop.get(), fetch.get(), floats.get()}) {
            // The buffers are mapped anew in each round and filled with zeros before the commit
            // and draw, so the shaders read defined contents.
            std::memset(context().MapBuffer(b, MAP_WRITE, MAP_FLAG_DISCARD), 0, b->GetDesc().Size);
        }
        context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Draw({1});
        // A static that failed to reach this binding would appear here as an error about an unset
        // variable, so an empty log in both rounds is the actual result of the test.
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
    }
    context().FinishFrame();
}

}  // namespace
}  // namespace gfx::test
