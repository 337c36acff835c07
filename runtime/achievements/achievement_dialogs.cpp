/*
 * Draws two ImGui overlays from achievement data: a corner toast for fresh unlocks and a list
 * window with totals. For the toast, OnAchievementUnlocked pushes events into a queue and OnDraw
 * asks that queue on every frame what to show, so the two meet only there. The list window draws
 * from its own copy of the manager's list, taken in OnShow and renewed by OnDraw, so an unlock
 * appears in it with a short delay.
 */
#include "runtime/achievements/achievement_dialogs.h"

#include <fmt/format.h>

#include "runtime/kernel/seam_points.h"
#include "runtime/runtime_flags.h"

namespace rex::ui {
namespace {

// Flag bit 3: the details show while the achievement is still locked.
constexpr std::uint32_t kShowDetailsWhileLocked = 8;

}  // namespace

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime)
    : AchievementNotificationDialog(drawer), immediate_drawer_(immediate_drawer), runtime_(runtime) {}

void AchievementToastDialog::OnAchievementUnlocked(const system::AchievementEvent& event) {
    queue_.Push(event);
    system::seam::JournalFormat("achievements.toast", "{}", event.id);
}

void AchievementToastDialog::OnDraw(ImGuiIO& io) {
    // The time is passed in, so the queue decides by it which event is current; an empty result
    // draws no window at all.
    const std::optional<system::AchievementEvent> shown = queue_.Showing(system::ToastQueue::Clock::now());
    if (!shown) return;
    const ImVec2 margin(16.0f, 16.0f);
    // The pivot (1, 1) makes the position that of the window's lower right corner. On a 1280x720
    // display it lies at (1264, 704), and longer text grows the window left and up, not off the
    // screen.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - margin.x, io.DisplaySize.y - margin.y), ImGuiCond_Always,
                            ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##achievement_toast", nullptr, kFlags)) {
        ImGui::TextUnformatted("Achievement unlocked");
        // An event for an achievement outside the loaded list carries no label, so id 12 then
        // shows as "Achievement 12".
        const std::string title = shown->label.empty() ? fmt::format("Achievement {}", shown->id) : shown->label;
        ImGui::TextUnformatted(title.c_str());
        if (shown->gamerscore) ImGui::Text("%uG", shown->gamerscore);
    }
    ImGui::End();
}

AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer,
                                                     Runtime* runtime, system::AchievementManager* manager)
    : ImGuiDialog(drawer), immediate_drawer_(immediate_drawer), runtime_(runtime), manager_(manager) {}

void AchievementsOverlayDialog::OnShow() { Refresh(); }

void AchievementsOverlayDialog::Refresh() {
    // The manager hands out a copy made under its lock, so drawing needs no lock. Without a
    // manager the list is empty, and OnDraw shows its message instead.
    achievements_ = manager_ ? manager_->ListAchievements() : std::vector<system::Achievement>();
    refreshed_ = std::chrono::steady_clock::now();
}

void AchievementsOverlayDialog::OnDraw(ImGuiIO&) {
    if (std::chrono::steady_clock::now() - refreshed_ > std::chrono::seconds(1)) Refresh();
    std::uint32_t unlocked = 0, score = 0, total = 0;
    for (const system::Achievement& achievement : achievements_) {
        total += achievement.gamerscore;
        if (achievement.unlock_filetime) {
            ++unlocked;
            score += achievement.gamerscore;
        }
    }
    ImGui::SetNextWindowSize(ImVec2(520.0f, 420.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Achievements", nullptr, ImGuiWindowFlags_NoCollapse)) {
        if (achievements_.empty()) {
            ImGui::TextUnformatted("This title's achievement list is not available.");
        } else {
            ImGui::Text("%u of %zu unlocked, %u of %uG", unlocked, achievements_.size(), score, total);
            ImGui::Separator();
        }
        const std::uint32_t language = FLAGS_user_language;
        for (const system::Achievement& achievement : achievements_) {
            const bool is_unlocked = achievement.unlock_filetime != 0;
            const std::string label = system::LocalizedText(achievement.label, language, achievement.default_language);
            // A locked entry with flags 12 (8 + 4) has bit 3 set and shows its description; with
            // flags 4 it shows the unachieved text.
            const bool details = is_unlocked || (achievement.flags & kShowDetailsWhileLocked) != 0;
            const std::string text = system::LocalizedText(details ? achievement.description : achievement.unachieved_description,
                                                           language, achievement.default_language);
            ImGui::PushID(static_cast<int>(achievement.id));
            ImGui::Text("%s  (%uG)  %s", label.c_str(), achievement.gamerscore, is_unlocked ? "Unlocked" : "Locked");
            // The text goes through "%s" because a percent sign in it would otherwise be read as a
            // format.
            if (!text.empty()) ImGui::TextWrapped("%s", text.c_str());
            ImGui::Separator();
            ImGui::PopID();
        }
    }
    ImGui::End();
}

}  // namespace rex::ui
