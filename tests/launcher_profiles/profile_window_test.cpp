// The avatars and the first profile's creation form on a real window, driven with real keys and
// clicks, checked by readback, the item records and the files the form writes.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <set>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/default_name.h"
#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/svg.h"
#include "platform/known_folders.h"
#include "profile_store/play_time.h"
#include "profile_store/store_text.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/noise_bytes.h"
#include "tests/support/scoped_environment.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;
using stagefire::test::WindowShot;



// Opens a real window and points the profile store at a fresh folder of the test. The folders are
// made as members, before SetUp runs, so a test can fill them first and then start the launcher on
// them.
class ProfileWindow : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(1280, 720, error)) << error;
        // After the harness, which names a store of its own.
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{{"VELMORA_RECOMPS_DIR", root_.string()}});
    }
    ui::RecordedItem Item(const std::string& id) {
        const auto item = harness_.FindItem(id);
        EXPECT_TRUE(item) << id;
        // A missing item fails the test but gives an empty record, so the checks that follow still
        // run instead of reading an empty optional.
        return item ? *item : ui::RecordedItem{};
    }
    // A launcher with the game's files on a store of its own, which holds the test's files before.
    App& StartLauncher() {
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        App& app = harness_.StartApp(std::move(options), 1, AppEnvironment{});
        // Tests look at the dialog, the items and the texts as soon as this returns, so the first
        // frames are run here.
        harness_.Frames(3);
        return app;
    }
    void ClickItem(const std::string& id) {
        const ImVec2 centre = Item(id).rect.GetCenter();
        harness_.Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
    }
    PageHarness harness_;
    const fs::path root_ = test::FreshFolder("store");
    const fs::path folder_ = test::LauncherWithGame();
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
};

// The ABGR colour of 0xRRGGBB.
std::uint32_t Abgr(std::uint32_t rgb) { return 0xff000000u | (rgb & 0xff) << 16 | (rgb & 0xff00) | (rgb >> 16 & 0xff); }

TEST_F(ProfileWindow, AvatarsRingsColoursAndPictures) {
    struct Drawn {
        float size;
        std::string name;
        int colour;
    };
    // The sizes stand on both sides of the two steps of the ring's width, at 48 and at 96. Colours
    // 9 and -3 lie outside the six colours, "nobody" is no avatar's name, and "photo" comes
    // without a texture.
    std::vector<Drawn> drawn = {{47, "fox", 0},  {48, "fox", 1},     {95, "fox", 2},    {96, "fox", 3},
                                {96, "owl", 9},  {96, "robot", -3},  {96, "cat", 4},    {96, "skull", 0},
                                {96, "nobody", 0}, {96, "photo", 0}};
    // Five avatars to a row, 110 pixels apart: index 7 lands at 230, 120. These places are plain
    // pixels, while the drawn sizes are multiplied by the scale.
    const auto Origin = [](std::size_t i) { return ImVec2(10 + static_cast<float>(i % 5) * 110, 10 + (i / 5) * 110.0f); };
    harness_.DrawTestPage([&] {
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            ui::DrawAvatar(Origin(i), drawn[i].size, drawn[i].name, nullptr, drawn[i].colour);
        }
    });
    harness_.Frame();
    const WindowShot shot = harness_.Frame();
    const float s = ui::Scale();
    // The ring along the centre row from the left edge, in the profile's colour.
    const auto RingWidth = [&](std::size_t i, std::uint32_t colour) {
        const ImVec2 at = Origin(i);
        const int y = static_cast<int>(std::floor(at.y + drawn[i].size * s / 2 + 0.5f));
        int width = 0;
        // The walk stops at the middle, so the right side of the ring is not counted as well.
        // Pixels blended at the ring's edges may miss the colour, hence the tolerance of one where
        // the width is checked.
        for (int x = static_cast<int>(at.x) + 1; x < at.x + drawn[i].size * s / 2; ++x) {
            if (stagefire::test::NearColour(shot.At(x, y), colour, 8)) ++width;
        }
        return width;
    };
    // Expected widths for 47, 48, 95 and 96, before the scale.
    const int rings[] = {2, 3, 3, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(RingWidth(i, ProfileColour(drawn[i].colour)), rings[i] * s, 1) << "size " << drawn[i].size;
    }
    EXPECT_GE(RingWidth(4, Abgr(0xF28AB2)), 3) << "colour 9 draws colour 5";
    EXPECT_GE(RingWidth(5, Abgr(0x4FC1B5)), 3) << "colour -3 draws colour 0";

    // The pictures, compared over a row through the eyes.
    const auto Row = [&](std::size_t i) {
        std::vector<std::uint32_t> row;
        const ImVec2 at = Origin(i);
        // The row runs from 12 to 84 of 96 to stay clear of the ring. The fox at index 3 and the
        // unknown name at index 8 have different ring colours and could not compare equal with the
        // ring included.
        for (int x = static_cast<int>(at.x + 12 * s); x < at.x + 84 * s; ++x) {
            const std::uint8_t* p = shot.At(x, static_cast<int>(at.y + 50 * s));
            row.push_back(p[0] | p[1] << 8 | p[2] << 16);
        }
        return row;
    };
    EXPECT_EQ(Row(8), Row(3)) << "an unknown name draws the fox";
    std::set<std::vector<std::uint32_t>> distinct;
    // These are the fox, owl, robot, cat and skull at one size; two equal rows would collapse in
    // the set and lower its size.
    for (std::size_t i : {3, 4, 5, 6, 7}) distinct.insert(Row(i));
    EXPECT_EQ(distinct.size(), 5u) << "five distinct avatars";
    const ImVec2 photo = Origin(9);
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(static_cast<int>(photo.x + 48 * s), static_cast<int>(photo.y + 40 * s)),
                                      Abgr(0x9AA3B2), 12))
        << "the silhouette's head";
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(static_cast<int>(photo.x + 22 * s), static_cast<int>(photo.y + 30 * s)),
                                      Abgr(0x3A4150), 12))
        << "the silhouette's ground";

    // Each body fills its square with its background.
    const std::uint32_t grounds[] = {0x2E3B4E, 0x3B2F5C, 0x1F4A47, 0x4A2A3A, 0x2A2A2E, 0x3A4150};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>" +
                                std::string(AvatarBody(i)) + "</svg>";
        // The view box and the raster are both 100 by 100, so one drawing unit is one pixel.
        const auto pixels = ui::RasteriseSvgPixels(svg, 100, 100, 1, 0, 0);
        ASSERT_TRUE(pixels) << i;
        // The points lie one pixel inside each corner, away from the blended border. A body with
        // rounded corners would fail here.
        for (const auto& [x, y] : {std::pair{1, 1}, {98, 1}, {1, 98}, {98, 98}}) {
            // Four bytes to a pixel, row by row: the point 98, 1 starts at byte (100 + 98) * 4 =
            // 792.
            const std::uint8_t* p = pixels->data() + (y * 100 + x) * 4;
            EXPECT_TRUE(stagefire::test::NearColour(p, Abgr(grounds[i]), 2)) << "avatar " << i << " at " << x << "," << y;
        }
    }
}

TEST_F(ProfileWindow, TheFirstStartAsksForAProfileAndCreatesIt) {
    App& app = StartLauncher();
    // The dialog value 1 is the creation form, 2 the question about saves, and 0 means that none
    // is open.
    ASSERT_EQ(app.profiles.dialog, 1);
    EXPECT_TRUE(harness_.FindText("CREATE YOUR PROFILE"));
    const passwd* user = getpwuid(getuid());
    ASSERT_TRUE(user);
    // pw_gecos can be null, which counts as an empty text and leads to the login name.
    EXPECT_EQ(app.profiles.name, ProfileNameFromPasswd(user->pw_gecos ? user->pw_gecos : "", user->pw_name));

    // The layout: a 600 wide card centred, 28 inside it (all times the scale).
    const float s = ui::Scale();
    const ImRect first = Item("##avatar0").rect;
    // At a scale of 1 the card begins at (1280 - 600) / 2 = 340 and the first avatar at 368.
    EXPECT_NEAR(first.Min.x - 28 * s, (1280 - 600 * s) / 2.0f, 1.0);
    for (std::size_t i = 0; i < 6; ++i) {
        const ImRect cell = Item("##avatar" + std::to_string(i)).rect;
        EXPECT_NEAR(cell.GetWidth(), 76 * s, 0.5);
        EXPECT_NEAR(cell.GetHeight(), 76 * s, 0.5);
        EXPECT_NEAR(cell.Min.x, first.Min.x + 86 * s * static_cast<float>(i), 0.5);
        const ImRect swatch = Item("##color" + std::to_string(i)).rect;
        EXPECT_NEAR(swatch.GetWidth(), 44 * s, 0.5);
        EXPECT_NEAR(swatch.Min.x, first.Min.x + 54 * s * static_cast<float>(i), 0.5);
    }
    const ImRect create = Item("##create_profile").rect;
    EXPECT_NEAR(create.GetHeight(), 46 * s, 0.5);
    // 544 is the card's width of 600 less the inset of 28 on both sides, so the button ends at the
    // right inset.
    EXPECT_NEAR(create.Max.x, first.Min.x + 544 * s, 1.0);

    // The field holds the keyboard: 15 characters and no more; blanks alone do not create.
    for (int i = 0; i < 20; ++i) harness_.TapKey(XK_End);
    // Twenty characters pass the limit however short the suggested name is, even when it is empty.
    for (int i = 0; i < 20; ++i) harness_.TapKey(XK_x);
    EXPECT_EQ(Utf8Length(app.profiles.name), 15u);
    EXPECT_TRUE(harness_.FindText("15/15"));
    // More presses than the 15 characters the field can hold, so it is surely empty before the
    // blank is typed.
    for (int i = 0; i < 20; ++i) harness_.TapKey(XK_BackSpace);
    harness_.TapKey(XK_space);
    EXPECT_EQ(app.profiles.name, " ");
    EXPECT_FALSE(Item("##create_profile").enabled);
    harness_.TapKey(XK_b);
    harness_.TapKey(XK_o);
    // The field now holds " bo ", with a blank on either side, and the stored name must have lost
    // both.
    harness_.TapKey(XK_space);
    EXPECT_TRUE(Item("##create_profile").enabled);

    ClickItem("##avatar1");
    ClickItem("##color3");
    ClickItem("##create_profile");
    harness_.Frames(2);
    EXPECT_EQ(app.profiles.dialog, 0) << "the form closes onto the Play page";
    EXPECT_EQ(app.CurrentPage(), kPlayPage);
    // The store is loaded again from disk, so these checks see what was written and not what the
    // running app holds in memory.
    const ProfileStore store = ProfileStore::Load();
    ASSERT_TRUE(store.Current());
    EXPECT_EQ(store.current, app.profiles.store.current);
    EXPECT_EQ(store.Current()->name, "bo") << "trimmed";
    EXPECT_EQ(store.Current()->avatar, "owl");
    EXPECT_EQ(store.Current()->color, 3);
    // By now the launcher has also written the game's own record, filed under its title id, with
    // the path of the running executable in it.
    const std::string game = test::ReadFile(root_ / "games" / "51A70C3E" / "game.toml");
    for (const std::string& part : {std::string("\"Stagefire\""), std::string("16727450"), std::string("\"0.1.0\""),
                                    platform::ExecutablePath().string()}) {
        EXPECT_NE(game.find(part), std::string::npos) << part << " in " << game;
    }
    app.Close();
}

TEST_F(ProfileWindow, TheKeepSavesQuestionTakesTheInstallationsSaves) {
    ProfileStore store;
    store.root = root_;
    const Profile* profile = store.CreateProfile("Ana", "fox", 0, "test");
    ASSERT_TRUE(profile);
    // Both saves have the same path below their roots, the profile's folder and userdata. This
    // overlap, with a profile already there, brings up the question instead of the creation form.
    const fs::path own = profile->folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat";
    test::WriteFile(own, "profile");
    test::WriteFile(folder_ / "userdata" / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "installation");
    App& app = StartLauncher();
    ASSERT_EQ(app.profiles.dialog, 2);
    std::string title;
    // The title is drawn as several wrapped lines, found by font and size. Each gets a blank
    // behind it, so the search text can run across a line break.
    for (const ui::RecordedText& text : harness_.Texts()) {
        if (text.font == ui::Font::kOswaldBold && text.size == 28) title += text.text + " ";
    }
    EXPECT_NE(title.find("THIS PROFILE ALREADY HAS SAVES OF STAGEFIRE "), std::string::npos)
        << "the title, upper-cased and wrapped: " << title;
    const float s = ui::Scale();
    const ImRect installation = Item("##keep_installation").rect;
    const ImRect kept = Item("##keep_profile").rect;
    EXPECT_NEAR(kept.Min.x - installation.Max.x, 10 * s, 1.0);
    // At a scale of 1 the card ends at (1280 + 560) / 2 = 920, and the right button at 892.
    EXPECT_NEAR(kept.Max.x + 28 * s, (1280 + 560 * s) / 2, 1.0) << "right-aligned in a 560 wide card";
    ClickItem("##keep_installation");
    harness_.Frames(2);
    EXPECT_EQ(app.profiles.dialog, 0);
    // The installation's file has replaced the profile's own one, and the backups folder must
    // exist once that has happened.
    EXPECT_EQ(test::ReadFile(own), "installation");
    EXPECT_TRUE(fs::exists(root_ / "backups"));
    EXPECT_TRUE(harness_.FindText("Your Stagefire saves are in your profile now.")) << "the Play page's banner";
    app.Close();
}

// The photo through the open-file dialog: a stand-in zenity answers with the path the test names.
TEST_F(ProfileWindow, APhotoBecomesTheAvatarAndAnUnreadableOneIsRefused) {
    const fs::path tools = test::FreshFolder("tools");
    const fs::path answer = tools / "answer";
    // The script reads the answer file each time it runs, so one script can give a different path
    // for each choice.
    test::WriteFile(tools / "zenity", "#!/bin/sh\ncat \"" + answer.string() + "\"\n");
    fs::permissions(tools / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The folder goes in front so that this zenity is found before an installed one. The old PATH
    // stays behind it, as the script itself needs cat.
    stagefire::test::ScopedEnvironment on_path({}, {{"PATH", tools.string() + ":" + (path ? path : "")}});
    Picture wide;
    // Wider than high on purpose of the shape: the saved avatar must still come out as a square of
    // 256.
    wide.width = 300;
    wide.height = 200;
    wide.pixels.assign(300 * 200 * 4, 0);
    for (std::size_t i = 0; i < wide.pixels.size(); i += 4) {
        wide.pixels[i + 1] = 255;  // green
        wide.pixels[i + 3] = 255;
    }
    ASSERT_TRUE(SaveAvatarPng(tools / "photo.png", wide));
    test::WriteFile(tools / "broken.png", "not a picture");

    App& app = StartLauncher();
    ASSERT_EQ(app.profiles.dialog, 1);
    // The answer comes from another process, so frames keep running for about two seconds at most,
    // 200 turns of 10 ms. The condition passed in must not hold before the click, or the wait ends
    // at once.
    const auto Choose = [&](const fs::path& file, const std::function<bool()>& answered) {
        test::WriteFile(answer, file.string() + "\n");
        ClickItem("##avatar5");
        for (int i = 0; i < 200 && !answered(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            harness_.Frame();
        }
    };
    // The unreadable file goes first, so that the good photo afterwards also shows that the error
    // text is cleared.
    Choose(tools / "broken.png", [&] { return !app.profiles.form_error.empty(); });
    EXPECT_EQ(app.profiles.form_error, "That image could not be read.");
    EXPECT_EQ(app.profiles.avatar_choice, 0) << "the choice stays";
    Choose(tools / "photo.png", [&] { return app.profiles.photo.has_value(); });
    EXPECT_TRUE(app.profiles.form_error.empty());
    // -1 stands for the chosen photo; 0 and up are the drawn avatars.
    EXPECT_EQ(app.profiles.avatar_choice, -1);
    const WindowShot shot = harness_.Frame();
    const ImVec2 cell = Item("##avatar5").rect.GetCenter();
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(static_cast<int>(cell.x), static_cast<int>(cell.y)), 0xff00ff00, 8))
        << "the photo cell shows it";

    ClickItem("##create_profile");
    harness_.Frames(2);
    const ProfileStore store = ProfileStore::Load();
    ASSERT_TRUE(store.Current());
    EXPECT_EQ(store.Current()->avatar, "photo");
    const std::optional<Picture> saved = LoadPicture(store.Current()->folder / "avatar.png");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 256u);
    EXPECT_EQ(saved->height, 256u);
    app.Close();
}

TEST_F(ProfileWindow, APhotoTheEncoderRefusesGivesTheFox) {
    App& app = StartLauncher();
    ASSERT_EQ(app.profiles.dialog, 1);
    Picture empty;  // 0 x 0
    // The picture is set directly, without the file dialog, so the choice has to be switched to
    // the photo by hand in the next line.
    app.profiles.SetAvatarPhoto(empty);
    app.profiles.avatar_choice = -1;
    harness_.Frame();
    ClickItem("##create_profile");
    const ProfileStore store = ProfileStore::Load();
    ASSERT_TRUE(store.Current());
    // The profile is created all the same: a picture that cannot be encoded costs only the photo,
    // and no avatar.png is left behind.
    EXPECT_EQ(store.Current()->avatar, "fox");
    EXPECT_FALSE(fs::exists(store.Current()->folder / "avatar.png"));
    app.Close();
}

// A profile's file that cannot be read whole: the Play page's banner says which copy keeps it, the
// profile stays with what could be read, and the play that follows is counted on top of the time that
// could be read. What cannot be read at all is named and left as it is.
TEST_F(ProfileWindow, DamagedProfileFilesAreToldKeptAndCountedOn) {
    const std::string random = stagefire::test::NoiseBytes(200, 88172645u);
    struct Case {
        const char* what;
        const char* file;                  // under the profile's folder
        std::optional<std::string> bytes;  // none: a folder in its place
        const char* banner;                // the copy's name in the profile's folder
        bool listed;
        std::int64_t seconds_before;  // the play time that could be read
    };
    const char* kMended = "A profile file could not be read whole and was mended from what could be read; the file "
                          "as found is kept as profiles/";
    // Damage to profile.toml or to the unlock state leaves the 90 seconds alone, as play time has
    // its own file. In that file, the 40 read before the broken table is kept, while a value that
    // is no number counts as 0.
    const Case cases[] = {
        {"random bytes", "profile.toml", random, "profile.toml.bad.", true, 90},
        {"a quote left open", "profile.toml", "name = \"QA Tester\ncreated = 5\n", "profile.toml.bad.", true, 90},
        {"no bytes", "profile.toml", "", "profile.toml.bad.", true, 90},
        {"values of other kinds", "profile.toml", "name = \"Ana\"\ncreated = \"yesterday\"\n", "profile.toml.bad.",
         true, 90},
        {"a folder", "profile.toml", std::nullopt, nullptr, false, 0},
        {"play time: a number that is none", "games/51A70C3E.toml", "seconds = \"lots\"\n",
         "games/51A70C3E.toml.bad.", true, 0},
        {"play time: a table left open", "games/51A70C3E.toml", "seconds = 40\nsessions = 2\n[days\n",
         "games/51A70C3E.toml.bad.", true, 40},
        {"unlock state: a block cut", "achievements/51A70C3E.toml", "[unlocked.1]\nfiletime = 5\n\n[unlocked.2\n",
         "achievements/51A70C3E.toml.bad.", true, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty store; the .bad copy or the folder of the case before
        // would otherwise still be there.
        fs::remove_all(root_);
        ProfileStore store;
        store.root = root_;
        const Profile* made = store.CreateProfile("Ana", "fox", 0, "test");
        ASSERT_TRUE(made);
        const Profile profile = *made;
        const fs::path play_file = PlayTimePath(profile.folder, kGameTitleId);
        // Written before the damage, so that cases aimed at this same file replace it and the
        // others find 90 seconds.
        test::WriteFile(play_file, "seconds = 90\nsessions = 1\n");
        const fs::path file = profile.folder / c.file;
        // A folder cannot be created where a file stands. For the unlock state there may be no
        // file yet, which remove accepts.
        fs::remove(file);
        if (c.bytes) {
            test::WriteFile(file, *c.bytes);
        } else {
            fs::create_directories(file);
        }

        std::int64_t now = 1710000000;
        std::uint64_t ticks = 50'000'000;
        AppEnvironment clocks;
        // Both clocks read the test's variables by reference, so time moves only when the test
        // changes them, even after the app has started.
        clocks.wall_clock_seconds = [&] { return now; };
        clocks.interrupt_time = [&] { return ticks; };
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        App& app = harness_.StartApp(std::move(options), 1, std::move(clocks));
        harness_.Frames(3);
        if (!c.listed) {
            // The only profile has no record: the first start's form asks for one, and the Play page
            // behind it names the file.
            ASSERT_EQ(app.profiles.dialog, 1);
            // Closing the form by hand brings the Play page and its banner to the front.
            app.profiles.dialog = 0;
            harness_.Frames(2);
        }
        std::string joined;
        bool in_banner = false;
        for (const ui::RecordedText& text : harness_.Texts()) {
            if (text.text.starts_with("A profile file could not be read")) in_banner = true;
            // From the banner's first line on, the texts in its font and size are joined. Blanks
            // are then removed on both sides, so the comparison does not depend on where the lines
            // wrap.
            if (in_banner && text.font == ui::Font::kSourceSansMedium && text.size == 14) joined += text.text;
        }
        const std::string folder_name = PathToUtf8(profile.folder.lexically_relative(root_));
        std::string expected = c.bytes ? std::string(kMended) + profile.id + "/" + c.banner
                                       : "A profile file could not be read and was left as it is: " + folder_name +
                                             "/profile.toml.";
        std::erase(joined, ' ');
        std::erase(expected, ' ');
        EXPECT_EQ(joined, expected) << "the banner's wrapped lines";

        fs::path copy = file;
        // += extends the file name itself, giving profile.toml.bad; a slash would look for a file
        // inside it.
        copy += ".bad";
        if (c.bytes) {
            EXPECT_EQ(test::ReadFile(copy), *c.bytes);
        } else {
            // symlink_status does not follow links, so a link to a folder would not pass for the
            // folder that stood there.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(file))) << "what stood there stays";
        }
        if (c.listed) {
            ASSERT_NE(app.profiles.store.Current(), nullptr);
            EXPECT_EQ(app.profiles.store.Current()->id, profile.id);
            app.profiles.StartPlaySession(app);
            // Ten million ticks make a second. Both clocks move on by the same 30 seconds between
            // the start and the end of the session.
            ticks += 30 * 10'000'000ull;
            now += 30;
            app.profiles.EndPlaySession(app);
            // With 90 seconds readable the file now says 120, with 40 it says 70, and with none
            // 30.
            EXPECT_EQ(ReadPlayTime(play_file).seconds, c.seconds_before + 30) << "counted on what could be read";
            const ProfileStore after = ProfileStore::Load();
            // A fresh load finds nothing damaged, so the mended file was written back and the
            // message is not due again.
            EXPECT_TRUE(after.damaged_files.empty());
            ASSERT_NE(after.Find(profile.id), nullptr) << "the profile is still there after the play";
        }
        // The app's clocks refer to variables of this loop turn, so it is closed before they go.
        app.Close();
    }
}

}  // namespace
}  // namespace launcher
