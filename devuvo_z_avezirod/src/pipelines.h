#pragma once
// The game's graphics pipelines, one per render-state description, created asynchronously on the
// layer's compilation pool so that a draw never waits for one. All game pipelines share one resource
// signature whose textures and samplers are named by their place, hence one pipeline layout; a pipeline
// whose shaders do not fit, and every motion pipeline, gets a layout of its own. Each distinct set of
// textures and samplers a pipeline draws with keeps a resource binding of its own (bindings.cpp).
// Every operation runs on the owner's thread; nothing is locked.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/pipeline_state.h"
#include "gfx/resource_signature.h"
#include "gfx/texture.h"
#include "hash_slots.h"
#include "pipeline_key.h"
#include "rex/graphics/spirv_shader.h"

namespace devuvo_z_avezirod {

// Stage lists hold the vertex stage first, then the pixel stage.
inline constexpr int kVertexStage = 0;
inline constexpr int kPixelStage = 1;
using PerStage = std::array<gfx::SHADER_TYPE, 2>;
inline constexpr PerStage kStageTypes = {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL};

// One set of textures and samplers a pipeline has drawn with, written once into a binding of its own.
struct BindingSet {
    gfx::Ref<gfx::ShaderResourceBinding> binding;
    std::vector<gfx::DeviceObject*> objects;  // the set as the draw path gave it; the binding holds them
    std::vector<gfx::TextureView*> textures;  // the texture views it binds, in binding order
    std::uint64_t last_used_frame = 0;
};

struct GamePipeline {
    gfx::Ref<gfx::PipelineState> state;
    bool ready = false;
    bool failed = false;
    rex::graphics::SpirvShader* vertex_shader = nullptr;  // not owned
    rex::graphics::SpirvShader* pixel_shader = nullptr;   // not owned; null without a pixel stage
    gfx::Ref<gfx::ShaderResourceBinding> binding;         // the pipeline's own, made by Ready
    std::array<std::vector<gfx::ShaderResourceVariable*>, 2> texture_variables;
    std::array<std::vector<gfx::ShaderResourceVariable*>, 2> sampler_variables;
    // What the draw path last set through each variable of the pipeline's own binding.
    std::array<std::vector<gfx::DeviceObject*>, 2> bound_textures;
    std::array<std::vector<gfx::DeviceObject*>, 2> bound_samplers;
    std::uint64_t last_drawn_frame = 0;
    bool textures_bound_directly = false;
    gfx::Ref<gfx::Buffer> vertex_float_constants;
    gfx::Ref<gfx::Buffer> pixel_float_constants;
    bool uses_signature = false;
    bool motion = false;
    gfx::Ref<gfx::Buffer> previous_vertex_float_constants;  // motion pipelines only
    bool uses_binding_sets = false;
    // Each variable's index in the binding, -1 for an absent one; binding sets are written by them.
    std::array<std::vector<std::int32_t>, 2> texture_variable_indices;
    std::array<std::vector<std::int32_t>, 2> sampler_variable_indices;
    std::unordered_multimap<std::uint64_t, std::unique_ptr<BindingSet>> binding_sets;
    HashSlots<BindingSet> binding_index;     // every set of binding_sets under its hash, for the draws' lookups
    BindingSet* last_binding_set = nullptr;  // not owned; null once that set is dropped
};

class PipelineCache {
public:
    // Shared by every pipeline and owned by the draw path; absent entries are skipped.
    struct SharedBuffers {
        std::vector<gfx::DeviceObject*> guest_memory;  // the range views of guest memory's binding form
        gfx::Buffer* system_constants = nullptr;
        gfx::Buffer* bool_loop_constants = nullptr;
        gfx::Buffer* fetch_constants = nullptr;
        gfx::Buffer* motion_constants = nullptr;
    };
    struct Released {
        std::uint32_t pipelines = 0;
        std::uint32_t binding_sets = 0;
        std::uint32_t textures = 0;
        std::uint64_t bytes = 0;
    };

    PipelineCache();
    ~PipelineCache();
    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // Reads the binding-cache key and builds the shared signature; without one (logged) every
    // pipeline gets a layout of its own.
    void Initialize(gfx::RenderDevice& device, const SharedBuffers& buffers, bool link_from_parts);

    // The pipeline of `description`, created on first request; null for one whose creation failed.
    // `created` is true only for the call that created it.
    GamePipeline* Get(const GamePipelineDescription& description, rex::graphics::SpirvShader* vertex_shader,
                      rex::graphics::SpirvShader* pixel_shader, bool* created, bool motion);
    // True once the pipeline can draw; never waits for compilation.
    bool Ready(GamePipeline* pipeline);

    // The binding of `set` (one entry per variable slot: vertex textures, vertex samplers, pixel
    // textures, pixel samplers), made and written on first use. Null when no binding could be made.
    BindingSet* GetBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set, std::uint64_t frame,
                           bool* created);
    // Drops the sets unused since `frame` - `age`; the number dropped.
    std::uint32_t DropUnusedBindings(std::uint64_t frame, std::uint64_t age);
    // Drops unused sets and makes pipelines idle for `age` frames let go of their textures; counts
    // the textures that no longer exist afterwards.
    Released& ReleaseTextures(Released& out, std::uint64_t frame, std::uint64_t age);

    gfx::PipelineResourceSignature* signature() const { return signature_.get(); }
    std::size_t pipeline_count() const { return pipelines_.size(); }

    // Set by the draw path once its stored Vulkan pipeline cache is loaded; not owned.
    gfx::PipelineStateCache* state_cache = nullptr;
    // Counters the draw path reads (and resets where its statistics say so).
    std::uint32_t live_binding_sets = 0;
    std::uint32_t binding_variable_writes = 0;
    std::uint32_t pipelines_with_signature = 0;
    std::uint32_t pipelines_with_own_layout = 0;
    std::uint64_t creations = 0;
    double creation_total_ms = 0;
    double creation_longest_ms = 0;

private:
    struct DescriptionHash {
        std::size_t operator()(const GamePipelineDescription& description) const;
    };
    struct DescriptionEqual {
        bool operator()(const GamePipelineDescription& a, const GamePipelineDescription& b) const;
    };
    // GetBinding for a set other than the last one: found by its hash, or added. The draws that repeat
    // the last set so keep to a small function.
    BindingSet* FindBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set, std::uint64_t frame,
                            bool* created);
    // GetBinding for a set the pipeline has not drawn with: makes and writes its binding, kept under `hash`.
    BindingSet* AddBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set, std::uint64_t hash,
                           std::uint64_t frame, bool* created);
    template <typename Collect>
    std::uint32_t DropUnused(GamePipeline& pipeline, std::uint64_t frame, std::uint64_t age, Collect&& collect);
    void BuildSignature();
    // Get for a description not in the cache yet: enters it under `hash` and starts its creation.
    GamePipeline* Create(const GamePipelineDescription& description, std::uint64_t hash,
                         rex::graphics::SpirvShader* vertex_shader, rex::graphics::SpirvShader* pixel_shader,
                         bool* created, bool motion);
    bool Fits(const GamePipelineDescription& description) const;

    gfx::RenderDevice* device_ = nullptr;
    SharedBuffers buffers_;
    gfx::Ref<gfx::PipelineResourceSignature> signature_;
    bool binding_cache_ = true;
    bool link_from_parts_ = false;
    bool own_layout_warned_ = false;
    using Pipelines =
        std::unordered_map<GamePipelineDescription, std::unique_ptr<GamePipeline>, DescriptionHash, DescriptionEqual>;
    Pipelines pipelines_;
    HashSlots<Pipelines::value_type> pipeline_index_;  // every entry of pipelines_ under its hash, for Get
};

// The name a pipeline without the shared signature gives a texture or sampler of this binding word.
std::string TextureVariableName(std::uint32_t binding_word);
std::string SamplerVariableName(std::uint32_t binding_word);

}  // namespace devuvo_z_avezirod
