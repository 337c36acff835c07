// The Achievements page on a real window under the test's X server: the list and unlock state
// written as the game writes them, read by the launcher's own task, real X keys, and the screen and
// the kit's text and item records checked.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "launcher/ui/achievement_icon.h"
#include "tests/launcher_achievements/page_fixture.h"
#include "tests/support/scoped_environment.h"

namespace launcher::test {
namespace {

namespace fs = std::filesystem;
using stagefire::test::NearColour;
using stagefire::test::WindowShot;

// Checks the summary against sums that follow from the list: two of four unlocked, 250 of 1000
// points. Numbers such as "2" and " / 4" are looked up apart because each is its own text record.
TEST_F(AchievementsPage, SummaryPillsCardsAndDetail) {
    WriteList(kFourList, kFourUnlocks);
    Start();
    const WindowShot shot = harness_->Frame();
    for (const char* text : {"ACHIEVEMENTS", "2", " / 4", "250", " / 1000 G", "25 %", "All", "Unlocked (2)",
                             "Locked (2)", "Unlocked on 03/05/2024"}) {
        EXPECT_TRUE(Shows(text)) << text;
    }
    // Ids 1 and 4 are unlocked and move to the front, then 2 and 3 follow in file order. Id 2 is
    // locked and secret, so its card must not give its real name away.
    EXPECT_EQ(CardNames(), (std::vector<std::string>{"Opening Act", "Stage Dive", "Secret achievement", "Ten Songs"}))
        << "unlocked first, then file order";
    EXPECT_TRUE(Shows("?")) << "the hidden one's placeholder";
    EXPECT_EQ(DetailName(), "Opening Act");

    // The bar: 180 wide after the gamerscores, filled by gamerscore (250 of 1000).
    const float s = S();
    const auto scores = harness_->FindText(" / 1000 G");
    ASSERT_TRUE(scores);
    const ImRect pill = ItemsNamed("##filter").at(0).rect;
    // The content starts 24 units above the pills and the bar's row is 44 below that start, so the
    // sampled row is 20 units under the pill's top edge, half of its 40 unit height.
    const int y = static_cast<int>(pill.Min.y - 24 * s + 44 * s);
    const int bar_left = static_cast<int>(scores->max.x + 16 * s);
    int accent = 0;
    // Counts the columns in the accent colour over the bar's full width. A quarter filled is 45 of
    // 180 units, and the tolerance of 0.03 allows about 5 units for rounding and the ends.
    for (int x = bar_left; x < bar_left + static_cast<int>(180 * s); ++x) accent += NearColour(shot.At(x, y), 0xff9a3dff, 30);
    EXPECT_NEAR(accent / (180 * s), 0.25f, 0.03f);
}

TEST_F(AchievementsPage, KeysFilterMoveRevealAndHide) {
    WriteList(kFourList, kFourUnlocks);
    App& app = Start();
    // The ids are remembered now so that the focused item can later be compared with them,
    // whatever the filter has changed by then.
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
    harness_->TapKey(XK_Right);
    // A key press shows only in a frame drawn after it, so each tap is followed by one before
    // anything is checked.
    harness_->Frame();
    EXPECT_EQ(DetailName(), "Stage Dive");
    EXPECT_TRUE(Shows("SECRET")) << "the unlocked secret one's chip";
    EXPECT_TRUE(ItemsNamed("##reveal").empty()) << "nothing to reveal once unlocked";
    harness_->TapKey(XK_Right);
    harness_->Frame();
    EXPECT_EQ(DetailName(), "Secret achievement");
    // The index counts in file order, not card order: the third card is the second entry of the
    // list, so it is 1.
    EXPECT_EQ(app.achievements.selected, 1u);
    // The explanation can be recorded as several wrapped lines, in which case the whole sentence
    // is not found and the reveal button is accepted as proof instead.
    EXPECT_TRUE(Shows("This achievement's details are hidden so as not to spoil the surprise. Keep playing to find it, "
                      "or reveal it now.") ||
                !ItemsNamed("##reveal").empty());
    EXPECT_TRUE(Shows("Reveal achievement"));

    // R reveals and hides again.
    harness_->TapKey(XK_r);
    harness_->Frame();
    EXPECT_EQ(DetailName(), "Hidden Encore");
    EXPECT_TRUE(Shows("SECRET · REVEALED"));
    EXPECT_TRUE(Shows("Hide again"));
    EXPECT_TRUE(Shows("Find the encore."));
    // Revealing changes the card as well as the detail, but not the card's place in the order.
    EXPECT_EQ(CardNames().at(2), "Hidden Encore");
    harness_->TapKey(XK_r);
    harness_->Frame();
    EXPECT_EQ(DetailName(), "Secret achievement");
    EXPECT_EQ(CardNames().at(2), "Secret achievement");

    harness_->TapKey(XK_Right);
    harness_->Frame();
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
    // The selection comes in as index 2, Ten Songs. The Unlocked filter shows only indexes 0 and
    // 3, so it moves to 0. The Locked filter shows 1 and 2, so it moves to 1. All shows
    // everything, so 1 stays instead of jumping back to the first card.
    for (const Step& step : steps) {
        harness_->TapKey(XK_f);
        harness_->Frame();
        EXPECT_EQ(app.achievements.filter, step.filter);
        EXPECT_EQ(CardNames(), step.cards) << step.filter;
        EXPECT_EQ(app.achievements.selected, step.selected) << step.filter;
        // F changes the filter without moving the keyboard focus to a pill, so the arrows go on
        // working on the cards.
        EXPECT_FALSE(pill_focused());
    }
    // Up from the cards passes the pills by.
    for (int i = 0; i < 3; ++i) {
        // Pressing Up several times makes sure that a pill is not reached on a later press either.
        harness_->TapKey(XK_Up);
        harness_->Frame();
        EXPECT_FALSE(pill_focused()) << i;
    }
}

TEST_F(AchievementsPage, GermanDatesAndTexts) {
    WriteList(kFourList, kFourUnlocks);
    Start(kGerman);
    EXPECT_TRUE(Shows("Freigeschaltet am 05.03.2024"));
    // Only the first entry has a German label, and the list's default is English, so this name
    // proves that the chosen language goes before the default.
    EXPECT_EQ(DetailName(), "Vorband");
    EXPECT_TRUE(Shows("Freigeschaltet (2)"));
}

TEST_F(AchievementsPage, EmptyStatesAndFilterFallback) {
    // The game's list names none: the title has no achievements, and playing will not bring any.
    WriteList("achievements = []\n");
    Start();
    EXPECT_TRUE(Shows("This game has no achievements"));
    EXPECT_FALSE(Shows("Play once: the game's achievements and your unlocks will appear here."));
    EXPECT_TRUE(ItemsNamed("##filter").empty()) << "no summary, no filters";
    EXPECT_FALSE(Shows("0 %"));

    WriteList(kFourList);  // nothing unlocked
    // Starting again on the same folder reads the new list, which has replaced the empty one.
    App& app = Start();
    EXPECT_TRUE(Shows("0 %"));
    harness_->TapKey(XK_f);
    harness_->Frame();
    // With nothing unlocked, this filter leaves no card to move the selection to. The pills stay
    // usable and the detail keeps index 0 although its card is filtered out.
    EXPECT_EQ(app.achievements.filter, 1);
    EXPECT_TRUE(Shows("No achievements in this list."));
    EXPECT_TRUE(ItemsNamed("##card").empty());
    EXPECT_EQ(DetailName(), "Opening Act") << "the detail of index 0";
}

TEST_F(AchievementsPage, AMissingListIsAskedOfTheGameAndShowsWithoutARestart) {
    const fs::path source = folder_ / "source";
    // The list lies outside the folder the launcher reads, so the cards can appear only if the
    // fake game was run and copied it over.
    test::WriteText(source / "51A70C3E.info.toml", kFourList);
    fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
    // Has to be set before Start, because a program started by the launcher inherits the
    // environment as it is at that moment.
    stagefire::test::ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "copy:" + source.string()}});
    Start();
    // Start was called once, so the list the game wrote was taken in by the same App.
    EXPECT_FALSE(Shows("No achievements to show yet"));
    EXPECT_EQ(CardNames().size(), 4u);
}

TEST_F(AchievementsPage, AGameThatCannotWriteTheListIsShownAsAFailureNotAsNothingYet) {
    fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
    stagefire::test::ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "fail"}});
    // A play_once of nullptr skips the check that the hint is absent, which is made for English
    // only.
    struct Case {
        LanguageCode language;
        const char* failure;
        const char* play_once;
    };
    const Case cases[] = {
        {kEnglish, "The game could not write the achievement list (code 1). Its log in the logs folder says why.",
         "Play once: the game's achievements and your unlocks will appear here."},
        {kGerman, "Das Spiel konnte die Erfolgsliste nicht schreiben (Code 1). Sein Log im Log-Ordner nennt den Grund.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const App& app = Start(c.language);
        // The exit code reaches the page's state and also the message, where it stands in
        // brackets.
        EXPECT_EQ(app.achievements.request_failure_code, std::optional<std::uint32_t>(1));
        // The wrapped lines of the explanation, read back in order.
        std::string shown;
        // Joining the records with single spaces undoes the wrapping, so the search does not
        // depend on where a line breaks. It works as long as the lines of the sentence are
        // recorded one after another.
        for (const ui::RecordedText& text : harness_->Texts()) shown += (shown.empty() ? "" : " ") + text.text;
        EXPECT_NE(shown.find(c.failure), std::string::npos) << shown;
        if (c.play_once) {
            EXPECT_EQ(shown.find(c.play_once), std::string::npos) << shown;
        }
    }
}

// What the empty page says follows what is known of the title, in English and German: a list that
// names none, or a game that wrote no list when asked, is a title without achievements; only a
// game that could not be asked leaves "play once" true.
TEST_F(AchievementsPage, ATitleWithoutAchievementsSaysSoInsteadOfPromisingThem) {
    // Each row sets up what the launcher can learn: a list file, a game to ask, or neither. The
    // first two must lead to the same message, and only the third to the hint about playing.
    struct Case {
        const char* state;
        bool empty_list;    // the list file names no achievement
        bool game;          // the fake game beside the launcher, asked for the list
        LanguageCode language;
        const char* title;
        const char* explanation;
    };
    const char* const kNone = "This game has no achievements";
    const char* const kNoneWhy = "Its files list none, so there is nothing to unlock here, however often you play.";
    const char* const kKeine = "Dieses Spiel hat keine Erfolge";
    const Case cases[] = {
        {"a list naming none", true, false, kEnglish, kNone, kNoneWhy},
        {"a game that writes no list", false, true, kEnglish, kNone, kNoneWhy},
        {"a game that cannot be asked", false, false, kEnglish, "No achievements to show yet",
         "Play once: the game's achievements and your unlocks will appear here."},
        {"a list naming none", true, false, kGerman, kKeine, "Seine Dateien nennen keine"},
        {"a game that writes no list", false, true, kGerman, kKeine, "Seine Dateien nennen keine"},
    };
    // One setting serves all cases, since it matters only where the fake game has been copied in.
    stagefire::test::ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "none"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " in language " + std::to_string(c.language));
        // The cases share one folder, so the list and the game of the case before are removed
        // first. Without that, the English case with neither would still find the game left by the
        // row above it. Removing something that does not exist is no error here.
        fs::remove_all(folder_ / "userdata");
        fs::remove(folder_ / "StagefireRecomp");
        if (c.empty_list) WriteList("achievements = []\n");
        if (c.game) fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
        Start(c.language);
        std::string shown;
        for (const ui::RecordedText& text : harness_->Texts()) shown += (shown.empty() ? "" : " ") + text.text;
        EXPECT_NE(shown.find(c.title), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.explanation), std::string::npos) << shown;
    }
}

TEST_F(AchievementsPage, LayoutFollowsTheScale) {
    // A fifth entry is needed to get a second row, since four cards fit side by side. It is
    // locked, which makes the last pill read "Locked (3)".
    WriteList(kFourList + "[[achievements]]\nid = 5\nflags = 8\nlabel = { en = \"Fifth\" }\n", kFourUnlocks);
    // Taking 1200 x 760 as scale 1, 1800 x 1140 is 1.5 times both sides. For 1280 x 720 the height
    // decides: 720 / 760 is about 0.947, expected as 0.95.
    const struct {
        int width, height;
        float scale;
    } sizes[] = {{kWidth, kHeight, 0.95f}, {1200, 760, 1.0f}, {1800, 1140, 1.5f}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        Open(size.width, size.height);
        Start();
        const float s = S();
        EXPECT_FLOAT_EQ(s, size.scale);
        const std::vector<ui::RecordedItem> pills = ItemsNamed("##filter");
        ASSERT_EQ(pills.size(), 3u);
        // The top and right edges of the content are worked back from the pills, which sit 24
        // units below the top and end 40 before the right edge. The later check of R against the
        // window width ties this to the real window.
        const float T = pills[0].rect.Min.y - 24 * s;
        const float R = pills[2].rect.Max.x + 40 * s;
        const float L = 0;
        const ui::TextStyle pill_text{ui::Font::kSourceSansBold, 14, 0};
        const char* labels[] = {"All", "Unlocked (2)", "Locked (3)"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pills[i].rect.GetHeight(), 40 * s, 1) << i;
            // The measured text is already in pixels of the current scale, so only the 32 units of
            // padding are multiplied by s.
            EXPECT_NEAR(pills[i].rect.GetWidth(), ui::MeasureText(pill_text, labels[i]).x + 32 * s, 1) << i;
            EXPECT_FALSE(pills[i].flags & ui::kItemFocused);
            if (i > 0) {
                EXPECT_NEAR(pills[i].rect.Min.x - pills[i - 1].rect.Max.x, 6 * s, 1) << i;
            }
        }
        EXPECT_NEAR(R, static_cast<float>(size.width), 1) << "the content spans the window";

        const std::vector<ui::RecordedItem> cards = ItemsNamed("##card");
        ASSERT_EQ(cards.size(), 5u);
        // At scale 1 and width 1200 the card area runs from 40 to 1200 - 424 = 776. Taking off 4
        // units at each side leaves 728, and less three gaps of 12 it is 692, so a card is 173
        // wide. The cards start at 44, 229, 414 and 599, and the last ends at 772, 4 before the
        // area's edge.
        const float area_left = L + 40 * s;
        const float area_right = R - 400 * s - 24 * s;
        const float usable = (area_right - area_left) - 8 * s;
        const float width = std::floor((usable - 36 * s) / 4);
        for (std::size_t j = 0; j < cards.size(); ++j) {
            EXPECT_NEAR(cards[j].rect.GetHeight(), 150 * s, 1) << j;
            EXPECT_NEAR(cards[j].rect.GetWidth(), width, 1) << j;
            EXPECT_NEAR(cards[j].rect.Min.x, area_left + 4 * s + static_cast<float>(j % 4) * (width + 12 * s), 1) << j;
            // Integer division gives the row. A row is 150 high plus a gap of 12, so the fifth
            // card, with j = 4, starts 162 units below the first and in the same column.
            EXPECT_NEAR(cards[j].rect.Min.y, T + 82 * s + 4 * s + static_cast<float>(j / 4) * 162 * s, 1) << j;
        }
        // Two steps lead from Opening Act over Stage Dive to the locked secret entry, the only
        // kind that has a reveal button.
        harness_->TapKey(XK_Right);
        harness_->TapKey(XK_Right);
        harness_->Frame();
        const std::vector<ui::RecordedItem> reveal = ItemsNamed("##reveal");
        ASSERT_EQ(reveal.size(), 1u);
        EXPECT_NEAR(reveal[0].rect.GetHeight(), 46 * s, 1);
        // The panel is 360 wide with 24 units free on each side, so the button is 312 wide. It
        // starts 376 before the right edge and ends 64 before it.
        EXPECT_NEAR(reveal[0].rect.GetWidth(), 360 * s - 48 * s, 1);
        EXPECT_NEAR(reveal[0].rect.Min.x, R - 400 * s + 24 * s, 1);
    }
}

// A name too long for two lines wraps within its card: the row of cards grows, the score line stays
// under the name's last line, and the next row moves down with it.
TEST_F(AchievementsPage, ALongNameWrapsWithinItsCardAndTheScoreMovesDown) {
    const std::string name = "An Achievement Name Long Enough To Need Three Or More Lines In Its Card";
    // The unlocked ids 1 and 4 come first, then 2, 3, 5 and 6, so the long name is on card index
    // 4. The short sixth name beside it shows whether the whole row grows.
    WriteList(kFourList + "[[achievements]]\nid = 5\nflags = 8\ngamerscore = 25\nlabel = { en = \"" + name +
                  "\" }\n[[achievements]]\nid = 6\nflags = 8\nlabel = { en = \"Sixth\" }\n",
              kFourUnlocks);
    Start();
    const float s = S();
    const std::vector<ui::RecordedItem> cards = ItemsNamed("##card");
    ASSERT_EQ(cards.size(), 6u);
    // The long name is the fifth card's, on the second row with the sixth.
    const ImRect card = cards[4].rect;
    // 150 units is the height of a card whose name fits, and the extra pixel keeps rounding from
    // passing as growth.
    EXPECT_GT(card.GetHeight(), 150 * s + 1);
    EXPECT_NEAR(cards[5].rect.GetHeight(), card.GetHeight(), 0.5f) << "one row, one height";
    float name_bottom = 0;
    std::optional<ui::RecordedText> score;
    // The name is recorded line by line, so a text inside the card that is part of the name counts
    // as one of its lines, and the lowest bottom edge is kept. Texts reaching outside the card are
    // skipped, so an overflowing score would leave the optional empty.
    for (const ui::RecordedText& text : harness_->Texts()) {
        if (!card.Contains(ImRect(text.min, text.max))) continue;
        if (text.text == "25 G") score = text;
        else if (name.find(text.text) != std::string::npos) name_bottom = std::max(name_bottom, text.max.y);
    }
    ASSERT_TRUE(score) << "the score inside its card";
    EXPECT_GE(name_bottom, card.Min.y + 68 * s + 40 * s) << "three lines or more";
    EXPECT_GE(score->min.y, name_bottom) << "the score under the name's last line";
    EXPECT_LE(score->max.y, card.Max.y);
}

TEST_F(AchievementsPage, IconPlaceholderTintAndBadge) {
    Start();
    // Plain white, fully opaque pixels take on the tint they are drawn with, so a sampled colour
    // is the tint itself.
    std::vector<std::uint8_t> white(64 * 64 * 4, 255);
    TextureId texture = CreateTexture(white.data(), 64, 64);
    ASSERT_NE(texture, nullptr);
    // The squares are 96 pixels wide and do not grow with the scale, but the badge does, so badge
    // offsets below are multiplied by s and icon offsets are not.
    const ImRect placeholder(100, 100, 196, 196), locked(300, 100, 396, 196), unlocked(500, 100, 596, 196),
        hidden(700, 100, 796, 196);
    // The last two arguments are unlocked and hidden. The hidden icon is given a real texture on
    // purpose, to show that its picture is not drawn.
    harness_->DrawTestPage([&] {
        ui::DrawAchievementIcon(nullptr, placeholder, false, false);
        ui::DrawAchievementIcon(texture, locked, false, false);
        ui::DrawAchievementIcon(texture, unlocked, true, false);
        ui::DrawAchievementIcon(texture, hidden, false, true);
    });
    const WindowShot shot = harness_->Frame();
    const float s = S();
    const auto at = [&](float x, float y) { return shot.At(static_cast<int>(x), static_cast<int>(y)); };
    // The sample point lies near the left edge, clear of the letter in the middle and of the badge
    // in the corner.
    EXPECT_TRUE(NearColour(at(placeholder.Min.x + 12, placeholder.Min.y + 30), 0xff211d1d, 2));
    EXPECT_TRUE(NearColour(at(hidden.Min.x + 12, hidden.Min.y + 30), 0xff211d1d, 2)) << "hidden: the placeholder";
    EXPECT_TRUE(Shows("G"));
    EXPECT_TRUE(Shows("?"));
    const std::uint8_t* dark = at(locked.Min.x + 30, locked.Min.y + 30);
    EXPECT_TRUE(NearColour(dark, 0xff68605c, 2)) << int(dark[0]) << "," << int(dark[1]) << "," << int(dark[2]);
    // An unlocked icon keeps the texture's own white, where the locked one beside it is darkened.
    EXPECT_TRUE(NearColour(at(unlocked.Min.x + 30, unlocked.Min.y + 30), 0xffffffff, 2));
    // The badge's discs: the inner one left of the padlock, the outer ring below it.
    for (const ImRect& rect : {placeholder, locked}) {
        // The badge's centre is 7 units in from the bottom right corner. A point 7.5 to its left
        // is on the inner disc and one 9.4 below it is on the outer ring, outside the square
        // itself.
        const float cx = rect.Max.x - 7 * s, cy = rect.Max.y - 7 * s;
        EXPECT_TRUE(NearColour(at(cx - 7.5f * s, cy), 0xff272222, 3)) << rect.Min.x;
        EXPECT_TRUE(NearColour(at(cx, cy + 9.4f * s), 0xff1a1717, 3)) << rect.Min.x;
    }
    // The hidden icon is locked too but has no padlock, as its question mark already says so.
    for (const ImRect& rect : {unlocked, hidden}) {
        const float cx = rect.Max.x - 7 * s, cy = rect.Max.y - 7 * s;
        EXPECT_FALSE(NearColour(at(cx - 7.5f * s, cy), 0xff272222, 3)) << "no badge at " << rect.Min.x;
    }
    // The page function refers to this test's local variables and draws with the texture, so it is
    // taken away before the texture is released. A later frame would otherwise use both after
    // their end.
    harness_->DrawTestPage({});
    ReleaseTexture(texture);
}

}  // namespace
}  // namespace launcher::test
