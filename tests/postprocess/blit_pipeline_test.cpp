// The Blitter's shaders and its pipeline map: what is made once, what is shared, what a failure logs,
// and the reset that leaves it as constructed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blit_fixture.h"
#include "glsl.h"
#include "tests/xenos/support/spirv_check.h"

namespace postprocess_test {
namespace {

// Goes through the table row by row, generating each pixel shader's GLSL, compiling it and
// validating the result, then does the same for the single vertex shader. No device is needed.
TEST(BlitShaders, EveryRowCompilesAndValidatesForVulkan11InTableOrder) {
    // The mode number expected at each table position. Mode 12 stands between 4 and 5, so a table
    // index cannot be used as a mode. A new row needs its number added here, or the size check
    // fails.
    constexpr int kOrder[] = {0, 1, 2, 3, 4, 12, 5, 6, 7, 8, 9, 10, 11};
    const auto table = devuvo_z_avezirod::BlitShaderTable();
    ASSERT_EQ(table.size(), std::size(kOrder));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const devuvo_z_avezirod::BlitShaderRow& row = table[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(static_cast<int>(row.mode), kOrder[i]);
        EXPECT_TRUE(row.name.starts_with("DevuvoZAvezirod ") && row.name.ends_with(" PS"));
        const std::string source = devuvo_z_avezirod::BlitPixelShaderSource(row);
        EXPECT_TRUE(source.starts_with("#version 450\n"));
        // The first argument selects the stage: 1 for these pixel shaders and 0 for the vertex
        // shader below.
        const std::vector<std::uint32_t> words = devuvo_z_avezirod::CompileGlsl(1, source, row.name);
        // This has to stop the test, since the next line reads the second word.
        ASSERT_FALSE(words.empty());
        // The second word of a SPIR-V module is its version, with the major number in bits 16 to
        // 23 and the minor in bits 8 to 15. Vulkan 1.1 accepts versions up to 1.3.
        EXPECT_EQ(words[1], 0x10300u) << "SPIR-V 1.3";
        EXPECT_EQ(xenos_test::ValidateSpirv(words, xenos_test::BlockLayout::kStandard), "");
    }
    const std::vector<std::uint32_t> vertex =
        devuvo_z_avezirod::CompileGlsl(0, devuvo_z_avezirod::BlitVertexShaderSource(), "blit vs");
    ASSERT_FALSE(vertex.empty());
    EXPECT_EQ(xenos_test::ValidateSpirv(vertex, xenos_test::BlockLayout::kStandard), "");
}

// The pipeline map is keyed by mode and target format, not by texture. The second blit goes to
// another RGBA8 texture and adds nothing, while the BGRA8 target adds one entry.
TEST_F(BlitTest, OneModeAndFormatShareAPipelineAndAnotherFormatMakesItsOwn) {
    const Image source = StoredAs(Noise(8, 8, 1), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> first = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    gfx::Ref<gfx::Texture> second = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    gfx::Ref<gfx::Texture> bgra = Target(gfx::TEX_FORMAT_BGRA8_UNORM, 8, 8);
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*first), WholeTarget(source), {});
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*second), WholeTarget(source), {});
    EXPECT_EQ(blitter_.pipeline_count(), 1u);
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*bgra), WholeTarget(source), {});
    EXPECT_EQ(blitter_.pipeline_count(), 2u);
    const auto* entry = blitter_.GetPipeline(BlitMode::kColor, gfx::TEX_FORMAT_BGRA8_UNORM, 0);
    ASSERT_NE(entry, nullptr);
    // The name spells out the key: mode 0, target format 87 and the third argument, 0.
    EXPECT_EQ(entry->pipeline->GetName(), "DevuvoZAvezirod blit 0/87/0");
    EXPECT_EQ(blitter_.pipeline_count(), 2u) << "a lookup of a known key makes nothing";
    ExpectImagesNear(ReadImage(d(), *second), source, 0.0f, "shared pipeline");
    ExpectImagesNear(ReadImage(d(), *bgra), source, 0.0f, "bgra target");

    // Each rectangle is empty in one direction only, so both sizes have to be checked. Mode
    // kScaled has not been used before, so making its pipeline would raise the count to 3.
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kScaled, Whole(source), Rtv(*first), {0, 0, 0, 8}, {});
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kScaled, Whole(source), Rtv(*first), {0, 0, 8, 0}, {});
    EXPECT_EQ(blitter_.pipeline_count(), 2u) << "an empty target rectangle makes no pipeline";
}

TEST_F(BlitTest, APipelineThatCannotBeMadeIsReportedOnceAndItsBlitsDrawNothing) {
    const Image source = StoredAs(Noise(8, 8, 2), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    // Set after the textures are made and before the first blit, so that the failure meets the
    // creation of the pipeline.
    device().InjectCreationFailure(gfx::ObjectKind::Pipeline);
    // The first blit fails to make its pipeline and the failure is remembered under its key. The
    // other two find it there and neither try again nor log again, which is why one line is
    // expected for three blits.
    for (int i = 0; i < 3; ++i)
        blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*target), WholeTarget(source), {});
    const std::vector<std::string> lines = CoreLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[devuvo_z_avezirod] blit: no pipeline for source 0 and target format 28"),
              1);
    // A direct lookup finds the remembered failure too and returns null.
    EXPECT_EQ(blitter_.GetPipeline(BlitMode::kColor, gfx::TEX_FORMAT_RGBA8_UNORM, 0), nullptr);
    ExpectImagesNear(ReadImage(d(), *target), Image(8, 8), 0.0f, "nothing drawn");
    // The layer reported the injected failure; nothing else may be reported.
    EXPECT_EQ(gfx::test::MessageLog::Get().CountContaining("DevuvoZAvezirod blit 0/28/0"), 1);
    gfx::test::MessageLog::Get().Clear();
}

// Four calls that each lack something: the source view, the target view, and twice what the mode
// needs beyond default options. For the packed mode that is the stencil view.
TEST_F(BlitTest, PreconditionsThatFailDrawNothing) {
    const Image source = StoredAs(Noise(8, 8, 4), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    blitter_.Blit(&context(), nullptr, BlitMode::kColor, Whole(source), Rtv(*target), WholeTarget(source), {});
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), nullptr, WholeTarget(source), {});
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kGamma, Whole(source), Rtv(*target), WholeTarget(source), {});
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kDepthStencilPacked, Whole(source), Rtv(*target),
                  WholeTarget(source), {});
    // A count of 0 shows that the calls are turned away before a pipeline is looked up or made.
    EXPECT_EQ(blitter_.pipeline_count(), 0u);
    ExpectImagesNear(ReadImage(d(), *target), Image(8, 8), 0.0f, "nothing drawn");
}

TEST_F(BlitTest, ResetLeavesTheBlitterAsConstructedAndItInitializesAgain) {
    const Image source = StoredAs(Noise(8, 8, 3), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*target), WholeTarget(source), {});
    ASSERT_EQ(blitter_.pipeline_count(), 1u);
    blitter_.Reset();
    EXPECT_EQ(blitter_.pipeline_count(), 0u);
    // Unlike a creation failure on a live device, this null must not be remembered, or the blit
    // after the second Initialize would draw nothing.
    EXPECT_EQ(blitter_.GetPipeline(BlitMode::kColor, gfx::TEX_FORMAT_RGBA8_UNORM, 0), nullptr)
        << "without shaders nothing can be made";
    // The key asked for while reset is made once the Blitter is initialised again.
    ASSERT_TRUE(blitter_.Initialize(&device()));
    // A fresh target, because the first one already holds the source's pixels and would match even
    // if the second blit drew nothing.
    gfx::Ref<gfx::Texture> again = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*again), WholeTarget(source), {});
    ExpectImagesNear(ReadImage(d(), *again), source, 0.0f, "after reset");
}

}  // namespace
}  // namespace postprocess_test
