// The antialiasing object's modes, its set-up and the working textures that follow the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "aa_fixture.h"
#include "aa_reference.h"

namespace postprocess_test {
namespace {

// Sets up the antialiasing object in its modes, applies it to small scenes and checks what it
// made, kept, counted and logged. A set-up that succeeds holds what its mode needs from the start,
// while the final pass for a scene format and the working textures come with the first scene that
// needs them. Failures are injected into the device just before the call that should meet them,
// after the test's own textures exist. Targets are cleared to a known colour, so a call that
// should draw nothing can be told from one that drew. Counting equal log lines shows that a
// message came once and not once a frame.
std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(AntialiasingModes, TextsParseExactlyAndNamesFollowTheMode) {
    struct Case {
        std::string_view text;
        AntialiasingMode mode;
        bool warned;
    };
    // Only the three lower-case words are accepted as they stand. Other spellings, the empty text
    // included, give SMAA and a warning that quotes the text.
    constexpr Case kCases[] = {
        {"off", AntialiasingMode::kOff, false},  {"fxaa", AntialiasingMode::kFxaa, false},
        {"smaa", AntialiasingMode::kSmaa, false}, {"SMAA", AntialiasingMode::kSmaa, true},
        {"Fxaa", AntialiasingMode::kSmaa, true},  {"", AntialiasingMode::kSmaa, true},
        {"msaa", AntialiasingMode::kSmaa, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // A new capture for each case, so a warning from an earlier text is not counted again.
        const xenos_test::LogCapture log;
        EXPECT_EQ(Antialiasing::ParseMode(c.text), c.mode);
        const std::string warning = "[devuvo_z_avezirod] antialiasing \"" + std::string(c.text) + "\" unknown: SMAA";
        EXPECT_EQ(CountOf(log.Lines("core"), warning), c.warned ? 1u : 0u);
    }
    struct Name {
        std::uint32_t mode;
        std::string_view name;
    };
    // The number 9 is no mode of the enum; it is named "off" like mode 0, so a value out of range
    // still gives a text.
    constexpr Name kNames[] = {{0, "off"}, {1, "FXAA"}, {2, "SMAA"}, {9, "off"}};
    for (const Name& n : kNames) EXPECT_EQ(Antialiasing::ModeName(static_cast<AntialiasingMode>(n.mode)), n.name);
}

TEST_F(AaTest, FxaaSetUpMakesOnlyTheConstantsBufferAndAPassPerSceneFormatAtFirstUse) {
    std::uint64_t before = device().GetCounters().LiveObjects;
    // One buffer may count as more than one live object on the device, so its cost is measured
    // with the same description instead of being taken as 1.
    gfx::Ref<gfx::Buffer> like = device().CreateBuffer(devuvo_z_avezirod::ConstantsBufferDesc());
    const std::uint64_t one_buffer = device().GetCounters().LiveObjects - before;
    // Released before the count is taken again, so that the second difference holds only what the
    // set-up made.
    like = {};

    before = device().GetCounters().LiveObjects;
    Start(AntialiasingMode::kFxaa);
    EXPECT_EQ(device().GetCounters().LiveObjects - before, one_buffer);
    EXPECT_EQ(aa_.final_pass_count(), 0u);
    EXPECT_EQ(aa_.area_texture(), nullptr);
    EXPECT_EQ(CountOf(CoreLines(), "[devuvo_z_avezirod] antialiasing: FXAA"), 1u);

    const Image scene = StoredAs(Noise(16, 8, 3), gfx::TEX_FORMAT_RGBA8_UNORM);
    Apply(scene);
    // The second scene has the same format and reuses the pass, so the count stays 1. The BGRA8
    // scene below then brings it to 2, with three scenes applied in all.
    Apply(scene);
    EXPECT_EQ(aa_.final_pass_count(), 1u);
    Apply(scene, gfx::TEX_FORMAT_BGRA8_UNORM);
    EXPECT_EQ(aa_.final_pass_count(), 2u);
    EXPECT_EQ(aa_.edges_texture(), nullptr) << "FXAA needs no SMAA targets";
    EXPECT_EQ(aa_.applied_count, 3u);
}

TEST_F(AaTest, SmaaSetUpMakesBothPassesAndTablesAndAFailureTurnsItOff) {
    Start(AntialiasingMode::kSmaa);
    ASSERT_NE(aa_.area_texture(), nullptr);
    ASSERT_NE(aa_.search_texture(), nullptr);
    EXPECT_EQ(aa_.area_texture()->GetDesc().Width, 160u);
    EXPECT_EQ(aa_.area_texture()->GetDesc().Height, 560u);
    EXPECT_EQ(aa_.area_texture()->GetDesc().Format, gfx::TEX_FORMAT_RG8_UNORM);
    EXPECT_EQ(aa_.search_texture()->GetDesc().Width, 64u);
    EXPECT_EQ(aa_.search_texture()->GetDesc().Height, 16u);
    EXPECT_EQ(aa_.search_texture()->GetDesc().Format, gfx::TEX_FORMAT_R8_UNORM);
    EXPECT_EQ(CountOf(CoreLines(), "[devuvo_z_avezirod] antialiasing: SMAA"), 1u);

    const std::string failed =
        "[devuvo_z_avezirod] antialiasing (SMAA) could not be set up: the image is not antialiased";
    // Each kind of object stops the set-up at a different creation, and all three must end alike:
    // false, mode off and one log line.
    for (const gfx::ObjectKind kind : {gfx::ObjectKind::Pipeline, gfx::ObjectKind::Texture, gfx::ObjectKind::Buffer}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const xenos_test::LogCapture log;
        Antialiasing broken;
        // The failure is meant for the creations inside Initialize. It is spent there, so the
        // scene and target made further down succeed even when the kind is Texture.
        device().InjectCreationFailure(kind);
        EXPECT_FALSE(broken.Initialize(&device(), AntialiasingMode::kSmaa));
        EXPECT_EQ(broken.mode(), AntialiasingMode::kOff);
        EXPECT_EQ(CountOf(log.Lines("core"), failed), 1u);

        const Image scene = StoredAs(Staircase(16, 8, 0.5f), gfx::TEX_FORMAT_RGBA8_UNORM);
        gfx::Ref<gfx::Texture> texture = UploadImage(d(), scene, gfx::TEX_FORMAT_RGBA8_UNORM);
        // The four channels differ and none is the default of an empty image, so any drawing by
        // the failed object would show.
        gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 16, 8, {0.25f, 0.5f, 0.75f, 1.0f});
        broken.Apply(&context(), texture.get(), Rtv(*target));
        ExpectImagesNear(ReadImage(d(), *target), Image(16, 8, {0.25f, 0.5f, 0.75f, 1.0f}), 1.0f / 255, "unchanged");
        EXPECT_EQ(broken.applied_count, 0u);
        EXPECT_EQ(broken.final_pass_count(), 0u);
    }
    // The layer reported each injected failure; nothing else may be reported.
    gfx::test::MessageLog::Get().Clear();
}

TEST_F(AaTest, AFinalPassThatFailsIsReportedOnceAndItsFormatIsNeverAntialiased) {
    Start(AntialiasingMode::kFxaa);
    const Image scene = StoredAs(Staircase(16, 8, 1.0f), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), scene, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 16, 8);
    // Injected after the scene and target are made and after a set-up that built no final pass, so
    // it hits the pass that the first Apply asks for.
    device().InjectCreationFailure(gfx::ObjectKind::Pipeline);
    for (int i = 0; i < 3; ++i) aa_.Apply(&context(), texture.get(), Rtv(*target));
    EXPECT_EQ(CountOf(CoreLines(), "[devuvo_z_avezirod] DevuvoZAvezirod FXAA: no pipeline"), 1u);
    EXPECT_EQ(aa_.FinalPass(gfx::TEX_FORMAT_RGBA8_UNORM), nullptr);
    // The failed format keeps an entry without a pipeline: the count is 1 while FinalPass answers
    // null. That entry is what stops a new attempt and a new log line on the second and third
    // call.
    EXPECT_EQ(aa_.final_pass_count(), 1u) << "a failed format is not tried again";
    EXPECT_EQ(aa_.applied_count, 0u);
    EXPECT_EQ(aa_.input_texture(), nullptr);
    ExpectImagesNear(ReadImage(d(), *target), Image(16, 8), 0.0f, "nothing drawn");
    gfx::test::MessageLog::Get().Clear();

    // Another format still works.
    const Image other = Apply(scene, gfx::TEX_FORMAT_BGRA8_UNORM);
    EXPECT_EQ(aa_.applied_count, 1u);
    // The reference is computed from the scene and then stored as BGRA8, the format of the target.
    // The tolerance is two steps of an 8-bit channel.
    ExpectImagesNear(other, StoredAs(FxaaReference(scene), gfx::TEX_FORMAT_BGRA8_UNORM), 2.0f / 255, "other format");
}

TEST_F(AaTest, WorkingTexturesFollowTheSceneSizeAndFormat) {
    Start(AntialiasingMode::kSmaa);
    const Image scene = StoredAs(Glyphs(32, 16), gfx::TEX_FORMAT_RGBA8_UNORM);
    Apply(scene);
    ASSERT_NE(aa_.input_texture(), nullptr);
    // Held, so that a recreated texture cannot take the old one's place.
    gfx::Ref<gfx::Texture> input(aa_.input_texture()), edges(aa_.edges_texture()), weights(aa_.weights_texture());
    EXPECT_EQ(edges->GetDesc().Format, gfx::TEX_FORMAT_RG8_UNORM);
    EXPECT_EQ(weights->GetDesc().Format, gfx::TEX_FORMAT_RGBA8_UNORM);

    Apply(scene, gfx::TEX_FORMAT_BGRA8_UNORM);
    EXPECT_NE(aa_.input_texture(), input.get()) << "a new format recreates the input";
    EXPECT_EQ(aa_.input_texture()->GetDesc().Format, gfx::TEX_FORMAT_BGRA8_UNORM);
    // Edges and weights have formats of their own, RG8 and RGBA8, that do not depend on the
    // scene's. A new scene format at the same size therefore replaces only the input.
    EXPECT_EQ(aa_.edges_texture(), edges.get());
    EXPECT_EQ(aa_.weights_texture(), weights.get());
    EXPECT_EQ(aa_.final_pass_count(), 2u);

    // A texture that cannot be made skips that frame only.
    const Image resized = StoredAs(Glyphs(24, 20), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> resized_scene = UploadImage(d(), resized, gfx::TEX_FORMAT_BGRA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_BGRA8_UNORM, 24, 20);
    // Placed after the upload and the target, so the failure falls on a working texture that the
    // new size of 24 by 20 calls for.
    device().InjectCreationFailure(gfx::ObjectKind::Texture);
    aa_.Apply(&context(), resized_scene.get(), Rtv(*target));
    EXPECT_EQ(aa_.applied_count, 2u);
    ExpectImagesNear(ReadImage(d(), *target), Image(24, 20), 0.0f, "skipped frame");
    gfx::test::MessageLog::Get().Clear();

    // Holds the input as the skipped frame left it, since the one held so far is from before the
    // format change and would differ in any case.
    input = gfx::Ref<gfx::Texture>(aa_.input_texture());
    Apply(resized, gfx::TEX_FORMAT_BGRA8_UNORM);
    EXPECT_NE(aa_.input_texture(), input.get());
    EXPECT_NE(aa_.edges_texture(), edges.get());
    EXPECT_NE(aa_.weights_texture(), weights.get());
    EXPECT_EQ(aa_.weights_texture()->GetDesc().Width, 24u);
    EXPECT_EQ(aa_.weights_texture()->GetDesc().Height, 20u);
    // Two scenes before the failure and one after it; the skipped frame is not counted.
    EXPECT_EQ(aa_.applied_count, 3u);
}

// The scene has one straight edge at x = 20 over its full height. The first Apply creates the
// working textures, which are then filled with ones, so anything the second Apply does not clear
// stays visible. The edges must match the reference exactly, and the weights must be zero because
// the edge has no step to smooth.
TEST_F(AaTest, EdgesAndWeightsAreClearedBeforeTheirPasses) {
    Start(AntialiasingMode::kSmaa);
    Image scene(32, 16, {0, 0, 0, 1});
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 20; x < 32; ++x) scene.at(x, y) = {1, 1, 1, 1};
    Apply(scene);
    constexpr float kOne[4] = {1, 1, 1, 1};
    context().ClearRenderTarget(Rtv(*aa_.edges_texture()), kOne, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().ClearRenderTarget(Rtv(*aa_.weights_texture()), kOne, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Apply(scene);
    const Image edges = ReadImage(d(), *aa_.edges_texture());
    ExpectImagesNear(edges, SmaaEdgesReference(scene), 0.0f, "edges");
    ExpectImagesNear(ReadImage(d(), *aa_.weights_texture()), Image(32, 16), 0.0f, "no weights on a straight edge");
}

TEST_F(AaTest, TheFinalPassCoversTheWholeTargetAndOffChangesNothing) {
    Start(AntialiasingMode::kFxaa);
    const Rgba grey{0.5f, 0.5f, 0.5f, 1.0f};
    gfx::Ref<gfx::Texture> scene = UploadImage(d(), Image(8, 8, grey), gfx::TEX_FORMAT_RGBA8_UNORM);
    // Larger than the 8 by 8 scene and red, so an uncovered texel stands out. The scene is one
    // even grey, which stays the same however it is stretched.
    gfx::Ref<gfx::Texture> large = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 20, 12, {1, 0, 0, 1});
    aa_.Apply(&context(), scene.get(), Rtv(*large));
    ExpectImagesNear(ReadImage(d(), *large), StoredAs(Image(20, 12, grey), gfx::TEX_FORMAT_RGBA8_UNORM), 0.0f,
                     "larger target");

    Antialiasing off;
    // Off is a successful set-up and returns true, unlike a failed one, which also ends in mode
    // off but returns false.
    EXPECT_TRUE(off.Initialize(&device(), AntialiasingMode::kOff));
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8, {1, 0, 0, 1});
    off.Apply(&context(), scene.get(), Rtv(*target));
    ExpectImagesNear(ReadImage(d(), *target), Image(8, 8, {1, 0, 0, 1}), 0.0f, "off");
    EXPECT_EQ(off.applied_count, 0u);
    EXPECT_EQ(off.input_texture(), nullptr);

    // A multisampled scene is left alone rather than copied into the single-sampled input.
    gfx::Ref<gfx::Texture> multisampled = UploadImage(d(), Image(8, 8, grey), gfx::TEX_FORMAT_RGBA8_UNORM, 4);
    aa_.Apply(&context(), multisampled.get(), Rtv(*target));
    ExpectImagesNear(ReadImage(d(), *target), Image(8, 8, {1, 0, 0, 1}), 0.0f, "multisampled");
    // Still 1 from the larger target above: the multisampled scene was neither drawn nor counted,
    // and the target keeps its red.
    EXPECT_EQ(aa_.applied_count, 1u);
}

}  // namespace
}  // namespace postprocess_test
