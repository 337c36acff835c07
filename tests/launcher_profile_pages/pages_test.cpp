// The profile pages on a real window under the test's X server, driven with real keys and clicks:
// the Profiles page and switching, the Profile page's Summary and My games, a game's achievements
// with the showcase pins, the edit page with creating and deleting, and a store of a newer launcher.
// Checked by the kit's text and item records, the screen and the store's files.
#include <X11/keysym.h>

#include <cmath>
#include <set>

#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_views.h"
#include "profile_store/store_text.h"
#include "tests/launcher_profile_pages/pages_fixture.h"

namespace launcher::test {
namespace {

using stagefire::test::NearColour;
using stagefire::test::WindowShot;

TEST_F(ProfilePages, TheProfilesRowSelectionAndSwitching) {
    WriteStore();
    App& app = Start();
    ClickAt(Item("##avatar").rect);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilesPage) << "the header's avatar opens who's playing";
    Tap(XK_Escape);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kPlayPage) << "and Back leaves it";
    Tap(XK_p);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilesPage) << "as View opens it";
    EXPECT_TRUE(Shows("WHO'S PLAYING?"));
    const auto cards = Items("##card");
    ASSERT_EQ(cards.size(), 2u);
    const ImRect create = Item("##create").rect;

    // Three cards over the content's width, 20 apart, centred, the create card last.
    const float s = S();
    const float width = std::min((1280 - 80 * s - 40 * s) / 3, 220 * s);
    const std::vector<ImRect> row = {cards[0].rect, cards[1].rect, create};
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_NEAR(row[i].GetWidth(), width, 1) << i;
        EXPECT_NEAR(row[i].GetHeight(), 290 * s, 1) << i;
        if (i > 0) {
            EXPECT_NEAR(row[i].Min.x - row[i - 1].Max.x, 20 * s, 1) << i;
        }
    }
    EXPECT_NEAR((row.front().Min.x + row.back().Max.x) / 2, 640, 1);
    EXPECT_EQ(TextsIn(cards[0].rect), (std::vector<std::string>{"ANA", "Level 2 · In use", "CURRENT PROFILE"}));
    EXPECT_EQ(TextsIn(cards[1].rect), (std::vector<std::string>{"BO", "Level 3 · Yesterday", "SWITCH"}));
    const ImRect see = Item("##see").rect;
    const ImRect edit = Item("##edit").rect;
    EXPECT_NEAR(see.GetHeight(), 56 * s, 0.5);
    EXPECT_NEAR(see.Min.y - cards[0].rect.Max.y, 32 * s, 1);
    EXPECT_NEAR(edit.Min.x - see.Max.x, 14 * s, 1);
    EXPECT_NEAR((see.Min.x + edit.Max.x) / 2, 640, 1);

    // The selection follows the focus; the buttons follow the selection.
    Tap(XK_Right);
    harness_->Frame();
    EXPECT_EQ(app.profiles.selected, b_.id);
    EXPECT_TRUE(Items("##see").empty());
    EXPECT_TRUE(Shows("USE BO'S PROFILE"));
    EXPECT_NEAR(Item("##use").rect.GetCenter().x, 640, 1);
    const WindowShot shot = harness_->Frame();
    const ImRect ring = Items("##card")[1].rect;

    const auto above = [&](const ImRect& card) {
        return ImRect(card.GetCenter().x - 10, card.Min.y - 7 * s, card.GetCenter().x + 10, card.Min.y - 2 * s);
    };
    EXPECT_GT(PixelsNear(shot, above(ring), 0xff9a3dff), 10) << "the selection ring moved to B";
    EXPECT_EQ(PixelsNear(shot, above(Items("##card")[0].rect), 0xff9a3dff), 0) << "and left A";

    // Return on B's card makes it current: the store says so, and the badge moves.
    Tap(XK_Return);
    harness_->Frames(2);
    WaitForGames();
    EXPECT_EQ(app.profiles.store.current, b_.id);
    EXPECT_NE(StoreFile().find("current = \"" + b_.id + "\""), std::string::npos) << StoreFile();
    EXPECT_NE(ProfileFile(b_).find("last_used = " + std::to_string(now_)), std::string::npos) << ProfileFile(b_);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "switching stays on the page";
    EXPECT_EQ(TextsIn(Items("##card")[1].rect).back(), "CURRENT PROFILE");
    EXPECT_EQ(TextsIn(Items("##card")[0].rect).back(), "SWITCH");
}

TEST_F(ProfilePages, TheSummaryOfTheCurrentProfile) {
    WriteStore();
    {
        ProfileStore store = ProfileStore::Load();
        store.Find(a_.id)->showcase = {"51a70c3e:3", "junk", "4F4E4501:1"};
        ASSERT_TRUE(store.SaveProfile(*store.Find(a_.id)));
    }
    App& app = Start();
    Show(kProfilesPage);
    Tap(XK_Right);
    Tap(XK_Left);
    Tap(XK_Return);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilePage);
    ASSERT_EQ(app.profiles.view, 0) << "the current card opens the Summary";
    const WindowShot shot = harness_->Frame();

    // The figures: 2 of 4 achievements, 150 of 500 G, the other game's 1.5 hours in one game, this
    // game's 30 % as the average (the other game has no list), two days in a row.
    for (const std::string& text :
         {std::string("2"), std::string("/ 4"), std::string("150 G"), std::string("/ 500"), FormatPlayTime(5400, 1),
          std::string("in 1 game"), std::string("30 %"), std::string("average"), FormatDayCount(2, 1),
          std::string("best: ") + FormatDayCount(2, 1), std::string("ANA"), std::string("Rock on"),
          std::string("LEVEL 2"), std::string("50 / 100 XP")}) {
        EXPECT_TRUE(Shows(text)) << text;
    }
    // Recent unlocks newest first; the showcase holds the lower-case entry only.
    const auto newest = Text("Ten Songs");
    const auto older = Text("Opening Act");
    ASSERT_TRUE(newest && older);
    EXPECT_LT(newest->min.y, older->min.y);
    std::vector<float> showcase_rows;
    for (const ui::RecordedText& text : harness_->Texts()) {
        if (text.text == "Ten Songs") showcase_rows.push_back(text.min.x);
    }
    EXPECT_EQ(showcase_rows.size(), 2u) << "once in Recent, once in the Showcase";
    // Five days without play: stubs under a dash.
    int dashes = 0;
    for (const ui::RecordedText& text : harness_->Texts()) dashes += text.text == "\xe2\x80\x93" ? 1 : 0;
    EXPECT_EQ(dashes, app.profiles.play_stats.today_weekday == 0 ? 6 : 5) << "a Monday's yesterday is last week";
    // Today's bar in the light accent, its label in the text colour.
    const std::string today = DayLabels(app.Text(369))[static_cast<std::size_t>(app.profiles.play_stats.today_weekday)];
    std::optional<ui::RecordedText> label;
    for (const ui::RecordedText& text : harness_->Texts()) {
        if (text.text == today && text.colour == 0xffefeded) label = text;
    }
    ASSERT_TRUE(label) << today;
    const int x = static_cast<int>((label->min.x + label->max.x) / 2);
    EXPECT_TRUE(NearColour(shot.At(x, static_cast<int>(label->min.y - 6 * S() - 3)), 0xffc68cff, 30));

    // The header's layout.
    const float s = S();
    const ImRect edit = Item("##profile_edit").rect;
    EXPECT_NEAR(edit.GetHeight(), 46 * s, 0.5);
    EXPECT_NEAR(edit.Max.x, 1280 - 40 * s - 24 * s, 1);
    EXPECT_NEAR(edit.GetCenter().y, 72 * s + 24 * s + 56 * s, 1.5);
    const auto pills = Items("##section");
    ASSERT_EQ(pills.size(), 2u);
    EXPECT_NEAR(edit.Min.x - pills[0].rect.Max.x, 20 * s, 1) << "My games first, next to Edit";
    EXPECT_NEAR(pills[0].rect.Min.x - pills[1].rect.Max.x, 8 * s, 1);

    // Edit in the showcase leads to the first game's page.
    ClickAt(Item("##showcase_change").rect);
    harness_->Frame();
    EXPECT_EQ(app.CurrentPage(), kProfileGamePage);
    EXPECT_EQ(app.profiles.selected_game, 0u);
}

TEST_F(ProfilePages, MyGamesPlaysThisGameAndOpensTheOthersLaunchers) {
    WriteStore();
    App& app = Start();
    Show(kProfilePage);
    Tap(XK_e);
    ASSERT_EQ(app.profiles.view, 1) << "E shows My games";
    const auto see = Items("##see");
    const auto play = Items("##play");
    ASSERT_EQ(play.size(), 3u);
    EXPECT_TRUE(Shows("STAGEFIRE"));
    EXPECT_TRUE(Shows("THIS LAUNCHER"));
    EXPECT_TRUE(Shows("Not on this PC"));
    EXPECT_TRUE(Shows("Open its launcher"));
    EXPECT_TRUE(Text("STAGEFIRE")->min.x < Text("OTHER RIFF")->min.x) << "this game first";
    // Only the game with a play session under this profile has a last-played day, as the summary's
    // totals count it; the others say they were not played.
    int not_played = 0, last_played = 0;
    for (const ui::RecordedText& text : harness_->Texts()) {
        not_played += text.text == "Not played yet with this profile";
        last_played += text.text.find("Last played") != std::string::npos;
    }
    EXPECT_EQ(not_played, 2);
    EXPECT_EQ(last_played, 1);
    EXPECT_EQ(std::vector<bool>({see[0].enabled, see[1].enabled, see[2].enabled}),
              std::vector<bool>({true, false, false}))
        << "only a game with a list has achievements to see";
    EXPECT_EQ(std::vector<bool>({play[0].enabled, play[1].enabled, play[2].enabled}),
              std::vector<bool>({true, true, false}));

    // Three cards over the section's width, as high as the section (at least 400); the buttons
    // share a card's inner width and stand 20 above its bottom.
    const float s = S();
    const float section = 1280 - 80 * s;
    const float card = (section - 32 * s) / 3;
    const float content_top = Item("##profile_edit").rect.GetCenter().y - 80 * s;
    const float section_top = content_top + 152 * s;
    const float section_bottom = 720 - std::floor(52 * s + 0.5f) - 20 * s;
    const float card_bottom = section_top + std::max(section_bottom - section_top, 400 * s);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(see[i].rect.Max.y, card_bottom - 20 * s, 1.5);
        EXPECT_NEAR(see[i].rect.GetHeight(), 46 * s, 0.5);
        EXPECT_NEAR(see[i].rect.GetWidth(), (card - 50 * s) / 2, 1);
        EXPECT_NEAR(play[i].rect.Min.x - see[i].rect.Max.x, 10 * s, 1);
        EXPECT_NEAR(see[i].rect.Min.x, 40 * s + static_cast<float>(i) * (card + 16 * s) + 20 * s, 1);
    }

    ClickAt(play[2].rect);
    EXPECT_EQ(app.Pending(), PendingAction::kNone) << "a launcher that is gone does nothing";
    ClickAt(play[0].rect);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay) << "this game starts as the Play page starts it";
    app.SetPending(PendingAction::kNone);
    ClickAt(play[1].rect);
    EXPECT_EQ(app.Pending(), PendingAction::kClose) << "another launcher closes this one";
    const fs::path started = launchers_ / "other" / "started";
    for (int i = 0; i < 500 && ReadFile(started).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(started), (launchers_ / "other").string() + "\n") << "started in its own folder";
}

TEST_F(ProfilePages, AGamesAchievementsFilterAndPins) {
    WriteStore();
    App& app = Start();
    Show(kProfilePage);
    Tap(XK_e);
    ClickAt(Items("##see")[0].rect);
    harness_->Frames(3);
    ASSERT_EQ(app.CurrentPage(), kProfileGamePage);
    const auto titles = [&] {
        std::vector<std::string> names;
        for (const ui::RecordedItem& card : Items("card")) {
            for (const ui::RecordedText& text : harness_->Texts()) {
                if (text.font == ui::Font::kSourceSansBold && text.size == 15 && card.rect.Contains(text.min)) {
                    names.push_back(text.text);
                }
            }
        }
        return names;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"Opening Act", "Ten Songs"})) << "Unlocked first";
    EXPECT_TRUE(Shows("2 / 4 achievements · 150 / 500 G · Showcase 0 / 3"));
    EXPECT_TRUE(Shows("30%"));
    const std::vector<std::vector<std::string>> cycle = {
        {"Secret achievement", "Stage Dive"},
        {"Opening Act", "Ten Songs", "Secret achievement", "Stage Dive"},
        {"Opening Act", "Ten Songs"},
    };
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        Tap(XK_f);
        EXPECT_EQ(titles(), cycle[i]) << "press " << i + 1;
    }

    // The layout of the header and the cards.
    const float s = S();
    const ImRect back = Item("##back").rect;
    EXPECT_NEAR(back.GetHeight(), 44 * s, 0.5);
    EXPECT_NEAR(back.Min.x, 40 * s + 20 * s, 1);
    const auto chips = Items("##filter");
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_NEAR(chips[0].rect.Max.x, 1280 - 40 * s - 20 * s, 1) << "All rightmost, drawn first";
    EXPECT_NEAR(chips[0].rect.Min.x - chips[1].rect.Max.x, 8 * s, 1);
    EXPECT_NEAR(chips[1].rect.GetHeight(), 40 * s, 0.5);
    const auto cards = Items("card");
    const auto stars = Items("star");
    ASSERT_EQ(cards.size(), 2u);
    const float usable = 1280 - 80 * s - 8 * s;
    EXPECT_NEAR(cards[0].rect.GetWidth(), std::floor((usable - 12 * s) / 2), 0.5) << "two columns from 900";
    EXPECT_NEAR(cards[0].rect.GetHeight(), 82 * s, 0.5);
    EXPECT_NEAR(cards[1].rect.Min.x - cards[0].rect.Max.x, 12 * s, 0.5);
    EXPECT_NEAR(stars[0].rect.GetWidth(), 38 * s, 0.5);
    EXPECT_NEAR(stars[0].rect.GetHeight(), 38 * s, 0.5);
    EXPECT_NEAR(cards[0].rect.Max.x - stars[0].rect.Max.x, 14 * s, 0.5);
    Tap(XK_f);
    Tap(XK_f);  // All: four cards in two rows
    EXPECT_NEAR(Items("card")[2].rect.Min.y - Items("card")[0].rect.Min.y, 92 * s, 0.5);
    Tap(XK_f);  // Unlocked again

    // Return on the focused card pins it; again unpins it.
    Tap(XK_Right);
    Tap(XK_Left);
    Tap(XK_Return);
    EXPECT_NE(ProfileFile(a_).find("showcase = [\"51A70C3E:1\"]"), std::string::npos) << ProfileFile(a_);
    EXPECT_TRUE(Shows("2 / 4 achievements · 150 / 500 G · Showcase 1 / 3"));
    Tap(XK_Return);
    EXPECT_NE(ProfileFile(a_).find("showcase = []"), std::string::npos) << ProfileFile(a_);
    // A mouse click on the card beside the star pins nothing; the star does.
    ClickAt(ImRect(Items("card")[1].rect.Min, ImVec2(Items("card")[1].rect.Min.x + 40 * s, Items("card")[1].rect.Max.y)));
    EXPECT_TRUE(app.profiles.store.Current()->showcase.empty());
    ClickAt(Items("star")[1].rect);
    EXPECT_EQ(app.profiles.store.Current()->showcase, (std::vector<std::string>{"51A70C3E:3"}));

    // Three pins: the other unlocked star is dim and does nothing, the pinned one still unpins.
    app.profiles.store.Current()->showcase = {"51A70C3E:3", "4F4E4501:1", "4F4E4501:2"};
    harness_->Frame();
    const WindowShot shot = harness_->Frame();
    EXPECT_FALSE(Items("star")[0].enabled);
    EXPECT_TRUE(Items("star")[1].enabled);
    EXPECT_GT(PixelsNear(shot, Items("star")[1].rect, 0xff9a3dff), 20) << "the pinned star in the accent";
    EXPECT_EQ(PixelsNear(shot, Items("star")[0].rect, 0xffd0c9c9), 0) << "the dim star not in the enabled colour";
    ClickAt(Items("star")[0].rect);
    EXPECT_EQ(app.profiles.store.Current()->showcase.size(), 3u);
    ClickAt(Items("star")[1].rect);
    EXPECT_EQ(app.profiles.store.Current()->showcase, (std::vector<std::string>{"4F4E4501:1", "4F4E4501:2"}));

    Tap(XK_Escape);
    harness_->Frame();
    EXPECT_EQ(app.CurrentPage(), kProfilePage);
    EXPECT_EQ(app.profiles.view, 1) << "back on My games";
}

TEST_F(ProfilePages, EditingSavesOrCancels) {
    WriteStore();
    App& app = Start();
    Show(kProfilesPage);
    Tap(XK_r);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfileEditPage) << "Y edits the current profile";
    EXPECT_EQ(app.profiles.editor_opened_from, kProfilesPage);
    EXPECT_TRUE(Shows("EDIT PROFILE"));
    EXPECT_TRUE(Shows("3 / 15"));

    // The layout of the two panels.
    const float s = S();
    const float bottom = 720 - 52 * s - 20 * s;
    const ImRect name = Field("Profile name");
    const ImRect motto = Field("Motto (optional)");
    const float form = 1280 - 40 * s - (40 * s + 380 * s + 24 * s);
    EXPECT_NEAR(name.Min.x, 40 * s + 380 * s + 24 * s + 32 * s, 1);
    EXPECT_NEAR(motto.Min.x - name.Min.x, (form - 84 * s) / 2 + 20 * s, 1) << "two boxes 20 apart";
    EXPECT_NEAR(Item("##edit_avatar1").rect.Min.x - Item("##edit_avatar0").rect.Min.x, 100 * s, 0.5);
    EXPECT_NEAR(Item("##edit_avatar5").rect.GetWidth(), 88 * s, 0.5);
    EXPECT_NEAR(Item("##edit_color1").rect.Min.x - Item("##edit_color0").rect.Min.x, 56 * s, 0.5);
    EXPECT_NEAR(Item("##edit_color5").rect.GetWidth(), 48 * s, 0.5);
    const ImRect save = Item("##save_profile").rect;
    EXPECT_NEAR(save.GetHeight(), 56 * s, 0.5);
    EXPECT_NEAR(bottom - save.Min.y, 84 * s, 1);
    EXPECT_NEAR(Item("##cancel_profile").rect.Min.x - save.Max.x, 14 * s, 1);
    const ImRect erase = Item("##delete_profile").rect;
    EXPECT_NEAR(erase.GetHeight(), 44 * s, 0.5);
    EXPECT_NEAR(erase.Max.x, 1280 - 40 * s - 32 * s, 1);

    // Cancel writes nothing.
    const std::string before = ProfileFile(a_);
    ClickAt(name);
    harness_->input().Type("zz");
    harness_->Frames(3);
    ClickAt(Item("##cancel_profile").rect);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage);
    EXPECT_EQ(ProfileFile(a_), before);

    // A typed name and motto with blanks around, another avatar and colour: saved trimmed.
    Tap(XK_r);
    harness_->Frames(2);
    ClickAt(Field("Profile name"));
    harness_->TapKey(XK_End);
    for (int i = 0; i < 5; ++i) harness_->TapKey(XK_BackSpace);
    harness_->input().Type(" zed ");
    ClickAt(Field("Motto (optional)"));
    harness_->TapKey(XK_End);
    for (int i = 0; i < 10; ++i) harness_->TapKey(XK_BackSpace);
    harness_->input().Type("loud");
    harness_->Frames(2);
    EXPECT_TRUE(Shows("5 / 15")) << "the counter counts the blanks";
    EXPECT_TRUE(Shows("ZED")) << "the preview shows the name trimmed";
    ClickAt(Item("##edit_avatar2").rect);
    ClickAt(Item("##edit_color4").rect);
    ClickAt(Item("##save_profile").rect);
    harness_->Frame();
    EXPECT_EQ(app.CurrentPage(), kProfilesPage);
    const ProfileStore store = ProfileStore::Load();
    const Profile* saved = store.Find(a_.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "zed");
    EXPECT_EQ(saved->motto, "loud");
    EXPECT_EQ(saved->avatar, "robot");
    EXPECT_EQ(saved->color, 4);
}

TEST_F(ProfilePages, CreatingAndDeletingAProfile) {
    WriteStore();
    App& app = Start();
    Show(kProfilesPage);
    Tap(XK_f);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfileEditPage) << "X starts a new profile";
    EXPECT_TRUE(Shows("CREATE PROFILE"));
    EXPECT_TRUE(Shows("YOUR NAME"));
    EXPECT_TRUE(Shows("Write a name to continue."));
    EXPECT_FALSE(Item("##save_profile").enabled);
    EXPECT_TRUE(Items("##delete_profile").empty());
    ClickAt(Field("Profile name"));
    harness_->input().Type("cy");
    harness_->Frames(2);
    ClickAt(Item("##save_profile").rect);
    harness_->Frame();
    ASSERT_EQ(app.CurrentPage(), kProfilesPage);
    ProfileStore store = ProfileStore::Load();
    ASSERT_EQ(store.profiles.size(), 3u);
    const Profile created = store.profiles.back();
    EXPECT_EQ(created.name, "cy");
    EXPECT_EQ(created.color, 2) << "the number of profiles mod 6";
    EXPECT_EQ(created.avatar, "skull");
    EXPECT_EQ(store.current, created.id);
    EXPECT_EQ(app.profiles.selected, created.id) << "the page selects it";
    EXPECT_TRUE(fs::is_directory(created.folder));
    WaitForGames();

    // Delete twice: the first press only arms it.
    Tap(XK_r);
    harness_->Frames(2);
    ClickAt(Item("##delete_profile").rect);
    EXPECT_TRUE(Shows("Press again: it goes to the Trash with its saves"));
    EXPECT_TRUE(fs::is_directory(created.folder));
    ClickAt(Item("##delete_profile").rect);
    harness_->Frame();
    EXPECT_EQ(app.CurrentPage(), kProfilesPage);
    EXPECT_FALSE(fs::exists(created.folder));
    EXPECT_TRUE(fs::is_directory(data_ / "Trash" / "files" / created.id));
    EXPECT_TRUE(fs::exists(data_ / "Trash" / "info" / (created.id + ".trashinfo")));
    store = ProfileStore::Load();
    EXPECT_EQ(store.profiles.size(), 2u);
    EXPECT_EQ(store.current, a_.id) << "the latest used of the others";
}

TEST_F(ProfilePages, AnOpenerDisarmsDeleteAndTheOnlyProfileCannotGo) {
    WriteStore();
    App& app = Start();
    Show(kProfilesPage);
    Tap(XK_r);
    harness_->Frames(2);
    ClickAt(Item("##delete_profile").rect);
    ASSERT_TRUE(app.profiles.delete_armed);
    Tap(XK_Escape);
    Tap(XK_r);
    harness_->Frames(2);
    EXPECT_FALSE(app.profiles.delete_armed);
    EXPECT_TRUE(Shows("Delete profile"));

    // The current profile changes behind the page: it starts over on the new one, returning to 8.
    app.profiles.edit_name = "typed";
    app.profiles.editor_opened_from = kProfilePage;
    app.profiles.store.current = b_.id;
    harness_->Frames(2);
    EXPECT_EQ(app.profiles.edit_id, b_.id);
    EXPECT_EQ(app.profiles.edit_name, "Bo");
    EXPECT_EQ(app.profiles.editor_opened_from, kProfilesPage);

    // With one profile the delete button is disabled and its reason shows under the mouse.
    app.profiles.store.profiles.erase(app.profiles.store.profiles.begin());
    harness_->Frame();
    ASSERT_FALSE(Item("##delete_profile").enabled);
    const ImVec2 centre = Item("##delete_profile").rect.GetCenter();
    harness_->input().MoveTo(static_cast<int>(centre.x), static_cast<int>(centre.y));
    harness_->Frames(3);
    EXPECT_TRUE(Shows("It is your only profile: it cannot be deleted."));
}

// What the footer names is what the keys do: on the Profiles page Enter sees the profile in use or
// uses the selected one, also when the page was opened with the mouse and no card has the focus;
// R edits only the profile in use; F creates one, whose name field takes the typing at once, every
// quick Backspace counts, and Enter saves.
TEST_F(ProfilePages, TheFootersKeysDoWhatTheySay) {
    using H = App::FooterHint;
    WriteStore();
    App& app = Start();
    ClickAt(Item("##avatar").rect);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilesPage);
    EXPECT_EQ(app.FooterHints(), (std::vector<H>{{0, 335}, {3, 336}, {2, 483}, {1, 12}}));
    Tap(XK_Return);
    harness_->Frames(2);
    EXPECT_EQ(app.CurrentPage(), kProfilePage) << "Enter: See my profile";
    Tap(XK_Escape);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilesPage);

    Tap(XK_Right);
    harness_->Frames(2);
    ASSERT_EQ(app.profiles.selected, b_.id);
    EXPECT_EQ(app.FooterHints(), (std::vector<H>{{0, 486}, {2, 483}, {1, 12}})) << "no Edit for another profile";
    Tap(XK_r);
    harness_->Frames(2);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "R edits nothing here";
    Tap(XK_Return);
    harness_->Frames(2);
    EXPECT_EQ(app.profiles.store.current, b_.id) << "Enter: Use profile";
    EXPECT_EQ(app.FooterHints(), (std::vector<H>{{0, 335}, {3, 336}, {2, 483}, {1, 12}}));
    Tap(XK_Right);
    harness_->Frames(2);
    EXPECT_EQ(app.FooterHints(), (std::vector<H>{{0, 483}, {3, 336}, {1, 12}})) << "A on the create card creates";

    Tap(XK_f);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfileEditPage);
    harness_->input().Type("abcdefghijkl");
    harness_->Frames(3);
    EXPECT_EQ(app.profiles.edit_name, "abcdefghijkl") << "the name field has the keyboard";
    for (int i = 0; i < 10; ++i) {
        harness_->input().KeyDown(XK_BackSpace);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        harness_->input().KeyUp(XK_BackSpace);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    for (int i = 0; i < 60 && app.profiles.edit_name != "ab"; ++i) harness_->Frame();
    harness_->Frames(3);
    EXPECT_EQ(app.profiles.edit_name, "ab") << "ten quick Backspaces delete ten characters";
    Tap(XK_Return);
    harness_->Frames(2);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "Enter saves";
    const ProfileStore store = ProfileStore::Load();
    ASSERT_EQ(store.profiles.size(), 3u);
    EXPECT_EQ(store.profiles.back().name, "ab");
}

// A game's card opens its achievements when clicked beside its buttons; there, the star of an
// unlocked achievement that is not pinned shows its star in the enabled colour.
TEST_F(ProfilePages, AGameCardOpensItsPageWhereTheStarsShow) {
    WriteStore();
    App& app = Start();
    Show(kProfilePage);
    Tap(XK_e);
    ASSERT_EQ(app.profiles.view, 1);
    const ImRect see = Items("##see")[0].rect;
    ClickAt(ImRect(ImVec2(see.Min.x, see.Min.y - 60 * S()), ImVec2(see.Max.x, see.Min.y - 40 * S())));
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfileGamePage) << "the card opened this game";
    EXPECT_EQ(app.profiles.selected_game, 0u);
    harness_->Frame();
    const WindowShot shot = harness_->Frame();
    const auto stars = Items("star");
    ASSERT_FALSE(stars.empty());
    ASSERT_TRUE(stars[0].enabled);
    EXPECT_GT(PixelsNear(shot, stars[0].rect, 0xffd0c9c9), 10) << "the star itself is drawn";
}

// A new profile's photo: its avatar text becomes "photo" only once avatar.png is written.
TEST_F(ProfilePages, ANewProfilesPhotoOnlyOnceWritten) {
    WriteStore();
    App& app = Start();
    struct Case {
        const char* name;
        std::uint32_t size;  // 0: a picture the encoder refuses
        const char* avatar;
    } cases[] = {{"written", 32, "photo"}, {"not written", 0, "fox"}};
    for (const Case& c : cases) {
        Show(kProfilesPage);
        Tap(XK_f);
        harness_->Frames(2);
        ASSERT_EQ(app.CurrentPage(), kProfileEditPage) << c.name;
        Picture picture;
        picture.width = c.size;
        picture.height = c.size;
        picture.pixels.assign(static_cast<std::size_t>(c.size) * c.size * 4, 200);
        app.profiles.edit_photo = picture;
        app.profiles.edit_avatar = -1;
        // The new profile's name field has the keyboard from the start.
        harness_->input().Type(c.name);
        harness_->Frames(3);
        ClickAt(Item("##save_profile").rect);
        harness_->Frame();
        const ProfileStore store = ProfileStore::Load();
        const Profile* created = store.Current();
        ASSERT_TRUE(created && created->name == c.name) << c.name;
        EXPECT_EQ(created->avatar, c.avatar) << c.name;
        EXPECT_EQ(fs::exists(created->folder / "avatar.png"), c.size != 0) << c.name;
        WaitForGames();
    }
}

// Without zenity on the path, the photo's tile asks for a typed path, on the edit page and in the
// creation form at the first start alike.
class TypedPhoto : public ProfilePages {
protected:
    void SetUp() override {
        ProfilePages::SetUp();
        Picture red;
        red.width = 64;
        red.height = 64;
        red.pixels.assign(64 * 64 * 4, 0);
        for (std::size_t i = 0; i < red.pixels.size(); i += 4) {
            red.pixels[i] = 255;
            red.pixels[i + 3] = 255;
        }
        ASSERT_TRUE(SaveAvatarPng(photo_, red));
    }
    void TypePhotoPath(const std::string& tile) {
        {
            stagefire::test::ScopedEnvironment no_dialogs({}, {{"PATH", FreshFolder("empty").string()}});
            ClickAt(Item(tile).rect);
        }
        harness_->Frames(3);
        ASSERT_TRUE(app_->profiles.photo_prompt.IsOpen());
        harness_->input().Type(photo_.string());
        harness_->Frames(2);
        Tap(XK_Return);
        harness_->Frames(3);
        EXPECT_FALSE(app_->profiles.photo_prompt.IsOpen());
    }
    const fs::path photo_ = launchers_ / "me.png";
};

TEST_F(TypedPhoto, OnTheEditPage) {
    WriteStore();
    App& app = Start();
    Show(kProfilesPage);
    Tap(XK_r);
    harness_->Frames(2);
    ASSERT_NO_FATAL_FAILURE(TypePhotoPath("##edit_avatar5"));
    ASSERT_TRUE(app.profiles.edit_photo.has_value());
    EXPECT_EQ(app.profiles.edit_avatar, -1);
    ClickAt(Item("##save_profile").rect);
    const ProfileStore store = ProfileStore::Load();
    EXPECT_EQ(store.Find(a_.id)->avatar, "photo");
    EXPECT_TRUE(LoadPicture(a_.folder / "avatar.png").has_value());
}

TEST_F(TypedPhoto, InTheCreationForm) {
    App& app = Start(1, false);
    ASSERT_EQ(app.profiles.dialog, static_cast<int>(ProfileDialogMode::kCreateProfile));
    ASSERT_NO_FATAL_FAILURE(TypePhotoPath("##avatar5"));
    EXPECT_TRUE(app.profiles.photo.has_value());
    EXPECT_EQ(app.profiles.avatar_choice, -1);
    EXPECT_EQ(app.profiles.dialog, static_cast<int>(ProfileDialogMode::kCreateProfile)) << "the form stays open";
}

TEST_F(ProfilePages, ANewerStoreIsOnlyShown) {
    WriteStore();
    WriteFile(root_ / "store.toml", "schema = 2\ncurrent = \"" + a_.id + "\"\nwriter = \"9.0\"\n");
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (entry.is_regular_file()) files[entry.path()] = ReadFile(entry.path());
    }
    App& app = Start(1, false);
    Tap(XK_p);
    harness_->Frames(2);
    ASSERT_EQ(app.CurrentPage(), kProfilesPage);
    EXPECT_TRUE(Items("##create").empty());
    const auto cards = Items("##card");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(cards[0].enabled);
    EXPECT_FALSE(cards[1].enabled) << "only the current card reacts";
    EXPECT_FALSE(Item("##edit").enabled);
    EXPECT_EQ(TextsIn(cards[1].rect).at(1), "Level 1 · Yesterday") << "the others still show their level and day";
    Tap(XK_f);
    Tap(XK_r);
    ClickAt(cards[1].rect);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "X, Y and the other card do nothing";
    EXPECT_EQ(app.profiles.store.current, a_.id);
    ClickAt(cards[0].rect);
    harness_->Frames(2);
    EXPECT_EQ(app.CurrentPage(), kProfilePage);
    EXPECT_FALSE(Item("##profile_edit").enabled);
    app.profiles.OpenProfileEdit(app);
    app.profiles.OpenNewProfile(app);
    harness_->Frame();
    EXPECT_EQ(app.CurrentPage(), kProfilePage);
    for (const auto& [path, text] : files) EXPECT_EQ(ReadFile(path), text) << path;
}


// The form that creates the first profile, over a store that cannot be written (a file where its
// folder should be): it says why, offers only its own keys, and Escape leaves it.
TEST_F(ProfilePages, AFormThatCannotSaveSaysWhyAndEscapeLeavesIt) {
    fs::remove_all(root_);
    WriteFile(root_, "not a folder");
    App& app = Start(1, false);
    ASSERT_EQ(app.profiles.dialog, static_cast<int>(ProfileDialogMode::kCreateProfile));
    ASSERT_FALSE(Trim(app.profiles.name).empty()) << "the form starts with a name";
    harness_->Frames(2);
    EXPECT_TRUE(Shows("Create profile")) << "its footer names its own key";
    EXPECT_FALSE(Shows("Tabs")) << "not the Play page's keys under it";
    Tap(XK_Return);
    harness_->Frames(2);
    const std::string expected = "The profile could not be saved: " + root_.string() + " (Not a directory)";
    EXPECT_TRUE(Shows(expected)) << "the system's reason with the folder";
    EXPECT_TRUE(Shows("Cancel")) << "the footer offers the way out";
    EXPECT_EQ(app.profiles.dialog, static_cast<int>(ProfileDialogMode::kCreateProfile));
    Tap(XK_Escape);
    harness_->Frames(2);
    EXPECT_EQ(app.profiles.dialog, 0) << "Escape leaves a form that cannot do its job";
    EXPECT_FALSE(Shows(expected));
    EXPECT_TRUE(Shows("Tabs")) << "the Play page's own footer again";
    EXPECT_EQ(ReadFile(root_), "not a folder") << "nothing of the file was touched";
}


// The big button under the cards names what A does on the focused card, in English and German: on
// the create card it creates, where it used to offer the current profile's page.
TEST_F(ProfilePages, TheBigButtonFollowsTheFocusedCard) {
    struct Case {
        LanguageCode language;
        const char* create;
        const char* see;
    };
    const Case cases[] = {{1, "CREATE PROFILE", "SEE MY PROFILE"}, {3, "PROFIL ERSTELLEN", "MEIN PROFIL ANSEHEN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        if (app_) Open(1280, 720);
        WriteStore();
        App& app = Start(c.language);
        Show(kProfilesPage);
        ASSERT_EQ(app.CurrentPage(), kProfilesPage);
        EXPECT_TRUE(Shows(c.see)) << "the profile in use is selected";
        for (int i = 0; i < 4 && !app.profiles.create_focused; ++i) {
            Tap(XK_Right);
            harness_->Frames(2);
        }
        ASSERT_TRUE(app.profiles.create_focused);
        EXPECT_FALSE(Shows(c.see));
        std::size_t creates = 0;
        for (const ui::RecordedText& text : harness_->Texts()) creates += text.text == c.create;
        EXPECT_EQ(creates, 2u) << "the card's title and the button";
        ClickAt(Item("##create_button").rect);
        harness_->Frames(2);
        EXPECT_EQ(app.CurrentPage(), kProfileEditPage) << "the button creates";
    }
}

}  // namespace
}  // namespace launcher::test
