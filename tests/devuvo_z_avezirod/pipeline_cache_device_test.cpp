// The game pipeline cache and its binding sets on lavapipe under the validation layer, with the layer's
// compilation pool: the shared signature, pipelines made once per description, layouts of their own,
// compile failures, and the binding sets with the release of the textures they hold.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "gfx/device_context.h"
#include "gfx/sampler.h"
#include "gfx/thread_pool.h"
#include "gfx_test_device.h"
#include "pipeline_description_fixture.h"
#include "pipelines.h"
#include "renderer_device_fixture.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "spirv_fixtures.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

// Makes game pipelines from small shaders and checks what PipelineCache returns, logs and counts
// for them. Translate turns guest words into a host shader through a ShaderCache, Describe puts
// the host shaders into a description, Make asks the PipelineCache for a new pipeline, and
// AwaitReady polls until the compilation threads are done. Binding sets are then requested for a
// ready pipeline, with the frame number that later decides their age. The fixture keeps the shader
// caches and constant buffers alive, because pairs and shared buffers are passed on as plain
// pointers. The BindingSets tests run with whole and with linked pipelines.
constexpr std::uint32_t kLinearSampler = 1u << 5 | 1u << 7 | 1u << 9;  // anisotropy off
constexpr std::uint32_t kTexture2D = 1u << 5;

// Guest pixel code that adds registers 0 and 1 and exports the sum. Tests that pass their own host
// words to Translate still need it, as the guest program the ShaderCache is asked for.
std::vector<std::uint32_t> ColorShader() {
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1)))});
    return GuestWords(a);
}

// A vertex shader with `count` textures in set 2, one sampler after them.
std::vector<std::uint32_t> TextureVertexWords(int count) {
    std::string source;
    // Starts from a zero vector so that the sum is valid GLSL before the first texture is added.
    std::string sum = "vec4(0.0)";
    for (int i = 0; i < count; ++i) {
        source += "layout(set = 2, binding = " + std::to_string(i) + ") uniform texture2D xe_texture" + std::to_string(i) +
                  "_2d_u;\n";
        // Each texture goes into the position, so each declared one is really used by the module.
        sum += " + textureLod(sampler2D(xe_texture" + std::to_string(i) + "_2d_u, xe_sampler0_lll_a0), vec2(0.5), 0.0)";
    }
    // The sampler takes the binding after the textures: with a count of 9 the textures are 0 to 8
    // and the sampler is 9.
    source += "layout(set = 2, binding = " + std::to_string(count) + ") uniform sampler xe_sampler0_lll_a0;\n";
    source += "void main() { gl_Position = " + sum + "; }\n";
    return CompileGlsl(0, source, "texture vertex fixture");
}

// Two triangles over the whole target, for any pixel shader.
constexpr const char* kFullQuadSource = R"(
void main() {
    const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, -1), vec2(1, 1), vec2(-1, 1));
    gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
})";

// Neither pointer is owned; both stay valid as long as the ShaderCache that Translate put into
// caches_.
struct HostPair {
    rex::graphics::SpirvShader* shader = nullptr;
    gfx::Shader* host = nullptr;
};

// Gives each test a device of its own, the four shared constant buffers and helpers to get from
// guest words to a ready pipeline. A derived fixture must choose link_from_parts_ in its
// constructor, because SetUp reads it when it makes the device.
class PipelineCacheDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // Both logs are shared by the whole process, and the tests count exact lines in them.
        RendererLog::Get().Clear();
        gfx::test::MessageLog::Get().Clear();
        gfx::EngineVkCreateInfo info = gfx::test::DefaultCreateInfo();
        // Pipelines compile on these threads, so a pipeline that Get returns may not be ready yet.
        info.NumAsyncShaderCompilationThreads = 2;
        if (link_from_parts_) {
            gfx::test::EnablePipelineLibraries(info);
            info.Features.AsyncShaderCompilation = gfx::DEVICE_FEATURE_STATE_ENABLED;  // linking needs the pool
        }
        d_ = gfx::test::MakeDevice(info);
        ASSERT_TRUE(*d_);
        // Pointers to the members, so the loop fills the members themselves.
        for (gfx::Ref<gfx::Buffer>* buffer : {&system_, &bool_loop_, &fetch_, &motion_}) {
            gfx::BufferDesc desc;
            desc.Name = "shared constants";
            desc.Size = 4096;
            desc.BindFlags = gfx::BIND_UNIFORM_BUFFER;
            *buffer = d_->device->CreateBuffer(desc);
        }
        // Plain pointers: the references held by the fixture keep the buffers alive.
        shared_.system_constants = system_.get();
        shared_.bool_loop_constants = bool_loop_.get();
        shared_.fetch_constants = fetch_.get();
        shared_.motion_constants = motion_.get();
    }
    void TearDown() override {
        // The shader caches go before the check, so that messages from releasing their shaders are
        // part of it.
        caches_.clear();
        // The device can be missing when SetUp failed, and the check needs one.
        if (d_ && *d_) EXPECT_CLEAN(*d_);
    }

    // A host shader translated by a cache of its own: the landed translator when `words` is empty,
    // else the fixture translator giving `words` and recording the binding words.
    HostPair Translate(std::uint32_t type, const std::vector<std::uint32_t>& guest, std::uint64_t hash,
                       std::vector<std::uint32_t> words = {}, std::vector<std::uint32_t> textures = {},
                       std::vector<std::uint32_t> samplers = {}) {
        auto cache = std::make_unique<ShaderCache>();
        if (!words.empty()) {
            // Captures copies, because the cache keeps the factory and outlives this call with its
            // arguments.
            cache->set_translator_factory([=](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
                return std::make_unique<FixtureTranslator>(Behaviour::kWords, words, nullptr, textures, samplers);
            });
        }
        EXPECT_TRUE(cache->Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        HostPair pair;
        pair.shader = cache->Get(type, guest.data(), guest.size(), hash);
        EXPECT_NE(pair.shader, nullptr);
        bool pending = false;
        // The translation can still be pending after the first request, so it is asked for through
        // Settle. If Get gave no shader, host stays null and the next check reports it.
        if (pair.shader) pair.host = Settle([&](bool& p) { return cache->RequestTranslation(*pair.shader, 0, p); }, pending);
        EXPECT_NE(pair.host, nullptr) << RendererLog::Get().All();
        // Keeps the cache, and with it the two pointers in the pair, until TearDown.
        caches_.push_back(std::move(cache));
        return pair;
    }
    // The hash follows the constant: the default 2 gives 0x102, the number that the expected log
    // lines show as VS 0000000000000102. Shaders with different constants therefore differ in hash
    // too.
    HostPair Vertex(int constant = 2) { return Translate(0, PositionShader(constant), 0x100 + constant); }
    // One texture and one sampler, which is why the binding set tests pass two objects per set.
    // Its hash 0x200 appears in the expected warning about layouts.
    HostPair Pixel() {
        return Translate(1, ColorShader(), 0x200, TexturePixelWords(), {kTexture2D}, {kLinearSampler});
    }

    // A null pixel means a pipeline without a pixel shader. The write mask 0xF lets all four
    // channels of target 0 through.
    static GamePipelineDescription Describe(const HostPair& vertex, const HostPair* pixel) {
        GamePipelineDescription d = test::OneTargetDescription();
        d.vertex_shader = vertex.host;
        d.pixel_shader = pixel ? pixel->host : nullptr;
        d.blend[0].write_mask = 0xF;
        return d;
    }

    // For descriptions this cache has not seen: a repeated one would leave created false and fail
    // the check. The result can be null, so callers test it before use.
    GamePipeline* Make(PipelineCache& cache, const HostPair& vertex, const HostPair* pixel, bool motion = false) {
        bool created = false;
        GamePipeline* pipeline = cache.Get(Describe(vertex, pixel), vertex.shader, pixel ? pixel->shader : nullptr,
                                           &created, motion);
        EXPECT_TRUE(created);
        return pipeline;
    }

    // Polls Ready every 2 ms and gives up after 20 seconds. A false return therefore means a
    // failed or a very slow compilation, and callers print the log to tell which.
    static bool AwaitReady(PipelineCache& cache, GamePipeline* pipeline) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (!cache.Ready(pipeline)) {
            // Looking at failed ends the wait at once instead of at the deadline.
            if (pipeline->failed || Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    gfx::Ref<gfx::Texture> MakeTexture(std::uint32_t size) {
        return gfx::test::MakeTexture(*d_->device, gfx::TEX_FORMAT_RGBA8_UNORM, size, size, gfx::BIND_SHADER_RESOURCE);
    }
    gfx::Ref<gfx::Sampler> MakeSampler() {
        gfx::SamplerDesc desc;
        return d_->device->CreateSampler(desc);
    }
    // The view belongs to its texture and is not referenced here, so the caller's texture must
    // outlive the use. It comes back as a DeviceObject so that it can stand beside samplers in a
    // set's list.
    static gfx::DeviceObject* View(const gfx::Ref<gfx::Texture>& texture) {
        return texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    }

    bool link_from_parts_ = false;  // the device offers pipeline libraries and a compilation pool
    // Declared ahead of the buffers and caches, so it is destroyed after them.
    std::unique_ptr<gfx::test::TestDevice> d_;
    gfx::Ref<gfx::Buffer> system_, bool_loop_, fetch_, motion_;
    PipelineCache::SharedBuffers shared_;
    std::vector<std::unique_ptr<ShaderCache>> caches_;
};

TEST_F(PipelineCacheDevice, InitializeBuildsTheSharedSignature) {
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    ASSERT_NE(cache.signature(), nullptr);
    EXPECT_EQ(cache.signature()->GetDesc().Name, "DevuvoZAvezirod game pipelines");
    EXPECT_EQ(cache.signature()->GetDesc().Resources.size(), 74u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] game pipelines: one resource signature, 32 textures "
                                              "and 16 samplers per pixel shader, 8 and 8 per vertex shader (D131)"),
              1);
    for (const gfx::SHADER_TYPE stage : {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL}) {
        // Gives null for a missing variable, so a wrong name shows up as a failed comparison and
        // not as a crash.
        const auto bound = [&](const char* name) {
            gfx::ShaderResourceVariable* variable = cache.signature()->GetStaticVariableByName(stage, name);
            return variable ? variable->Get(0) : nullptr;
        };
        EXPECT_EQ(bound("XeSystemConstants"), system_.get());
        EXPECT_EQ(bound("XeBoolLoopConstants"), bool_loop_.get());
        EXPECT_EQ(bound("XeFetchConstants"), fetch_.get());
    }
}

TEST_F(PipelineCacheDevice, OnePipelinePerDescription) {
    const HostPair vertex = Vertex();
    const HostPair pixel = Pixel();
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    GamePipeline* pipeline = Make(cache, vertex, &pixel);
    ASSERT_NE(pipeline, nullptr);
    // Starts as true so that the check below proves Get wrote false.
    bool created = true;
    EXPECT_EQ(cache.Get(Describe(vertex, &pixel), vertex.shader, pixel.shader, &created, false), pipeline);
    EXPECT_FALSE(created);
    EXPECT_EQ(cache.pipeline_count(), 1u);
    EXPECT_EQ(cache.creations, 1u);
    // The number in the name counts from 1 within a cache, and later log lines use the same name.
    EXPECT_EQ(pipeline->state->GetName(), "DevuvoZAvezirod draw pipeline 1");
    EXPECT_TRUE(pipeline->uses_signature);
    EXPECT_TRUE(pipeline->uses_binding_sets);
    EXPECT_EQ(cache.pipelines_with_signature, 1u);
    ASSERT_TRUE(AwaitReady(cache, pipeline)) << RendererLog::Get().All();
    // A float constant is four floats, 16 bytes, and the buffer has room for just those the
    // shader's analysis counted.
    EXPECT_EQ(pipeline->vertex_float_constants->GetDesc().Size,
              16u * vertex.shader->analysis().constants.float_count);
    // One constant, the smallest size, is kept even for a pixel shader that needs none.
    EXPECT_EQ(pipeline->pixel_float_constants->GetDesc().Size, 16u);
    ASSERT_EQ(pipeline->texture_variable_indices[kPixelStage].size(), 1u);
    // A texture found in the layout has an index of zero or more.
    EXPECT_GE(pipeline->texture_variable_indices[kPixelStage][0], 0);
    EXPECT_EQ(pipeline->sampler_variables[kPixelStage].size(), 1u);
    EXPECT_EQ(pipeline->bound_textures[kPixelStage].size(), 1u);
}

TEST_F(PipelineCacheDevice, RefusedDescriptionsStayRefused) {
    const HostPair vertex = Vertex();
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    struct Case {
        const char* what;
        GamePipelineDescription description;
    };
    // Only the description loses its vertex shader. Get still receives the guest shader, so the
    // log line can name its hash.
    GamePipelineDescription no_vertex = Describe(vertex, nullptr);
    no_vertex.vertex_shader = nullptr;
    GamePipelineDescription too_many_targets = Describe(vertex, nullptr);
    too_many_targets.target_count = 9;
    const Case cases[] = {{"vertex slot 0", no_vertex}, {"nine targets from a damaged stored key", too_many_targets}};
    // Refused descriptions use up numbers as well: the first row is pipeline 1 and the second is
    // pipeline 2.
    int n = 0;
    for (const Case& row : cases) {
        ++n;
        // Cleared for each row, so the counts of one error below are per description.
        RendererLog::Get().Clear();
        bool created = true;
        EXPECT_EQ(cache.Get(row.description, vertex.shader, nullptr, &created, false), nullptr) << row.what;
        EXPECT_FALSE(created);
        const std::string line = "[devuvo_z_avezirod] could not create DevuvoZAvezirod draw pipeline " +
                                 std::to_string(n) + " (VS 0000000000000102, PS 0000000000000000)";
        EXPECT_EQ(RendererLog::Get().Count(kError, line), 1) << row.what << "\n" << RendererLog::Get().All();
        // The refusal is remembered with the description: the same request gives null again
        // without a second error line.
        EXPECT_EQ(cache.Get(row.description, vertex.shader, nullptr, &created, false), nullptr);
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod]"), 1) << row.what << ": no new attempt";
    }
}

TEST_F(PipelineCacheDevice, CompileFailureIsFinal) {
    const HostPair vertex = Vertex();
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    // Set before Make so that it hits this pipeline. Get still returns an object, and the failure
    // shows only when the pipeline is polled.
    d_->device->InjectCreationFailure(gfx::ObjectKind::Pipeline);
    GamePipeline* pipeline = Make(cache, vertex, nullptr);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_FALSE(AwaitReady(cache, pipeline));
    // Asked again after the failure: the answer stays false and the error is still logged only
    // once.
    EXPECT_FALSE(cache.Ready(pipeline));
    EXPECT_EQ(RendererLog::Get().Count(kError, "[devuvo_z_avezirod] DevuvoZAvezirod draw pipeline 1 failed to compile "
                                               "(VS 0000000000000102, PS 0000000000000000)"),
              1)
        << RendererLog::Get().All();
    // Without this the check in TearDown would fail on a message the test caused on purpose.
    gfx::test::MessageLog::Get().Clear();  // the layer reports the injected failure
}

TEST_F(PipelineCacheDevice, MissingStagesGetSmallestBuffers) {
    const HostPair without_constants = Vertex(-1);
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    GamePipeline* pipeline = Make(cache, without_constants, nullptr);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(AwaitReady(cache, pipeline)) << RendererLog::Get().All();
    // No float constants still gives a buffer of one constant, since a buffer cannot have size
    // zero.
    EXPECT_EQ(pipeline->vertex_float_constants->GetDesc().Size, 16u);
    EXPECT_EQ(pipeline->pixel_float_constants->GetDesc().Size, 16u);
    EXPECT_TRUE(pipeline->texture_variables[kPixelStage].empty());
    EXPECT_TRUE(pipeline->sampler_variables[kPixelStage].empty());
}

TEST_F(PipelineCacheDevice, ShadersBeyondThePlacesGetALayoutOfTheirOwn) {
    // Nine textures are one more than the eight a vertex shader has in the shared signature, while
    // the next shader's eight just fit. The two stand on either side of the limit.
    const HostPair nine = Translate(0, PositionShader(1), 0x300, TextureVertexWords(9),
                                    std::vector<std::uint32_t>(9, kTexture2D), {kLinearSampler});
    const HostPair eight = Translate(0, PositionShader(3), 0x301, TextureVertexWords(8),
                                     std::vector<std::uint32_t>(8, kTexture2D), {kLinearSampler});
    const HostPair pixel = Pixel();
    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    GamePipeline* own = Make(cache, nine, &pixel);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->uses_signature);
    GamePipelineDescription second = Describe(nine, &pixel);
    // The cull mode alone makes this another description, and so a second pipeline with the same
    // two shaders.
    second.cull_mode = gfx::CULL_MODE_BACK;
    // Null is accepted for created when the caller does not need the answer.
    EXPECT_NE(cache.Get(second, nine.shader, pixel.shader, nullptr, false), nullptr);
    GamePipeline* shared = Make(cache, eight, &pixel);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->uses_signature);
    EXPECT_EQ(cache.pipelines_with_own_layout, 2u);
    EXPECT_EQ(cache.pipelines_with_signature, 1u);
    // Two pipelines were counted with a layout of their own, but the shader pair is reported once.
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "has a layout of its own"), 1);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] DevuvoZAvezirod draw pipeline 1 has a layout of "
                                                 "its own: VS 0000000000000300 or PS 0000000000000200 has more textures "
                                                 "or samplers than the game pipelines' resource signature (D131)"),
              1);
    ASSERT_TRUE(AwaitReady(cache, own)) << RendererLog::Get().All();
    ASSERT_EQ(own->texture_variable_indices[kVertexStage].size(), 9u);
    // With a layout of its own, even the ninth texture must be found.
    for (const std::int32_t index : own->texture_variable_indices[kVertexStage]) EXPECT_GE(index, 0);
}

TEST_F(PipelineCacheDevice, KeysSwitchTheSignatureAndTheBindingSets) {
    // Both keys are read at start-up, by the shader cache as well: the shaders are made under them.
    const auto shaders = [&] {
        // A lambda, so that each block makes its shaders after it has set its key. The
        // nine-texture vertex shader goes past the signature's places in both blocks.
        return std::make_pair(Translate(0, PositionShader(1), 0x300, TextureVertexWords(9),
                                        std::vector<std::uint32_t>(9, kTexture2D), {kLinearSampler}),
                              Pixel());
    };
    {
        ScopedKey key("devuvo_z_avezirod_resource_signature", "false");
        const auto [nine, pixel] = shaders();
        // Drops what making the shaders logged, so the count of zero below is about the pipeline
        // cache alone.
        RendererLog::Get().Clear();
        PipelineCache cache;
        cache.Initialize(*d_->device, shared_, false);
        EXPECT_EQ(cache.signature(), nullptr);
        GamePipeline* pipeline = Make(cache, nine, &pixel);
        ASSERT_NE(pipeline, nullptr);
        // With the signature off there is nothing to fall back from, so neither counter moves,
        // even for nine vertex textures.
        EXPECT_EQ(cache.pipelines_with_own_layout + cache.pipelines_with_signature, 0u);
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod]"), 0) << RendererLog::Get().All();
        ASSERT_TRUE(AwaitReady(cache, pipeline)) << RendererLog::Get().All();
        // The variables by the translator's names.
        ASSERT_EQ(pipeline->texture_variables[kPixelStage].size(), 1u);
        ASSERT_NE(pipeline->texture_variables[kPixelStage][0], nullptr);
        EXPECT_EQ(pipeline->texture_variables[kPixelStage][0]->GetResourceDesc().Name, "xe_texture0_2d_u");
        ASSERT_NE(pipeline->sampler_variables[kPixelStage][0], nullptr);
        EXPECT_EQ(pipeline->sampler_variables[kPixelStage][0]->GetResourceDesc().Name, "xe_sampler0_lll_a0");
    }
    {
        ScopedKey key("devuvo_z_avezirod_binding_cache", "false");
        const auto [nine, pixel] = shaders();
        PipelineCache cache;
        cache.Initialize(*d_->device, shared_, false);
        ASSERT_NE(cache.signature(), nullptr);
        // Without binding sets, textures and samplers change from draw to draw within one binding,
        // so each of these resources must be dynamic.
        for (const gfx::PipelineResourceDesc& resource : cache.signature()->GetDesc().Resources) {
            if (resource.ResourceType == gfx::SHADER_RESOURCE_TYPE_TEXTURE_SRV ||
                resource.ResourceType == gfx::SHADER_RESOURCE_TYPE_SAMPLER) {
                EXPECT_EQ(resource.VarType, gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC) << resource.Name;
            }
        }
        // Nine textures again, so this checks a layout outside the signature: its texture
        // variables must be dynamic as well.
        GamePipeline* pipeline = Make(cache, nine, &pixel);
        ASSERT_NE(pipeline, nullptr);
        EXPECT_FALSE(pipeline->uses_binding_sets);
        ASSERT_TRUE(AwaitReady(cache, pipeline)) << RendererLog::Get().All();
        ASSERT_NE(pipeline->texture_variables[kVertexStage][0], nullptr);
        EXPECT_EQ(pipeline->texture_variables[kVertexStage][0]->GetType(), gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC);
    }
}

TEST_F(PipelineCacheDevice, MotionPipelinesBindBothMotionBlocks) {
    const HostPair vertex = Vertex();
    const HostPair pixel = Pixel();
    // The motion variant of a module that reads its float constants as the translator lays them out.
    auto shaders = std::make_unique<ShaderCache>();
    const std::vector<std::uint32_t> motion_words = shader_pass_test::LoadFixture("motion.vert", "1.5");
    // Captures by reference, which holds because motion_words is declared in the same scope and
    // outlives the uses of the factory.
    shaders->set_translator_factory([&](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
        return std::make_unique<FixtureTranslator>(Behaviour::kWords, motion_words, nullptr);
    });
    ASSERT_TRUE(shaders->Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
    const std::vector<std::uint32_t> guest = PositionShader(5);
    HostPair motion_vertex;
    motion_vertex.shader = shaders->Get(0, guest.data(), guest.size(), 0x500);
    ASSERT_NE(motion_vertex.shader, nullptr);
    bool pending = false;
    // The ordinary translation is settled first and only checked for success; the pair's host
    // shader is the motion variant requested next.
    ASSERT_NE(Settle([&](bool& p) { return shaders->RequestTranslation(*motion_vertex.shader, 0, p); }, pending), nullptr);
    motion_vertex.host = Settle([&](bool& p) { return shaders->RequestMotionShader(*motion_vertex.shader, 0, p); }, pending);
    ASSERT_NE(motion_vertex.host, nullptr) << RendererLog::Get().All();
    // Reads the positions at locations 30 and 31 and scales their difference by the motion block,
    // so the pipeline really has a pixel stage variable to bind that block to.
    const HostPair motion_pixel = Translate(1, ColorShader(), 0x501, CompileGlsl(1, R"(
layout(location = 30) in vec4 previous_position;
layout(location = 31) in vec4 current_position;
layout(set = 0, binding = 0) uniform XeMotionConstants { vec4 scale; } motion_constants;
layout(location = 0) out vec4 color;
void main() { color = (current_position - previous_position) * motion_constants.scale; })", "motion pixel"));

    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, false);
    // An ordinary pipeline made first, so that the motion pipeline's number 2 shows the shared
    // count.
    ASSERT_NE(Make(cache, vertex, &pixel), nullptr);
    GamePipeline* motion = Make(cache, motion_vertex, &motion_pixel, true);
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->state->GetName(), "DevuvoZAvezirod motion pipeline 2") << "draw and motion pipelines share the count";
    EXPECT_TRUE(motion->motion);
    // Neither the signature nor binding sets are used for motion, though these shaders would not
    // exceed the places for textures.
    EXPECT_FALSE(motion->uses_signature);
    EXPECT_FALSE(motion->uses_binding_sets);
    EXPECT_EQ(cache.pipelines_with_signature, 1u);
    EXPECT_EQ(cache.pipelines_with_own_layout, 0u) << "motion pipelines are not counted";
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "[devuvo_z_avezirod]"), 0);
    ASSERT_TRUE(AwaitReady(cache, motion)) << RendererLog::Get().All();
    ASSERT_NE(motion->previous_vertex_float_constants, nullptr);
    // Last frame's constants have the same layout as this frame's, so the two buffers must be
    // equally large.
    EXPECT_EQ(motion->previous_vertex_float_constants->GetDesc().Size, motion->vertex_float_constants->GetDesc().Size);
    gfx::ShaderResourceVariable* previous =
        motion->state->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstantsPrevious");
    ASSERT_NE(previous, nullptr);
    // Both motion blocks are static variables of the pipeline itself: they are set once, and no
    // draw has to bind them.
    EXPECT_EQ(previous->Get(0), motion->previous_vertex_float_constants.get());
    gfx::ShaderResourceVariable* constants = motion->state->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "XeMotionConstants");
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(constants->Get(0), motion_.get());
    shaders.reset();
}

// Each case twice: with whole pipelines, and with pipelines linked from parts.
class BindingSets : public PipelineCacheDevice, public ::testing::WithParamInterface<bool> {
protected:
    // Set in the constructor because the base SetUp reads it before it makes the device.
    BindingSets() { link_from_parts_ = GetParam(); }
    void SetUp() override {
        PipelineCacheDevice::SetUp();
        vertex_ = Vertex();
        pixel_ = Pixel();
        cache_->Initialize(*d_->device, shared_, link_from_parts_);
        pipeline_ = Make(*cache_, vertex_, &pixel_);
        ASSERT_NE(pipeline_, nullptr);
        ASSERT_TRUE(AwaitReady(*cache_, pipeline_));
        sampler_ = MakeSampler();
    }
    // The pipeline cache goes first, while the shaders its pipelines were made from still exist.
    // The base then clears the shader caches and checks the device's messages.
    void TearDown() override {
        pipeline_ = nullptr;
        cache_.reset();
        PipelineCacheDevice::TearDown();
    }
    // The pixel stage's texture and sampler: the set has no vertex slots.
    std::vector<gfx::DeviceObject*> Set(const gfx::Ref<gfx::Texture>& texture) {
        // The order is the contract with GetBinding: textures first, then samplers. With one of
        // each, the texture is entry 0 and the sampler entry 1.
        return {View(texture), sampler_.get()};
    }

    HostPair vertex_, pixel_;
    std::unique_ptr<PipelineCache> cache_ = std::make_unique<PipelineCache>();
    // Owned by cache_, so it is cleared together with it.
    GamePipeline* pipeline_ = nullptr;
    gfx::Ref<gfx::Sampler> sampler_;
};

TEST_P(BindingSets, FoundByTheLastSetOrByHash) {
    const gfx::Ref<gfx::Texture> red = MakeTexture(4), green = MakeTexture(4);
    bool created = false;
    BindingSet* first = cache_->GetBinding(pipeline_, Set(red), 1, &created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    // One write for the texture and one for the sampler.
    EXPECT_EQ(cache_->binding_variable_writes, 2u);
    EXPECT_EQ(first->textures, std::vector<gfx::TextureView*>{static_cast<gfx::TextureView*>(View(red))});

    EXPECT_EQ(cache_->GetBinding(pipeline_, Set(red), 2, &created), first);
    EXPECT_FALSE(created);
    EXPECT_EQ(cache_->binding_variable_writes, 2u) << "a repeated set writes nothing";
    // A hit renews the frame, which keeps a set in use from being dropped by age.
    EXPECT_EQ(first->last_used_frame, 2u);

    BindingSet* second = cache_->GetBinding(pipeline_, Set(green), 3, &created);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The green set was the last one used, so red can only be found through its hash, and it then
    // becomes the last set again.
    EXPECT_EQ(cache_->GetBinding(pipeline_, Set(red), 4, &created), first);
    EXPECT_FALSE(created);
    EXPECT_EQ(pipeline_->last_binding_set, first);
    EXPECT_EQ(cache_->live_binding_sets, 2u);

    // Empty entries and a short set write nothing; the texture slot keeps its place.
    const std::vector<gfx::DeviceObject*> sampler_only = {nullptr, sampler_.get()};
    BindingSet* partial = cache_->GetBinding(pipeline_, sampler_only, 5, &created);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->textures.empty());
    EXPECT_EQ(partial->binding->GetVariableByIndex(gfx::SHADER_TYPE_PIXEL, pipeline_->sampler_variable_indices[1][0])->Get(0),
              sampler_.get());
    const std::uint32_t writes = cache_->binding_variable_writes;
    BindingSet* short_set = cache_->GetBinding(pipeline_, {View(green)}, 5, &created);
    ASSERT_NE(short_set, nullptr);
    // Only the texture is written; the sampler variable of the new binding stays null.
    EXPECT_EQ(cache_->binding_variable_writes, writes + 1);
    EXPECT_EQ(short_set->binding->GetVariableByIndex(gfx::SHADER_TYPE_PIXEL, pipeline_->sampler_variable_indices[1][0])->Get(0),
              nullptr);
}

TEST_P(BindingSets, UnusedSetsAreDroppedByAge) {
    const gfx::Ref<gfx::Texture> old_texture = MakeTexture(4), kept_texture = MakeTexture(4);
    BindingSet* old_set = cache_->GetBinding(pipeline_, Set(old_texture), 92, nullptr);
    ASSERT_NE(old_set, nullptr);
    BindingSet* kept = cache_->GetBinding(pipeline_, Set(kept_texture), 93, nullptr);
    ASSERT_NE(kept, nullptr);
    // The limit is inclusive: 100 - 92 = 8 frames drops the old set, while 100 - 93 = 7 keeps the
    // other. One frame later that one reaches 8 as well.
    EXPECT_EQ(cache_->DropUnusedBindings(100, 8), 1u);
    EXPECT_EQ(cache_->live_binding_sets, 1u);
    EXPECT_EQ(pipeline_->last_binding_set, kept);
    EXPECT_EQ(cache_->DropUnusedBindings(101, 8), 1u);
    EXPECT_EQ(pipeline_->last_binding_set, nullptr) << "the dropped last set is forgotten";
    bool created = false;
    // The texture is the same, but its set is gone, so a new one has to be made.
    EXPECT_NE(cache_->GetBinding(pipeline_, Set(kept_texture), 102, &created), nullptr);
    EXPECT_TRUE(created);
}

// Enough sets that their index grows, every other one dropped: each kept set is still found by its
// hash (not through the last set) and each dropped one is made anew, with nothing left of it in the index.
TEST_P(BindingSets, SetsFoundByHashAfterOthersAreDropped) {
    std::vector<gfx::Ref<gfx::Texture>> textures;
    std::vector<BindingSet*> sets;
    for (std::uint64_t i = 0; i < 40; ++i) {
        textures.push_back(MakeTexture(4));
        // Even sets are used at frame 10 and odd ones at frame 11, so that one age limit separates
        // them.
        sets.push_back(cache_->GetBinding(pipeline_, Set(textures.back()), 10 + i % 2, nullptr));
        ASSERT_NE(sets.back(), nullptr);
    }
    // At frame 18 the even sets are 18 - 10 = 8 frames old and go; the odd ones are 7 and stay.
    EXPECT_EQ(cache_->DropUnusedBindings(18, 8), 20u) << "the sets last used at frame 10";
    // A dropped set must leave the index too, or a later lookup could lead to a set that no longer
    // exists.
    EXPECT_EQ(pipeline_->binding_index.size(), pipeline_->binding_sets.size());
    for (std::size_t i = 1; i < textures.size(); i += 2) {
        const gfx::Ref<gfx::Texture> other = MakeTexture(4);
        // A new set in each round takes the place of the last set, which forces the next lookup
        // through the hash.
        ASSERT_NE(cache_->GetBinding(pipeline_, Set(other), 18, nullptr), nullptr);  // not the last set
        bool created = true;
        // Comparing with the pointer saved earlier also shows that dropping others did not move
        // the kept sets.
        EXPECT_EQ(cache_->GetBinding(pipeline_, Set(textures[i]), 18, &created), sets[i]) << i;
        EXPECT_FALSE(created) << i;
    }
    for (std::size_t i = 0; i < textures.size(); i += 2) {
        bool created = false;
        EXPECT_NE(cache_->GetBinding(pipeline_, Set(textures[i]), 19, &created), nullptr) << i;
        EXPECT_TRUE(created) << i << " was dropped";
    }
}

TEST_P(BindingSets, ReleasedTexturesAreCountedOnceWhenFreed) {
    gfx::Ref<gfx::Texture> shared_texture = MakeTexture(64);
    gfx::Ref<gfx::Texture> held_elsewhere = MakeTexture(8);
    const gfx::Ref<gfx::Sampler> other_sampler = MakeSampler();
    ASSERT_NE(cache_->GetBinding(pipeline_, Set(shared_texture), 1, nullptr), nullptr);
    // Same texture with another sampler, so this is a second set. With the direct binding below,
    // the pipeline holds the texture in three places.
    ASSERT_NE(cache_->GetBinding(pipeline_, {View(shared_texture), other_sampler.get()}, 1, nullptr), nullptr);
    ASSERT_NE(cache_->GetBinding(pipeline_, Set(held_elsewhere), 1, nullptr), nullptr);
    // The draw path's direct binding of the same texture.
    pipeline_->texture_variables[kPixelStage][0]->Set(View(shared_texture));
    // The direct binding is recorded in three fields besides the variable itself; the release must
    // reset them as well as let go of the texture.
    pipeline_->bound_textures[kPixelStage][0] = View(shared_texture);
    pipeline_->textures_bound_directly = true;
    pipeline_->last_drawn_frame = 1;
    // Read while the texture still exists, for the comparison after its release.
    const std::uint64_t bytes = TextureBytes(shared_texture->GetDesc());
    // Gives up the test's own reference, so that only the cache keeps the texture alive and its
    // release really frees it.
    shared_texture.reset();

    PipelineCache::Released released;
    // The pipeline last drew at frame 1, and 601 - 1 = 600 just reaches the idle limit.
    cache_->ReleaseTextures(released, 601, 600);
    EXPECT_EQ(released.pipelines, 1u);
    // All three sets go, but the texture two of them shared is counted once, with its bytes.
    EXPECT_EQ(released.binding_sets, 3u);
    EXPECT_EQ(released.textures, 1u) << "the texture held elsewhere lives on";
    EXPECT_EQ(released.bytes, bytes);
    EXPECT_FALSE(pipeline_->textures_bound_directly);
    EXPECT_EQ(pipeline_->bound_textures[kPixelStage][0], nullptr);
    EXPECT_EQ(cache_->live_binding_sets, 0u);
}

TEST_P(BindingSets, APipelineDrawingEveryFrameKeepsItsTextures) {
    const gfx::Ref<gfx::Texture> texture = MakeTexture(4);
    pipeline_->texture_variables[kPixelStage][0]->Set(View(texture));
    pipeline_->textures_bound_directly = true;
    // Runs at frames 600 and 1200. The last draw is set to the current frame each time, so the
    // pipeline is never idle and its direct binding must survive.
    for (std::uint64_t frame = 600; frame < 1800; frame += 600) {
        pipeline_->last_drawn_frame = frame;
        PipelineCache::Released released;
        cache_->ReleaseTextures(released, frame, 600);
        EXPECT_EQ(released.pipelines, 0u);
        EXPECT_EQ(pipeline_->texture_variables[kPixelStage][0]->Get(0), View(texture));
    }
}

TEST_P(BindingSets, TwoSetsOfOnePipelineDrawTheirOwnTextures) {
    // Two quads, vertices 0-5 on the left half and 6-11 on the right, each drawn with one set.
    const HostPair quads = Translate(0, PositionShader(7), 0x400, CompileGlsl(0, R"(
void main() {
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    const vec2 p = corners[gl_VertexIndex % 6];
    gl_Position = vec4(float(gl_VertexIndex / 6) - 1.0 + p.x, p.y * 2.0 - 1.0, 0.0, 1.0);
})", "quads"));
    GamePipeline* pipeline = Make(*cache_, quads, &pixel_);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(AwaitReady(*cache_, pipeline)) << RendererLog::Get().All();
    EXPECT_EQ(pipeline->state->linked(), link_from_parts_) << "its whole pipeline comes at a bind";
    const auto texel = [&](std::uint32_t rgba) {
        // Makes a texture of a single texel from one 32-bit value, with a stride of 4 bytes.
        gfx::TextureDesc desc;
        desc.Name = "texel";
        desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
        desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
        gfx::TextureSubResData level{&rgba, nullptr, 0, 4, 4};
        gfx::TextureData data{&level, 1};
        return d_->device->CreateTexture(desc, &data);
    };
    // The lowest byte is red: 0xFF0000FF is stored as FF 00 00 FF, opaque red, and 0xFF00FF00 as
    // opaque green.
    const gfx::Ref<gfx::Texture> red = texel(0xFF0000FF), green = texel(0xFF00FF00);
    constexpr std::uint32_t kSize = 8;
    const gfx::Ref<gfx::Texture> image = gfx::test::MakeTexture(*d_->device, gfx::TEX_FORMAT_RGBA8_UNORM, kSize, kSize,
                                                                 gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE);
    gfx::TextureView* view = image->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    gfx::DeviceContext& context = *d_->context;
    context.SetRenderTargets(1, &view, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float black[4] = {0, 0, 0, 0};
    context.ClearRenderTarget(view, black, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Set once for both draws, so only the committed set differs between them. A set that wrote
    // into the other's binding would colour both halves alike.
    context.SetPipelineState(pipeline->state.get());
    for (std::uint32_t quad = 0; quad < 2; ++quad) {
        BindingSet* set = cache_->GetBinding(pipeline, Set(quad == 0 ? red : green), 1, nullptr);
        ASSERT_NE(set, nullptr);
        context.CommitShaderResources(set->binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // Six vertices, one instance, starting at vertex 0 or 6. The shader divides the index by 6
        // to choose the half.
        context.Draw({6, 1, quad * 6, 0});
    }
    // Ends the use as a render target before the image is read back.
    context.SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    const std::vector<std::uint8_t> pixels = gfx::test::ReadTexture(*d_, *image);
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            // The border lies at column 4 of 8: columns 0 to 3 show the first set's texture and 4
            // to 7 the second's.
            const std::uint32_t expected = x < kSize / 2 ? 0xFF0000FF : 0xFF00FF00;
            std::uint32_t actual = 0;
            std::memcpy(&actual, &pixels[(y * kSize + x) * 4], 4);
            EXPECT_EQ(actual, expected) << "pixel " << x << ", " << y;
        }
    }
}

// Bool gives false and true, which the test names show as whole and linked.
INSTANTIATE_TEST_SUITE_P(LinkFromParts, BindingSets, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "linked" : "whole"; });

// Turns on linking from parts for the plain fixture, again in the constructor so that SetUp sees
// it.
class LinkedGamePipelines : public PipelineCacheDevice {
protected:
    LinkedGamePipelines() { link_from_parts_ = true; }
};

TEST_F(LinkedGamePipelines, PipelinesShareTheirPartsAndTakeTheirWholePipelinesAtTheNextDraw) {
    ASSERT_TRUE(d_->device->SupportsPipelineLibraries());
    const HostPair quad = Translate(0, PositionShader(7), 0x400, CompileGlsl(0, kFullQuadSource, "full quad"));
    const HostPair textured = Pixel();
    const HostPair plain = Translate(1, ColorShader(), 0x201, CompileGlsl(1, R"(
layout(location = 0) out vec4 color;
void main() { color = vec4(0.25, 0.5, 0.75, 0.5); })", "plain pixel"));
    // Zeroed, so blending is off and the source replaces the target; only the write mask has to be
    // set.
    TargetBlendDescription opaque{};
    opaque.write_mask = 0xF;
    const TargetBlendDescription add = {1, gfx::BLEND_FACTOR_ONE, gfx::BLEND_FACTOR_ONE, gfx::BLEND_OPERATION_ADD, gfx::BLEND_FACTOR_ONE,
           gfx::BLEND_FACTOR_ONE, gfx::BLEND_OPERATION_ADD, 0xF};
    const TargetBlendDescription over = {1, gfx::BLEND_FACTOR_SRC_ALPHA, gfx::BLEND_FACTOR_INV_SRC_ALPHA, gfx::BLEND_OPERATION_ADD,
            gfx::BLEND_FACTOR_ONE, gfx::BLEND_FACTOR_ZERO, gfx::BLEND_OPERATION_ADD, 0xF};

    PipelineCache cache;
    cache.Initialize(*d_->device, shared_, true);
    std::vector<GamePipeline*> pipelines;
    // Two pixel shaders times three blends make six descriptions, and each must be new to the
    // cache.
    for (const HostPair* pixel : {&textured, &plain}) {
        for (const TargetBlendDescription& blend : {opaque, add, over}) {
            GamePipelineDescription description = Describe(quad, pixel);
            description.blend[0] = blend;
            bool created = false;
            pipelines.push_back(cache.Get(description, quad.shader, pixel->shader, &created, false));
            ASSERT_NE(pipelines.back(), nullptr);
            EXPECT_TRUE(created);
        }
    }
    for (GamePipeline* pipeline : pipelines) ASSERT_TRUE(AwaitReady(cache, pipeline)) << RendererLog::Get().All();
    // One vertex input, one vertex shader, two pixel shaders, three outputs: the rest reused.
    const auto counts = [&] {
        std::array<std::uint32_t, 5> c{};
        d_->device->GetPipelineLibraryCounts(c.data());
        return c;
    };
    // Six pipelines of four parts ask for 24. Created are 1 + 1 + 2 + 3 = 7, so 24 - 7 = 17 are
    // reused; the third number is the six links. The fourth, whole pipelines taken, is still zero
    // because nothing has been bound.
    EXPECT_EQ(counts(), (std::array<std::uint32_t, 5>{7, 6 * 4 - 7, 6, 0, 0}));

    const gfx::Ref<gfx::Texture> texture = MakeTexture(4);
    const gfx::Ref<gfx::Sampler> sampler = MakeSampler();
    gfx::DeviceContext& context = *d_->context;
    // Every pipeline draws over the last one's image; the same draws again, with the whole pipelines.
    const auto draw_all = [&] {
        // A new image for each call, cleared to the same grey, so that both passes start alike and
        // can be compared byte by byte.
        const gfx::Ref<gfx::Texture> image = gfx::test::MakeTexture(*d_->device, gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8,
                                                                     gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE);
        gfx::TextureView* view = image->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        context.ClearRenderTarget(view, grey, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context.SetRenderTargets(1, &view, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // The order shapes the image, as blending reads what is there. The plain shader's three
        // pipelines take red from 0.25, replaced, to 0.25 + 0.25 = 0.5, added, to 0.25 * 0.5 + 0.5
        // * 0.5 = 0.375, blended by alpha.
        for (GamePipeline* pipeline : pipelines) {
            context.SetPipelineState(pipeline->state.get());
            // Only the textured shader has slots to fill; the plain one draws without a set.
            if (pipeline->pixel_shader == textured.shader) {
                BindingSet* set = cache.GetBinding(pipeline, {View(texture), sampler.get()}, 1, nullptr);
                EXPECT_NE(set, nullptr);
                if (set) context.CommitShaderResources(set->binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            }
            context.Draw({6});
        }
        context.SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
        return gfx::test::ReadTexture(*d_, *image);
    };
    // Some whole pipelines may be ready already, and swap in at their first draw.
    const std::vector<std::uint8_t> first = draw_all();
    // After this wait no whole pipeline is still compiling, so each can be taken at its next bind.
    d_->device->GetShaderCompilationThreadPool()->WaitForAllTasks();
    const std::vector<std::uint8_t> whole = draw_all();
    EXPECT_EQ(counts()[3], counts()[2]) << "each pipeline took its whole pipeline at its next draw";
    // Replacing a linked pipeline by its whole one must not change a single byte of the image.
    EXPECT_EQ(first, whole);
    // The clear value 0.5 is 127.5 of 255 and is stored as 0x80, so an image of only 0x80 would
    // mean that no draw arrived.
    EXPECT_NE(first, std::vector<std::uint8_t>(first.size(), 0x80)) << "the pipelines drew";
}

}  // namespace
}  // namespace devuvo_z_avezirod
