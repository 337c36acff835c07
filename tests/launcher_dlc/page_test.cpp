// The DLC page on a real window under the test's X server, with the fake game in place of the main
// program and a stand-in zenity first on PATH: a click on "Choose folder…" picks a folder, its new
// packages are installed, the status area and the list say so, and Remove asks once more.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "dlc_fixture.h"
#include "launcher/pages/dlc_page.h"
#include "launcher/ui/fonts.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"

namespace launcher::dlc_test {
namespace {

using stagefire::test::PageHarness;

// Drives the DLC page in a real window: clicks, keys, pad presses and drops go in through the
// harness, and texts, items and pixels are read back from the frames it draws. SetUp puts the fake
// game and a script named zenity in place, so that one choice runs through dialog, scan, install
// and a fresh listing while the test keeps drawing frames. Environment variables decide how the
// install goes, and an InstallGate holds it where a test must look at it half done. Further
// fixtures add a controller or other window sizes, and the last test checks the page's texts
// without a window.
struct WindowSize {
    int width;
    int height;
};

class DlcPageWindow : public DlcFolders {
protected:
    // SetUp asks for the size, not a constructor, so a derived fixture's override is already in
    // force when the window is opened.
    virtual WindowSize Size() const { return {1280, 720}; }
    void SetUp() override {
        DlcFolders::SetUp();
        std::string error;
        ASSERT_TRUE(harness_.Open(Size().width, Size().height, error)) << error;
        fs::create_directories(launcher_ / "assets");
        WriteFile(launcher_ / "assets" / "default.xex", {'X', 'E', 'X', '2'});
        fs::copy_file(FAKE_STAGEFIRE, launcher_ / "StagefireRecomp");
        // zenity answers with the chosen folder and notes that it was asked.
        const fs::path tools = root_ / "tools";
        fs::create_directories(tools);
        // Each call appends its arguments as one line, so the number of lines in zenity.txt is the
        // number of dialogs asked for. The second echo is the answer, the chosen folder on
        // standard output. Both paths stand in single quotes and so must not contain one.
        const std::string script = "#!/bin/sh\necho \"$@\" >> '" + (root_ / "zenity.txt").string() + "'\necho '" +
                                   chosen_.string() + "'\n";
        WriteFile(tools / "zenity", std::vector<std::uint8_t>(script.begin(), script.end()));
        // Without the execute permission the script could not be started as a program.
        fs::permissions(tools / "zenity", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Kept in a member so that the settings outlast SetUp, and made before the App starts. The
        // tools folder goes in front of the old PATH, which is copied into the new value before
        // anything is changed. Mode "ok" holds for all packages but fail.pkg, which the last
        // variable makes fail.
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{
                {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"FAKE_STAGEFIRE_INSTALL", "ok"},
                {"FAKE_STAGEFIRE_INSTALL_FAILING", "fail.pkg"}});
        StartApp(1);
    }
    // Also called by tests that need another language or a page without earlier results. The
    // options repeat the size of the window that is already open, and the fixed clock keeps the
    // time of day out of the result.
    void StartApp(LanguageCode language) {
        Options options;
        options.path = launcher_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        options.values.display_mode = DisplayMode::kWindow;
        options.values.window_width = Size().width;
        options.values.window_height = Size().height;
        AppEnvironment environment;
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        App& app = harness_.StartApp(std::move(options), language, std::move(environment));
        app.GoToPage(kDlcPage, false);
        // Items and texts are looked up from drawn frames, so the page has to be drawn before a
        // test can find anything on it.
        harness_.Frames(3);
    }
    // The window as it stands, kept in the build folder for review.
    void Keep(const std::string& name) { EXPECT_TRUE(harness_.KeepFrame(fs::path(STAGEFIRE_SHOTS_KEEP) / (name + ".png"))); }
    void TearDown() override { environment_.reset(); }
    std::optional<ui::RecordedText> FrameUntil(std::string_view text) { return harness_.FrameUntil(text); }
    // Clicks the middle of the rectangle as it was recorded. An item fetched before the layout
    // changed may have moved, so fetch it again after rows come or go.
    void ClickItem(const ui::RecordedItem& item) {
        harness_.Click(static_cast<int>((item.rect.Min.x + item.rect.Max.x) / 2),
                       static_cast<int>((item.rect.Min.y + item.rect.Max.y) / 2));
    }
    // `folder` dragged from a file manager and dropped on the window; true once the window took it.
    bool DropFolder(const fs::path& folder) {
        // The sender and the window take turns during a drop, so frames are drawn from within the
        // call; without them the window would not answer.
        return harness_.input().DropFiles({folder.string()}, 100, 100, [this] { harness_.Frame(); });
    }
    std::vector<ui::RecordedItem> RemoveButtons() const {
        std::vector<ui::RecordedItem> buttons;
        for (const ui::RecordedItem& item : harness_.Items()) {
            // The rows' buttons share this string, so it finds them all; the tests tell them apart
            // by their place in the list, from the top row down.
            if (item.string_id == "##remove") buttons.push_back(item);
        }
        return buttons;
    }
    PageHarness harness_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
};

TEST_F(DlcPageWindow, AChosenFolderIsInstalledListedAndRemovedAfterASecondPress) {
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 3000));
    WriteFile(chosen_ / "fail.pkg", PackageBytes(u"Failing Pack", 1000));
    // Content type 1 instead of 2: the file is a package by its header, but it is neither
    // installed nor named among the failures.
    WriteFile(chosen_ / "other.pkg", PackageBytes(u"Other Type", 500, 1));
    Install("had.pkg", 500, u"Had Pack");
    // Had Pack was put on disk after the page had read its listing, so the page still says nothing
    // is installed until RefreshInstalled() is called.
    ASSERT_TRUE(harness_.FindText("No DLC installed yet")) << "the listing read when the page was first shown";
    EXPECT_TRUE(harness_.FindText("0 packages"));
    harness_.app().dlc.RefreshInstalled(harness_.app());
    ASSERT_TRUE(FrameUntil("Had Pack"));
    EXPECT_TRUE(harness_.FindText("1 package"));
    EXPECT_TRUE(harness_.FindText("Drop the folder here"));
    Keep("dlc_en_empty");

    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    const float s = ui::Scale();
    EXPECT_NEAR(choose->rect.Min.x, 64 * s, 1.5f);
    EXPECT_NEAR(choose->rect.GetHeight(), 52 * s, 1.5f);
    ClickItem(*choose);
    const auto result = FrameUntil("1 package installed");
    ASSERT_TRUE(result) << "the new package was installed";
    EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), 1u) << "the dialog was asked once";
    // The fake is told to fail fail.pkg. One failure does not stop the other package, and the page
    // reports both results.
    const auto failed = FrameUntil("Not installed: Failing Pack. The game's log (logs folder) says why.");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->colour, ui::colour::kRed);
    ASSERT_TRUE(FrameUntil("New Pack")) << "listed after the install";
    EXPECT_TRUE(harness_.FindText("2 packages"));
    EXPECT_TRUE(harness_.FindText("NEW")) << "the entry installed in this run";
    // Sizes are rounded up to whole megabytes, so 3000 bytes read as 1 MB.
    EXPECT_TRUE(harness_.FindText("1 MB"));
    Keep("dlc_en_failed");

    // Rows are in display-name order: "Had Pack", then "New Pack".
    std::vector<ui::RecordedItem> buttons = RemoveButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_NEAR(buttons[1].rect.Min.y - buttons[0].rect.Min.y, 76 * s, 1.5f);
    EXPECT_NEAR(buttons[0].rect.GetHeight(), 40 * s, 1.5f);
    // The first press arms the row and deletes nothing. The next press goes to the other row,
    // which moves the question there; pressing that row again is what removes its package.
    ClickItem(buttons[0]);
    ASSERT_TRUE(FrameUntil("Remove it?"));
    ClickItem(RemoveButtons()[1]);  // another row's press moves the question
    harness_.Frames(2);
    EXPECT_EQ(harness_.app().dlc.removal_armed, "new.pkg");
    // The buttons are fetched anew, since the question may have changed the row's layout.
    ClickItem(RemoveButtons()[1]);
    ASSERT_TRUE(FrameUntil("1 package"));
    EXPECT_FALSE(harness_.FindText("New Pack"));
    EXPECT_FALSE(fs::exists(content_ / "new.pkg"));
    // The header file goes together with the content folder; had.pkg, which was armed first,
    // stays.
    EXPECT_FALSE(fs::exists(DlcHeaderPath(launcher_, "new.pkg")));
    EXPECT_TRUE(fs::exists(content_ / "had.pkg"));
}

TEST_F(DlcPageWindow, WithoutZenityAPathTypedInThePromptStartsTheSearch) {
    fs::remove(root_ / "tools" / "zenity");
    // PATH now holds the tools folder alone, so a zenity installed on the machine is not found
    // either. At the end of the test this setting goes before the fixture's own, in reverse order
    // of their making.
    stagefire::test::ScopedEnvironment only_tools({}, {{"PATH", (root_ / "tools").string()}});
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 3000));
    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    ClickItem(*choose);
    ASSERT_TRUE(FrameUntil("Choose folder\u2026")) << "the prompt's title";
    ASSERT_TRUE(harness_.FindItem("##path_prompt_ok"));
    harness_.Frames(3);
    // ImGui wants text input while a text field is active, so this shows that no click into the
    // field is needed before typing.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the field takes the typing at once";
    harness_.input().Type(chosen_.string());
    harness_.Frames(3);
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(FrameUntil("1 package installed"));
    // The typed path takes the same way as one from the dialog: it becomes the page's folder, and
    // its packages are installed.
    EXPECT_EQ(harness_.app().dlc.folder, chosen_.string());
    EXPECT_FALSE(harness_.FindItem("##path_prompt_ok")) << "the prompt closed";
}

TEST_F(DlcPageWindow, ReturnOnTheFocusedChooseButtonAndOpenHandsTheContentFolderToTheDesktop) {
    const std::string script = "#!/bin/sh\necho \"$@\" >> '" + (root_ / "xdg-open.txt").string() + "'\n";
    // The tools folder is already first on PATH, so the script is found without a change to the
    // environment.
    WriteFile(root_ / "tools" / "xdg-open", std::vector<std::uint8_t>(script.begin(), script.end()));
    fs::permissions(root_ / "tools" / "xdg-open", fs::perms::owner_all);
    // Clears away what may already be there, so that the check at the end shows that opening makes
    // the folder.
    fs::remove_all(root_ / "launcher" / "userdata");

    const auto open = harness_.FindItem("##dlc_open");
    ASSERT_TRUE(open);
    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    EXPECT_NEAR(open->rect.Min.x - choose->rect.Max.x, 12 * ui::Scale(), 1.5f);
    // Coming to the page with the tab keys puts the focus on "Choose folder…".
    harness_.TapKey(XK_q);
    harness_.TapKey(XK_e);
    harness_.Frames(3);
    ASSERT_EQ(harness_.app().CurrentPage(), kDlcPage);
    // NavId is the id of the item ImGui's keyboard focus is on, whether or not a ring is drawn
    // round it.
    EXPECT_EQ(GImGui->NavId, choose->id);
    // With the keyboard's ring on it (the arrows move to "Open the DLC folder" and back), Return
    // presses it.
    harness_.TapKey(XK_Right);
    harness_.Frames(2);
    EXPECT_EQ(GImGui->NavId, open->id);
    harness_.TapKey(XK_Left);
    harness_.Frames(2);
    EXPECT_EQ(GImGui->NavId, choose->id);
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(FrameUntil("No packages found")) << "the dialog's folder is empty";
    EXPECT_TRUE(harness_.FindText(chosen_.string())) << "named under the line";
    // One line means that Return pressed the button once, and that moving the focus asked for
    // nothing.
    EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), 1u);

    ClickItem(*open);
    std::vector<std::string> opened;
    // The opener runs as a process of its own, so its record may come later; the loop waits up to
    // 500 times 10 ms, about 5 seconds, and ends at the first line.
    for (int i = 0; i < 500 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = stagefire::test::FileLines(root_ / "xdg-open.txt");
    }
    EXPECT_EQ(opened, std::vector<std::string>{DlcContentFolder(launcher_).string()});
    EXPECT_TRUE(fs::is_directory(DlcContentFolder(launcher_))) << "made before it is opened";
}

// Arriving at the page from the Play page, by the tab key or a click on its tab, the focus ring does
// not show; Return at once still chooses a folder, as the footer and the button's glyph say.
TEST_F(DlcPageWindow, ReturnRightAfterArrivingChoosesAFolder) {
    struct Case {
        const char* name;
        std::function<void()> arrive;
    };
    const Case cases[] = {
        {"the tab key", [this] { harness_.TapKey(XK_e); }},
        {"a click on the tab",
         [this] {
             const auto tab = harness_.FindText("DLC");
             // A failed ASSERT leaves just this lambda; the check of the current page after
             // arrive() then ends the test.
             ASSERT_TRUE(tab);
             harness_.Click(static_cast<int>((tab->min.x + tab->max.x) / 2), static_cast<int>((tab->min.y + tab->max.y) / 2));
         }},
    };
    // zenity.txt is not emptied between the cases, so the expected count goes on: 1 after the
    // first, 2 after the second.
    std::size_t asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each case, so that "No packages found" from the case before cannot pass
        // for this one's result.
        StartApp(1);
        harness_.app().GoToPage(kPlayPage, false);
        harness_.Frames(2);
        c.arrive();
        ASSERT_EQ(harness_.app().CurrentPage(), kDlcPage);
        // No frames are drawn by the test between the arrival and this key, so the press must work
        // before the page has had time to settle.
        harness_.TapKey(XK_Return);
        ASSERT_TRUE(FrameUntil("No packages found")) << "the dialog was asked for a folder";
        EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), ++asked);
        EXPECT_EQ(harness_.app().Pending(), PendingAction::kNone) << "the Play page's Return did not come along";
    }
}

// The RGB of a pixel near an ABGR colour of the kit.
bool Near(const std::uint8_t* pixel, std::uint32_t abgr, int tolerance = 12) {
    // Red is the lowest byte of an ABGR value, so 0xff302010 gives 0x10, 0x20, 0x30 in the pixel's
    // order. Alpha is left out.
    const int channels[3] = {static_cast<int>(abgr & 0xff), static_cast<int>(abgr >> 8 & 0xff),
                             static_cast<int>(abgr >> 16 & 0xff)};
    for (int c = 0; c < 3; ++c) {
        // The tolerance holds for each channel by itself and is inclusive: with 12, a difference
        // of 12 still passes and 13 does not.
        if (std::abs(pixel[c] - channels[c]) > tolerance) return false;
    }
    return true;
}

TEST_F(DlcPageWindow, DuringAnInstallTheChoiceIsDimmedAndNoOtherFolderIsTaken) {
    stagefire::test::ScopedEnvironment slow({}, {{"FAKE_STAGEFIRE_INSTALL", "slow"}});
    // Made before the click, because the install takes the gate's path from the environment. It is
    // declared after `slow` and so ends first, which lets a held install run on when a check
    // fails.
    InstallGate gate(root_ / "install.gate");
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 400000));
    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    // Eight pixels inside the left edge lie in the button's padding of 22, so the point shows the
    // fill and not the label.
    const int x = static_cast<int>(choose->rect.Min.x + 8 * ui::Scale());
    const int y = static_cast<int>((choose->rect.Min.y + choose->rect.Max.y) / 2);
    // The pointer is moved off the button, since hovering could change the colour that is
    // compared.
    harness_.input().MoveTo(0, 0);
    EXPECT_TRUE(Near(harness_.Frame().At(x, y), ui::colour::kAccent)) << "the accent fill while nothing runs";
    ClickItem(*choose);
    ASSERT_TRUE(FrameUntil("Installing New Pack (1 of 1)"));
    Keep("dlc_en_installing");
    harness_.input().MoveTo(0, 0);
    EXPECT_FALSE(Near(harness_.Frame().At(x, y), ui::colour::kAccent)) << "dimmed while installing";

    // While the gate holds the install, both ways to another folder are tried: the button and a
    // drop. The drop is handed to the App as an event, so its folder need not exist.
    ClickItem(*choose);
    sdl3::Event drop;
    drop.type = sdl3::kEventDropFile;
    drop.text = (root_ / "elsewhere").string();
    harness_.app().HandleEvent(drop);
    harness_.Frames(3);
    EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), 1u) << "no second dialog";
    EXPECT_EQ(harness_.app().dlc.folder, chosen_.string()) << "a dropped folder waits for no install";
    // The rest of the install waits for this, so the final text could not come before it.
    gate.Release();
    ASSERT_TRUE(FrameUntil("1 package installed"));
}

TEST_F(DlcPageWindow, GermanShotsOfTheEmptyPageAnInstallAndAFailure) {
    // Starts the App again in German; the window, the folders and the fake game stay as SetUp left
    // them.
    StartApp(3);
    // Replaces the mode alone; the fixture's setting that makes fail.pkg fail still holds, so this
    // run has one success and one failure.
    stagefire::test::ScopedEnvironment slow({}, {{"FAKE_STAGEFIRE_INSTALL", "slow"}});
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"Neues Paket", 400000));
    WriteFile(chosen_ / "fail.pkg", PackageBytes(u"Kaputtes Paket", 1000));
    harness_.Frames(3);
    // The shot is taken once a text from the German table is on the page.
    ASSERT_TRUE(harness_.FindText(Texts(3)[411]));
    Keep("dlc_de_empty");
    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    ClickItem(*choose);
    // State 1 is a running install. The count of frames bounds the wait, so a run that does not
    // start cannot keep the loop going.
    for (int i = 0; i < 500 && harness_.app().dlc.installer.Progress().state != 1; ++i) harness_.Frame();
    harness_.Frames(3);
    Keep("dlc_de_installing");
    // Two things must be over: the page watching the install and the new listing being read.
    // Stopping at the first would catch the page before its list is back.
    for (int i = 0; i < 1000 && (harness_.app().dlc.install_watched || !harness_.app().dlc.installed); ++i) {
        harness_.Frame();
    }
    harness_.Frames(3);
    EXPECT_EQ(harness_.app().dlc.installer.Progress().failed, std::vector<std::string>{"Kaputtes Paket"});
    Keep("dlc_de_failed");
}

TEST_F(DlcPageWindow, AFolderDroppedFromAFileManagerIsSearchedOnThisPageOnly) {
    // A name a URI must escape, as a file manager sends it.
    const fs::path dropped = root_ / "My Packs \u00fc%";
    // In a URI the blank, the ü and the percent sign are written %20, %C3%BC and %25. Unescaping
    // must happen once: left out or done in part, it would name a folder that does not exist.
    WriteFile(dropped / "new.pkg", PackageBytes(u"New Pack", 3000));
    harness_.app().GoToPage(kPlayPage, false);
    harness_.Frames(2);
    // The window takes a drop on the Play page too; it is the page shown at that moment that
    // decides whether the folder is used.
    ASSERT_TRUE(DropFolder(dropped)) << "the window takes drops";
    harness_.Frames(3);
    EXPECT_TRUE(harness_.app().dlc.folder.empty()) << "a drop on the Play page changes nothing";
    EXPECT_FALSE(fs::exists(content_ / "new.pkg"));

    harness_.app().GoToPage(kDlcPage, false);
    harness_.Frames(2);
    ASSERT_TRUE(DropFolder(dropped));
    ASSERT_TRUE(FrameUntil("1 package installed"));
    EXPECT_EQ(harness_.app().dlc.folder, dropped.string()) << "the path as it was dropped";
    EXPECT_TRUE(fs::is_directory(content_ / "new.pkg"));
    // The drop stands in for the dialog, so the script must not have been called at all.
    EXPECT_TRUE(stagefire::test::FileLines(root_ / "zenity.txt").empty()) << "no dialog was asked";
}

// A PlayStation pad as the player's controller.
class DlcPageWithPad : public DlcPageWindow {
protected:
    void SetUp() override {
        DlcPageWindow::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the harness is used further.
        if (HasFatalFailure()) return;
        pad_ = virtual_pads::Attach(0x054C, 0x0CE6, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "PS5 pad");
        harness_.Frames(3);
        // SDL finds only joysticks that are already open by their instance id, so this comes after
        // the frames. Ids here are one above SDL's, which leaves 0 to mean no pad. The pointer is
        // not closed here, as this class did not open it.
        joystick_ = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad_ - 1));
        ASSERT_NE(joystick_, nullptr);
    }
    void TearDown() override {
        // pad_ is still 0 when SetUp stopped before attaching. The frames after it let the App
        // notice that the pad is gone before the environment is put back.
        if (pad_) virtual_pads::Detach(pad_);
        harness_.Frames(2);
        DlcPageWindow::TearDown();
    }
    // Frames are drawn after the press and after the release, so that the App sees the two as
    // separate changes; set back at once, the press could be missed.
    void Press(int button) {
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_PRESSED);
        harness_.Frames(2);
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_RELEASED);
        harness_.Frames(2);
    }
    void PressA() { Press(SDL_CONTROLLER_BUTTON_A); }
    sdl3::JoystickID pad_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

// The installing bar's filled length in a shot: the accent run along its middle row, which starts
// 24 px (scaled) inside the status area's left side, which is the choose button's.
int BarFill(const stagefire::test::WindowShot& shot, const ui::RecordedItem& choose, float s) {
    // The middle row lies 16 + 23 = 39 scaled pixels above the top of the choose button.
    const int y = static_cast<int>(choose.rect.Min.y - 16 * s - 23 * s);
    int x = static_cast<int>(choose.rect.Min.x + 24 * s + 1);
    int length = 0;
    // Counts up to the first pixel that is not the accent, or to the shot's right edge, and gives
    // 0 when the bar is empty. The wider tolerance of 40 lets blended pixels near the bar's edges
    // count as fill.
    while (x < shot.width && Near(shot.At(x, y), ui::colour::kAccent, 40)) {
        ++length;
        ++x;
    }
    return length;
}

TEST_F(DlcPageWithPad, ThePadsAOpensTheDialogAndDuringTheInstallNeitherAnotherANorADropTakesAFolder) {
    stagefire::test::ScopedEnvironment slow({}, {{"FAKE_STAGEFIRE_INSTALL", "slow"}});
    InstallGate gate(root_ / "install.gate");
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 400000));
    const fs::path elsewhere = root_ / "elsewhere";
    // A real package, so that a drop wrongly taken would leave other.pkg in the content folder,
    // which the last check looks for.
    WriteFile(elsewhere / "other.pkg", PackageBytes(u"Other Pack", 1000));
    const auto choose = harness_.FindItem("##dlc_choose");
    ASSERT_TRUE(choose);
    harness_.input().MoveTo(0, 0);
    harness_.Frames(2);
    ASSERT_EQ(GImGui->NavId, choose->id) << "with a pad the page's focus starts on the choice";
    // After the pointer moved, the pad's first press shows the focus ring (left: nothing is there).
    Press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    // Fetched again because `choose` is a copy from an earlier frame and keeps the flags it had
    // then.
    ASSERT_TRUE(harness_.FindItem("##dlc_choose")->flags & ui::kItemFocused);
    EXPECT_TRUE(stagefire::test::FileLines(root_ / "zenity.txt").empty());
    PressA();
    ASSERT_TRUE(FrameUntil("Installing New Pack (1 of 1)")) << "A opened the dialog";
    EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), 1u);

    // The bar's fill grows with the copied bytes: two shots at two steps of the install.
    const float s = ui::Scale();
    int first = 0, later = 0, height = 0;
    std::uint64_t first_done = 0;
    // Ends when the install is no longer running or after 400 rounds; `first` and `later` then
    // stay 0 and the checks below fail.
    for (int i = 0; i < 400 && harness_.app().dlc.installer.Progress().state == 1; ++i) {
        const std::uint64_t done = harness_.app().dlc.installer.Progress().done;
        const stagefire::test::WindowShot shot = harness_.Frame();
        // The progress is read before and after the drawing. A shot is used when both agree, since
        // otherwise it is not known which value the bar shows.
        if (done == 0 || done != harness_.app().dlc.installer.Progress().done) continue;  // moved while drawn
        if (first == 0) {
            first = BarFill(shot, *choose, s);
            first_done = done;
            // Let through after the first shot has been measured, so the second one must show more
            // bytes than first_done.
            gate.Step();  // the install's next part
        } else if (done > first_done) {
            later = BarFill(shot, *choose, s);
            // Its height along the column of the fill's middle, away from the rounded ends.
            const int x = static_cast<int>(choose->rect.Min.x + 24 * s) + later / 2;
            // Counts the accent pixels in one column, from 60 scaled pixels above the button down
            // to its top edge; the bar is 6 scaled pixels high.
            for (int y = static_cast<int>(choose->rect.Min.y - 60 * s); y < choose->rect.Min.y; ++y) {
                height += Near(shot.At(x, y), ui::colour::kAccent, 40) ? 1 : 0;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(first, 0) << "the bar shows the first part";
    EXPECT_GT(later, first) << "and grows";
    EXPECT_NEAR(height, 6 * s, 1.5f);

    // The gate still holds the install, so both attempts fall within it: another press of A and a
    // drop the window itself accepts.
    PressA();
    ASSERT_TRUE(DropFolder(elsewhere));
    harness_.Frames(2);
    EXPECT_EQ(stagefire::test::FileLines(root_ / "zenity.txt").size(), 1u) << "no second dialog while installing";
    EXPECT_EQ(harness_.app().dlc.folder, chosen_.string()) << "nor a dropped folder";
    gate.Release();
    ASSERT_TRUE(FrameUntil("1 package installed"));
    EXPECT_FALSE(fs::exists(content_ / "other.pkg"));
}

// The page's geometry at two window sizes, drawn into a content rectangle the test chooses.
class DlcPageLayout : public DlcPageWindow, public ::testing::WithParamInterface<WindowSize> {
protected:
    // The test's parameter is the window size, so SetUp opens the window and fills in the options
    // to match it.
    WindowSize Size() const override { return GetParam(); }
};

TEST_P(DlcPageLayout, ItemsSitWhereTheLayoutPutsThem) {
    Install("a.pkg", 500, u"Pack A");
    Install("b.pkg", 500, u"Pack B");
    const float s = ui::Scale();
    // The rectangle leaves 96 scaled pixels at the top and 60 at the bottom. In a 1280 by 720
    // window at a scale of 1 it runs from 96 to 660, so the choose button must end at 616.
    const float L = 0, T = 96 * s, R = static_cast<float>(Size().width), B = static_cast<float>(Size().height) - 60 * s;
    // Refreshed and awaited while the App still draws its own page, because the listing is taken
    // up in the App's frame and not in the page's Draw().
    harness_.app().dlc.RefreshInstalled(harness_.app());
    ASSERT_TRUE(FrameUntil("Pack B")) << "listed by the App's frame";
    // The function refers to this test's local variables, so it has to be taken out again before
    // the test returns, as the last line does.
    harness_.DrawTestPage([&] { harness_.app().dlc.Draw(harness_.app(), ImRect(L, T, R, B)); });
    harness_.Frames(2);

    const auto title = harness_.FindText(ui::ToUpper(Texts(1)[304]));
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->min.x, L + 40 * s, 1.5f);
    EXPECT_NEAR(title->min.y, T + 24 * s, 1.5f);
    const auto choose = harness_.FindItem("##dlc_choose");
    const auto open = harness_.FindItem("##dlc_open");
    ASSERT_TRUE(choose && open);
    EXPECT_NEAR(choose->rect.Min.x, L + 64 * s, 1.5f);
    EXPECT_NEAR(choose->rect.GetHeight(), 52 * s, 1.5f);
    EXPECT_NEAR(choose->rect.Max.y, B - 44 * s, 1.5f);
    const auto label = harness_.FindText(ui::ToUpper(Texts(1)[308]));
    ASSERT_TRUE(label);
    // The width is made up of 22 pixels of padding on both sides, the confirm glyph, a gap of 10
    // and the label as it was measured, so it follows the font and the language.
    EXPECT_NEAR(choose->rect.GetWidth(),
                2 * 22 * s + ui::HintGlyphWidth(ui::Hint::kConfirm, 24) + 10 * s + (label->max.x - label->min.x), 1.5f);
    EXPECT_NEAR(open->rect.Min.x - choose->rect.Max.x, 12 * s, 1.5f);
    const std::vector<ui::RecordedItem> buttons = RemoveButtons();
    ASSERT_EQ(buttons.size(), 2u);
    for (const ui::RecordedItem& button : buttons) {
        EXPECT_NEAR(button.rect.GetHeight(), 40 * s, 1.5f);
        EXPECT_NEAR(button.rect.Max.x, R - 76 * s, 1.5f) << "no scrollbar with two rows";
    }
    EXPECT_NEAR(buttons[1].rect.Min.y - buttons[0].rect.Min.y, 76 * s, 1.5f);
    harness_.DrawTestPage({});
}

INSTANTIATE_TEST_SUITE_P(Windows, DlcPageLayout, ::testing::Values(WindowSize{1280, 720}, WindowSize{1920, 1080}),
                         [](const auto& info) {
                             // GoogleTest takes letters, digits and underscores in these names,
                             // hence an "x" between the numbers, as in 1280x720.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(DlcPageText, SizesAndTheStatusAreaFollowTheState) {
    const TextTable& english = Texts(1);
    const TextTable& german = Texts(3);
    // Whole megabytes, rounded up: one byte is 1 MB, and one byte less than 2^30 is 1024 MB. From
    // 2^30 on the size is in gigabytes with one decimal, after a comma in German.
    EXPECT_EQ(DlcSizeText(1, english), "1 MB");
    EXPECT_EQ(DlcSizeText(1073741823, english), "1024 MB");
    EXPECT_EQ(DlcSizeText(1073741824, english), "1.0 GB");
    EXPECT_EQ(DlcSizeText(1073741824, german), "1,0 GB");

    DlcState dlc;
    DlcInstallProgress progress;
    EXPECT_EQ(DlcStatusOf(dlc, progress, english).line1, "Drop the folder here");
    dlc.folder = "/media/packs";
    // A search that found nothing is an empty list, which differs from no list at all: without one
    // the page still asks for a folder.
    dlc.packages.emplace();
    DlcStatus status = DlcStatusOf(dlc, progress, english);
    EXPECT_EQ(status.line1, "No packages found");
    EXPECT_EQ(status.line2, "/media/packs");
    // Packages were found, yet no install has run, which means that there was nothing new among
    // them.
    dlc.packages->resize(1);
    EXPECT_EQ(DlcStatusOf(dlc, progress, english).line1, "They were already installed");
    progress.state = 1;
    progress.name = "New Pack";
    // The index counts from 0, so 1 is shown as "2 of 3".
    progress.index = 1;
    progress.count = 3;
    progress.done = 25;
    progress.total = 100;
    status = DlcStatusOf(dlc, progress, english);
    EXPECT_TRUE(status.busy);
    EXPECT_EQ(status.line1, "Installing New Pack (2 of 3)");
    EXPECT_EQ(status.line2, "/media/packs");
    // 25 of 100 bytes done.
    EXPECT_FLOAT_EQ(status.fraction, 0.25f);
    progress.state = 2;
    progress.installed = 2;
    status = DlcStatusOf(dlc, progress, english);
    EXPECT_EQ(status.line1, "2 packages installed");
    EXPECT_EQ(status.line2, "They now show in the installed list.");
    // With nothing installed the first line goes back to the invitation, and the failures take the
    // second line in red, joined by commas in the order given.
    progress.installed = 0;
    progress.failed = {"A", "B"};
    status = DlcStatusOf(dlc, progress, english);
    EXPECT_EQ(status.line1, "Drop the folder here");
    EXPECT_EQ(status.line2, "Not installed: A, B. The game's log (logs folder) says why.");
    EXPECT_EQ(status.line2_colour, ui::colour::kRed);
}

}  // namespace
}  // namespace launcher::dlc_test
