// The footer's keys on a real window: for each page and state, every key the footer offers, pressed
// as a real X key on an App of its own, changes something the player sees (the screen, the page, a
// dialog, the focus, a file) beyond what the page does by itself over the same frames.
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "launcher/shell/log.h"
#include "launcher/ui/nav.h"
#include "tests/launcher_profile_pages/pages_fixture.h"

namespace launcher::test {
namespace {

using stagefire::test::WindowShot;

// The keys of a footer glyph on the keyboard.
std::vector<unsigned long> KeysOf(std::int32_t glyph) {
    switch (glyph) {
        case 0: return {XK_Return};
        case 1: return {XK_Escape};
        case 2: return {XK_f};
        case 3: return {XK_r};
        case 6: return {XK_p};
        case App::kGlyphShoulders: return {XK_q, XK_e};
        case App::kGlyphLeftRight: return {XK_Left, XK_Right};
        default: return {};
    }
}

const char* KeyName(unsigned long key) {
    switch (key) {
        case XK_Return: return "Enter";
        case XK_Escape: return "Esc";
        case XK_f: return "F";
        case XK_r: return "R";
        case XK_p: return "P";
        case XK_q: return "Q";
        case XK_e: return "E";
        case XK_Left: return "Left";
        case XK_Right: return "Right";
        default: return "?";
    }
}

// What the player can see of the App, and what it wrote.
struct Seen {
    Page page = 0;
    int dialog = 0;
    PendingAction pending = PendingAction::kNone;
    bool value_changing = false;
    ImGuiID focus = 0;
    ImRect focus_rect;  // the focused item's, grown by its ring
    std::string texts;
    std::string files;
    WindowShot shot;
};

// A page and the state it is in, set on a fresh App whose store holds profiles A (in use) and B and
// this game's achievement list.
struct Case {
    const char* name;
    std::function<void(App&)> enter;
};

class FooterKeys : public ProfilePages {
protected:
    // The App on its Play page once the profile's games are read, with a release list on this machine
    // that refuses at once, so that Check for updates has an answer to show.
    App& StartApp() {
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.built_in_release_url = "http://127.0.0.1:9/releases.json";
        environment.wall_clock_seconds = [this] { return now_; };
        app_ = &harness_->StartApp(std::move(options), 1, std::move(environment));
        harness_->Frames(2);
        WaitForGames();
        return *app_;
    }
    Seen Look(const WindowShot& shot) const {
        Seen seen;
        seen.page = app_->CurrentPage();
        seen.dialog = app_->profiles.dialog;
        seen.pending = app_->Pending();
        seen.value_changing = app_->ValueChanging();
        seen.focus = ui::FocusedItem();
        for (const ui::RecordedItem& item : harness_->Items()) {
            if (item.id == seen.focus) {
                seen.focus_rect = item.rect;
                seen.focus_rect.Expand(8);
            }
        }
        for (const ui::RecordedText& text : harness_->Texts()) {
            seen.texts += text.text + "@" + std::to_string(static_cast<int>(text.min.x)) + "," +
                          std::to_string(static_cast<int>(text.min.y)) + "\n";
        }
        seen.files = ReadFile(folder_ / "stagefire_options.toml") + "\n" + StoreFile() + "\n";
        // The log, for what is seen outside the window (the browser a link opens).
        for (const fs::directory_entry& entry : fs::directory_iterator(LogsFolder())) {
            if (entry.path().extension() == ".log") seen.files += ReadFile(entry.path());
        }
        seen.shot = shot;
        return seen;
    }
    // What changed from `idle` to `after` of what did not change by itself from `before` to `idle`,
    // over as many frames. The ring that a key shows around the focused item is not what the key does.
    static std::string Changes(const Seen& before, const Seen& idle, const Seen& after) {
        std::string changes;
        const auto note = [&](bool moved_by_itself, bool moved, const char* what) {
            if (!moved_by_itself && moved) changes += std::string(what) + " ";
        };
        note(idle.page != before.page, after.page != idle.page, "page");
        note(idle.dialog != before.dialog, after.dialog != idle.dialog, "dialog");
        note(idle.pending != before.pending, after.pending != idle.pending, "pending");
        note(idle.value_changing != before.value_changing, after.value_changing != idle.value_changing, "editing");
        note(idle.focus != before.focus, after.focus != idle.focus, "focus");
        note(idle.texts != before.texts, after.texts != idle.texts, "texts");
        note(idle.files != before.files, after.files != idle.files, "files");
        int pixels = 0;
        const std::size_t size = after.shot.pixels.size();
        if (before.shot.pixels.size() == size && idle.shot.pixels.size() == size) {
            for (std::size_t i = 0; i + 3 < after.shot.pixels.size(); i += 4) {
                const std::size_t pixel = i / 4;
                const ImVec2 at(static_cast<float>(pixel % static_cast<std::size_t>(after.shot.width)),
                                static_cast<float>(pixel / static_cast<std::size_t>(after.shot.width)));
                if (idle.focus_rect.Contains(at)) continue;
                const auto same = [i](const WindowShot& a, const WindowShot& b) {
                    return a.pixels[i] == b.pixels[i] && a.pixels[i + 1] == b.pixels[i + 1] &&
                           a.pixels[i + 2] == b.pixels[i + 2];
                };
                pixels += same(before.shot, idle.shot) && !same(idle.shot, after.shot) ? 1 : 0;
            }
        }
        if (pixels > 40) changes += "screen";
        return changes;
    }
    static std::function<void(App&)> OnPage(Page page) {
        return [page](App& app) { app.GoToPage(page, true); };
    }
    void Focus(std::string_view id) {
        const auto items = Items(id);
        ASSERT_FALSE(items.empty()) << id;
        ui::RequestFocus(items.front().id, true);
        harness_->Frames(2);
    }
    // A click leaves the name field, as the player's mouse does.
    void Click(std::string_view id) {
        const auto items = Items(id);
        ASSERT_FALSE(items.empty()) << id;
        ClickAt(items.front().rect);
        harness_->Frames(2);
    }
    // The form with a colour clicked by the mouse, then (unless empty) the keyboard's ring put on `ring`.
    std::function<void(App&)> FormAfterAClick(std::string_view ring) {
        return [this, ring](App& app) {
            app.GoToPage(kPlayPage, true);
            app.profiles.OpenProfileCreation();
            harness_->Frames(3);
            Click("##color2");
            if (!ring.empty()) Focus(ring);
        };
    }
    // This game's list as the page shows it once read: an achievement whose details show while locked
    // and a locked secret one; `selected` is the one the page starts on.
    std::function<void(App&)> Achievements(std::uint64_t selected) {
        return [this, selected](App& app) {
            for (int i = 0; i < 400 && app.achievements.task.Running(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                harness_->Frame();
            }
            harness_->Frames(2);
            Achievement open;
            open.id = 1;
            open.gamerscore = 100;
            open.flags = 8;
            open.label = "Opening Act";
            open.description = "Play the first song.";
            Achievement secret;
            secret.id = 2;
            secret.gamerscore = 150;
            secret.label = "Hidden Encore";
            secret.description = "Find the encore.";
            app.achievements.list = AchievementList{{open, secret}, 0, 0, 250, true};
            app.achievements.selected = selected;
            app.GoToPage(kAchievementsPage, true);
        };
    }

    void ExpectEveryOfferedKeyChangesWhatThePlayerSees(const std::vector<Case>& cases) {
        StartLogging(folder_);
        // No file dialog program: the launcher's own prompt stands in for it, on the window.
        const stagefire::test::ScopedEnvironment no_dialogs(
            {}, std::map<std::string, std::optional<std::string>>{{"PATH", FreshFolder("no_programs").string()}});
        WriteStore();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The footer of the state, on an App of its own.
            std::vector<App::FooterHint> hints;
            {
                App& app = StartApp();
                c.enter(app);
                harness_->Frames(6);
                hints = app.FooterHints();
            }
            EXPECT_FALSE(hints.empty());
            for (const App::FooterHint& hint : hints) {
                for (const unsigned long key : KeysOf(hint.glyph)) {
                    SCOPED_TRACE(KeyName(key));
                    App& app = StartApp();
                    c.enter(app);
                    harness_->Frames(6);
                    ASSERT_EQ(app.FooterHints(), hints);
                    const Seen before = Look(harness_->Frame());
                    harness_->Frames(4);
                    const Seen idle = Look(harness_->Frame());
                    harness_->input().KeyDown(key);
                    harness_->Frame();
                    harness_->input().KeyUp(key);
                    harness_->Frames(3);
                    const Seen after = Look(harness_->Frame());
                    std::string focused = "nothing";
                    for (const ui::RecordedItem& item : harness_->Items()) {
                        if (item.id == idle.focus) focused = item.string_id;
                    }
                    EXPECT_NE(Changes(before, idle, after), "")
                        << KeyName(key) << " (" << app.Text(hint.label) << ") changed nothing; the focus on " << focused;
                }
            }
        }
    }
};


TEST_F(FooterKeys, PlayDlcAndAchievements) {
    ExpectEveryOfferedKeyChangesWhatThePlayerSees({
        {"Play", OnPage(kPlayPage)},
        {"DLC", OnPage(kDlcPage)},
        {"Achievements, an open one selected", Achievements(0)},
        {"Achievements, a locked secret selected", Achievements(1)},
        {"Achievements, the list empty",
         [](App& app) {
             app.GoToPage(kAchievementsPage, true);
             app.achievements.list = AchievementList{};
         }},
    });
}

TEST_F(FooterKeys, Controls) {
    ExpectEveryOfferedKeyChangesWhatThePlayerSees({
        {"Controls, the keyboard", OnPage(kControlsPage)},
        {"Controls, the keyboard's first chip",
         [this](App& app) {
             app.GoToPage(kControlsPage, true);
             harness_->Frames(3);
             harness_->TapKey(XK_Right);
         }},
        {"Controls, a microphone the game hears",
         [](App& app) {
             app.options().values.usb_microphone_gain[0] = -6;
             app.controls.selection = {0, false, true, 0};
             app.controls.game_hears_microphone = true;
             app.GoToPage(kControlsPage, true);
         }},
        {"Controls, a microphone the game does not hear",
         [](App& app) {
             app.options().values.usb_microphone_gain[0] = -6;
             app.controls.selection = {0, false, true, 0};
             app.controls.game_hears_microphone = false;
             app.GoToPage(kControlsPage, true);
         }},
    });
}

TEST_F(FooterKeys, Settings) {
    ExpectEveryOfferedKeyChangesWhatThePlayerSees({
        // A value away from its default, so that the page's reset has something to restore.
        {"Video",
         [](App& app) {
             app.options().values.vsync = false;
             app.options().values.display_mode = DisplayMode::kWindow;
             app.GoToPage(kVideoPage, true);
         }},
        {"Graphics", OnPage(kGraphicsPage)},
        {"Game",
         [](App& app) {
             app.options().values.debug_hotkeys = true;
             app.GoToPage(kGamePage, true);
         }},
        {"a setting's value being changed",
         [this](App& app) {
             app.GoToPage(kVideoPage, true);
             harness_->Frames(3);
             harness_->TapKey(XK_Right);
             harness_->Frames(2);
             harness_->TapKey(XK_Down);
             harness_->Frames(2);
             harness_->TapKey(XK_Return);
         }},
    });
}

TEST_F(FooterKeys, UpdatesAndProfiles) {
    ExpectEveryOfferedKeyChangesWhatThePlayerSees({
        {"Updates", OnPage(kUpdatesPage)},
        {"Profiles", OnPage(kProfilesPage)},
        {"Profiles, the create card focused",
         [this](App& app) {
             app.GoToPage(kProfilesPage, true);
             harness_->Frames(3);
             Focus("##create");
         }},
        {"Profile", OnPage(kProfilePage)},
    });
}

TEST_F(FooterKeys, CreateProfileForm) {
    ExpectEveryOfferedKeyChangesWhatThePlayerSees({
        {"the create-profile form",
         [](App& app) {
             app.GoToPage(kPlayPage, true);
             app.profiles.OpenProfileCreation();
         }},
        {"the create-profile form, a colour clicked", FormAfterAClick("")},
        {"the create-profile form, a colour with the keyboard's ring", FormAfterAClick("##color3")},
        {"the create-profile form, an avatar with the keyboard's ring", FormAfterAClick("##avatar1")},
    });
}

}  // namespace
}  // namespace launcher::test
