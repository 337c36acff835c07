/*
 * Runs the guest's occlusion queries on the device and keeps the latest sample count for each
 * guest address. Begin opens the one current query, End queues it with its address, EndFrame moves
 * finished results from the queue into a map, and Answer reads that map without waiting for the
 * device. The mutex covers only the results and statistics, so Answer and TakeStats may run beside
 * the others, but Begin, End and EndFrame must not overlap one another. Initialize has to succeed
 * before the first Begin.
 */
#include "occlusion_queries.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "runtime/gpu/graphics_system.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {

// Handed to the GPU plugin as its occlusion-query callback.
static_assert(std::is_same_v<decltype(&OcclusionQueries::Answer), rex::system::OcclusionQueryCallback>);

// Returns false without a device, without the feature, or when the buffer can't be created; only
// the first two are logged.
bool OcclusionQueries::Initialize(gfx::RenderDevice* device) {
    device_ = device;
    if (!device_ || device_->GetDeviceInfo().Features.OcclusionQueries != gfx::DEVICE_FEATURE_STATE_ENABLED) {
        REX_LOG_WARN("[devuvo_z_avezirod] the device has no occlusion queries: the guest's get the fake sample count");
        return false;
    }
    gfx::BufferDesc desc;
    desc.Name = "DevuvoZAvezirod render pass breaker";
    desc.Size = 16;
    desc.BindFlags = gfx::BIND_UNIFORM_BUFFER;  // default usage, no CPU access, the immediate context only
    breaker_ = device_->CreateBuffer(desc);
    return bool(breaker_);
}

// Flips the buffer between two copy states so that each call is a real state change with a
// barrier; nothing is ever copied. `breaker_state_` must follow the buffer's actual state, or the
// next transition would name a wrong old state.
void OcclusionQueries::BreakRenderPass(gfx::DeviceContext& context) {
    const gfx::RESOURCE_STATE next = breaker_state_ == gfx::RESOURCE_STATE_COPY_SOURCE ? gfx::RESOURCE_STATE_COPY_DEST
                                                                                        : gfx::RESOURCE_STATE_COPY_SOURCE;
    gfx::StateTransitionDesc transition(breaker_.get(), breaker_state_, next, true);
    context.TransitionResourceStates(1, &transition);
    breaker_state_ = next;
}

gfx::Ref<gfx::Query> OcclusionQueries::NewQuery() {
    if (!pool_.empty()) {
        gfx::Ref<gfx::Query> query = std::move(pool_.back());
        pool_.pop_back();
        return query;
    }
    return device_->CreateQuery({"DevuvoZAvezirod occlusion query", gfx::QUERY_TYPE_OCCLUSION});
}

void OcclusionQueries::Begin(gfx::DeviceContext& context) {
    if (current_) {
        // A Begin without its End: that query's result is never read.
        BreakRenderPass(context);
        context.EndQuery(current_.get());
        Recycle(std::move(current_));
    }
    // Over the budget `current_` stays null, so the matching End returns at once and the address
    // keeps its earlier result.
    if (begun_this_frame_ < kFrameBudget) {
        gfx::Ref<gfx::Query> query = NewQuery();
        // A failed creation uses up no budget and leaves `current_` null.
        if (!query) return;
        current_ = std::move(query);
        BreakRenderPass(context);
        context.BeginQuery(current_.get());
        ++begun_this_frame_;
        // Kept with the query because `sample_scale_` may change before the result arrives.
        sample_scale_at_begin_ = sample_scale_;
        std::lock_guard lock(mutex_);
        ++stats_.begun;
    } else {
        std::lock_guard lock(mutex_);
        ++stats_.over_budget;
    }
}

void OcclusionQueries::End(gfx::DeviceContext& context, std::uint32_t guest_address) {
    if (!current_) return;
    BreakRenderPass(context);
    context.EndQuery(current_.get());
    pending_.push_back({std::move(current_), guest_address, sample_scale_at_begin_});
    // Drops the oldest query unread, which bounds the queue when results are slow to arrive.
    if (pending_.size() > kPendingLimit) {
        Recycle(std::move(pending_.front().query));
        pending_.pop_front();
    }
    std::lock_guard lock(mutex_);
    ++stats_.ended;
}

void OcclusionQueries::EndFrame() {
    {
        std::lock_guard lock(mutex_);
        stats_.most_begun_in_a_frame = std::max(stats_.most_begun_in_a_frame, begun_this_frame_);
    }
    begun_this_frame_ = 0;
    while (!pending_.empty()) {
        Pending& oldest = pending_.front();
        gfx::QueryDataOcclusion data;
        // Results arrive in submission order: once one is not there, the later ones are not either.
        if (!oldest.query->GetData(&data, sizeof(data), true)) break;
        std::uint64_t samples = data.NumSamples;
        // Brings the count back to guest samples: 1000 samples at scale 4.0 become 250. At 1.0 the
        // integer is kept as it is, without a detour through double.
        if (oldest.sample_scale != 1.0) {
            samples = static_cast<std::uint64_t>(std::round(static_cast<double>(samples) / oldest.sample_scale));
        }
        {
            std::lock_guard lock(mutex_);
            // The queue is drained oldest first, so the newest result for an address wins.
            results_[oldest.guest_address] = samples;
            ++stats_.results_arrived;
            std::uint64_t& most = stats_.most_samples[oldest.guest_address];
            most = std::max(most, samples);
        }
        // Must come before pop_front, since `oldest` refers to the element being removed.
        Recycle(std::move(oldest.query));
        pending_.pop_front();
    }
}

// `user` must point to the OcclusionQueries object. An address without a result yet gets 0 samples
// and still returns true; the statistics tell the two cases apart.
bool OcclusionQueries::Answer(void* user, std::uint32_t guest_address, std::uint64_t* samples) {
    OcclusionQueries& self = *static_cast<OcclusionQueries*>(user);
    std::lock_guard lock(self.mutex_);
    const auto found = self.results_.find(guest_address);
    if (found != self.results_.end()) {
        *samples = found->second;
        ++self.stats_.answered;
    } else {
        *samples = 0;
        ++self.stats_.answered_before_any_result;
    }
    return true;
}

// Hands over the counts and starts them again from zero in one locked step; the stored results
// stay.
OcclusionQueries::Stats OcclusionQueries::TakeStats() {
    std::lock_guard lock(mutex_);
    return std::exchange(stats_, Stats{});
}

}  // namespace devuvo_z_avezirod
