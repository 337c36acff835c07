#pragma once
// The profile pages' tests: a real window under the test's X server, a shared store of its own with
// profiles A (current) and B and three registered games (this game with its achievement list and
// unlocks per profile; another with an accent, an icon, play time this week and a launcher script
// that records its start; a third whose launcher is gone), and a Trash of its own. The store is also
// written for the launcher program's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/ui/text.h"
#include "profile_store/play_time.h"
#include "profile_store/unlock_state.h"
#include "tests/launcher_profiles/profiles_fixture.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/scoped_environment.h"

namespace launcher::test {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

constexpr std::uint32_t kOtherGame = 0x4F4E4501;
constexpr std::uint32_t kGoneGame = 0x4F4E4502;
constexpr std::uint64_t kFiletime1970 = 116444736000000000ull;

// Four achievements of this game: 1 (100 G), 2 (150 G, secret), 3 (50 G), 4 (200 G).
inline const std::string kThisList =
    "default_language = \"en\"\n"
    "[[achievements]]\nid = 1\ngamerscore = 100\nflags = 8\nlabel = { en = \"Opening Act\" }\n"
    "description = { en = \"Play the first song.\" }\n"
    "[[achievements]]\nid = 2\ngamerscore = 150\nflags = 0\nlabel = { en = \"Hidden Encore\" }\n"
    "description = { en = \"Find the encore.\" }\n"
    "[[achievements]]\nid = 3\ngamerscore = 50\nflags = 8\nlabel = { en = \"Ten Songs\" }\n"
    "description = { en = \"Clear ten songs.\" }\nunachieved_description = { en = \"Clear songs.\" }\n"
    "[[achievements]]\nid = 4\ngamerscore = 200\nflags = 8\nlabel = { en = \"Stage Dive\" }\n"
    "description = { en = \"Dive from the stage.\" }\n";

inline std::string LocalDay(std::int64_t time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

struct ProfilesInStore {
    Profile a;
    Profile b;
};

inline void Unlock(const Profile& profile, const std::vector<std::pair<int, std::int64_t>>& unlocks) {
    std::string text;
    for (const auto& [id, time] : unlocks) {
        text += "[unlocked." + std::to_string(id) + "]\nfiletime = " +
                std::to_string(static_cast<std::uint64_t>(time) * 10000000ull + kFiletime1970) + "\n";
    }
    WriteFile(UnlockStatePath(profile, kGameTitleId), text);
}

// Profiles A (current) and B, the three games, unlocks 1 and 3 for A (150 G: level 2) and 4 and 3 for
// B (200 + 50 = 250 G: level 3), the other game played today and yesterday by A; its launcher
// script, in `launchers`/other, writes its folder into "started" there.
inline ProfilesInStore WriteProfileStore(const fs::path& root, const fs::path& launchers, std::int64_t now,
                                         const std::string& a_name = "Ana", const std::string& a_motto = "Rock on") {
    ProfileStore store;
    store.root = root;
    Profile* a = store.CreateProfile(a_name, "owl", 1, "test");
    EXPECT_TRUE(a);
    if (!a) return {};
    a->motto = a_motto;
    a->created = now - 1000;
    a->last_used = now;
    EXPECT_TRUE(store.SaveProfile(*a));
    Profile* b = store.CreateProfile("Bo", "cat", 2, "test");
    EXPECT_TRUE(b);
    if (!b) return {};
    b->created = now - 500;
    b->last_used = now - 86400;
    EXPECT_TRUE(store.SaveProfile(*b));
    const ProfilesInStore written{store.profiles[0], store.profiles[1]};
    store.current = written.a.id;
    EXPECT_TRUE(store.SaveStore("test"));

    GameRecord other;
    other.title_id = kOtherGame;
    other.name = "Other Riff";
    other.accent = 0x3366CC;
    other.icon = "<circle cx='12' cy='12' r='8'/>";
    other.launcher = launchers / "other" / "launch.sh";
    other.seen = now - 3600;
    WriteFile(other.launcher, "#!/bin/sh\npwd > started\n");
    fs::permissions(other.launcher, fs::perms::owner_all);
    EXPECT_TRUE(store.WriteGame(other));
    GameRecord gone;
    gone.title_id = kGoneGame;
    gone.name = "Gone Game";
    gone.launcher = launchers / "gone" / "launch.sh";
    gone.seen = now - 7200;
    EXPECT_TRUE(store.WriteGame(gone));

    WriteFile(store.GameAchievementsFolder(kGameTitleId) / "51A70C3E.info.toml", kThisList);
    Unlock(written.a, {{1, now - 600}, {3, now - 60}});
    Unlock(written.b, {{4, now - 600}, {3, now - 500}});
    PlayTime played;
    played.seconds = 5400;
    played.last = now - 3600;
    played.days = {{LocalDay(now), 1800}, {LocalDay(now - 86400), 3600}};
    WriteFile(PlayTimePath(written.a.folder, kOtherGame), PlayTimeText(played));
    return written;
}

class ProfilePages : public testing::Test {
protected:
    void SetUp() override { Open(1280, 720); }
    void Open(int width, int height) {
        if (app_) app_->Close();
        app_ = nullptr;
        harness_.reset();
        harness_ = std::make_unique<PageHarness>();
        std::string error;
        ASSERT_TRUE(harness_->Open(width, height, error)) << error;
        // After the harness, which names a store of its own.
        environment_.reset();
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{{"VELMORA_RECOMPS_DIR", root_.string()},
                                                              {"XDG_DATA_HOME", data_.string()}});
    }
    void TearDown() override {
        if (app_) app_->Close();
    }

    void WriteStore(const std::string& a_name = "Ana", const std::string& a_motto = "Rock on") {
        const ProfilesInStore written = WriteProfileStore(root_, launchers_, now_, a_name, a_motto);
        a_ = written.a;
        b_ = written.b;
    }
    // The App on its Play page once the profile's games are read (a newer store reads none).
    App& Start(LanguageCode language = 1, bool read_games = true) {
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.wall_clock_seconds = [this] { return now_; };
        app_ = &harness_->StartApp(std::move(options), language, std::move(environment));
        harness_->Frames(2);
        if (read_games) WaitForGames();
        return *app_;
    }
    void WaitForGames() {
        for (int i = 0; i < 2000 && (app_->profiles.games.size() != 3 || app_->profiles.games_task.Pending()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            harness_->Frame();
        }
        harness_->Frames(2);
    }
    // The page with the focus on its first item.
    void Show(Page page) {
        app_->GoToPage(page, true);
        harness_->Frames(4);
    }

    float S() const { return ui::Scale(); }
    bool Shows(std::string_view text) const { return harness_->FindText(text).has_value(); }
    std::optional<ui::RecordedText> Text(std::string_view text) const { return harness_->FindText(text); }
    std::vector<ui::RecordedItem> Items(std::string_view id) const {
        std::vector<ui::RecordedItem> items;
        for (const ui::RecordedItem& item : harness_->Items()) {
            if (item.string_id == id) items.push_back(item);
        }
        return items;
    }
    ui::RecordedItem Item(std::string_view id) const {
        const auto items = Items(id);
        EXPECT_FALSE(items.empty()) << id;
        return items.empty() ? ui::RecordedItem{} : items.front();
    }
    // A text box of the edit page, found by its label (text boxes are no kit items): 8 below the
    // label's line, 48 high, `width` wide.
    ImRect Field(std::string_view label, float width = 100) const {
        const auto text = Text(label);
        EXPECT_TRUE(text) << label;
        if (!text) return ImRect();
        const float top = text->max.y + 8 * S();
        return ImRect(text->min.x, top, text->min.x + width, top + 48 * S());
    }
    void ClickAt(const ImRect& rect) {
        const ImVec2 centre = rect.GetCenter();
        harness_->Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
        harness_->Frame();
    }
    void Tap(unsigned long keysym) {
        harness_->TapKey(keysym);
        harness_->Frame();
    }
    // The pixels of the latest shot inside a rectangle that lie near a colour.
    static int PixelsNear(const stagefire::test::WindowShot& shot, const ImRect& rect, std::uint32_t colour) {
        int count = 0;
        for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); ++y) {
            for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); ++x) {
                count += stagefire::test::NearColour(shot.At(x, y), colour, 30) ? 1 : 0;
            }
        }
        return count;
    }
    // The texts drawn inside a rectangle, in record order.
    std::vector<std::string> TextsIn(const ImRect& rect) const {
        std::vector<std::string> texts;
        for (const ui::RecordedText& text : harness_->Texts()) {
            if (rect.Contains(text.min)) texts.push_back(text.text);
        }
        return texts;
    }
    std::string StoreFile() const { return ReadFile(root_ / "store.toml"); }
    std::string ProfileFile(const Profile& profile) const { return ReadFile(profile.folder / "profile.toml"); }

    std::unique_ptr<PageHarness> harness_;
    App* app_ = nullptr;
    const fs::path root_ = FreshFolder("store");
    const fs::path data_ = FreshFolder("data");
    const fs::path launchers_ = FreshFolder("launchers");
    const fs::path folder_ = LauncherWithGame();
    const std::int64_t now_ = static_cast<std::int64_t>(std::time(nullptr));
    Profile a_;
    Profile b_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
};

}  // namespace launcher::test
