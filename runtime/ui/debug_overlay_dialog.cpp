/*
 * Draws a fixed, click-through readout of frame rate, frame time and frame number, asking the
 * source once per draw or falling back to ImGui's own counters.
 */
#include "runtime/ui/debug_overlay_dialog.h"

namespace rex::ui {

DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsSource source)
    : ImGuiDialog(drawer), source_(std::move(source)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO& io) {
    FrameStats stats;
    if (source_) {
        stats = source_();
    } else {
        stats.frames_per_second = io.Framerate;
        // A rate of 50 gives 20 ms; a rate of 0 gives 0 instead of dividing by zero.
        stats.frame_time_ms = io.Framerate > 0.0f ? 1000.0 / io.Framerate : 0.0;
        stats.frame_count = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    }
    constexpr float kMargin = 8.0f;
    ImGui::SetNextWindowPos(ImVec2(kMargin, kMargin), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.6f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("Debug overlay", nullptr, kFlags)) {
        // The heading tells the reader which of the two sources the numbers come from.
        ImGui::Text("%s", source_ ? "Frames" : "UI frames");
        ImGui::Text("%.1f fps  %.2f ms", stats.frames_per_second, stats.frame_time_ms);
        ImGui::Text("frame %llu", static_cast<unsigned long long>(stats.frame_count));
    }
    ImGui::End();
}

}  // namespace rex::ui
