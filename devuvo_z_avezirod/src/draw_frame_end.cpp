// The draw path's frame end, after the frame's last draw, and its statistics.
#include <utility>

#include "device.h"
#include "draw.h"
#include "guest_memory.h"
#include "guest_textures.h"
#include "pipelines.h"
#include "primitives.h"
#include "shaders.h"
#include "texture_bindings.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Past this many binding sets, the sets idle for a few frames are dropped at every frame end.
constexpr std::uint32_t kBindingSetLimit = 16384;
constexpr std::uint64_t kBindingSetIdleFrames = 8;
// Every this many frames, what pipelines and sets not drawn for as long hold is let go.
constexpr std::uint64_t kTextureReleaseFrames = 600;

}  // namespace

// Closes the frame part by part: storage, primitives and guest memory first, then textures, object
// motion and kept motion draws, and last the binding sets. The submitted frame count and the fence
// value are read once here, so the later steps work from the same numbers. Without a fence the
// completed value is 0.
void DrawPath::EndFrame() {
    EndFrameStorage();
    primitives_->EndFrame();
    guest_memory_->EndFrame();
    const std::uint64_t frame = device_->frames_submitted;
    const std::uint64_t completed = device_->frame_fence ? device_->frame_fence->GetCompletedValue() : 0;
    // The textures are told the number of the frame about to begin, not the one just submitted:
    // with 41 submitted they get 42.
    guest_textures_->StartFrame(frame + 1, completed);
    object_motion_state.EndFrame();
    // Motion draws that no upscaler step drew belong to this frame only.
    motion_draws_.clear();
    // Cleared together with the draws, whose data offsets point into these bytes. Both go before
    // binding sets are dropped, so no kept draw is left referring to one.
    motion_data_.clear();
    DropIdleBindingSets(frame);
    // True at frames 600, 1200 and so on, so something that falls idle just after one pass can be
    // held for nearly twice the interval.
    if (frame % kTextureReleaseFrames == 0) ReleaseIdleTextures(frame);
}

void DrawPath::DropIdleBindingSets(std::uint64_t frame) {
    // Exactly 16384 sets are still kept as they are; the 16385th starts the dropping.
    if (pipeline_cache_->live_binding_sets <= kBindingSetLimit) return;
    const std::uint32_t dropped = pipeline_cache_->DropUnusedBindings(frame, kBindingSetIdleFrames);
    // The last committed set may be among those dropped, so it is forgotten and the next draw
    // cannot match a stale pointer.
    last_committed = nullptr;
    // The flag silences only the message; dropping goes on at later frame ends.
    if (dropped == 0 || binding_overflow_logged_) return;
    binding_overflow_logged_ = true;
    REX_LOG_WARN("[devuvo_z_avezirod] frame {}: over {} binding sets kept; {} not used in {} frames dropped (D111, "
                 "logged once)",
                 frame, kBindingSetLimit, dropped, kBindingSetIdleFrames);
}

void DrawPath::ReleaseIdleTextures(std::uint64_t frame) {
    PipelineCache::Released released;
    pipeline_cache_->ReleaseTextures(released, frame, kTextureReleaseFrames);
    if (released.binding_sets != 0) last_committed = nullptr;
    if (released.pipelines == 0 && released.binding_sets == 0) return;
    REX_LOG_INFO("[devuvo_z_avezirod] frame {}: {} pipelines not drawn in {} frames let go of their textures, {} "
                 "binding sets not used in {} frames dropped (D111); {} textures only they held freed ({} MB)",
                 frame, released.pipelines, kTextureReleaseFrames, released.binding_sets, kTextureReleaseFrames,
                 released.textures, released.bytes >> 20);
}

// Hands over what was counted since the last call and sets those counters back to zero, so each
// count is reported once. Values that describe a present state, such as the unwatched pages and
// the live binding sets, are read without a reset. Parts that do not exist yet are passed over and
// leave their fields as they were.
DrawStats DrawPath::TakeStats() {
    DrawStats out = std::exchange(stats, DrawStats{});
    if (guest_memory_) {
        out.unwatched_pages = guest_memory_->unwatched_page_count();
        out.unwatched_copy_bytes = guest_memory_->committed_copy_bytes();
    }
    if (pipeline_cache_) {
        // Added to what the draw path counted itself, where the other fields are overwritten.
        out.bindings_set += std::exchange(pipeline_cache_->binding_variable_writes, 0u);
        out.binding_sets_kept = pipeline_cache_->live_binding_sets;
        out.pipeline_stats.created = std::exchange(pipeline_cache_->creations, 0);
        out.pipeline_stats.total_ms = std::exchange(pipeline_cache_->creation_total_ms, 0.0);
        out.pipeline_stats.longest_ms = std::exchange(pipeline_cache_->creation_longest_ms, 0.0);
    }
    if (texture_bindings_) {
        std::uint32_t* counts = texture_bindings_->choice_counts;
        out.textures_resolved = std::exchange(counts[TextureBindings::kResolved], 0u);
        out.textures_guest = std::exchange(counts[TextureBindings::kGuest], 0u);
        out.textures_placeholder = std::exchange(counts[TextureBindings::kPlaceholder], 0u);
        out.textures_placeholder_other = std::exchange(counts[TextureBindings::kDimensionMismatch], 0u);
    }
    if (shader_cache_) out.shader_stats = shader_cache_->TakeStats();
    out.motion_matched = std::exchange(object_motion_state.matched, 0u);
    out.motion_moved = std::exchange(object_motion_state.moved, 0u);
    return out;
}

}  // namespace devuvo_z_avezirod
