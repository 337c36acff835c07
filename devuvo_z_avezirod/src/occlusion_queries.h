#pragma once
// The guest's occlusion queries measured on the host: one host query per guest query that the game
// brackets around draws, collected without waiting at frame ends, scaled from host to guest samples,
// and answered to the GPU plugin from the latest result per guest query address.
//
// Initialize, Begin, End, EndFrame and TakeStats run on the renderer's thread; Answer on the plugin's
// command-processing thread at any time.
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/query.h"
#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

class OcclusionQueries {
public:
    static constexpr std::uint32_t kFrameBudget = 2048;  // host queries begun in one frame
    static constexpr std::size_t kPendingLimit = 1024;   // ended queries waiting for their results

    struct Stats {
        std::uint32_t begun = 0;
        std::uint32_t ended = 0;
        std::uint32_t results_arrived = 0;
        std::uint32_t answered = 0;
        std::uint32_t answered_before_any_result = 0;
        std::uint32_t over_budget = 0;
        std::uint32_t most_begun_in_a_frame = 0;
        std::unordered_map<std::uint32_t, std::uint64_t> most_samples;  // per guest address, since the last take
    };

    // False, with a warning, when the device has no occlusion queries: the plugin then keeps its own answer.
    bool Initialize(gfx::RenderDevice* device);
    void Begin(gfx::DeviceContext& context);
    void End(gfx::DeviceContext& context, std::uint32_t guest_address);
    void EndFrame();
    // The plugin's callback, `user` being the object. Always true.
    static bool Answer(void* user, std::uint32_t guest_address, std::uint64_t* samples);
    Stats TakeStats();

    // Between a Begin that started a host query and its End.
    bool query_current() const { return bool(current_); }
    // Host samples per guest sample: the product of the host targets' horizontal and vertical scale.
    void set_sample_scale(double scale) { sample_scale_ = scale; }
    double sample_scale() const { return sample_scale_; }

private:
    struct Pending {
        gfx::Ref<gfx::Query> query;
        std::uint32_t guest_address = 0;
        double sample_scale = 1.0;
    };

    // A transition of the breaker buffer, which ends the context's open rendering.
    void BreakRenderPass(gfx::DeviceContext& context);
    gfx::Ref<gfx::Query> NewQuery();
    void Recycle(gfx::Ref<gfx::Query> query) { pool_.push_back(std::move(query)); }

    // The renderer's thread only.
    gfx::RenderDevice* device_ = nullptr;
    gfx::Ref<gfx::Buffer> breaker_;
    gfx::RESOURCE_STATE breaker_state_ = gfx::RESOURCE_STATE_UNDEFINED;
    gfx::Ref<gfx::Query> current_;
    std::vector<gfx::Ref<gfx::Query>> pool_;
    std::deque<Pending> pending_;
    std::uint32_t begun_this_frame_ = 0;
    double sample_scale_ = 1.0;
    double sample_scale_at_begin_ = 1.0;

    std::mutex mutex_;  // guards results_ and stats_ (the counters and the per-address maxima)
    std::unordered_map<std::uint32_t, std::uint64_t> results_;  // the latest result per address, kept for the run
    Stats stats_;
};

}  // namespace devuvo_z_avezirod
