// The achievement overlays as the player sees them: drawn by an ImGui drawer without GL, their text
// read back from the frame's glyphs. The toast is wired to the manager as the application does it,
// through a weak reference, so an unlock after the toast is gone reaches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "achievements_fixture.h"
#include "runtime/achievements/achievement_dialogs.h"
#include "runtime/runtime_flags.h"
#include "runtime/ui/imgui_drawer.h"
#include "support/drawer_frame.h"
#include "support/null_immediate_drawer.h"

namespace {

using rex::system::AchievementEvent;
using rex::ui::AchievementNotificationDialog;
using rex::ui::AchievementsOverlayDialog;
using rex::ui::AchievementToastDialog;
using stagefire::test::ScreenText;

class AchievementDialogs : public kernel_test::Achievements {
protected:
    void SetUp() override {
        Achievements::SetUp();
        drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(nullptr, 64);
        drawer_->SetImmediateDrawer(&immediate_);
    }
    void TearDown() override {
        if (drawer_) drawer_->SetImmediateDrawer(nullptr);
        rex::cvar::SetFlagByName("user_language", "1");
    }

    ScreenText Frame() { return stagefire::test::DrawFrame(*drawer_); }
    static std::vector<std::string> Window(const ScreenText& screen, const std::string& name) {
        const auto found = screen.find(name);
        return found == screen.end() ? std::vector<std::string>{} : found->second;
    }

    // The toast as the application holds it: owned by the application, heard through a weak reference.
    std::shared_ptr<AchievementNotificationDialog> WireToast() {
        std::shared_ptr<AchievementNotificationDialog> toast =
            std::make_shared<AchievementToastDialog>(drawer_.get(), &immediate_, runtime_.get());
        std::weak_ptr<AchievementNotificationDialog> weak = toast;
        manager_->RegisterNotificationCallback([weak](const AchievementEvent& event) {
            if (std::shared_ptr<AchievementNotificationDialog> alive = weak.lock()) alive->OnAchievementUnlocked(event);
        });
        return toast;
    }

    stagefire::test::NullImmediateDrawer immediate_;
    std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
};

TEST_F(AchievementDialogs, OverlayListsEachAchievementWithWhatItMayShow) {
    Load(true);
    AchievementsOverlayDialog overlay(drawer_.get(), &immediate_, runtime_.get(), manager_);
    EXPECT_EQ(Window(Frame(), "Achievements"), (std::vector<std::string>{
                                                   "Achievements",
                                                   "0 of 2 unlocked, 0 of 35G",
                                                   "First Note  (10G)  Locked",
                                                   "Hit a note",  // its flags show the details while locked
                                                   "Encore  (25G)  Locked",
                                               }));
    ASSERT_TRUE(manager_->Unlock(2, 133515678900000000));
    // While open, the list follows the unlocks within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::vector<std::string> lines = Window(Frame(), "Achievements");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "1 of 2 unlocked, 25 of 35G");
    EXPECT_EQ(lines[4], "Encore  (25G)  Unlocked");
}

TEST_F(AchievementDialogs, OverlayTextsFollowTheConsoleLanguage) {
    Load(true);
    ASSERT_TRUE(rex::cvar::SetFlagByName("user_language", "3"));  // German
    AchievementsOverlayDialog overlay(drawer_.get(), &immediate_, runtime_.get(), manager_);
    const std::vector<std::string> lines = Window(Frame(), "Achievements");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Erste Note  (10G)  Locked");
    EXPECT_EQ(lines[3], "Hit a note") << "no German description: the default language's";
}

TEST_F(AchievementDialogs, OverlayWithoutAListSaysSo) {
    Load(false);
    AchievementsOverlayDialog overlay(drawer_.get(), &immediate_, runtime_.get(), manager_);
    EXPECT_EQ(Window(Frame(), "Achievements"),
              (std::vector<std::string>{"Achievements", "This title's achievement list is not available."}));
}

TEST_F(AchievementDialogs, ToastShowsAnUnlockFromAGuestThread) {
    Load(true);
    std::shared_ptr<AchievementNotificationDialog> toast = WireToast();
    EXPECT_TRUE(Window(Frame(), "##achievement_toast").empty()) << "nothing to show before an unlock";

    std::thread guest([&] { EXPECT_TRUE(manager_->Unlock(2, 5)); });
    guest.join();
    EXPECT_EQ(Window(Frame(), "##achievement_toast"),
              (std::vector<std::string>{"Achievement unlocked", "Encore", "25G"}));

    // An id the title's list does not know still shows, by its number.
    ASSERT_TRUE(manager_->Unlock(9, 6));
    const ScreenText screen = Frame();
    EXPECT_EQ(Window(screen, "##achievement_toast"), (std::vector<std::string>{"Achievement unlocked", "Encore", "25G"}))
        << "the first unlock keeps its time";
    EXPECT_EQ(static_cast<AchievementToastDialog&>(*toast).waiting(), 2u);
}

TEST_F(AchievementDialogs, NoNotificationReachesAnExpiredOrDetachedToast) {
    const std::filesystem::path journal = folder_ / "journal.txt";
    stagefire::test::ScopedEnvironment environment({"REXTEST_JOURNAL"}, {{"REXTEST_JOURNAL", journal.string()}});
    Load(true);
    std::shared_ptr<AchievementNotificationDialog> toast = WireToast();
    std::vector<std::uint32_t> heard;
    manager_->RegisterNotificationCallback([&](const AchievementEvent& event) { heard.push_back(event.id); });

    toast.reset();  // the application let the toast go; its callback stays registered
    EXPECT_FALSE(drawer_->HasDialogs());
    EXPECT_TRUE(manager_->Unlock(1, 7));
    EXPECT_EQ(heard, (std::vector<std::uint32_t>{1})) << "the other callbacks still hear it";
    EXPECT_TRUE(Frame().empty());
    const std::string lines = kernel_test::ReadText(journal);
    EXPECT_NE(lines.find("achievements.unlock 1 7"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("achievements.toast"), std::string::npos) << lines;

    // A toast whose drawer went first is no longer drawn; an unlock only queues in it.
    std::shared_ptr<AchievementNotificationDialog> detached = WireToast();
    drawer_->SetImmediateDrawer(nullptr);
    drawer_.reset();
    EXPECT_EQ(detached->drawer(), nullptr);
    EXPECT_TRUE(manager_->Unlock(2, 8));
    EXPECT_EQ(static_cast<AchievementToastDialog&>(*detached).waiting(), 1u);
    detached.reset();  // under ASan: nothing of the drawer is touched
}

}  // namespace
