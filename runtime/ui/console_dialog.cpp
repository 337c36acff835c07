/*
 * Shows the captured log in a scrolling window, coloured by level. OnDraw opens the window and a
 * scrolling child, then hands the sink to DrawLines, which holds the ring's lock while it submits
 * the visible rows and reports whether the sequence number moved since the last draw. That answer,
 * with the scroll position read beforehand, decides whether the view follows the new lines.
 */
#include "runtime/ui/console_dialog.h"

#include "runtime/log_capture_sink.h"

namespace rex::ui {
namespace {

ImVec4 LevelColor(int level) {
    switch (level) {
        case 0:
        case 1: return ImVec4(0.6f, 0.6f, 0.6f, 1.0f);  // trace, debug
        case 3: return ImVec4(1.0f, 0.8f, 0.3f, 1.0f);  // warning
        case 4:
        case 5: return ImVec4(1.0f, 0.4f, 0.4f, 1.0f);  // error, critical
        default: return ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
    }
}

bool DrawLines(LogCaptureSink& sink, std::uint64_t& seen_sequence) {
    // Only the visible lines are formatted; nothing here logs, so holding the ring lock is safe.
    std::lock_guard lock(sink.ring_lock);
    const std::uint64_t count = sink.count;
    // With a capacity of 8, head 3 and count 5 this gives 6, so the rows read slots 6, 7, 0, 1 and
    // 2. Adding the capacity before subtracting keeps the unsigned result from wrapping when count
    // exceeds head.
    const std::uint64_t oldest = sink.head + LogCaptureSink::kCapacity - count;
    const bool arrived = sink.sequence != seen_sequence;
    seen_sequence = sink.sequence;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(count));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const LogCaptureSink::Line& line =
                sink.lines[(oldest + static_cast<std::uint64_t>(row)) % LogCaptureSink::kCapacity];
            ImGui::PushStyleColor(ImGuiCol_Text, LevelColor(line.level));
            ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
            ImGui::PopStyleColor();
        }
    }
    return arrived;
}

}  // namespace

ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
    const ImVec2 size(io.DisplaySize.x * 0.9f, io.DisplaySize.y * 0.45f);
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.05f, io.DisplaySize.y * 0.05f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Console", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::BeginChild("lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        // Taken before the new lines are submitted, so that a reader who has scrolled up is not
        // pulled down.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
        const bool arrived = sink_ != nullptr && DrawLines(*sink_, seen_sequence_);
        if (arrived && at_bottom) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    }
    // ImGui requires End even when Begin returned false for a collapsed window.
    ImGui::End();
}

}  // namespace rex::ui
