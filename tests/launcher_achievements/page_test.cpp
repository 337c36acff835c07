// The Achievements page on a real window under the test's X server: the list and unlock state
// written as the game writes them, read by the launcher's own task, real X keys, and the screen and
// the kit's text and item records checked.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "launcher/shell/picture.h"
#include "launcher/ui/achievement_icon.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"
#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/scoped_environment.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::NearColour;
using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

constexpr LanguageCode kEnglish = 1, kGerman = 3;
constexpr int kWidth = 1280, kHeight = 720;
// 5 March 2024, 12:00 UTC.
constexpr std::uint64_t kMarch5 = 1709640000ull * 10000000ull + 116444736000000000ull;

// Four achievements: unlocked, locked secret, locked with no unachieved description, unlocked secret.
const std::string kFourList =
    "default_language = \"en\"\n"
    "[[achievements]]\nid = 1\ngamerscore = 100\nflags = 8\nlabel = { en = \"Opening Act\", de = \"Vorband\" }\n"
    "description = { en = \"Play the first song.\" }\nunachieved_description = { en = \"Play a song.\" }\n"
    "[[achievements]]\nid = 2\ngamerscore = 400\nflags = 0\nlabel = { en = \"Hidden Encore\" }\n"
    "description = { en = \"Find the encore.\" }\nunachieved_description = { en = \"Keep going.\" }\n"
    "[[achievements]]\nid = 3\ngamerscore = 350\nflags = 8\nlabel = { en = \"Ten Songs\" }\n"
    "description = { en = \"Clear ten songs.\" }\n"
    "[[achievements]]\nid = 4\ngamerscore = 150\nflags = 0\nlabel = { en = \"Stage Dive\" }\n"
    "description = { en = \"Dive from the stage.\" }\n";
const std::string kFourUnlocks =
    "[unlocked.1]\nfiletime = " + std::to_string(kMarch5) + "\n[unlocked.4]\nfiletime = " + std::to_string(kMarch5) + "\n";

class AchievementsPage : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
        folder_ = test::FreshTestFolder();
        fs::create_directories(folder_ / "assets");
        std::ofstream(folder_ / "assets" / "default.xex") << "XEX2";
    }
    fs::path ListFolder() const { return folder_ / "userdata" / "achievements"; }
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
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        App& app = harness_.StartApp(std::move(options), language, std::move(environment));
        WaitForRead(app);
        app.GoToPage(kAchievementsPage, true);
        harness_.Frames(4);
        return app;
    }
    void WaitForRead(App& app) {
        harness_.Frames(2);
        for (int i = 0; i < 1000 && app.BusyReason().find("achievements") != std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            harness_.Frame();
        }
        harness_.Frame();
    }
    float S() const { return ui::Scale(); }
    bool Shows(std::string_view text) const { return harness_.FindText(text).has_value(); }
    std::vector<ui::RecordedItem> ItemsNamed(std::string_view id) const {
        std::vector<ui::RecordedItem> items;
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.string_id == id) items.push_back(item);
        }
        return items;
    }
    // The names on the cards, in their order on screen.
    std::vector<std::string> CardNames() const {
        std::vector<std::string> names;
        for (const ui::RecordedItem& card : ItemsNamed("##card")) {
            for (const ui::RecordedText& text : harness_.Texts()) {
                if (text.font == ui::Font::kSourceSansSemiBold && card.rect.Contains(text.min)) names.push_back(text.text);
            }
        }
        return names;
    }
    // The name in the detail panel.
    std::string DetailName() const {
        for (const ui::RecordedText& text : harness_.Texts()) {
            if (text.font == ui::Font::kOswaldBold && text.size == 28) return text.text;
        }
        return "";
    }

    fs::path folder_;
    PageHarness harness_;
};

TEST_F(AchievementsPage, SummaryPillsCardsAndDetail) {
    WriteList(kFourList, kFourUnlocks);
    Start();
    const WindowShot shot = harness_.Frame();
    for (const char* text : {"ACHIEVEMENTS", "2", " / 4", "250", " / 1000 G", "25 %", "All", "Unlocked (2)",
                             "Locked (2)", "Unlocked on 03/05/2024"}) {
        EXPECT_TRUE(Shows(text)) << text;
    }
    EXPECT_EQ(CardNames(), (std::vector<std::string>{"Opening Act", "Stage Dive", "Secret achievement", "Ten Songs"}))
        << "unlocked first, then file order";
    EXPECT_TRUE(Shows("?")) << "the hidden one's placeholder";
    EXPECT_EQ(DetailName(), "Opening Act");

    // The bar: 180 wide after the gamerscores, filled by gamerscore (250 of 1000).
    const float s = S();
    const auto scores = harness_.FindText(" / 1000 G");
    ASSERT_TRUE(scores);
    const ImRect pill = ItemsNamed("##filter").at(0).rect;
    const int y = static_cast<int>(pill.Min.y - 24 * s + 44 * s);
    const int bar_left = static_cast<int>(scores->max.x + 16 * s);
    int accent = 0;
    for (int x = bar_left; x < bar_left + static_cast<int>(180 * s); ++x) accent += NearColour(shot.At(x, y), 0xff9a3dff, 30);
    EXPECT_NEAR(accent / (180 * s), 0.25f, 0.03f);
}

TEST_F(AchievementsPage, KeysFilterMoveRevealAndHide) {
    WriteList(kFourList, kFourUnlocks);
    App& app = Start();
    std::vector<ImGuiID> pills;
    for (const ui::RecordedItem& item : ItemsNamed("##filter")) pills.push_back(item.id);
    ASSERT_EQ(pills.size(), 3u);
    const auto pill_focused = [&] {
        for (const ImGuiID id : pills) {
            if (ui::RecordedFocusedId() == id) return true;
        }
        return false;
    };

    // Arrows: across the row the selection and the detail follow.
    harness_.TapKey(XK_Right);
    harness_.Frame();
    EXPECT_EQ(DetailName(), "Stage Dive");
    EXPECT_TRUE(Shows("SECRET")) << "the unlocked secret one's chip";
    EXPECT_TRUE(ItemsNamed("##reveal").empty()) << "nothing to reveal once unlocked";
    harness_.TapKey(XK_Right);
    harness_.Frame();
    EXPECT_EQ(DetailName(), "Secret achievement");
    EXPECT_EQ(app.achievements.selected, 1u);
    EXPECT_TRUE(Shows("This achievement's details are hidden so as not to spoil the surprise. Keep playing to find it, "
                      "or reveal it now.") ||
                !ItemsNamed("##reveal").empty());
    EXPECT_TRUE(Shows("Reveal achievement"));

    // R reveals and hides again.
    harness_.TapKey(XK_r);
    harness_.Frame();
    EXPECT_EQ(DetailName(), "Hidden Encore");
    EXPECT_TRUE(Shows("SECRET · REVEALED"));
    EXPECT_TRUE(Shows("Hide again"));
    EXPECT_TRUE(Shows("Find the encore."));
    EXPECT_EQ(CardNames().at(2), "Hidden Encore");
    harness_.TapKey(XK_r);
    harness_.Frame();
    EXPECT_EQ(DetailName(), "Secret achievement");
    EXPECT_EQ(CardNames().at(2), "Secret achievement");

    harness_.TapKey(XK_Right);
    harness_.Frame();
    EXPECT_EQ(DetailName(), "Ten Songs");
    EXPECT_TRUE(Shows("Clear ten songs.")) << "no unachieved description: the description";
    EXPECT_TRUE(Shows("Still locked"));

    // F: All, Unlocked, Locked, All; a selection filtered out moves to the first visible card.
    struct Step {
        int filter;
        std::vector<std::string> cards;
        std::uint64_t selected;
    } steps[] = {{1, {"Opening Act", "Stage Dive"}, 0},
                 {2, {"Secret achievement", "Ten Songs"}, 1},
                 {0, {"Opening Act", "Stage Dive", "Secret achievement", "Ten Songs"}, 1}};
    for (const Step& step : steps) {
        harness_.TapKey(XK_f);
        harness_.Frame();
        EXPECT_EQ(app.achievements.filter, step.filter);
        EXPECT_EQ(CardNames(), step.cards) << step.filter;
        EXPECT_EQ(app.achievements.selected, step.selected) << step.filter;
        EXPECT_FALSE(pill_focused());
    }
    // Up from the cards passes the pills by.
    for (int i = 0; i < 3; ++i) {
        harness_.TapKey(XK_Up);
        harness_.Frame();
        EXPECT_FALSE(pill_focused()) << i;
    }
}

TEST_F(AchievementsPage, GermanDatesAndTexts) {
    WriteList(kFourList, kFourUnlocks);
    Start(kGerman);
    EXPECT_TRUE(Shows("Freigeschaltet am 05.03.2024"));
    EXPECT_EQ(DetailName(), "Vorband");
    EXPECT_TRUE(Shows("Freigeschaltet (2)"));
}

TEST_F(AchievementsPage, EmptyStatesAndFilterFallback) {
    WriteList("achievements = []\n");
    Start();
    EXPECT_TRUE(Shows("No achievements to show yet"));
    EXPECT_TRUE(Shows("Play once: the game's achievements and your unlocks will appear here."));
    EXPECT_TRUE(ItemsNamed("##filter").empty()) << "no summary, no filters";
    EXPECT_FALSE(Shows("0 %"));

    WriteList(kFourList);  // nothing unlocked
    App& app = Start();
    EXPECT_TRUE(Shows("0 %"));
    harness_.TapKey(XK_f);
    harness_.Frame();
    EXPECT_EQ(app.achievements.filter, 1);
    EXPECT_TRUE(Shows("No achievements in this list."));
    EXPECT_TRUE(ItemsNamed("##card").empty());
    EXPECT_EQ(DetailName(), "Opening Act") << "the detail of index 0";
}

TEST_F(AchievementsPage, AMissingListIsAskedOfTheGameAndShowsWithoutARestart) {
    const fs::path source = folder_ / "source";
    test::WriteText(source / "51A70C3E.info.toml", kFourList);
    fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
    stagefire::test::ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "copy:" + source.string()}});
    Start();
    EXPECT_FALSE(Shows("No achievements to show yet"));
    EXPECT_EQ(CardNames().size(), 4u);
}

TEST_F(AchievementsPage, LayoutFollowsTheScale) {
    WriteList(kFourList + "[[achievements]]\nid = 5\nflags = 8\nlabel = { en = \"Fifth\" }\n", kFourUnlocks);
    Start();
    const float s = S();
    const std::vector<ui::RecordedItem> pills = ItemsNamed("##filter");
    ASSERT_EQ(pills.size(), 3u);
    const float T = pills[0].rect.Min.y - 24 * s;
    const float R = pills[2].rect.Max.x + 40 * s;
    const float L = 0;
    const ui::TextStyle pill_text{ui::Font::kSourceSansBold, 14, 0};
    const char* labels[] = {"All", "Unlocked (2)", "Locked (3)"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pills[i].rect.GetHeight(), 40 * s, 1) << i;
        EXPECT_NEAR(pills[i].rect.GetWidth(), ui::MeasureText(pill_text, labels[i]).x + 32 * s, 1) << i;
        EXPECT_FALSE(pills[i].flags & ui::kItemFocused);
        if (i > 0) {
            EXPECT_NEAR(pills[i].rect.Min.x - pills[i - 1].rect.Max.x, 6 * s, 1) << i;
        }
    }
    EXPECT_NEAR(R, kWidth, 1) << "the content spans the window";

    const std::vector<ui::RecordedItem> cards = ItemsNamed("##card");
    ASSERT_EQ(cards.size(), 5u);
    const float area_left = L + 40 * s;
    const float area_right = R - 400 * s - 24 * s;
    const float usable = (area_right - area_left) - 8 * s;
    const float width = std::floor((usable - 36 * s) / 4);
    for (std::size_t j = 0; j < cards.size(); ++j) {
        EXPECT_NEAR(cards[j].rect.GetHeight(), 150 * s, 1) << j;
        EXPECT_NEAR(cards[j].rect.GetWidth(), width, 1) << j;
        EXPECT_NEAR(cards[j].rect.Min.x, area_left + 4 * s + static_cast<float>(j % 4) * (width + 12 * s), 1) << j;
        EXPECT_NEAR(cards[j].rect.Min.y, T + 82 * s + 4 * s + static_cast<float>(j / 4) * 162 * s, 1) << j;
    }
    harness_.TapKey(XK_Right);
    harness_.TapKey(XK_Right);
    harness_.Frame();
    const std::vector<ui::RecordedItem> reveal = ItemsNamed("##reveal");
    ASSERT_EQ(reveal.size(), 1u);
    EXPECT_NEAR(reveal[0].rect.GetHeight(), 46 * s, 1);
    EXPECT_NEAR(reveal[0].rect.GetWidth(), 360 * s - 48 * s, 1);
    EXPECT_NEAR(reveal[0].rect.Min.x, R - 400 * s + 24 * s, 1);
}

TEST_F(AchievementsPage, IconPlaceholderTintAndBadge) {
    Start();
    std::vector<std::uint8_t> white(64 * 64 * 4, 255);
    TextureId texture = CreateTexture(white.data(), 64, 64);
    ASSERT_NE(texture, nullptr);
    const ImRect placeholder(100, 100, 196, 196), locked(300, 100, 396, 196), unlocked(500, 100, 596, 196),
        hidden(700, 100, 796, 196);
    harness_.DrawTestPage([&] {
        ui::DrawAchievementIcon(nullptr, placeholder, false, false);
        ui::DrawAchievementIcon(texture, locked, false, false);
        ui::DrawAchievementIcon(texture, unlocked, true, false);
        ui::DrawAchievementIcon(texture, hidden, false, true);
    });
    const WindowShot shot = harness_.Frame();
    const float s = S();
    const auto at = [&](float x, float y) { return shot.At(static_cast<int>(x), static_cast<int>(y)); };
    EXPECT_TRUE(NearColour(at(placeholder.Min.x + 12, placeholder.Min.y + 30), 0xff211d1d, 2));
    EXPECT_TRUE(NearColour(at(hidden.Min.x + 12, hidden.Min.y + 30), 0xff211d1d, 2)) << "hidden: the placeholder";
    EXPECT_TRUE(Shows("G"));
    EXPECT_TRUE(Shows("?"));
    const std::uint8_t* dark = at(locked.Min.x + 30, locked.Min.y + 30);
    EXPECT_TRUE(NearColour(dark, 0xff68605c, 2)) << int(dark[0]) << "," << int(dark[1]) << "," << int(dark[2]);
    EXPECT_TRUE(NearColour(at(unlocked.Min.x + 30, unlocked.Min.y + 30), 0xffffffff, 2));
    // The badge's discs: the inner one left of the padlock, the outer ring below it.
    for (const ImRect& rect : {placeholder, locked}) {
        const float cx = rect.Max.x - 7 * s, cy = rect.Max.y - 7 * s;
        EXPECT_TRUE(NearColour(at(cx - 7.5f * s, cy), 0xff272222, 3)) << rect.Min.x;
        EXPECT_TRUE(NearColour(at(cx, cy + 9.4f * s), 0xff1a1717, 3)) << rect.Min.x;
    }
    for (const ImRect& rect : {unlocked, hidden}) {
        const float cx = rect.Max.x - 7 * s, cy = rect.Max.y - 7 * s;
        EXPECT_FALSE(NearColour(at(cx - 7.5f * s, cy), 0xff272222, 3)) << "no badge at " << rect.Min.x;
    }
    harness_.DrawTestPage({});
    ReleaseTexture(texture);
}

TEST_F(AchievementsPage, ShotsKeptForReview) {
    struct Case {
        const char* name;
        LanguageCode language;
        bool empty;
        bool reveal;
        const char* shown;  // a text the shot must hold
    } cases[] = {
        {"achievements_en", kEnglish, false, false, "Unlocked on 03/05/2024"},
        {"achievements_de", kGerman, false, false, "Freigeschaltet am 05.03.2024"},
        {"achievements_empty_en", kEnglish, true, false, "No achievements to show yet"},
        {"achievements_empty_de", kGerman, true, false, "Noch keine Erfolge"},
        {"achievements_revealed_en", kEnglish, false, true, "Hide again"},
        {"achievements_revealed_de", kGerman, false, true, "Hidden Encore"},
    };
    const fs::path keep = STAGEFIRE_SHOTS_KEEP;
    fs::create_directories(keep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(c.empty ? "achievements = []\n" : kFourList, kFourUnlocks);
        App& app = Start(c.language);
        if (c.reveal) {
            app.achievements.selected = 1;
            app.achievements.revealed.insert(2);
            harness_.Frames(2);
        }
        const WindowShot shot = harness_.Frame();
        bool found = false;
        for (const ui::RecordedText& text : harness_.Texts()) found = found || text.text.starts_with(c.shown);
        EXPECT_TRUE(found) << c.shown;
        Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width), static_cast<std::uint32_t>(shot.height)};
        EXPECT_TRUE(SaveAvatarPng(keep / (std::string(c.name) + ".png"), picture));
    }
}

}  // namespace
}  // namespace launcher
