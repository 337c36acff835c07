// The statistics lines of the renderer, at the first frame and every 600th.
#include "renderer_statistics.h"

#include <algorithm>

#include <fmt/format.h>

namespace devuvo_z_avezirod::renderer {
namespace {

constexpr std::uint32_t kListedAddresses = 8;
constexpr std::uint64_t kBehindLimit = 64;

std::uint64_t MiB(std::uint64_t bytes) { return bytes >> 20; }

// " {:#x}: {}" per address in address order, at most eight, " ..." past them, " none" without any.
std::string MostSamples(const OcclusionQueries::Stats& stats) {
    if (stats.most_samples.empty()) return " none";
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted(stats.most_samples.begin(), stats.most_samples.end());
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (std::size_t i = 0; i < sorted.size() && i < kListedAddresses; ++i) {
        text += fmt::format(" {:#x}: {}", sorted[i].first, sorted[i].second);
    }
    if (sorted.size() > kListedAddresses) text += " ...";
    return text;
}

}  // namespace

std::vector<std::string> StatisticsLines(const StatisticsInputs& in) {
    const std::string head = fmt::format("[devuvo_z_avezirod] renderer: frame {}: ", in.frame);
    std::vector<std::string> lines;
    auto add = [&](std::string text) { lines.push_back(head + text); };

    add(fmt::format("{} clears, {} resolves ({} skipped); {} render targets, {} resolve targets ({} invalidated by "
                    "guest memory changes, {} kept with their memory unchanged; {} fetches in 600 frames read guest "
                    "memory a resolve had written)",
                    in.clears, in.resolves, in.skipped_resolves, in.render_targets, in.resolved_textures,
                    in.invalidated, in.kept, in.stale_reads));
    if (in.antialiasing_on) {
        add(fmt::format("antialiasing ({}) applied {} times in {} frames", in.antialiasing_name,
                        in.antialiasing_applied, in.period_frames));
    }
    if (in.scaling_on) {
        add(fmt::format("scaling into the window applied {} times in {} frames", in.scaling_applied, in.period_frames));
    }
    add(fmt::format("device memory {} MB used in {} MB of pages ({} pages), host-visible {} MB in {} MB; of it: guest "
                    "textures {} MB, render targets {} MB ({}), resolved textures {} MB ({})",
                    MiB(in.memory.DeviceLocalInUse), MiB(in.memory.DeviceLocalAllocated), in.memory.Pages,
                    MiB(in.memory.HostVisibleInUse), MiB(in.memory.HostVisibleAllocated), MiB(in.guest_texture_bytes),
                    MiB(in.render_target_bytes), in.render_targets, MiB(in.resolved_bytes), in.resolved_textures));
    const PresentStats& p = in.present;
    if (p.interval_count > 0) {
        const double count = p.interval_count;
        add(fmt::format("frame interval {:.2f} ms average, {:.2f} ms max; renderer CPU {:.2f} ms per frame; waiting "
                        "for the GPU {:.2f} ms per frame, {:.2f} ms max",
                        p.interval_sum_ms / count, p.interval_max_ms, in.cpu_time_ms / count, p.gpu_wait_sum_ms / count,
                        p.gpu_wait_max_ms));
        if (in.with_swaps) {
            add(fmt::format("shown with the guest's swaps (D86): {} at their swap, {} before it (two newer frames "
                            "waiting), {} after waiting {} ms for it; {} skipped (a newer one's swap had executed too)",
                            p.at_swap, p.before_swap, p.after_waiting, 100, p.skipped));
        }
        if (in.threaded) {
            add(fmt::format("on its own thread (D71): {} commands in the last frame; per frame, the game's thread "
                            "waited {:.2f} ms for room in the queue ({:.1f} times), the command processor {:.2f} ms "
                            "at its signals ({:.1f} times); {} inline draws' data restored",
                            in.commands_in_frame, in.producer_waits.milliseconds / count,
                            static_cast<double>(in.producer_waits.count) / count, in.signal_waits.milliseconds / count,
                            static_cast<double>(in.signal_waits.count) / count, in.inline_restored));
        }
    }
    if (in.pipeline_libraries) {
        const PipelineLibraryCounters& l = in.libraries;
        add(fmt::format("pipelines linked from parts (D132), since the start: {} parts made, {} reused, {} pipelines "
                        "linked, {} replaced by their whole pipeline, {} made whole for want of parts",
                        l.parts_made, l.parts_reused, l.linked, l.replaced_by_whole, l.made_whole));
    }
    if (in.occlusion_measured) {
        const OcclusionQueries::Stats& o = in.occlusion;
        add(fmt::format("occlusion queries: {} begun ({} most in a frame, {} over the frame's budget), {} ended, {} "
                        "results arrived for {} addresses (most samples per query:{}); {} answered to the command "
                        "processor, {} before any result",
                        o.begun, o.most_begun_in_a_frame, o.over_budget, o.ended, o.results_arrived,
                        o.most_samples.size(), MostSamples(o), o.answered, o.answered_before_any_result));
    }
    const Device::FrameCounts& f = in.frame_counts;
    add(fmt::format("frames presented {}, completed {}; graphics layer queue fence next {}, completed {}",
                    f.frames_submitted, f.frames_completed, f.queue_next, f.queue_completed));
    return lines;
}

std::string QueueBehindError(const Device::FrameCounts& counts, bool& warned) {
    if (warned || counts.queue_next <= counts.queue_completed || counts.queue_next - counts.queue_completed <= kBehindLimit) {
        return {};
    }
    warned = true;
    return fmt::format("[devuvo_z_avezirod] the graphics layer's command queue is {} submissions behind while frames "
                       "complete: the Vulkan device is probably lost",
                       counts.queue_next - counts.queue_completed);
}

}  // namespace devuvo_z_avezirod::renderer
