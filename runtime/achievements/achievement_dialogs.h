#pragma once
// The overlays of the achievements: the list the player opens (F7), and the toast that shows each
// unlock for a few seconds.
#include <chrono>
#include <vector>

#include "runtime/achievements/achievement_manager.h"
#include "runtime/achievements/toast_queue.h"
#include "runtime/ui/imgui_dialog.h"

namespace rex {
class Runtime;
}

namespace rex::ui {

class ImmediateDrawer;

// A dialog that hears of unlocks. OnAchievementUnlocked may be called on any thread; it only queues.
class AchievementNotificationDialog : public ImGuiDialog {
public:
    virtual void OnAchievementUnlocked(const system::AchievementEvent& event) = 0;

protected:
    using ImGuiDialog::ImGuiDialog;
};

class AchievementToastDialog final : public AchievementNotificationDialog {
public:
    AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime);

    void OnAchievementUnlocked(const system::AchievementEvent& event) override;
    int DrawOrder() const override { return 1000; }  // above every other overlay
    void OnDraw(ImGuiIO& io) override;

    // Unlocks waiting or showing; for the tests of delivery.
    std::size_t waiting() const { return queue_.waiting(); }

private:
    ImmediateDrawer* const immediate_drawer_;
    Runtime* const runtime_;
    system::ToastQueue queue_;
};

class AchievementsOverlayDialog final : public ImGuiDialog {
public:
    AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime,
                              system::AchievementManager* manager);

    void OnShow() override;
    void OnDraw(ImGuiIO& io) override;

private:
    void Refresh();

    ImmediateDrawer* const immediate_drawer_;
    Runtime* const runtime_;
    system::AchievementManager* const manager_;
    std::vector<system::Achievement> achievements_;  // UI thread; refreshed every second while open
    std::chrono::steady_clock::time_point refreshed_{};
};

}  // namespace rex::ui
