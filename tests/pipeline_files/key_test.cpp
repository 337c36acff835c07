// Guest render-target formats on the host, and a description turned into a graphics pipeline request.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/pipeline_state.h"
#include "pipeline_key.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace gfx;

// Checks the way from guest render state to a host pipeline request. HostColorFormat and
// HostDepthFormat turn guest format numbers into host ones; TranslateDescription fills a
// GraphicsPipelineDesc from a GamePipelineDescription and returns the shaders to use with it. The
// translation tests start from Zeroed, set the fields they are about and compare the outcome. What
// the request holds beforehand matters as well: some fields must keep their defaults, while others
// must be overwritten when a request is used again.
TEST(HostFormats, ColourFormatsFollowTheGuestTable) {
    constexpr TEXTURE_FORMAT kExpected[17] = {
        TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA16_FLOAT,
        TEX_FORMAT_RG16_SNORM,  TEX_FORMAT_RGBA16_SNORM, TEX_FORMAT_RG16_FLOAT, TEX_FORMAT_RGBA16_FLOAT,
        TEX_FORMAT_UNKNOWN,     TEX_FORMAT_UNKNOWN,     TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_UNKNOWN,
        TEX_FORMAT_RGBA16_FLOAT, TEX_FORMAT_UNKNOWN,    TEX_FORMAT_R32_FLOAT,   TEX_FORMAT_RG32_FLOAT,
        TEX_FORMAT_UNKNOWN,
    };
    for (std::uint32_t guest = 0; guest < 17; ++guest) {
        SCOPED_TRACE(guest);
        EXPECT_EQ(HostColorFormat(guest), kExpected[guest]);
    }
    // The stored numbers themselves: files hold them.
    EXPECT_EQ(HostColorFormat(2), 28);
    // Plain numbers and not enumerators: if the enumeration were renumbered, the loop above would
    // still pass, because both sides would move together, while stored files would be misread.
    EXPECT_EQ(HostColorFormat(3), 10);
    EXPECT_EQ(HostColorFormat(4), 37);
    EXPECT_EQ(HostColorFormat(5), 13);
    EXPECT_EQ(HostColorFormat(6), 34);
    EXPECT_EQ(HostColorFormat(14), 41);
    EXPECT_EQ(HostColorFormat(15), 16);
    // The largest number, far outside the guest's range, gives 0 for unknown, just as 16 does in
    // the loop.
    EXPECT_EQ(HostColorFormat(0xFFFFFFFFu), 0);
}

TEST(HostFormats, DepthIsD24S8OnlyForD24S8OnADeviceThatHasIt) {
    struct Case {
        std::uint32_t guest;
        bool supported;
        std::uint16_t host;
    };
    // Only guest format 0 on a device that supports it gives 45. Without the support it falls back
    // to 20, and guest format 1 gives 20 whether the support is there or not.
    constexpr Case kCases[] = {{0, true, 45}, {0, false, 20}, {1, true, 20}, {1, false, 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.guest << " " << c.supported);
        EXPECT_EQ(HostDepthFormat(c.guest, c.supported), c.host);
    }
}

GamePipelineDescription Zeroed() {
    GamePipelineDescription description;
    // Clearing raw bytes is valid only while the description stays trivially copyable; a member
    // such as std::string would break it. It gives plain members a known value, so a test has to
    // set only what it is about.
    std::memset(&description, 0, sizeof(description));
    return description;
}

void ExpectBlend(const RenderTargetBlendDesc& blend, const TargetBlendDescription& expected) {
    // The description holds the switch as a number and the request as a truth value, hence the
    // comparison with 0.
    EXPECT_EQ(blend.BlendEnable, expected.enable != 0);
    EXPECT_EQ(blend.SrcBlend, expected.source_color);
    EXPECT_EQ(blend.DestBlend, expected.destination_color);
    EXPECT_EQ(blend.BlendOp, expected.color_operation);
    EXPECT_EQ(blend.SrcBlendAlpha, expected.source_alpha);
    EXPECT_EQ(blend.DestBlendAlpha, expected.destination_alpha);
    EXPECT_EQ(blend.BlendOpAlpha, expected.alpha_operation);
    EXPECT_EQ(blend.RenderTargetWriteMask, expected.write_mask);
}

TEST(TranslateDescription, BlendingOffKeepsTheDefaultsWhateverTheFactors) {
    GamePipelineDescription d = Zeroed();
    d.blend[0] = {0, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_OPERATION_SUBTRACT,
                  BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_BLEND_FACTOR, BLEND_OPERATION_MAX, 0x5};
    // Same factors and operations as target 0, with only the switch and the write mask changed, so
    // the different outcome below comes from the switch.
    d.blend[1] = {1, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_OPERATION_SUBTRACT,
                  BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_BLEND_FACTOR, BLEND_OPERATION_MAX, 0xF};
    GraphicsPipelineDesc pipeline;
    TranslateDescription(d, pipeline);

    EXPECT_FALSE(pipeline.BlendDesc.AlphaToCoverageEnable);
    EXPECT_TRUE(pipeline.BlendDesc.IndependentBlendEnable);
    // With blending off only the write mask is taken.
    ExpectBlend(pipeline.BlendDesc.RenderTargets[0], {0, BLEND_FACTOR_ONE, BLEND_FACTOR_ZERO, BLEND_OPERATION_ADD,
                                                      BLEND_FACTOR_ONE, BLEND_FACTOR_ZERO, BLEND_OPERATION_ADD, 0x5});
    ExpectBlend(pipeline.BlendDesc.RenderTargets[1], d.blend[1]);
    // Targets 4 to 7 keep blending off and a full write mask, although the masks left zeroed in
    // the description are 0: nothing from it reaches them.
    for (int i = 4; i < 8; ++i) {
        EXPECT_FALSE(pipeline.BlendDesc.RenderTargets[i].BlendEnable);
        EXPECT_EQ(pipeline.BlendDesc.RenderTargets[i].RenderTargetWriteMask, 0xF);
    }
    // All bits have to be set: a sample mask of 0 would drop every sample, and nothing would be
    // drawn.
    EXPECT_EQ(pipeline.SampleMask, 0xFFFFFFFFu);
}

TEST(TranslateDescription, StencilFacesAreTakenOnlyWithTheStencilTestOn) {
    GamePipelineDescription d = Zeroed();
    d.stencil_read_mask = 0x0F;
    d.stencil_write_mask = 0xF0;
    // The order is fail, depth fail, pass, comparison. The operations differ within a face and
    // between the two, so a swapped field or face would show.
    d.front_stencil = {STENCIL_OP_ZERO, STENCIL_OP_REPLACE, STENCIL_OP_INVERT, COMPARISON_FUNC_EQUAL};
    d.back_stencil = {STENCIL_OP_INCR_SAT, STENCIL_OP_DECR_SAT, STENCIL_OP_INCR_WRAP, COMPARISON_FUNC_GREATER};
    for (const bool test : {false, true}) {
        SCOPED_TRACE(test);
        d.stencil_test = test;
        // A new request for each pass, so that with the test off the faces show the defaults and
        // not values from an earlier translation.
        GraphicsPipelineDesc pipeline;
        TranslateDescription(d, pipeline);
        const DepthStencilStateDesc& depth = pipeline.DepthStencilDesc;
        EXPECT_EQ(depth.StencilEnable, test);
        // Both masks are carried over whether the test is on or off; only the faces depend on it.
        EXPECT_EQ(depth.StencilReadMask, 0x0F);
        EXPECT_EQ(depth.StencilWriteMask, 0xF0);
        const StencilOpDesc& front = depth.FrontFace;
        const StencilOpDesc& back = depth.BackFace;
        if (test) {
            EXPECT_EQ(front.StencilFailOp, STENCIL_OP_ZERO);
            EXPECT_EQ(front.StencilDepthFailOp, STENCIL_OP_REPLACE);
            EXPECT_EQ(front.StencilPassOp, STENCIL_OP_INVERT);
            EXPECT_EQ(front.StencilFunc, COMPARISON_FUNC_EQUAL);
            EXPECT_EQ(back.StencilFailOp, STENCIL_OP_INCR_SAT);
            EXPECT_EQ(back.StencilDepthFailOp, STENCIL_OP_DECR_SAT);
            EXPECT_EQ(back.StencilPassOp, STENCIL_OP_INCR_WRAP);
            EXPECT_EQ(back.StencilFunc, COMPARISON_FUNC_GREATER);
        } else {
            for (const StencilOpDesc* face : {&front, &back}) {
                EXPECT_EQ(face->StencilFailOp, STENCIL_OP_KEEP);
                EXPECT_EQ(face->StencilDepthFailOp, STENCIL_OP_KEEP);
                EXPECT_EQ(face->StencilPassOp, STENCIL_OP_KEEP);
                EXPECT_EQ(face->StencilFunc, COMPARISON_FUNC_ALWAYS);
            }
        }
    }
}

TEST(TranslateDescription, TargetsRasterDepthAndShadersAreCarried) {
    GamePipelineDescription d = Zeroed();
    // Only colour target 2 is present.
    d.color_formats[2] = TEX_FORMAT_RGBA16_FLOAT;
    // The count reaches up to the last target present, index 2 plus one, and includes the empty
    // slots 0 and 1 before it.
    d.target_count = 3;
    d.depth_format = TEX_FORMAT_D24_UNORM_S8_UINT;
    d.sample_count = 4;
    d.topology = PRIMITIVE_TOPOLOGY_LINE_STRIP;
    d.cull_mode = CULL_MODE_FRONT;
    // 2 and not 1, to show that another nonzero value also counts as set.
    d.front_counter_clockwise = 2;
    d.wireframe = 1;
    d.depth_clip = 0;
    d.depth_test = 1;
    d.depth_write = 1;
    d.depth_function = COMPARISON_FUNC_GREATER_EQUAL;
    d.depth_bias = -12;
    d.slope_scaled_depth_bias = 1.5f;
    // Never dereferenced: the translation hands the slots on as they are.
    int vertex_stand_in = 0, pixel_stand_in = 0;
    // Two separate variables have two different addresses, so shaders handed back in each other's
    // place would be noticed.
    d.vertex_shader = reinterpret_cast<Shader*>(&vertex_stand_in);
    d.pixel_shader = reinterpret_cast<Shader*>(&pixel_stand_in);

    GraphicsPipelineDesc pipeline;
    // An entry is put in first, so the check below proves that the translation empties the layout
    // and does not merely find it empty.
    pipeline.InputLayout.push_back({});
    const PipelineShaders shaders = TranslateDescription(d, pipeline);

    EXPECT_EQ(pipeline.NumRenderTargets, 3);
    // Only three entries are written out. The language sets the other five to zero, which is the
    // unknown format, so slots 3 to 7 are expected to be empty too.
    const TEXTURE_FORMAT expected[8] = {TEX_FORMAT_UNKNOWN, TEX_FORMAT_UNKNOWN, TEX_FORMAT_RGBA16_FLOAT};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pipeline.RTVFormats[i], expected[i]) << i;
    EXPECT_EQ(pipeline.DSVFormat, TEX_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(pipeline.SampleCount, 4);
    EXPECT_EQ(pipeline.PrimitiveTopology, PRIMITIVE_TOPOLOGY_LINE_STRIP);
    EXPECT_EQ(pipeline.NumViewports, 1);
    EXPECT_TRUE(pipeline.InputLayout.empty()) << "vertices come from the guest memory buffer";

    const RasterizerStateDesc& raster = pipeline.RasterizerDesc;
    EXPECT_EQ(raster.FillMode, FILL_MODE_WIREFRAME);
    EXPECT_EQ(raster.CullMode, CULL_MODE_FRONT);
    EXPECT_TRUE(raster.FrontCounterClockwise);
    EXPECT_FALSE(raster.DepthClipEnable);
    // Nothing set in the description asks for the scissor test; the translation turns it on by
    // itself.
    EXPECT_TRUE(raster.ScissorEnable);
    EXPECT_EQ(raster.DepthBias, -12);
    EXPECT_EQ(raster.DepthBiasClamp, 0.0f);
    EXPECT_EQ(raster.SlopeScaledDepthBias, 1.5f);

    EXPECT_TRUE(pipeline.DepthStencilDesc.DepthEnable);
    EXPECT_TRUE(pipeline.DepthStencilDesc.DepthWriteEnable);
    EXPECT_EQ(pipeline.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_GREATER_EQUAL);

    EXPECT_EQ(shaders.vertex, d.vertex_shader);
    EXPECT_EQ(shaders.pixel, d.pixel_shader);

    // Solid, no depth, no pixel stage.
    d.wireframe = 0;
    d.depth_test = 0;
    d.depth_write = 0;
    d.pixel_shader = nullptr;
    // The request from the first call is used again on purpose. It still holds wireframe and depth
    // switched on, so the translation has to write the off values too and not only the on ones.
    const PipelineShaders without_pixel = TranslateDescription(d, pipeline);
    EXPECT_EQ(pipeline.RasterizerDesc.FillMode, FILL_MODE_SOLID);
    EXPECT_FALSE(pipeline.DepthStencilDesc.DepthEnable);
    EXPECT_FALSE(pipeline.DepthStencilDesc.DepthWriteEnable);
    // A missing pixel shader is passed on as null, and the rest of the request is still filled in.
    EXPECT_EQ(without_pixel.pixel, nullptr);
}

}  // namespace
