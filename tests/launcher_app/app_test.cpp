// The App without a window: what construction starts in each mode, the page table, tab cycling,
// where Back leads, the footer's hints, the controller family from events, dropped files, the
// update check's task, the options' save failures, what a read gives the profile store, the busy
// reasons and the closing wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/options/key_value_reader.h"
#include "launcher/pages/play_page.h"
#include "launcher/shell/app.h"
#include "launcher/shell/gamepads.h"
#include "loopback_server.h"
#include "platform/message_box.h"
#include "tests/launcher_setup/xdvdfs_image_builder.h"
#include "tests/support/file_lines.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The profile store of every App here is an empty folder of this process, unless a test gives one.
const bool kNoStore = [] {
    // This runs while the program's globals are set up, ahead of the test bodies, so an App built
    // without further care does not open the player's own profile store. The last argument of
    // setenv replaces a value that is already set.
    const fs::path root = stagefire::test::ProcessTempFolder() / "no_store";
    fs::create_directories(root);
    return setenv("VELMORA_RECOMPS_DIR", root.c_str(), 1) == 0;
}();

// A launcher folder of its own, with the game's files in place when asked.
fs::path LauncherFolder(bool game_files) {
    // The counter lasts for the whole process: the calls give app1, app2 and so on. A test that
    // checks whether an options file was written relies on no earlier test having used the folder.
    static int number = 0;
    const fs::path folder = stagefire::test::ProcessTempFolder() / ("app" + std::to_string(++number));
    fs::create_directories(folder / "assets");
    // The file's presence is what keeps an App out of set-up mode in these tests; four bytes are
    // enough, as construction is not asked to run it.
    if (game_files) std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    return folder;
}

// Sets where a save would go but writes nothing itself, so an options file found in the folder
// later proves that the App saved.
Options OptionsIn(const fs::path& folder, bool check_updates) {
    Options options;
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = check_updates;
    return options;
}

// The wall clock is fixed at 1700000000, which makes the stamp of a successful update check a
// value the tests can compare. The address is empty by default, and with an empty address no check
// starts, so a test has to name a server to get one.
AppEnvironment Environment(std::vector<std::string> arguments, std::string url = "") {
    AppEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.built_in_release_url = std::move(url);
    environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
    return environment;
}

// Waits until the App's update check has been taken by a poll (each poll is what a frame runs).
void WaitForCheck(App& app) {
    // Gives up after 500 rounds of 10 ms, about five seconds, without reporting it. Callers
    // therefore assert last_check themselves before they look into it.
    for (int i = 0; i < 500 && !app.updates.last_check; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app.updates.Apply(app);
    }
}

// Set-up mode wins over the other settings: the first three cases have update checks on, yet none
// starts, because either the game's files are missing or the first-run argument forces set-up even
// with the files in place. Outside set-up the option alone decides, as the last two cases differ
// in nothing else.
TEST(AppConstruction, ModesDecideWhatStarts) {
    stagefire::test::LoopbackServer server;
    server.Route("/releases", {200, {}, R"([{"tag_name":"v0.2.0","draft":false,"prerelease":false,"assets":[]}])"});
    const std::string url = server.Url("/releases");
    struct Case {
        const char* name;
        bool game_files;
        std::vector<std::string> arguments;
        bool check_updates;
        bool setup;
        bool profile_chosen;
        bool checked;
    };
    const Case cases[] = {
        {"first run with the files", true, {"--launcher_first_run"}, true, true, false, false},
        {"no files", false, {}, true, true, false, false},
        {"no files, first run", false, {"--launcher_first_run"}, true, true, false, false},
        {"files, checks on", true, {}, true, false, true, true},
        {"files, checks off", true, {}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = LauncherFolder(c.game_files);
        App app(OptionsIn(folder, c.check_updates), 1, Environment(c.arguments, url));
        EXPECT_EQ(app.InSetupMode(), c.setup);
        // The shared store is empty, so outside set-up mode it is the open dialog that makes this
        // true, not a current profile.
        EXPECT_EQ(app.profiles.dialog != 0 || app.profiles.store.Current() != nullptr, c.profile_chosen)
            << "the profile is chosen, or its creation asked for";
        EXPECT_EQ(app.updates.leftover_cleanings, 1) << "the leftovers are cleaned in every mode";
        // No poll has run since construction, so a check that was started still counts as busy
        // here, even if the server has answered already.
        EXPECT_EQ(app.BusyReason().find("the update check") != std::string::npos, c.checked) << app.BusyReason();
        // Closing waits for a running check, so one case's request does not reach into the next
        // case.
        app.Close();
    }
    // The command line's address replaces the built-in one, also when that is empty.
    const fs::path folder = LauncherFolder(true);
    // The option is on and the built-in address is empty, so the successful result below can only
    // come from the address on the command line.
    App app(OptionsIn(folder, true), 1, Environment({"--launcher_update_url=" + url}, ""));
    EXPECT_EQ(app.updates.release_url, url);
    WaitForCheck(app);
    ASSERT_TRUE(app.updates.last_check);
    EXPECT_TRUE(app.updates.last_check->ok);
}

// The pages run from 0 to 11. The values just outside, 12 and -1, check that the name lookup is
// bounded at both ends and answers "?" there.
TEST(AppTables, PageNames) {
    const std::pair<Page, const char*> cases[] = {
        {0, "Play"}, {1, "DLC"}, {2, "Achievements"}, {3, "Controls"}, {4, "Settings: Video"},
        {5, "Settings: Graphics"}, {6, "Settings: Game"}, {7, "Updates"}, {8, "Profiles"}, {9, "Profile"},
        {10, "Profile: a game"}, {11, "Profile: edit"}, {12, "?"}, {-1, "?"}};
    for (const auto& [page, name] : cases) EXPECT_EQ(PageName(page), name) << page;
}

// Pages 4 to 6 share one tab: forward from 4 or 5 lands on 7, and back from 6 lands on 3. The ends
// wrap, 7 to 0 and 0 to 7. The profile pages stand outside the row, so from them forward enters at
// the first tab and back at the last one.
TEST(AppTables, TabsCycleBothWaysAndFromProfilePages) {
    App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
    struct Case {
        Page from;
        int direction;
        Page to;
    };
    const Case cases[] = {{0, +1, 1}, {1, +1, 2}, {4, +1, 7}, {5, +1, 7}, {6, -1, 3}, {7, +1, 0},
                          {0, -1, 7}, {8, +1, 0}, {9, -1, 7}, {11, +1, 0}};
    for (const Case& c : cases) {
        app.GoToPage(c.from, false);
        app.CycleTab(c.direction);
        EXPECT_EQ(app.CurrentPage(), c.to) << c.from << " " << c.direction;
    }
}

TEST(AppTables, BackTargets) {
    App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
    // The edit page has no fixed way back: it returns to the page stored here. The other pages in
    // the table have one target each.
    app.profiles.editor_opened_from = kProfilePage;
    const std::pair<Page, Page> cases[] = {{kGraphicsPage, kPlayPage}, {kUpdatesPage, kPlayPage},
                                           {kProfilePage, kProfilesPage}, {kProfileGamePage, kProfilePage},
                                           {kProfileEditPage, kProfilePage}, {kProfilesPage, kPlayPage}};
    for (const auto& [page, target] : cases) {
        app.GoToPage(page, false);
        EXPECT_EQ(app.BackTarget(), target) << page;
    }
}

// The hints are compared as whole lists in order, so one that is missing, added or moved fails the
// case. The test goes through three groups: the pages on one App, then special states on a fresh
// App each, and last the set-up steps on an App without the game's files.
TEST(AppTables, FooterHintsForEveryScreen) {
    using H = App::FooterHint;
    App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
    const std::vector<H> tabs_and_back = {{App::kGlyphShoulders, 373}, {1, 12}};
    struct Case {
        Page page;
        std::vector<H> hints;
    };
    const Case cases[] = {
        {0, {{0, 13}, {3, 8}, {6, 509}, {App::kGlyphShoulders, 373}, {1, 17}}},
        {1, {{0, 425}, {App::kGlyphShoulders, 373}, {1, 12}}},
        // No achievement list: nothing to view, reveal or filter.
        {2, {{App::kGlyphShoulders, 373}, {1, 12}}},
        // No chip with something to clear in focus: nothing to clear.
        {3, {{0, 440}, {3, 375}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {5, {{0, 507}, {3, 375}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {7, {{0, 213}, {App::kGlyphShoulders, 373}, {1, 12}}},
        // No profile in use: only another one could be used (the page itself goes back to Play).
        {8, {{0, 486}, {2, 483}, {1, 12}}},
        {9, {{0, 11}, {3, 344}, {App::kGlyphShoulders, 487}, {1, 12}}},
        {10, {{0, 488}, {2, 409}, {1, 347}}},
        {11, {{0, 505}, {App::kGlyphLeftRight, 489}, {1, 235}}},
        {12, {}},
    };
    // No profile is in this store: the form that creates one is left first, for the pages' own keys.
    app.profiles.dialog = 0;
    // The last row is page 12, which does not exist: it gives an empty list.
    for (const Case& c : cases) {
        app.GoToPage(c.page, false);
        EXPECT_EQ(app.FooterHints(), c.hints) << c.page;
    }
    // The keys follow the page's state: each offered one acts there.
    struct StateCase {
        const char* state;
        Page page;
        // Changes the new App just before its hints are read, so a row holds the whole difference
        // from the page's plain state.
        std::function<void(App&)> set;
        std::vector<H> hints;
    };
    const StateCase states[] = {
        // The detail shows the card in focus: no Enter; Reveal only for a locked secret.
        {"a list of achievements, a locked secret selected", kAchievementsPage,
         [](App& a) { a.achievements.list = AchievementList{{Achievement{}}, 0, 0, 0, true}; },
         {{3, 408}, {2, 409}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {"a list of achievements, one whose details show while locked selected", kAchievementsPage,
         [](App& a) {
             // Flag 8 is the one difference from the state before, where a default achievement
             // counts as a locked secret. With it the details show while locked, and the hint {3,
             // 408} goes away.
             Achievement open;
             open.flags = 8;
             a.achievements.list = AchievementList{{open}, 0, 0, 0, true};
         },
         {{2, 409}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {"a list of achievements, an unlocked secret selected", kAchievementsPage,
         [](App& a) {
             Achievement unlocked;
             // A time other than zero marks the achievement as unlocked. Flag 8 stays unset, so
             // this shows that unlocking alone is enough to drop the reveal hint.
             unlocked.unlock_time = 1;
             a.achievements.list = AchievementList{{unlocked}, 1, 0, 0, true};
         },
         {{2, 409}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {"an empty list", kAchievementsPage, [](App& a) { a.achievements.list = AchievementList{}; },
         {{App::kGlyphShoulders, 373}, {1, 12}}},
        {"a chip with something to clear focused", kControlsPage, [](App& a) { a.controls.chip_clear_offered = true; },
         {{0, 440}, {2, 441}, {3, 375}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {"the microphone's chip focused where the game hears one", kControlsPage,
         [](App& a) {
             a.controls.selection.microphone_selected = true;
             a.controls.game_hears_microphone = true;
             a.controls.chip_clear_offered = true;
         },
         {{0, 440}, {2, 441}, {3, 375}, {App::kGlyphShoulders, 373}, {1, 12}}},
        {"the microphone where the game hears none",
         kControlsPage,
         [](App& a) {
             a.controls.selection.microphone_selected = true;
             // With the chip selected but no microphone heard by the game, both chip hints go, {0,
             // 440} as well as {2, 441}, and the page's general keys remain.
             a.controls.game_hears_microphone = false;
         },
         {{3, 375}, {App::kGlyphShoulders, 373}, {1, 12}}},
        // The create-profile form over the Play page offers its own keys, not the page's.
        {"the profile form without a name",
         kPlayPage,
         [](App& a) {
             a.profiles.OpenProfileCreation();
             // A name made of spaces counts as no name, so the form offers no key to go on with.
             a.profiles.name = "  ";
         },
         {}},
        {"the profile form with a name",
         kPlayPage,
         [](App& a) {
             a.profiles.OpenProfileCreation();
             a.profiles.name = "Ana";
         },
         {{0, 324}}},
        {"the profile form after a failed save",
         kPlayPage,
         [](App& a) {
             a.profiles.OpenProfileCreation();
             a.profiles.name = "Ana";
             // A failed save adds a second hint, {1, 235}; before it, the form with a valid name
             // offers just the one.
             a.profiles.form_save_failed = true;
         },
         {{0, 324}, {1, 235}}},
        {"the question which saves to keep",
         kPlayPage,
         [](App& a) { a.profiles.dialog = static_cast<int>(ProfileDialogMode::kKeepSaves); },
         {{0, 11}}},
    };
    for (const StateCase& c : states) {
        // A new App for each state keeps what one setter changed, such as an open dialog or a
        // selected chip, from showing up in the next case.
        App fresh(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
        fresh.GoToPage(c.page, false);
        // The empty store has opened the form that creates a profile, and its keys would replace
        // the page's. It has to be closed before the setter runs, because some setters open a
        // dialog on purpose.
        fresh.profiles.dialog = 0;
        c.set(fresh);
        EXPECT_EQ(fresh.FooterHints(), c.hints) << c.state;
    }
    // The set-up screen's steps.
    App setup(OptionsIn(LauncherFolder(false), false), 1, Environment({}));
    ASSERT_TRUE(setup.InSetupMode());
    const std::vector<std::vector<H>> steps = {{{0, 283}, {3, 8}, {1, 17}},
                                               // No image checked yet: nothing to continue with.
                                               {{2, 476}, {3, 8}, {1, 260}},
                                               {{3, 8}, {1, 260}},
                                               {{0, 18}, {2, 289}, {3, 8}}};
    // The step is set by hand, so no work is behind it. Step 2 is thus checked with no extraction
    // running; the running and finished forms of that step follow further down.
    for (int step = 0; step < 4; ++step) {
        setup.setup.step = step;
        EXPECT_EQ(setup.FooterHints(), steps[step]) << step;
    }
    // The image step offers Continue once an image was found valid, and not for a refused one.
    setup.setup.step = 1;
    // A default result stands for a refused image, since its status is not 0. The hints are then
    // the same as with no result at all.
    setup.setup.iso = IsoCheck{};
    EXPECT_EQ(setup.FooterHints(), steps[1]) << "a refused image";
    setup.setup.iso->status = 0;
    EXPECT_EQ(setup.FooterHints(), (std::vector<H>{{0, 283}, {2, 476}, {3, 8}, {1, 260}})) << "a valid image";

    // The installation step follows the extraction of a real image, held at its first piece.
    const fs::path folder = LauncherFolder(false);
    const fs::path image = folder / "game.iso";
    stagefire::test::XdvdfsImageBuilder builder;
    builder.SetRoot(builder.AddTree({{.name = "default.xex", .size = 4096, .seed = 7}}));
    ASSERT_TRUE(builder.Write(image));
    XdvdfsVolume volume;
    ASSERT_EQ(ReadXdvdfsVolume(image, volume), 0);
    // Holds the extraction so that its running state can be looked at without a race. The future
    // is shared because the hook may be called for many pieces, and once the gate is open each
    // wait returns at once. The promise is declared after the App, so on an early return it is
    // destroyed first, which also ends the waits.
    std::promise<void> gate;
    const std::shared_future<void> go = gate.get_future().share();
    setup.setup.step = 2;
    // Has to be in place before Start, or the first pieces could be written, and a small image
    // finished, before anything is held.
    setup.setup.extraction.SetPieceHook([go](std::size_t, const std::atomic<bool>&) { go.wait(); });
    setup.setup.extraction.Start(image, volume, folder / "assets");
    const auto wait_for = [&setup](ExtractionState state) {
        // Waits up to 500 rounds of 5 ms, about 2.5 seconds. The state is read once more after the
        // loop, so a state reached during the last pause still counts.
        for (int i = 0; i < 500 && setup.setup.extraction.Progress().state != state; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return setup.setup.extraction.Progress().state == state;
    };
    ASSERT_TRUE(wait_for(ExtractionState::Running));
    // Compared with the idle step, the hint {1, 260} has become {1, 282}: the same key carries
    // another text while files are being written.
    EXPECT_EQ(setup.FooterHints(), (std::vector<H>{{3, 8}, {1, 282}})) << "running";
    EXPECT_NE(setup.BusyReason().find("the install"), std::string::npos);
    // Releases the held piece and those after it, so the extraction can reach Done.
    gate.set_value();
    ASSERT_TRUE(wait_for(ExtractionState::Done));
    EXPECT_EQ(setup.FooterHints(), (std::vector<H>{{0, 283}, {3, 8}})) << "finished";
}

sdl3::Event DropEvent(std::string path) {
    sdl3::Event event;
    event.type = sdl3::kEventDropFile;
    event.text = std::move(path);
    return event;
}

// A drop is reported as taken on each of the twelve pages, but it has an effect only where it
// belongs: a folder goes to the DLC page, an image to the disc-image step of set-up.
TEST(AppEvents, DroppedFilesAreTakenOnEveryPageAndReachOnlyTheirScreen) {
    App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
    for (Page page = 0; page < 12; ++page) {
        app.GoToPage(page, false);
        EXPECT_TRUE(app.HandleEvent(DropEvent("/tmp/a folder"))) << page;
    }
    EXPECT_EQ(app.dlc.folder, "/tmp/a folder") << "the DLC page takes it";
    // Wait ends the search on its own thread, but the result reaches the page only through Poll,
    // as in a frame. Without the Poll, packages would still be unset, which is different from the
    // empty list expected here.
    app.dlc.search.Wait();
    app.dlc.Poll(app);
    ASSERT_TRUE(app.dlc.packages);
    EXPECT_TRUE(app.dlc.packages->empty()) << "nothing found there";
    EXPECT_FALSE(app.setup.iso_task.Pending());
    App setup(OptionsIn(LauncherFolder(false), false), 1, Environment({}));
    setup.setup.step = 1;
    EXPECT_TRUE(setup.HandleEvent(DropEvent("")));
    EXPECT_FALSE(setup.setup.iso_task.Pending()) << "an empty path starts nothing";
    // The disc-image step comes last. Were it first, its pending check could be the reason why
    // later drops start nothing, and the test could not tell that from their being at the wrong
    // step.
    for (int step : {0, 2, 3, 1}) {
        setup.setup.step = step;
        EXPECT_TRUE(setup.HandleEvent(DropEvent("/tmp/game" + std::to_string(step) + ".iso")));
    }
    EXPECT_TRUE(setup.setup.iso_task.Pending());
    // The name holds the step's number, so this also shows which of the four drops started the
    // check.
    EXPECT_EQ(setup.setup.name_under_check, "game1.iso") << "only at the disc-image step";
    setup.setup.iso_task.Wait();
    EXPECT_TRUE(setup.dlc.folder.empty());
}

// Each case begins with the stamp 5. A successful check replaces it with the test clock's
// 1700000000 and saves the options; a server error and a rate limit leave the 5 and write no file,
// so a failed check does not count as having been made.
TEST(AppUpdateCheck, ResultsStampOnlyOnSuccessAndASecondCheckWaits) {
    stagefire::test::LoopbackServer server;
    server.Route("/ok", {200, {}, R"([{"tag_name":"v0.2.0","draft":false,"prerelease":false,"assets":[]}])"});
    server.Route("/broken", {500, {}, "no"});
    server.Route("/limited", {403, {{"X-RateLimit-Remaining", "0"}}, "{}"});
    struct Case {
        const char* target;
        bool ok;
        std::int64_t stamp;
    };
    const Case cases[] = {{"/ok", true, 1700000000}, {"/broken", false, 5}, {"/limited", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path folder = LauncherFolder(true);
        // Checks are off in the options, so construction starts none and the requests counted at
        // the end come from CheckNow alone.
        Options options = OptionsIn(folder, false);
        options.values.launcher_last_update_check = 5;
        App app(std::move(options), 1, Environment({"--launcher_update_url=" + server.Url(c.target)}));
        app.updates.CheckNow();
        app.updates.CheckNow();  // a second one while the first is pending does nothing
        WaitForCheck(app);
        ASSERT_TRUE(app.updates.last_check);
        EXPECT_EQ(app.updates.last_check->ok, c.ok);
        EXPECT_EQ(app.options().values.launcher_last_update_check, c.stamp);
        EXPECT_EQ(fs::exists(folder / "stagefire_options.toml"), c.ok) << "only a successful check saves";
        if (c.ok) {
            // Reads the stamp back from the file, as the value in memory alone would not show that
            // the save came after the stamp was set.
            KeyMap written;
            ReadKeyValueFile(folder / "stagefire_options.toml", written);
            EXPECT_EQ(GetInt64Option(written, "launcher_last_update_check", 0), 1700000000);
        }
    }
    std::size_t ok_requests = 0;
    // The two calls to CheckNow for this address must have led to a single request. The other
    // addresses are left out of the count.
    for (const auto& request : server.Requests()) ok_requests += request.target == "/ok" ? 1 : 0;
    EXPECT_EQ(ok_requests, 1u);
}

// The option is on, so both ways to start a check are tried, construction and CheckNow, and
// neither may start one without an address.
TEST(AppUpdateCheck, AnEmptyAddressChecksNothing) {
    App app(OptionsIn(LauncherFolder(true), true), 1, Environment({}, ""));
    app.updates.CheckNow();
    EXPECT_EQ(app.BusyReason().find("the update check"), std::string::npos);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// Bodies that count their calls and hold every read until the test lets it go.
struct HeldBodies {
    // Used from two sides, the thread that runs the read and the test's own, hence the mutex. It
    // is held through a shared pointer that the bodies copy, so it lives as long as the last body
    // that uses it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
        int released = 0;
        int requests = 0;
        std::vector<LanguageCode> languages;
        bool list_present = true;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    AchievementBodies Bodies() const {
        AchievementBodies bodies;
        bodies.read = [s = shared](const std::filesystem::path&, LanguageCode language) {
            std::unique_lock lock(s->mutex);
            // The reads are numbered from 1 in the order they start, and the count goes up before
            // the wait, so a test can see that a read has begun while it is still held.
            const int number = ++s->reads;
            s->languages.push_back(language);
            s->changed.notify_all();
            // Read n goes on once released is at least n. Release(1) lets the first read finish
            // and still holds the second; a large number set beforehand holds none. Waiting gives
            // up the lock, so Reads and Release work in the meantime.
            s->changed.wait(lock, [&] { return s->released >= number; });
            // An empty optional means that there is no list, which is not the same as a list with
            // no achievements in it.
            if (!s->list_present) return std::optional<AchievementList>();
            AchievementList list;
            list.achievements.resize(3);
            return std::optional<AchievementList>(std::move(list));
        };
        bodies.load_title_picture = [](const std::filesystem::path&) { return std::optional<TitlePicture>(); };
        bodies.request_list = [s = shared](const std::filesystem::path&) {
            std::lock_guard lock(s->mutex);
            ++s->requests;
            return AchievementRequest{};
        };
        return bodies;
    }
    // Takes the total number of reads let go so far, not how many more: after Release(1),
    // Release(2) frees one further read.
    void Release(int reads) {
        std::lock_guard lock(shared->mutex);
        shared->released = reads;
        shared->changed.notify_all();
    }
    int Reads() {
        std::lock_guard lock(shared->mutex);
        return shared->reads;
    }
};

// Polls (as frames do) until the achievements' task is no longer pending or `reads` reads started.
void PollUntil(App& app, const std::function<bool()>& done) {
    // Tests the condition before each poll, so nothing is polled once it holds. It gives up after
    // 1000 rounds of 2 ms, about two seconds, without a failure of its own, so the caller has to
    // check the outcome afterwards.
    for (int i = 0; i < 1000 && !done(); ++i) {
        app.achievements.Poll(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The App is built directly in the caller's variable and is not moved. The held bodies go in
// through the environment because the first read begins without the test calling Load.
App AppWith(const HeldBodies& held) {
    AppEnvironment environment = Environment({});
    environment.achievement_bodies = held.Bodies();
    return App(OptionsIn(LauncherFolder(true), false), 1, std::move(environment));
}

// A read that runs when the language changes gives texts in the old language. The change does not
// replace it; its result is applied first, and then a second read starts with language 3.
TEST(AppAchievements, ALanguageChangeDuringAReadReadsAgainOnceItIsTaken) {
    HeldBodies held;
    App app = AppWith(held);
    PollUntil(app, [&] { return held.Reads() == 1; });
    app.SetLanguage(3);
    app.achievements.Poll(app);
    EXPECT_EQ(held.Reads(), 1) << "the running read is not replaced";
    held.Release(1);
    PollUntil(app, [&] { return app.achievements.list.has_value(); });
    ASSERT_TRUE(app.achievements.list) << "the first read's result is applied";
    PollUntil(app, [&] { return held.Reads() == 2; });
    EXPECT_EQ(held.Reads(), 2) << "the second read started when the first was taken";
    EXPECT_EQ(held.shared->languages.back(), 3);
    // The second read has to be let go before Close, which waits for running tasks and would
    // otherwise not return.
    held.Release(2);
    app.Close();
}

// Requests made while a read runs are merged: the two calls to Load lead to one further read, so
// two reads in total.
TEST(AppAchievements, ASecondReadWhileOneRunsNeverBlocks) {
    HeldBodies held;
    App app = AppWith(held);
    PollUntil(app, [&] { return held.Reads() == 1; });
    // The first read is still held during both calls, so a Load that waited for it could not come
    // back at all; the limit catches shorter delays.
    const auto start = std::chrono::steady_clock::now();
    app.achievements.Load(app);
    app.achievements.Load(app);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(held.Reads(), 1);
    held.Release(1);
    PollUntil(app, [&] { return held.Reads() == 2; });
    EXPECT_EQ(held.Reads(), 2) << "one more read, not two";
    held.Release(2);
    // Polling until nothing is pending gives a wrongly queued third read the chance to start
    // before the count is checked again.
    PollUntil(app, [&] { return !app.achievements.task.Pending(); });
    EXPECT_EQ(held.Reads(), 2);
}

// Two things can make the launcher ask the game: a missing list and a missing title picture. The
// picture is missing in all three reads here, but it leads to a request at the first one only; the
// missing list leads to one at the third. The count goes 1, 1, 2.
TEST(AppAchievements, AMissingListAsksTheGameOncePerReadAndAMissingPictureOnlyFirst) {
    HeldBodies held;
    // Let go ahead of time, so that no read in this test is held.
    held.Release(100);
    App app = AppWith(held);
    PollUntil(app, [&] { return !app.achievements.task.Pending(); });
    EXPECT_EQ(held.shared->requests, 1) << "the picture is missing at the run's first read";
    app.achievements.Load(app);
    PollUntil(app, [&] { return !app.achievements.task.Pending(); });
    EXPECT_EQ(held.shared->requests, 1) << "a later read does not ask for the picture";
    // Written without the mutex, which is sound only because no read is pending at this point. The
    // change has to stay between the end of one read and the next Load.
    held.shared->list_present = false;
    app.achievements.Load(app);
    PollUntil(app, [&] { return !app.achievements.task.Pending(); });
    EXPECT_EQ(held.shared->requests, 2) << "a missing list asks again";
    EXPECT_FALSE(app.achievements.list);
}

TEST(AppAchievements, ABodyThatThrowsGivesNoListAndTheAppGoesOn) {
    AppEnvironment environment = Environment({});
    AchievementBodies bodies;
    // The return type is spelled out because a body that only throws gives nothing to deduce it
    // from.
    bodies.read = [](const std::filesystem::path&, LanguageCode) -> std::optional<AchievementList> {
        throw std::runtime_error("unreadable");
    };
    bodies.load_title_picture = [](const std::filesystem::path&) { return std::optional<TitlePicture>(); };
    bodies.request_list = [](const std::filesystem::path&) { return AchievementRequest{}; };
    environment.achievement_bodies = bodies;
    App app(OptionsIn(LauncherFolder(true), false), 1, std::move(environment));
    PollUntil(app, [&] { return !app.achievements.task.Pending(); });
    // The exception must end the read like a normal result: a task left pending would keep the
    // launcher busy and hold back later reads.
    EXPECT_FALSE(app.achievements.task.Pending());
    EXPECT_FALSE(app.achievements.list);
}

// The limit holds for the process, not for one App: the second App's failed save shows no box
// either. A test that caused a failed save earlier in the same process would therefore use up the
// one box this test counts.
TEST(AppSaves, OneErrorBoxPerProcess) {
    int boxes = 0;
    const fs::path folder = LauncherFolder(true);
    platform::SetMessageBoxHook([&](std::string_view, std::string_view text, platform::MessageBoxKind) {
        // The file's whole path and the reason, so that the player knows what to mend.
        EXPECT_EQ(text, "Could not save the options to " + (folder / "stagefire_options.toml").string() +
                            ". The disk is full.");
        ++boxes;
        return platform::MessageBoxAnswer::Ok;
    });
    // The writer fails the way a full disk does, by setting errno before it returns false. The
    // reason in the box's text comes from that value.
    SetOptionsFileWriter([](const std::filesystem::path&, std::string_view) {
        errno = ENOSPC;
        return false;
    });
    App app(OptionsIn(folder, false), 1, Environment({}));
    app.SaveOptions();
    app.SaveOptions();
    EXPECT_EQ(boxes, 1);
    // A check's save that fails after one was shown shows none either.
    stagefire::test::LoopbackServer server;
    // An empty list of releases is still a successful check, so the App stamps it and tries to
    // save, and that save fails through the same writer.
    server.Route("/ok", {200, {}, "[]"});
    App checking(OptionsIn(LauncherFolder(true), false), 1, Environment({"--launcher_update_url=" + server.Url("/ok")}));
    checking.updates.CheckNow();
    WaitForCheck(checking);
    ASSERT_TRUE(checking.updates.last_check && checking.updates.last_check->ok);
    EXPECT_EQ(boxes, 1);
    // Both hooks belong to the process, and the message box's one refers to this test's local
    // variables, so they are removed before the test ends.
    SetOptionsFileWriter({});
    platform::SetMessageBoxHook({});
}

// Bodies giving a list of two and a title picture at once.
AchievementBodies ListAndPicture() {
    AchievementBodies bodies;
    bodies.read = [](const std::filesystem::path&, LanguageCode) {
        AchievementList list;
        list.achievements.resize(2);
        return std::optional<AchievementList>(std::move(list));
    };
    bodies.load_title_picture = [](const std::filesystem::path&) {
        TitlePicture picture;
        // Four bytes are enough, as the test compares the stored file with them and does not
        // decode it. The pixels are given apart from them: one pixel of four bytes, matching the
        // width and height of 1.
        picture.png = {0x89, 'P', 'N', 'G'};
        picture.pixels = {1, 2, 3, 255};
        picture.width = picture.height = 1;
        return std::optional<TitlePicture>(std::move(picture));
    };
    bodies.request_list = [](const std::filesystem::path&) { return AchievementRequest{}; };
    return bodies;
}

// When a read is taken, the current profile's store gets the game's icon and a copy of its list,
// and the profile's games are read if that has not happened yet. Without a profile, or with a
// store of a newer schema, nothing is written and no games are read.
TEST(AppProfiles, AReadGivesTheStoreTheGameIconAndItsListAndReadsTheGames) {
    struct Case {
        const char* name;
        bool profile;
        bool newer_schema;
        bool games_read;
        bool icon_written;
        bool list_imported;
        int game_reads;
    };
    const Case cases[] = {
        {"a current profile", true, false, false, true, true, 1},
        {"its games already read", true, false, true, true, true, 0},
        {"no profile", false, false, false, false, false, 0},
        {"a newer store", true, true, false, false, false, 0},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = stagefire::test::ProcessTempFolder() / ("store" + std::to_string(++number));
        // Has to be set before the store is loaded and the App is built, as both take the store's
        // folder from it. At the end of each case it goes out of scope, so the next case starts
        // from the shared empty folder.
        stagefire::test::ScopedEnvironment environment({}, {{"VELMORA_RECOMPS_DIR", root.string()}});
        fs::create_directories(root);
        if (c.profile) {
            // The profile is written through a store of its own, and the App later loads it from
            // disk as it would after an earlier run.
            ProfileStore store = ProfileStore::Load();
            ASSERT_TRUE(store.CreateProfile("Ana", "owl", 2, "test"));
            if (c.newer_schema) {
                std::string text = stagefire::test::FileText(root / "store.toml");
                // "schema = 1" is ten characters long, and its replacement has the same length. If
                // the store stopped writing this text, find would return npos and replace would
                // throw, so the case cannot pass without the change.
                text.replace(text.find("schema = 1"), 10, "schema = 2");
                // The stream is a temporary, closed at the end of this statement, so the changed
                // file is complete before the App loads it.
                std::ofstream(root / "store.toml", std::ios::trunc) << text;
            }
        }
        const fs::path folder = LauncherFolder(true);
        fs::create_directories(folder / "userdata" / "achievements");
        // This file is what the import copies into the store. The list that the read body returns
        // exists in memory only.
        std::ofstream(folder / "userdata" / "achievements" / "51A70C3E.info.toml") << "default_language = \"en\"\n";
        AppEnvironment seams = Environment({});
        seams.achievement_bodies = ListAndPicture();
        App app(OptionsIn(folder, false), 1, std::move(seams));
        ASSERT_EQ(app.profiles.store.Current() != nullptr, c.profile);
        ASSERT_EQ(app.profiles.store.newer_schema, c.newer_schema);
        // Construction may start a read of its own, so the count is taken as a difference from
        // here.
        const int reads_at_start = app.profiles.reads_started;
        // One entry is enough to make the games look read already. It has to be there before the
        // first poll, because taking the read's result is what decides whether to read them.
        if (c.games_read) app.profiles.games.resize(1);
        PollUntil(app, [&] { return !app.achievements.task.Pending(); });
        ASSERT_TRUE(app.achievements.list);
        const fs::path game = root / "games" / "51A70C3E";
        EXPECT_EQ(fs::exists(game / "icon.png"), c.icon_written);
        if (c.icon_written) {
            // The escape ends after 89, as P is not a hexadecimal digit, so the string is the same
            // four bytes the picture was given.
            EXPECT_EQ(stagefire::test::FileText(game / "icon.png"), "\x89PNG");
        }
        EXPECT_EQ(fs::exists(game / "achievements" / "51A70C3E.info.toml"), c.list_imported);
        EXPECT_EQ(app.profiles.reads_started - reads_at_start, c.game_reads);
    }
}

// The change leads to one new read of the games when a profile is in use, and to none without one,
// where there would be nothing to read.
TEST(AppProfiles, ALanguageChangeReadsTheCurrentProfilesGamesAgain) {
    for (const bool profile : {false, true}) {
        SCOPED_TRACE(profile);
        const fs::path root = stagefire::test::ProcessTempFolder() / (profile ? "language_store" : "language_none");
        fs::create_directories(root);
        stagefire::test::ScopedEnvironment environment({}, {{"VELMORA_RECOMPS_DIR", root.string()}});
        if (profile) {
            ProfileStore store = ProfileStore::Load();
            ASSERT_TRUE(store.CreateProfile("Bo", "cat", 0, "test"));
        }
        App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
        const int before = app.profiles.reads_started;
        app.SetLanguage(3);
        EXPECT_EQ(app.profiles.reads_started - before, profile ? 1 : 0);
        app.Close();
    }
}

TEST(AppProfiles, TheLastSessionIsThisGamesLastPlayedRecord) {
    // Taken from the real clock, because the expected texts say "today" for a session at this
    // time.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const auto Played = [](bool this_game, std::int64_t seconds, std::int64_t last) {
        ProfileGame game;
        game.is_this_game = this_game;
        game.play_time.seconds = seconds;
        game.play_time.last = last;
        return game;
    };
    struct Case {
        const char* name;
        std::vector<ProfileGame> games;
        const char* text;
    };
    // The time shown is that of this game's records, with 9000 s giving 9000 / 3600 = 2.5 h. In
    // the last case two records share the same time and the later one wins, 120 s or 2 min; the
    // third has more seconds, but its last time of 0 means it was never played, so it does not
    // count.
    const Case cases[] = {
        {"no games", {}, "Not played yet with this profile"},
        {"only other games", {Played(false, 7200, now)}, "Not played yet with this profile"},
        {"this game never played", {Played(true, 0, 0), Played(false, 60, now)},
         "Not played yet with this profile"},
        {"this game", {Played(false, 60, now), Played(true, 9000, now)}, "Last session: today \u00b7 2.5 h played"},
        {"the last of its records", {Played(true, 60, now), Played(true, 120, now), Played(true, 300, 0)},
         "Last session: today \u00b7 2 min played"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastSessionText(c.games, Texts(1), 1), c.text) << c.name;
    }
}

// A finished update asks for the close only when no action is pending. If the player has already
// chosen to play or to close, that choice stays, and an update that is still working, cancelled or
// failed changes nothing.
TEST(AppUpdate, AFinishedUpdateClosesForTheNewVersionOnceNothingElseIsPending) {
    struct Case {
        PendingAction pending;
        UpdateState state;
        PendingAction after;
    };
    const Case cases[] = {
        {PendingAction::kNone, UpdateState::Done, PendingAction::kCloseForNewVersion},
        {PendingAction::kPlay, UpdateState::Done, PendingAction::kPlay},
        {PendingAction::kClose, UpdateState::Done, PendingAction::kClose},
        {PendingAction::kNone, UpdateState::Installing, PendingAction::kNone},
        {PendingAction::kNone, UpdateState::Cancelled, PendingAction::kNone},
        {PendingAction::kNone, UpdateState::Failed, PendingAction::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActionAfterUpdate(c.pending, c.state), c.after)
            << static_cast<int>(c.pending) << " " << static_cast<int>(c.state);
    }
    // Only the three working states keep the launcher busy with "an update".
    for (int state = 0; state <= 6; ++state) {
        // Goes through the states 0 to 6 by number, so a state added or moved in the enumeration
        // shows up here: 1, 2 and 3 are working, while 0 and 4 to 6 are not.
        EXPECT_EQ(UpdateWorking(static_cast<UpdateState>(state)), state >= 1 && state <= 3) << state;
    }
    // The idle update of this build never asks for anything.
    App app(OptionsIn(LauncherFolder(true), false), 1, Environment({}));
    app.updates.Apply(app);
    EXPECT_EQ(app.Pending(), PendingAction::kNone);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// The reasons are compared as one string, so their order is part of the check. The held bodies
// keep the achievements' read running throughout, which is why it stays in both lists.
TEST(AppBusy, ReasonsInTheirOrderAndAssignmentsEndWithAPageChange) {
    HeldBodies held;
    App app = AppWith(held);
    app.game.running = true;
    app.controls.assigned_control = 4;
    app.controls.calibration = CalibrationState::kWaitReleased;
    app.controls.panel_focus_request = true;
    // A clock that stands at 100 makes the notice's end exact: with 200 it still shows and counts
    // as busy.
    app.steady_clock_ns = [] { return std::int64_t{100}; };
    app.controls.notice_until_ns = 200;
    EXPECT_EQ(app.BusyReason(),
              "a key being assigned, the whammy calibration, the page's focus, the controls' focus, a notice, "
              "the achievements' reading, the game");
    // Equal to the clock's time, which already counts as over: the notice is gone from the second
    // list.
    app.controls.notice_until_ns = 100;
    // Changing the page ends both an assignment and a calibration that was waiting, so a later key
    // press is not taken for a control the player can no longer see.
    app.GoToPage(kControlsPage, false);
    EXPECT_EQ(app.controls.assigned_control, -1);
    EXPECT_EQ(app.controls.calibration, CalibrationState::kIdle);
    app.controls.calibration = CalibrationState::kFailed;
    // Cancelling ends a calibration under way but leaves a failed one as it is. The failed state
    // still counts as busy, so it appears in the list below.
    app.CancelAssignment();
    EXPECT_EQ(app.controls.calibration, CalibrationState::kFailed) << "a failed calibration keeps its state";
    app.controls.panel_focus_request = false;
    app.game.running = false;
    EXPECT_EQ(app.BusyReason(), "the whammy calibration, the page's focus, the achievements' reading");
    // Lets the held read go first, since closing waits for it.
    held.Release(10);
    app.Close();
}

// The owners' tasks count as busy while pending, and closing waits for every one that runs.
TEST(AppBusy, TheOwnersTasksCountAndClosingWaitsForThem) {
    // One gate holds the tasks started below. They wait on copies of a shared future, so a single
    // set_value lets them go together.
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    // Without the game's files the App is in set-up mode, where the disc image's check counts.
    App app(OptionsIn(LauncherFolder(false), false), 1, Environment({}));
    ASSERT_TRUE(app.InSetupMode());
    const auto failure = [](std::string) { return std::vector<DlcPackage>{}; };
    app.setup.iso_task.Start("the ISO check", [open] { open.wait(); return IsoCheck{}; },
                             [](std::string) { return IsoCheck{}; });
    app.dlc.search.Start("the DLC search", [open] { open.wait(); return std::vector<DlcPackage>(1); }, failure);
    app.profiles.games_task.Start("the profile's games", [open] { open.wait(); return ProfileGamesRead{}; },
                                  [](std::string) { return ProfileGamesRead{}; });
    app.controls.meter.stream_open = true;
    // The order is fixed by the App and not by which task began first: the image check was started
    // first and is named last, as the install.
    EXPECT_EQ(app.BusyReason(), "the profile's games, the DLC, the microphone's meter, the install");
    EXPECT_TRUE(app.IsBusy());
    // The image check is still held, yet from here on it is no longer among the reasons, and the
    // page's focus takes its place at the front.
    app.EndSetupMode();
    app.controls.meter.stream_open = false;
    EXPECT_EQ(app.BusyReason(), "the page's focus, the profile's games, the DLC")
        << "the check counts only in set-up mode, the page's focus only outside it";
    // Started after the reasons were compared, so it does not change that list; it is here for the
    // wait on closing.
    app.dlc.installed_task.Start("the installed DLC's listing",
                                 [open] { open.wait(); return std::vector<InstalledDlc>(2); },
                                 [](std::string) { return std::vector<InstalledDlc>{}; });

    // The gate has to be opened from another thread, because Close blocks this one until the held
    // tasks have ended.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        gate.set_value();
    });
    const auto start = std::chrono::steady_clock::now();
    app.Close();
    // The limit is below the 150 ms pause because the opener's pause begins a little before the
    // time is taken.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "closing waited";
    opener.join();
    // Running and pending are two different things. Closing ends the tasks' work, but a result
    // stays pending until a poll takes it, and Close does no such poll.
    for (const bool running : {app.setup.iso_task.Running(), app.dlc.search.Running(),
                               app.dlc.installed_task.Running(), app.profiles.games_task.Running()}) {
        EXPECT_FALSE(running);
    }
    EXPECT_TRUE(app.dlc.search.Pending()) << "a finished result is not taken by closing";
    app.pipelines.preparing = true;
    EXPECT_TRUE(app.IsBusy()) << "preparing pipelines keeps the loop drawing";
}

}  // namespace
}  // namespace launcher
