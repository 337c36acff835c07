// The check of stored and listed records: a key the draw path could have written passes, and each
// damage that would reach the graphics layer or the translator as a value it does not know fails it;
// dropping keeps the order of the rest and counts what went.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pipeline_files_fixtures.h"
#include "rex/graphics/shader_modification.h"
#include "state_programs.h"
#include "stored_record_check.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;
using rex::graphics::ShaderModification;

// The values are arbitrary, but the pixel hash must not be 0: a key with pixel hash 0 and a pixel
// modification fails the check, and GoodKey sets that modification.
constexpr std::uint64_t kVertexHash = 0x1111, kPixelHash = 0x2222;

// Two targets with blending on the first, depth and stencil on a D24S8 target, four samples.
PipelineKey GoodKey() {
    // Zeroing the whole key first gives the fields not set below a known value: the colour formats
    // past the target count, the reserved bytes and any padding. SameKeys compares raw bytes, so
    // leftovers there would make equal keys differ.
    PipelineKey key;
    std::memset(&key, 0, sizeof(key));
    key.vertex_shader_hash = kVertexHash;
    // The interpolator mask has to equal the pixel shader's below, and the pixel centroid mask 0x1
    // has to lie inside that mask 0x3. Change one of the three and the base key itself stops
    // passing.
    key.vertex_shader_modification = ShaderModification().set_vs_interpolators(0x3).set_vs_register_count(4).value();
    key.pixel_shader_hash = kPixelHash;
    key.pixel_shader_modification =
        ShaderModification().set_ps_interpolators(0x3).set_ps_centroid(0x1).set_ps_depth_mode(1).value();
    GamePipelineDescription& d = key.description;
    d.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    d.color_formats[1] = gfx::TEX_FORMAT_RG16_FLOAT;
    d.depth_format = gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
    d.target_count = 2;
    d.sample_count = 4;
    d.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    d.cull_mode = gfx::CULL_MODE_BACK;
    d.depth_clip = 1;
    d.depth_test = 1;
    d.depth_write = 1;
    d.depth_function = gfx::COMPARISON_FUNC_LESS_EQUAL;
    d.stencil_test = 1;
    d.stencil_read_mask = 0xFF;
    d.front_stencil = {gfx::STENCIL_OP_KEEP, gfx::STENCIL_OP_KEEP, gfx::STENCIL_OP_REPLACE, gfx::COMPARISON_FUNC_ALWAYS};
    d.back_stencil = d.front_stencil;
    d.depth_bias = -40;
    d.slope_scaled_depth_bias = 0.5f;
    d.blend[0] = {1, gfx::BLEND_FACTOR_SRC_ALPHA, gfx::BLEND_FACTOR_INV_SRC_ALPHA, gfx::BLEND_OPERATION_ADD,
                  gfx::BLEND_FACTOR_ONE, gfx::BLEND_FACTOR_ZERO, gfx::BLEND_OPERATION_ADD, 0xF};
    // Blending stays off for the second target, so its factors and operations stay 0. The base key
    // passes with them, which shows that they are not checked while enable is 0; the write mask
    // is.
    d.blend[1].write_mask = 0x3;
    return key;
}

// Each case makes one change to a good key and states whether the check still passes. The
// assertion on the unchanged key comes first, since with a bad base the failing cases would pass
// for the wrong reason.
TEST(StoredRecordCheck, AKeyTheDrawPathWritesPassesAndEachDamageFails) {
    ASSERT_TRUE(StoredPipelineIntact(GoodKey()));
    using Damage = std::function<void(PipelineKey&)>;
    struct Case {
        const char* name;
        Damage damage;
        bool intact;
    };
    // The cases marked true matter as much as the others: they pin where the check must not be too
    // strict. Sample count 8 passes while 3 and 16 fail, and an absent lower target passes while
    // an absent highest one, at target_count - 1, fails.
    const Case kCases[] = {
        {"sample count 0", [](PipelineKey& k) { k.description.sample_count = 0; }, false},
        {"sample count 3", [](PipelineKey& k) { k.description.sample_count = 3; }, false},
        {"sample count 8", [](PipelineKey& k) { k.description.sample_count = 8; }, true},
        {"sample count 16", [](PipelineKey& k) { k.description.sample_count = 16; }, false},
        {"topology 0", [](PipelineKey& k) { k.description.topology = gfx::PRIMITIVE_TOPOLOGY(0); }, false},
        {"a point list, which the draw path expands", [](PipelineKey& k) { k.description.topology = gfx::PRIMITIVE_TOPOLOGY_POINT_LIST; }, false},
        {"a line strip", [](PipelineKey& k) { k.description.topology = gfx::PRIMITIVE_TOPOLOGY_LINE_STRIP; }, true},
        {"topology 6", [](PipelineKey& k) { k.description.topology = gfx::PRIMITIVE_TOPOLOGY(6); }, false},
        {"cull mode 4", [](PipelineKey& k) { k.description.cull_mode = gfx::CULL_MODE(4); }, false},
        {"five targets", [](PipelineKey& k) { k.description.target_count = 5; }, false},
        {"a format past the target count", [](PipelineKey& k) { k.description.color_formats[2] = gfx::TEX_FORMAT_RGBA8_UNORM; }, false},
        {"the highest target absent", [](PipelineKey& k) { k.description.color_formats[1] = gfx::TEX_FORMAT_UNKNOWN; }, false},
        {"a lower target absent", [](PipelineKey& k) { k.description.color_formats[0] = gfx::TEX_FORMAT_UNKNOWN; }, true},
        {"a colour format no target has", [](PipelineKey& k) { k.description.color_formats[0] = gfx::TEXTURE_FORMAT(29); }, false},
        {"a depth format as colour", [](PipelineKey& k) { k.description.color_formats[0] = gfx::TEX_FORMAT_D24_UNORM_S8_UINT; }, false},
        {"a colour format as depth", [](PipelineKey& k) { k.description.depth_format = gfx::TEX_FORMAT_RGBA8_UNORM; }, false},
        {"depth test without a depth target", [](PipelineKey& k) { k.description.depth_format = gfx::TEX_FORMAT_UNKNOWN; }, false},
        {"depth write without the test", [](PipelineKey& k) { k.description.depth_test = 0; }, false},
        {"depth function 9", [](PipelineKey& k) { k.description.depth_function = gfx::COMPARISON_FUNCTION(9); }, false},
        {"a flag of 2", [](PipelineKey& k) { k.description.wireframe = 2; }, false},
        {"stencil operation 0", [](PipelineKey& k) { k.description.back_stencil.pass = gfx::STENCIL_OP(0); }, false},
        {"stencil operations unused when off",
         [](PipelineKey& k) {
             // The same operation 0 fails in the case above, where the stencil test is still on.
             // Here only the switched-off test makes it acceptable, so both lines are needed.
             k.description.stencil_test = 0;
             k.description.back_stencil.pass = gfx::STENCIL_OP(0);
         },
         true},
        {"blend factor 14", [](PipelineKey& k) { k.description.blend[0].destination_alpha = gfx::BLEND_FACTOR(14); }, false},
        {"blend operation 6", [](PipelineKey& k) { k.description.blend[0].color_operation = gfx::BLEND_OPERATION(6); }, false},
        {"blend enable 2", [](PipelineKey& k) { k.description.blend[1].enable = 2; }, false},
        {"write mask 0x10", [](PipelineKey& k) { k.description.blend[1].write_mask = 0x10; }, false},
        {"slope bias not a number",
         [](PipelineKey& k) { k.description.slope_scaled_depth_bias = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"reserved bytes, which reach nothing", [](PipelineKey& k) { k.description.reserved1[0] = 7; }, true},
        {"pixel interpolators other than the vertex shader's",
         [](PipelineKey& k) { k.pixel_shader_modification ^= 0x4; }, false},
        {"centroid outside the interpolators", [](PipelineKey& k) { k.pixel_shader_modification |= 0x8u << 16; }, false},
        {"pixel depth mode 2", [](PipelineKey& k) {
             // The setter replaces just the depth mode, 1 in the good key, so the interpolator and
             // centroid masks stay valid and the mode alone decides the result.
             k.pixel_shader_modification = ShaderModification(k.pixel_shader_modification).set_ps_depth_mode(2).value();
         }, false},
        {"a pixel modification above its fields", [](PipelineKey& k) { k.pixel_shader_modification |= std::uint64_t{1} << 60; }, false},
        {"a vertex tessellation stage", [](PipelineKey& k) {
             k.vertex_shader_modification = ShaderModification(k.vertex_shader_modification).set_vs_host_stage(3).value();
         }, false},
        {"vertex clip planes", [](PipelineKey& k) { k.vertex_shader_modification |= std::uint64_t{1} << 25; }, false},
        {"point expansion", [](PipelineKey& k) {
             // Host stage 9 passes although the lower stage 3 fails above, so the check accepts
             // particular stages and not a range up to some highest one.
             k.vertex_shader_modification = ShaderModification(k.vertex_shader_modification).set_vs_host_stage(9).value();
         }, true},
        {"no pixel shader but its modification",
         [](PipelineKey& k) { k.pixel_shader_hash = 0; }, false},
        {"no pixel shader",
         [](PipelineKey& k) {
             // Hash and modification have to go to 0 together; the case above clears the hash
             // alone and fails.
             k.pixel_shader_hash = 0;
             k.pixel_shader_modification = 0;
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh key for each case keeps the damages from adding up, so a failure belongs to the
        // one change named in the trace.
        PipelineKey key = GoodKey();
        c.damage(key);
        EXPECT_EQ(StoredPipelineIntact(key), c.intact);
    }
}

// Each list mixes records to keep with records to drop, with dropped ones between the kept ones,
// so a wrong order or a wrong count shows. One microcode serves as vertex and as pixel shader,
// which leaves the type to tell the two apart.
TEST(StoredRecordCheck, DroppingKeepsTheOrderAndCountsShadersTranslationsAndPipelines) {
    const std::vector<std::uint32_t> words = {0x11223344u, 0x55667788u};
    const std::uint64_t hash = MicrocodeHash(words.data(), 2);
    StoredShader vertex{0, hash, words};
    StoredShader flipped = vertex;
    flipped.type = 1;
    // The second word turns from 0x55667788 into 0x55667688 while the stored hash stays that of
    // the original words.
    flipped.microcode[1] ^= 0x100;  // no longer its hash
    StoredShader pixel{1, hash, words};
    StoredShader typeless{2, hash, words};
    std::vector<StoredShader> shaders = {flipped, vertex, typeless, pixel};
    // The first and third stay. The second names a hash no shader has, the fourth differs from the
    // third only in its modification, bit 50, and the last has a type that is neither 0 nor 1.
    std::vector<StoredTranslation> translations = {
        {0, hash, 0}, {0, hash + 1, 0}, {1, hash, 0x3}, {1, hash, std::uint64_t{1} << 50}, {2, hash, 0}};
    // GoodKey's own hashes belong to no shader in the list, so both are pointed at the kept
    // microcode. Its modifications match neither kept translation, and the key is kept all the
    // same: a pipeline needs its shaders in the list, not a translation record.
    PipelineKey good = GoodKey();
    good.vertex_shader_hash = hash;
    good.pixel_shader_hash = hash;
    PipelineKey no_pixel_shader = good;
    no_pixel_shader.pixel_shader_hash = hash + 1;
    PipelineKey damaged = good;
    damaged.description.sample_count = 0;
    // It differs from the first key in the cull mode alone, which is enough for the byte
    // comparison below to tell which of the two came first.
    PipelineKey second = good;
    second.description.cull_mode = gfx::CULL_MODE_NONE;
    std::vector<PipelineKey> pipelines = {good, no_pixel_shader, damaged, second};

    // The sum is written by kind: 2 shaders, 3 translations and 2 pipelines, 7 in all.
    EXPECT_EQ(DropDamagedRecords(shaders, translations, pipelines), 2u + 3u + 2u);
    ASSERT_EQ(shaders.size(), 2u);
    // The flipped shader stood first and has type 1, so type 0 here shows that it went and that
    // the vertex shader moved up.
    EXPECT_EQ(shaders[0].type, 0);
    EXPECT_EQ(shaders[1].type, 1);
    ASSERT_EQ(translations.size(), 2u);
    EXPECT_EQ(translations[0].type, 0);
    EXPECT_EQ(translations[1].modification, 0x3u);
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_TRUE(SameKeys(pipelines[0], good));
    EXPECT_TRUE(SameKeys(pipelines[1], second));
}

}  // namespace
