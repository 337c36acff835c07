// The binding sets of the game pipelines and the release of what idle pipelines and unused sets hold.
#include <algorithm>
#include <cstring>
#include <unordered_map>

// Every draw with another set than the last one hashes its few objects: the hash is compiled in here.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "gfx/texture.h"
#include "pipelines.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

// A draw's list holds a few objects: compared in place, without a call of memcmp.
bool SameObjects(const std::vector<gfx::DeviceObject*>& a, const std::vector<gfx::DeviceObject*>& b) {
    // The order counts as well as the contents, because an object's position decides which
    // variable it is set on.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Textures collected while references to them are let go, each with a weak handle that tells afterwards
// whether the release destroyed it.
class CollectedTextures {
public:
    // Must run while the texture is still alive, since its size is read now and cannot be read
    // after its destruction. A texture met again through another set or pipeline is ignored, so
    // its bytes count once.
    void Collect(gfx::Texture* texture) {
        if (!texture || textures_.contains(texture)) return;
        textures_.emplace(texture, Entry{gfx::WeakRef<gfx::Texture>(texture), TextureBytes(texture->GetDesc())});
    }
    // Meaningful only after the references have been dropped. A texture that something else still
    // holds keeps its weak handle valid and is not counted.
    void CountFreed(PipelineCache::Released& out) const {
        for (const auto& [texture, entry] : textures_) {
            if (entry.weak.IsValid()) continue;
            ++out.textures;
            out.bytes += entry.bytes;
        }
    }

private:
    struct Entry {
        gfx::WeakRef<gfx::Texture> weak;
        std::uint64_t bytes;
    };
    // The raw pointer serves only as an identity here; once the texture may be gone, only the weak
    // handle is asked.
    std::unordered_map<const gfx::Texture*, Entry> textures_;
};

}  // namespace

// Repeated draws with the same objects end here without hashing. The frame is refreshed on this
// path too, otherwise a set in constant use would look idle to DropUnused.
BindingSet* PipelineCache::GetBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set,
                                      std::uint64_t frame, bool* created) {
    if (created) *created = false;
    if (BindingSet* last = pipeline->last_binding_set; last && SameObjects(last->objects, set)) {
        last->last_used_frame = frame;
        return last;
    }
    return FindBinding(pipeline, set, frame, created);
}

BindingSet* PipelineCache::FindBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set,
                                       std::uint64_t frame, bool* created) {
    // The hash runs over the pointer values. An empty set hashes zero bytes, as sizeof does not
    // evaluate set[0].
    const std::uint64_t hash = XXH3_64bits(set.data(), set.size() * sizeof(set[0]));
    // Two different sets can share a hash, so the objects themselves are compared before a set is
    // reused.
    const auto same = [&](const BindingSet& kept) { return SameObjects(kept.objects, set); };
    if (BindingSet* found = pipeline->binding_index.Find(hash, same)) {
        pipeline->last_binding_set = found;
        found->last_used_frame = frame;
        return found;
    }
    return AddBinding(pipeline, set, hash, frame, created);
}

// Called once the lookup has failed. It returns null, with nothing recorded and *created still
// false, if the binding cannot be created.
BindingSet* PipelineCache::AddBinding(GamePipeline* pipeline, const std::vector<gfx::DeviceObject*>& set,
                                      std::uint64_t hash, std::uint64_t frame, bool* created) {
    auto binding_set = std::make_unique<BindingSet>();
    binding_set->binding = pipeline->uses_signature ? signature_->CreateShaderResourceBinding(true)
                                                    : pipeline->state->CreateShaderResourceBinding(true);
    if (!binding_set->binding) return nullptr;
    gfx::ShaderResourceBinding& binding = *binding_set->binding;
    // The signature is shared between pipelines while the float constant buffers belong to one
    // pipeline, so each new binding has to be given this pipeline's buffers.
    if (pipeline->uses_signature) {
        if (gfx::ShaderResourceVariable* v = binding.GetVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstants")) {
            v->Set(pipeline->vertex_float_constants.get());
        }
        if (pipeline->pixel_shader) {
            if (gfx::ShaderResourceVariable* v = binding.GetVariableByName(gfx::SHADER_TYPE_PIXEL, "XeFloatConstants")) {
                v->Set(pipeline->pixel_float_constants.get());
            }
        }
    }
    // The list is laid out as vertex textures, vertex samplers, pixel textures, pixel samplers.
    // With two vertex textures, one vertex sampler and three pixel textures, the pixel textures
    // sit at positions 3 to 5.
    std::size_t position = 0;
    for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
        for (const bool textures : {true, false}) {
            const std::vector<std::int32_t>& indices =
                textures ? pipeline->texture_variable_indices[stage] : pipeline->sampler_variable_indices[stage];
            for (const std::int32_t index : indices) {
                // The position advances even when the entry is then skipped, otherwise all later
                // objects would shift to the wrong variables.
                const std::size_t slot = position++;
                if (slot >= set.size() || index < 0 || !set[slot]) continue;
                gfx::ShaderResourceVariable* variable =
                    binding.GetVariableByIndex(kStageTypes[stage], static_cast<std::uint32_t>(index));
                if (!variable) continue;
                variable->Set(set[slot]);
                ++binding_variable_writes;
                // The cast relies on the caller having put texture views at the texture positions.
                // ReleaseTextures later walks this list to find the textures behind the set.
                if (textures) binding_set->textures.push_back(static_cast<gfx::TextureView*>(set[slot]));
            }
        }
    }
    // The full list is kept, including skipped entries, because lookups compare it with what the
    // caller passes.
    binding_set->objects = set;
    binding_set->last_used_frame = frame;
    // The address is taken before ownership moves into binding_sets; the index and
    // last_binding_set hold it as a plain pointer, so DropUnused must clear both before the set
    // dies.
    BindingSet* result = binding_set.get();
    pipeline->binding_sets.emplace(hash, std::move(binding_set));
    pipeline->binding_index.Insert(hash, result);
    ++live_binding_sets;
    pipeline->last_binding_set = result;
    if (created) *created = true;
    return result;
}

// Drops the sets that have been idle for at least age frames: with a last use at frame 100 and an
// age of 60, a set stays at frame 159 and goes at 160. Adding the age, instead of subtracting
// frames, avoids wrapping below zero when the last use is later than frame.
template <typename Collect>
std::uint32_t PipelineCache::DropUnused(GamePipeline& pipeline, std::uint64_t frame, std::uint64_t age,
                                        Collect&& collect) {
    std::uint32_t dropped = 0;
    for (auto it = pipeline.binding_sets.begin(); it != pipeline.binding_sets.end();) {
        BindingSet& set = *it->second;
        if (frame < set.last_used_frame + age) {
            ++it;
            continue;
        }
        // The callback sees the set while its views still exist, since the erase below destroys
        // it.
        collect(set);
        if (pipeline.last_binding_set == &set) pipeline.last_binding_set = nullptr;
        pipeline.binding_index.Erase(it->first, &set);
        it = pipeline.binding_sets.erase(it);
        --live_binding_sets;
        ++dropped;
    }
    return dropped;
}

std::uint32_t PipelineCache::DropUnusedBindings(std::uint64_t frame, std::uint64_t age) {
    std::uint32_t dropped = 0;
    for (auto& [description, pipeline] : pipelines_) {
        if (pipeline) dropped += DropUnused(*pipeline, frame, age, [](const BindingSet&) {});
    }
    return dropped;
}

// Overwrites out, then drops idle sets and clears directly bound textures, noting each texture
// before its reference goes.
PipelineCache::Released& PipelineCache::ReleaseTextures(Released& out, std::uint64_t frame, std::uint64_t age) {
    out = Released{};
    CollectedTextures collected;
    for (auto& [description, pipeline] : pipelines_) {
        if (!pipeline) continue;
        out.binding_sets += DropUnused(*pipeline, frame, age, [&](const BindingSet& set) {
            for (gfx::TextureView* view : set.textures) collected.Collect(view->GetTexture());
        });
        // Textures set straight on the pipeline's variables belong to no set, so they are judged
        // by the pipeline's own last draw.
        if (!pipeline->textures_bound_directly || frame < pipeline->last_drawn_frame + age) continue;
        for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
            // The record of what is bound is emptied along with the variables; if it kept the old
            // entries, it would no longer match them.
            std::fill(pipeline->bound_textures[stage].begin(), pipeline->bound_textures[stage].end(), nullptr);
            for (gfx::ShaderResourceVariable* variable : pipeline->texture_variables[stage]) {
                if (!variable) continue;
                // The variable hands back a general device object or null; the cast gives null for
                // anything that is not a texture view.
                if (auto* view = dynamic_cast<gfx::TextureView*>(variable->Get(0))) collected.Collect(view->GetTexture());
                variable->Set(nullptr);
            }
        }
        // Until textures are bound directly again, later calls pass over this pipeline and do not
        // count it twice.
        pipeline->textures_bound_directly = false;
        ++out.pipelines;
    }
    // Counting waits for all pipelines, because a texture shared by two of them is destroyed only
    // when the second lets go.
    collected.CountFreed(out);
    return out;
}

}  // namespace devuvo_z_avezirod
