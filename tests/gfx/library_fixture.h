#pragma once
// Pipelines linked from parts on lavapipe: a device with graphics pipeline libraries and the
// compilation pool, game pipelines of the 74-resource signature drawing quads from their float
// constants, and the device's pipeline-library counters.
#include <array>
#include <string>
#include <vector>

#include "gfx/thread_pool.h"
#include "pipeline_fixture.h"
#include "pipeline_game_signature.h"

namespace gfx::test {

// One quad of library.vert: a rectangle in normalised coordinates (y up), its colour and depth.
struct Quad {
    float rect[4] = {-1, -1, 1, 1};
    float colour[4] = {1, 1, 1, 1};
    float z = 0.5f;
    bool mirrored = false;  // x corners swapped: the other winding
};

// Counters in the order the device reports them.
enum Counter { kMade, kReused, kLinked, kReplaced, kMadeWhole };
using Counts = std::array<std::uint32_t, 5>;

class GfxLibrary : public GfxPipeline {
protected:
    void SetUp() override { StartDevice(true, true); }
    // A device with or without the pipeline-library extensions and the compilation pool (4 threads).
    void StartDevice(bool libraries, bool pool);
    // Pipelines of `signature` from now on, with a binding of its own.
    void UseSignature(Ref<PipelineResourceSignature> signature);

    // A game pipeline: library.vert and `ps`, a triangle strip, scissor on, no culling or depth, one
    // RGBA8 target, linked from parts when `link`. Created synchronously.
    GraphicsPipelineStateCreateInfo Game(const std::string& name, bool link = true,
                                         const std::string& ps = "colour.frag");
    Ref<PipelineState> Make(const GraphicsPipelineStateCreateInfo& info);
    // Draws `quad` with `pipeline` into the bound targets.
    void DrawQuad(PipelineState& pipeline, const Quad& quad);
    Counts GetCounts();
    ThreadPool& pool() { return *device().GetShaderCompilationThreadPool(); }
    std::uint64_t LinkedStateSets() { return device().GetCounters().LinkedStateSets; }
    std::uint64_t LiveObjects() { return device().GetCounters().LiveObjects; }

    Ref<PipelineResourceSignature> signature_;
    Ref<ShaderResourceBinding> binding_;
    Ref<Buffer> constants_;
};

}  // namespace gfx::test
