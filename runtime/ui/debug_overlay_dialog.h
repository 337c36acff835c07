#pragma once
// A small corner window with the frame rate and frame time.
#include "runtime/ui/frame_stats.h"
#include "runtime/ui/imgui_dialog.h"

namespace rex::ui {

class DebugOverlayDialog final : public ImGuiDialog {
public:
    // With an empty source the overlay shows the UI's own frame rate.
    DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsSource source);
    void SetFrameStatsSource(FrameStatsSource source) { source_ = std::move(source); }
    void OnDraw(ImGuiIO& io) override;

private:
    FrameStatsSource source_;
};

}  // namespace rex::ui
