// The statistics lines of the renderer, at the first frame and every 600th.
#include "renderer_statistics.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace devuvo_z_avezirod::renderer {
namespace {

constexpr std::uint32_t kListedAddresses = 8;
// The comparison is strict: a queue 64 submissions behind is still accepted, 65 is reported.
constexpr std::uint64_t kBehindLimit = 64;

// The shift rounds down, so anything under 1,048,576 bytes prints as 0 and 1.5 MB prints as 1.
std::uint64_t MiB(std::uint64_t bytes) { return bytes >> 20; }

// " {:#x}: {}" per address in address order, at most eight, " ..." past them, " none" without any.
std::string MostSamples(const OcclusionQueries::Stats& stats) {
    if (stats.most_samples.empty()) return " none";
    // Copied into a vector so that the statistics stay untouched; pairs compare by their first
    // member, which puts the addresses in ascending order before the list is cut.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted(stats.most_samples.begin(), stats.most_samples.end());
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    // The cut comes after the sort, so the lowest addresses are listed, not the ones with the most
    // samples.
    for (std::size_t i = 0; i < sorted.size() && i < kListedAddresses; ++i) {
        text += fmt::format(" {:#x}: {}", sorted[i].first, sorted[i].second);
    }
    // With nine addresses, eight are printed and the dots stand for the ninth; with exactly eight
    // there are no dots.
    if (sorted.size() > kListedAddresses) text += " ...";
    return text;
}

// An average over nothing is given as 0 instead of dividing by zero, which would put "nan" or
// "inf" into the line.
double PerCount(double total, double count) { return count > 0 ? total / count : 0.0; }

// Counts and total times add up, while the longest times keep the larger one: frames whose longest
// analyses took 3 ms and 5 ms give 5, not 8.
void AddShaderStats(ShaderCache::Stats& sum, const ShaderCache::Stats& frame) {
    sum.analyses += frame.analyses;
    sum.analysis_total_ms += frame.analysis_total_ms;
    sum.analysis_longest_ms = std::max(sum.analysis_longest_ms, frame.analysis_longest_ms);
    sum.steps += frame.steps;
    sum.step_total_ms += frame.step_total_ms;
    sum.step_longest_ms = std::max(sum.step_longest_ms, frame.step_longest_ms);
}

// The draw counters here are the last frame's alone, not the period's. The GPU average divides by
// the frames whose time could be read, so unreadable ones do not lower it. The arguments are
// matched to the placeholders by position only: a change to the text needs the same change in
// their order.
std::string DrawLine(const StatisticsInputs& in) {
    const DrawStats& d = in.frame_draws;
    return fmt::format(
        "{} draw calls, {} drawn, {} without targets, {} failed, {} waiting for their pipeline; {} KB uploaded in {} "
        "copies; textures: {} resolved, {} guest, {} placeholders (and {} for the other dimension); {} texture and "
        "sampler bindings set, shader resources committed in {} draws (binding sets: {} created, {} kept, D111); {} "
        "shaders, {} pipelines; GPU {:.2f} ms average, {:.2f} ms max over {} frames ({} more than 32 frames late)",
        d.draw_calls, d.drawn, d.without_targets, d.failed, d.skipped_compiling, d.bytes_uploaded / 1024, d.copies,
        d.textures_resolved, d.textures_guest, d.textures_placeholder, d.textures_placeholder_other, d.bindings_set,
        d.commits, d.binding_sets_created, d.binding_sets_kept, in.shaders, in.pipelines,
        PerCount(in.gpu_sum_ms, in.gpu_read), in.gpu_max_ms, in.gpu_read, in.gpu_unreadable);
}

// The motion counts are the period's sums spread over the upscaler's applications, not over the
// frames. The maximum in the same line is the largest count of a single frame, as kept by
// AddToPeriod.
std::string UpscalerLine(const StatisticsInputs& in) {
    const DrawStats& p = in.period.sum;
    // At least 1, so a period in which the upscaler was never applied divides by 1. The double
    // makes the divisions below keep their fractions.
    const double applications = std::max(1u, in.upscaler_applied);
    return fmt::format("{} applied {} times in {} frames; object motion (D48), per application: {:.0f} draws matched "
                       "with the last frame's, {:.0f} moved, {:.0f} motion draws ({} max), {:.0f} with the camera's "
                       "motion (D120)",
                       in.upscaler_name, in.upscaler_applied, in.period_frames, p.motion_matched / applications,
                       p.motion_moved / applications, p.motion_draws / applications, in.period.motion_draws_max,
                       p.camera_motion_draws / applications);
}

// Offers and votes are summed only for views whose vote had a winner, so they are divided by the
// voted views: 10 views, 8 of them voted, and 400 offers give 50 per view. The difference has its
// own divisor, because it is added only when the upscaler reports one that is not negative.
std::string CameraVoteLine(const CameraStats& c) {
    const double voted = std::max(1u, c.voted);
    return fmt::format("camera vote (D118): {} of {} views voted, {:.0f} offers and {:.0f} votes for the winner per "
                       "view; its difference from the view hook's: {:.3f} px average, {:.3f} px max ({} views "
                       "compared)",
                       c.voted, c.views, c.offers_sum / voted, c.votes_sum / voted,
                       PerCount(c.difference_sum, c.compared), c.difference_max, c.compared);
}

// Needs period_frames above 0, since it divides by it unguarded; StatisticsLines calls it only
// then. The unwatched pages and the size of their copy are the last frame's values, everything
// else comes from the period.
std::string PerFrameLine(const StatisticsInputs& in) {
    const DrawStats& p = in.period.sum;
    const double frames = in.period_frames;
    // The byte sums become doubles before the divisions, so small amounts are not cut to whole KB
    // first: 1,536 bytes over one frame count as 1.5 KB until the format rounds them.
    return fmt::format("per frame, {:.1f} buffer copies average, {} max; guest memory {:.0f} KB copied, {:.0f} KB "
                       "requested again but unchanged (not copied); {} pages rewritten every frame left unwatched "
                       "(D97), {:.0f} KB of them compared per frame (their copy on the CPU {} MB, D110); uploads ahead "
                       "(D98): {:.1f} batches per frame, {:.1f} draws each",
                       p.copies / frames, in.period.copies_max, static_cast<double>(p.bytes_uploaded) / 1024 / frames,
                       static_cast<double>(p.bytes_unchanged) / 1024 / frames, in.frame_draws.unwatched_pages,
                       static_cast<double>(p.bytes_compared) / 1024 / frames, MiB(in.frame_draws.unwatched_copy_bytes),
                       p.upload_ahead_batches / frames, PerCount(p.upload_ahead_draws, p.upload_ahead_batches));
}

// Totals of the whole period, not divided by its frames; each "max" is the longest single time
// kept while the frames were added.
std::string CreatedLine(const PeriodTotals& period) {
    const DrawStats& p = period.sum;
    const ShaderCache::Stats& s = p.shader_stats;
    const PipelineCreationStats& l = p.pipeline_stats;
    return fmt::format("created on the render thread: {} shader analyses ({:.1f} ms, max {:.1f}), {} pipelines ({:.1f} "
                       "ms, max {:.1f}); on worker threads: {} translations ({:.1f} ms, max {:.1f}); draws skipped: {} "
                       "while a shader was translated, {} while their pipeline compiled; offscreen draws that waited "
                       "for theirs (D101): {} ({:.1f} ms, max {:.1f}), of steady passes that did not (D126): {}",
                       s.analyses, s.analysis_total_ms, s.analysis_longest_ms, l.created, l.total_ms, l.longest_ms,
                       s.steps, s.step_total_ms, s.step_longest_ms, p.skipped_translating, p.skipped_compiling, p.waited,
                       p.waited_ms, p.waited_ms_max, p.steady_skips);
}

}  // namespace

// Adds one frame to the running period, so it must be called once per frame: a second call with
// the same frame would count it twice in the sums, though the maxima would not change.
void AddToPeriod(PeriodTotals& period, const DrawStats& frame) {
    DrawStats& sum = period.sum;
    // Pointers to the members that are summed. A 32-bit counter added to DrawStats stays at 0 in
    // the period until it is listed here, and one listed twice would be doubled.
    std::uint32_t DrawStats::* const counts[] = {
        &DrawStats::draw_calls,          &DrawStats::drawn,
        &DrawStats::without_targets,     &DrawStats::failed,
        &DrawStats::skipped_translating, &DrawStats::skipped_compiling,
        &DrawStats::waited,              &DrawStats::steady_skips,
        &DrawStats::textures_resolved,   &DrawStats::textures_guest,
        &DrawStats::textures_placeholder, &DrawStats::textures_placeholder_other,
        &DrawStats::copies,              &DrawStats::bindings_set,
        &DrawStats::commits,             &DrawStats::binding_sets_created,
        &DrawStats::binding_sets_kept,   &DrawStats::inline_restored,
        &DrawStats::motion_matched,      &DrawStats::motion_moved,
        &DrawStats::motion_draws,        &DrawStats::camera_motion_draws,
        &DrawStats::unwatched_pages,     &DrawStats::upload_ahead_batches,
        &DrawStats::upload_ahead_draws,
    };
    for (const auto count : counts) sum.*count += frame.*count;
    // The byte counters are 64 bits wide, and a pointer to such a member has another type, so they
    // need a table of their own.
    std::uint64_t DrawStats::* const bytes[] = {&DrawStats::bytes_uploaded, &DrawStats::bytes_unchanged,
                                               &DrawStats::bytes_compared, &DrawStats::unwatched_copy_bytes};
    for (const auto count : bytes) sum.*count += frame.*count;
    sum.waited_ms += frame.waited_ms;
    // The longest wait is compared, not added, so it remains the wait of one draw or frame and not
    // a sum of several.
    sum.waited_ms_max = std::max(sum.waited_ms_max, frame.waited_ms_max);
    AddShaderStats(sum.shader_stats, frame.shader_stats);
    sum.pipeline_stats.created += frame.pipeline_stats.created;
    sum.pipeline_stats.total_ms += frame.pipeline_stats.total_ms;
    sum.pipeline_stats.longest_ms = std::max(sum.pipeline_stats.longest_ms, frame.pipeline_stats.longest_ms);
    // Taken from the frame, not from the sum that has already grown above: frames with 40 and 25
    // copies give a sum of 65 and a maximum of 40.
    period.copies_max = std::max(period.copies_max, frame.copies);
    period.motion_draws_max = std::max(period.motion_draws_max, frame.motion_draws);
}

// Reads nothing but its argument, so equal inputs give equal lines. The clears, created and
// presented lines and the device memory line are always there; the others depend on the flags or
// counts tested before them.
std::vector<std::string> StatisticsLines(const StatisticsInputs& in) {
    const std::string head = fmt::format("[devuvo_z_avezirod] renderer: frame {}: ", in.frame);
    std::vector<std::string> lines;
    // Puts the frame number in front of each line, so a line can be placed even when the log has
    // others in between.
    auto add = [&](std::string text) { lines.push_back(head + text); };

    add(fmt::format("{} clears, {} resolves ({} skipped); {} render targets, {} resolve targets ({} invalidated by "
                    "guest memory changes, {} kept with their memory unchanged; {} fetches in 600 frames read guest "
                    "memory a resolve had written)",
                    in.clears, in.resolves, in.skipped_resolves, in.render_targets, in.resolved_textures,
                    in.invalidated, in.kept, in.stale_reads));
    add(DrawLine(in));
    if (in.antialiasing_on) {
        add(fmt::format("antialiasing ({}) applied {} times in {} frames", in.antialiasing_name,
                        in.antialiasing_applied, in.period_frames));
    }
    if (in.scaling_on) {
        add(fmt::format("scaling into the window applied {} times in {} frames", in.scaling_applied, in.period_frames));
    }
    // Frame generation and the camera vote are nested here because both get their figures while
    // the scene is upscaled; without the upscaler neither line appears, even if its own flag is
    // set.
    if (in.upscaler_on) {
        add(UpscalerLine(in));
        if (in.frame_generation_on) {
            add(fmt::format("frame generation (D123): {} frames generated, {} game frames without one; the game's "
                            "frames {:.2f} ms apart; the 2D layer's motion (D124): {} draws, {} matched with the last "
                            "frame's",
                            in.frames_generated, in.frames_without_generated, in.game_frame_interval_ms,
                            in.overlay_draws, in.overlay_matched));
        }
        if (in.camera_vote_on) add(CameraVoteLine(in.camera));
    }
    // Guards the divisions in PerFrameLine against a period without frames.
    if (in.period_frames > 0) add(PerFrameLine(in));
    // These are totals since the start, so they do not fall back between two reports as the
    // period's figures do.
    if (in.draw_path) {
        add(fmt::format("since the start, {} guest texture loads ({} MB), {} skipped (data unchanged), {} textures not "
                        "created (unsupported format); {} guest textures on the host ({} MB)",
                        in.texture_loads, MiB(in.texture_bytes_loaded), in.textures_unchanged, in.textures_unsupported,
                        in.textures_live, MiB(in.guest_texture_bytes)));
    }
    add(fmt::format("device memory {} MB used in {} MB of pages ({} pages), host-visible {} MB in {} MB; of it: guest "
                    "textures {} MB, render targets {} MB ({}), resolved textures {} MB ({})",
                    MiB(in.memory.DeviceLocalInUse), MiB(in.memory.DeviceLocalAllocated), in.memory.Pages,
                    MiB(in.memory.HostVisibleInUse), MiB(in.memory.HostVisibleAllocated), MiB(in.guest_texture_bytes),
                    MiB(in.render_target_bytes), in.render_targets, MiB(in.resolved_bytes), in.resolved_textures));
    const PresentStats& p = in.present;
    // Everything in this block is divided by the number of measured intervals, not by
    // period_frames. Without an interval the swap and thread lines are left out too.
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
            // The wait counts are cast so that their averages keep a fraction: 3 waits over 2
            // intervals show as 1.5. The commands and the restored inline draws are the last
            // frame's and are not divided.
            add(fmt::format("on its own thread (D71): {} commands in the last frame; per frame, the game's thread "
                            "waited {:.2f} ms for room in the queue ({:.1f} times), the command processor {:.2f} ms "
                            "at its signals ({:.1f} times); {} inline draws' data restored",
                            in.commands_in_frame, in.producer_waits.milliseconds / count,
                            static_cast<double>(in.producer_waits.count) / count, in.signal_waits.milliseconds / count,
                            static_cast<double>(in.signal_waits.count) / count, in.frame_draws.inline_restored));
        }
    }
    add(CreatedLine(in.period));
    // Like the texture loads, these counters run since the start and are not averaged.
    if (in.pipeline_libraries) {
        const PipelineLibraryCounters& l = in.libraries;
        add(fmt::format("pipelines linked from parts (D132), since the start: {} parts made, {} reused, {} pipelines "
                        "linked, {} replaced by their whole pipeline, {} made whole for want of parts",
                        l.parts_made, l.parts_reused, l.linked, l.replaced_by_whole, l.made_whole));
    }
    if (in.occlusion_measured) {
        const OcclusionQueries::Stats& o = in.occlusion;
        // No space stands before the placeholder of the listed samples, because MostSamples begins
        // its text with one. The address count beside it is the full one, even when the list is
        // cut at eight.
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

// The caller keeps the flag and must pass the same one each time, as nothing is remembered here;
// an empty string means there is nothing to log.
std::string QueueBehindError(const Device::FrameCounts& counts, bool& warned) {
    // The order of the tests matters: a completed count ahead of the next one would make the
    // difference wrap to a huge value and pass for a lag, so that case leaves first. With next 165
    // and completed 100 the lag is 65 and the error is made.
    if (warned || counts.queue_next <= counts.queue_completed || counts.queue_next - counts.queue_completed <= kBehindLimit) {
        return {};
    }
    // Set with the first report and never cleared here, so a queue that stays behind does not fill
    // the log, and one that catches up and falls behind again stays silent.
    warned = true;
    return fmt::format("[devuvo_z_avezirod] the graphics layer's command queue is {} submissions behind while frames "
                       "complete: the Vulkan device is probably lost",
                       counts.queue_next - counts.queue_completed);
}

}  // namespace devuvo_z_avezirod::renderer
