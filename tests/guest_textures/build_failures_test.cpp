// A load shader or pipeline the graphics layer refuses: one error naming it, its kind's formats get no
// host texture, every other kind still loads.
#include "guest_textures_fixture.h"
#include "support/scoped_environment.h"

namespace devuvo_z_avezirod::test {
namespace {

struct BuildFailures : GuestTexturesTest {
    // Guest textures made again over the same guest memory.
    void Rebuild() {
        textures.reset();
        RendererLog::Get().Clear();
        textures = std::make_unique<GuestTextures>(registers, *guest, resolved, *d->device, d->context.get());
        ASSERT_TRUE(textures->Initialize());
        textures->StartFrame(1, 0);
        // The layer's own report of the refusal is expected.
        gfx::test::MessageLog::Get().Clear();
    }
    void ExpectKindFailedAlone(TextureLoadKind failed, std::uint32_t failed_format, std::uint32_t other_format,
                               const std::string& error) {
        EXPECT_EQ(RendererLog::Get().Count(kError, error), 1) << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod] texture load"), 1);
        for (const TextureLoadShader& shader : TextureLoadShaders()) {
            EXPECT_EQ(textures->HasLoadPipeline(shader.kind), shader.kind != failed) << shader.name;
        }
        Bind(0, Spec(failed_format, 32, 32, 0x100));
        EXPECT_EQ(Bound(0), nullptr);
        EXPECT_EQ(textures->statistics().unsupported, 1u);
        Bind(1, Spec(other_format, 32, 32, 0x200));
        EXPECT_NE(Bound(1), nullptr);
        EXPECT_EQ(textures->statistics().loads, 1u);
        // Still unsupported at the next attempt.
        textures->StartFrame(2, 1);
        textures->UpdateTextures(3);
        EXPECT_EQ(textures->statistics().unsupported, 2u);
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod] texture load"), 1);
    }
};

TEST_F(BuildFailures, ARefusedPipelineLeavesOnlyItsKindUnsupported) {
    // The first pipeline made is the one of the 8-bit kind.
    d->device->InjectCreationFailure(gfx::ObjectKind::Pipeline);
    Rebuild();
    ExpectKindFailedAlone(TextureLoadKind::k8bpb, 2, 6,
                          "[devuvo_z_avezirod] texture load pipeline texture_load_8bpb_cs: the graphics layer did not "
                          "create it");
}

TEST_F(BuildFailures, ARefusedShaderLeavesOnlyItsKindUnsupported) {
    {
        stagefire::test::ScopedEnvironment faults({}, {{"REXTEST_FAULTS", "texture_load.shader.texture_load_32bpb_cs"}});
        Rebuild();
    }
    ExpectKindFailedAlone(TextureLoadKind::k32bpb, 6, 2,
                          "[devuvo_z_avezirod] texture load shader texture_load_32bpb_cs: the graphics layer did not "
                          "accept it");
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
