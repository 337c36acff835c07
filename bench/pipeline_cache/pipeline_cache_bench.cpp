// Finding a present game pipeline against hashing and comparing its 96-byte description, and finding
// a binding set (the last one, or an older one by its hash) against comparing (and hashing) the set.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "support/allocation_count.h"
#include "bench_ratio.h"
#include "device.h"
#include "gfx/sampler.h"
#include "gfx/texture.h"
#include "glsl.h"
#include "pipelines.h"

namespace devuvo_z_avezirod::bench {
namespace {

// Measures how fast PipelineCache finds what it already holds: a pipeline by its description, the
// binding set asked for last, and an older binding set. BenchFixture makes the device, one ready
// pipeline and 64 binding sets, and the benchmarks skip when it returns null. The baselines hash
// or compare the same keys without calling the cache. These goals are registered during static
// initialisation, under names that must match the ones given to BENCHMARK at the end.
const bool kGoals = [] {
    stagefire::bench::SetGoal("pipeline_get/present", 2.0);
    stagefire::bench::SetGoal("binding_last/repeat", 2.0);
    stagefire::bench::SetGoal("binding_older/by_hash", 2.0);
    return true;
}();

// A cache holding one ready pipeline that draws a texture, and 64 binding sets of it.
struct Fixture {
    // Declared first so that it is destroyed last, after the shaders, cache, textures and sampler
    // made from it.
    std::unique_ptr<Device> device;
    gfx::Ref<gfx::Shader> vertex, pixel;
    PipelineCache cache;
    GamePipelineDescription description;
    // A plain pointer to what the cache returned; the fixture does not free it.
    GamePipeline* pipeline = nullptr;
    std::vector<gfx::Ref<gfx::Texture>> textures;
    gfx::Ref<gfx::Sampler> sampler;
    // Each set lists a texture view and then the sampler. The pointers own nothing: textures and
    // sampler above keep the objects alive.
    std::vector<std::vector<gfx::DeviceObject*>> sets;
};

// Stage 0 makes a vertex shader and any other value a pixel shader. The result can be null, which
// BenchFixture checks.
gfx::Ref<gfx::Shader> MakeShader(gfx::RenderDevice& device, std::uint32_t stage, const char* source) {
    const std::vector<std::uint32_t> words = CompileGlsl(stage, source, "bench shader");
    gfx::ShaderCreateInfo info;
    info.Desc.Name = "bench shader";
    info.Desc.ShaderType = stage == 0 ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL;
    // Points into words, which lives until this function returns and so outlasts the CreateShader
    // call.
    info.ByteCode = words.data();
    // The size is in bytes, at four bytes to a word.
    info.ByteCodeSize = words.size() * 4;
    return device.CreateShader(info);
}

// Null when no Vulkan device or pipeline can be made.
Fixture* BenchFixture() {
    // The static also keeps a null result, so after a failed setup the later benchmarks skip
    // without trying again.
    static const std::unique_ptr<Fixture> fixture = []() -> std::unique_ptr<Fixture> {
        auto f = std::make_unique<Fixture>();
        f->device = std::make_unique<Device>();
        if (!f->device->Create(nullptr, false, 2)) return nullptr;
        gfx::RenderDevice& device = *f->device->render_device;
        f->vertex = MakeShader(device, 0, "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }");
        // The names xe_ps_t0 and xe_ps_s0 are looked up again below, so they must change in both
        // places.
        f->pixel = MakeShader(device, 1, R"(
layout(set = 3, binding = 0) uniform texture2D xe_ps_t0;
layout(set = 3, binding = 1) uniform sampler xe_ps_s0;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(xe_ps_t0, xe_ps_s0), vec2(0.5)); })");
        if (!f->vertex || !f->pixel) return nullptr;
        f->cache.Initialize(device, {}, false);
        // Clears padding as well as fields. The description is hashed and compared as raw bytes,
        // and stray padding would make equal descriptions differ.
        std::memset(&f->description, 0, sizeof(f->description));
        f->description.vertex_shader = f->vertex.get();
        f->description.pixel_shader = f->pixel.get();
        f->description.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
        f->description.target_count = 1;
        f->description.sample_count = 1;
        f->description.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        f->description.cull_mode = gfx::CULL_MODE_NONE;
        f->description.depth_function = gfx::COMPARISON_FUNC_ALWAYS;
        f->description.blend[0].write_mask = 0xF;
        f->pipeline = f->cache.Get(f->description, nullptr, nullptr, nullptr, false);
        if (!f->pipeline) return nullptr;
        // Waits by polling until the pipeline is ready. The failed flag is the other way out,
        // without which a failed build would keep the loop running.
        while (!f->cache.Ready(f->pipeline)) {
            if (f->pipeline->failed) return nullptr;
        }
        // Ready filled no variable lists without guest shaders: the bench's set has one texture slot.
        gfx::ShaderResourceVariable* texture = f->pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "xe_ps_t0");
        gfx::ShaderResourceVariable* sampler = f->pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "xe_ps_s0");
        if (!texture || !sampler) return nullptr;
        // Element 1 receives the pixel shader's variables, one texture and one sampler, matching
        // the two objects in each set.
        f->pipeline->texture_variable_indices[1] = {static_cast<std::int32_t>(texture->GetIndex())};
        f->pipeline->sampler_variable_indices[1] = {static_cast<std::int32_t>(sampler->GetIndex())};
        gfx::SamplerDesc sampler_desc;
        f->sampler = device.CreateSampler(sampler_desc);
        // The count of 64 is a power of two, so the benchmarks can cycle through the sets with "&
        // 63". Different textures with one shared sampler make the sets distinct.
        for (int i = 0; i < 64; ++i) {
            gfx::TextureDesc desc;
            desc.Name = "bench texture";
            desc.Width = desc.Height = 4;
            desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
            desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
            f->textures.push_back(device.CreateTexture(desc));
            f->sets.push_back({f->textures.back()->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), f->sampler.get()});
            // Asking for each set here puts it in the cache, so the timed calls find a set instead
            // of creating one.
            if (!f->cache.GetBinding(f->pipeline, f->sets.back(), 0, nullptr)) return nullptr;
        }
        return f;
    }();
    return fixture.get();
}

// Copies of the description as a draw builds it, so that neither side compares an object with itself.
std::vector<GamePipelineDescription> Descriptions(const Fixture& f) { return {64, f.description}; }

void DescriptionBaseline(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    const std::vector<GamePipelineDescription> drawn = Descriptions(*f);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index: round 63 uses the last copy and round 64 the first again.
        const GamePipelineDescription& d = drawn[i++ & 63];
        benchmark::DoNotOptimize(XXH3_64bits(&d, sizeof(d)));
        benchmark::DoNotOptimize(std::memcmp(&d, &f->description, sizeof(d)));
    }
}

void PresentPipeline(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    const std::vector<GamePipelineDescription> drawn = Descriptions(*f);
    std::size_t i = 0;
    // Read after the descriptions are built, so their allocation does not count. A single
    // allocation during the loop changes the total and turns the result into an error.
    const long allocations = stagefire::test::AllocationCount();
    for (auto _ : state) {
        bool created = false;
        benchmark::DoNotOptimize(f->cache.Get(drawn[i++ & 63], nullptr, nullptr, &created, false));
    }
    if (stagefire::test::AllocationCount() != allocations) state.SkipWithError("finding a pipeline allocated");
}

void LastSetBaseline(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    // A copy, so that the comparison reads two separate lists.
    const std::vector<gfx::DeviceObject*> set = f->sets[5];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(set.data(), f->sets[5].data(), set.size() * sizeof(set[0])));
    }
}

void LastSet(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    const std::vector<gfx::DeviceObject*> set = f->sets[5];
    // This untimed call makes set 5 the last one asked for, so even the first timed round is a
    // repeat.
    f->cache.GetBinding(f->pipeline, set, 1, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(f->cache.GetBinding(f->pipeline, set, 1, nullptr));
}

// The least a set found by its hash costs: the hash, the lookup of the hash in a hash map (the sets
// are kept by their hash) and one comparison of the lists.
void OlderSetBaseline(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    // A multimap keeps both entries if two sets share a hash.
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
    for (std::size_t s = 0; s < f->sets.size(); ++s) {
        // The key is the hash of the pointer values in the list, not of the objects they point to.
        by_hash.emplace(XXH3_64bits(f->sets[s].data(), f->sets[s].size() * sizeof(f->sets[s][0])), s);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<gfx::DeviceObject*>& set = f->sets[i++ & 63];
        // The result is used without a check against end, because the loop above inserted the hash
        // of each set.
        const auto found = by_hash.find(XXH3_64bits(set.data(), set.size() * sizeof(set[0])));
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(std::memcmp(set.data(), f->sets[found->second].data(), set.size() * sizeof(set[0])));
    }
}

void OlderSet(benchmark::State& state) {
    Fixture* f = BenchFixture();
    if (!f) return state.SkipWithError("no Vulkan pipeline");
    std::size_t i = 0;
    for (auto _ : state) {
        // Every call asks for another set than the last one, so each is found by its hash.
        benchmark::DoNotOptimize(f->cache.GetBinding(f->pipeline, f->sets[i++ & 63], 1, nullptr));
    }
}

// A baseline and the benchmark measured beside it share the part of the name before the slash.
BENCHMARK(DescriptionBaseline)->Name("pipeline_get/baseline");
BENCHMARK(PresentPipeline)->Name("pipeline_get/present");
BENCHMARK(LastSetBaseline)->Name("binding_last/baseline");
BENCHMARK(LastSet)->Name("binding_last/repeat");
BENCHMARK(OlderSetBaseline)->Name("binding_older/baseline");
BENCHMARK(OlderSet)->Name("binding_older/by_hash");

}  // namespace
}  // namespace devuvo_z_avezirod::bench
