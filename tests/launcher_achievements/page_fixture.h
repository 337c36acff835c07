/*
 * Runs the page from files on disk to recorded output. A test writes the list and unlocks first,
 * then calls Start, which starts the App, waits for the background read, opens the page and draws
 * some frames. The lookup methods read what the harness recorded, so after a key press a test has
 * to draw a frame before asking again. Reopening the window keeps the installation folder.
 */
#pragma once
// The Achievements page's tests: a real window under the test's X server, an installation whose list
// and unlock state are written as the game writes them, and the App started on the page once the
// launcher's own task has read them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"
#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/launcher_page_harness.h"

namespace launcher::test {

using stagefire::test::PageHarness;

constexpr LanguageCode kEnglish = 1, kGerman = 3;
constexpr int kWidth = 1280, kHeight = 720;
// 5 March 2024, 12:00 UTC.
constexpr std::uint64_t kMarch5 = 1709640000ull * 10000000ull + 116444736000000000ull;

// Four achievements: unlocked, locked secret, locked with no unachieved description, unlocked secret.
inline const std::string kFourList =
    "default_language = \"en\"\n"
    "[[achievements]]\nid = 1\ngamerscore = 100\nflags = 8\nlabel = { en = \"Opening Act\", de = \"Vorband\" }\n"
    "description = { en = \"Play the first song.\" }\nunachieved_description = { en = \"Play a song.\" }\n"
    "[[achievements]]\nid = 2\ngamerscore = 400\nflags = 0\nlabel = { en = \"Hidden Encore\" }\n"
    "description = { en = \"Find the encore.\" }\nunachieved_description = { en = \"Keep going.\" }\n"
    "[[achievements]]\nid = 3\ngamerscore = 350\nflags = 8\nlabel = { en = \"Ten Songs\" }\n"
    "description = { en = \"Clear ten songs.\" }\n"
    "[[achievements]]\nid = 4\ngamerscore = 150\nflags = 0\nlabel = { en = \"Stage Dive\" }\n"
    "description = { en = \"Dive from the stage.\" }\n";
// Ids 1 and 4 are unlocked, which makes 100 + 150 = 250 of the 1000 points in kFourList, or 25 %.
// Tests count on these sums.
inline const std::string kFourUnlocks =
    "[unlocked.1]\nfiletime = " + std::to_string(kMarch5) + "\n[unlocked.4]\nfiletime = " + std::to_string(kMarch5) + "\n";

class AchievementsPage : public testing::Test {
protected:
    void SetUp() override {
        Open(kWidth, kHeight);
        folder_ = test::FreshTestFolder();
        std::filesystem::create_directories(folder_ / "assets");
        std::ofstream(folder_ / "assets" / "default.xex") << "XEX2";
    }
    // Replaces the window with one of the given size. Start must be called again afterwards, since
    // the new harness has no App yet.
    void Open(int width, int height) {
        // The old harness is destroyed before the new one is built. Assigning the new one directly
        // would have both alive at once.
        harness_.reset();
        harness_ = std::make_unique<PageHarness>();
        std::string error;
        ASSERT_TRUE(harness_->Open(width, height, error)) << error;
    }
    std::filesystem::path ListFolder() const { return folder_ / "userdata" / "achievements"; }
    // An empty unlocks text writes no state file, and one written earlier stays in place.
    void WriteList(const std::string& list, const std::string& unlocks = "") {
        test::WriteText(ListFolder() / "51A70C3E.info.toml", list);
        if (!unlocks.empty()) test::WriteText(ListFolder() / "51A70C3E.toml", unlocks);
    }
    // The App on the Achievements page once its read has been taken.
    App& Start(LanguageCode language = kEnglish) {
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        options.values.display_mode = DisplayMode::kWindow;
        AppEnvironment environment;
        // A fixed clock keeps anything that depends on the current time the same in every run.
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        App& app = harness_->StartApp(std::move(options), language, std::move(environment));
        // The page is opened only after the read has ended, so its first frames already have the
        // list.
        WaitForRead(app);
        app.GoToPage(kAchievementsPage, true);
        harness_->Frames(4);
        return app;
    }
    // Two frames give the task the chance to start before its busy text is looked for. The loop
    // then sleeps at most 1000 x 5 ms, about five seconds plus drawing time, and runs out without
    // failing, so a stuck read shows up in the test's own checks. The last frame draws with the
    // result.
    void WaitForRead(App& app) {
        harness_->Frames(2);
        for (int i = 0; i < 1000 && app.BusyReason().find("achievements") != std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            harness_->Frame();
        }
        harness_->Frame();
    }
    float S() const { return ui::Scale(); }
    bool Shows(std::string_view text) const { return harness_->FindText(text).has_value(); }
    // Returns copies in the order the harness holds them, so they stay valid after further frames.
    std::vector<ui::RecordedItem> ItemsNamed(std::string_view id) const {
        std::vector<ui::RecordedItem> items;
        for (const ui::RecordedItem& item : harness_->Items()) {
            if (item.string_id == id) items.push_back(item);
        }
        return items;
    }
    // The names on the cards, in their order on screen.
    std::vector<std::string> CardNames() const {
        // A text record has no link to its card, so the two are matched by position: a semibold
        // text whose top left corner lies in the card's rectangle counts as its name. One entry is
        // added for each matching record.
        std::vector<std::string> names;
        for (const ui::RecordedItem& card : ItemsNamed("##card")) {
            for (const ui::RecordedText& text : harness_->Texts()) {
                if (text.font == ui::Font::kSourceSansSemiBold && card.rect.Contains(text.min)) names.push_back(text.text);
            }
        }
        return names;
    }
    // The name in the detail panel.
    std::string DetailName() const {
        // The detail name is recognized by its font and size 28 alone, so changing that style on
        // the page makes this return an empty name.
        for (const ui::RecordedText& text : harness_->Texts()) {
            if (text.font == ui::Font::kOswaldBold && text.size == 28) return text.text;
        }
        return "";
    }

    // Set once in SetUp and left alone by Open, so one test can view the same installation in
    // several window sizes.
    std::filesystem::path folder_;
    std::unique_ptr<PageHarness> harness_;
};

}  // namespace launcher::test
