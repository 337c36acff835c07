// The App's profile operations on stores written here: the choice at start with the migration, the
// play sessions on fake clocks, switching profiles, the avatar cache and opening another launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "platform/message_box.h"
#include "profile_store/play_time.h"
#include "tests/support/scoped_environment.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
// Runs an App's profile code against a store folder and a launcher folder made anew for each test,
// then checks the files left on disk, the notice and the dialog number. A test writes its
// profiles, saves or damaged store first and calls Start afterwards, because Start already picks
// the profile and moves the saves. The App reads its time from now_ and ticks_, so nothing ages
// until Run moves them and flushes the play session in place of the launcher's loop. Tests that go
// through several cases call TearDown and SetUp themselves to get a fresh store for each one.
constexpr std::uint64_t kSecond = 10000000;




// A launcher folder with the game's files, a store of its own and clocks the test moves.
class ProfilesApp : public testing::Test {
protected:
    // Also called from inside test bodies. FreshFolder numbers its folders, so a second call gets
    // an empty store and launcher folder instead of the ones used before.
    void SetUp() override {
        root_ = test::FreshFolder("store");
        // The store is found through the environment at every step, as in the program.
        environment_.reset();
        // The old object is released before this assignment. Assigning directly would build the
        // new environment first and destroy the old one last, and its clean-up could then undo the
        // new value.
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{{"VELMORA_RECOMPS_DIR", root_.string()}});
        launcher_ = test::LauncherWithGame();
    }
    ProfileStore LoadStore() const { return ProfileStore::Load(); }
    // Creates the profile through a store loaded from disk, so it is there for the App that Start
    // builds later. The reference points into profiles_ and a further AddProfile may move the
    // elements, which is why tests that keep a profile copy it.
    Profile& AddProfile(const std::string& name) {
        ProfileStore store = LoadStore();
        Profile* profile = store.CreateProfile(name, "fox", 0, "test");
        EXPECT_TRUE(profile);
        profiles_.push_back(*profile);
        return profiles_.back();
    }
    App& Start() {
        Options options;
        options.path = launcher_ / "stagefire_options.toml";
        AppEnvironment seams;
        // The clocks are read through this at each call, so a change to now_ or ticks_ reaches a
        // running App at once.
        seams.wall_clock_seconds = [this] { return now_; };
        seams.interrupt_time = [this] { return ticks_; };
        app_ = std::make_unique<App>(std::move(options), 1, std::move(seams));
        return *app_;
    }
    void TearDown() override {
        // A test may have closed the App already, so Close can run a second time here. The folders
        // and the environment stay, which lets a test call Start again on the same store.
        if (app_) app_->Close();
        app_.reset();
    }
    // Moves both clocks on; a pass of the loop every `pass` while the game runs.
    void Run(double seconds, double pass = 1.0) {
        // The tolerance absorbs rounding in the sum of the steps, which could otherwise add a tiny
        // extra pass at the end.
        for (double done = 0; done + 1e-9 < seconds;) {
            // The last step is cut to what remains, so the clocks move by the requested time even
            // when it is not a multiple of the pass.
            const double step = std::min(pass, seconds - done);
            // Adding 0.5 rounds to the nearest tick: a step of 0.7 s gives 7000000 ticks.
            ticks_ += static_cast<std::uint64_t>(step * kSecond + 0.5);
            // Fractions are dropped at each step, so passes of 0.5 s leave the wall clock still
            // while the ticks advance. Run(4.5, 0.5) adds 45000000 ticks and no wall-clock second.
            now_ += static_cast<std::int64_t>(step);
            done += step;
            app_->profiles.FlushPlaySession(*app_);
        }
    }
    // Reads the file, not the App's session, so a test sees only the seconds already handed on.
    PlayTime Played(const Profile& profile) const { return ReadPlayTime(PlayTimePath(profile.folder, kGameTitleId)); }

    fs::path root_;
    fs::path launcher_;
    std::vector<Profile> profiles_;
    std::int64_t now_ = 1710000000;
    // Starts above zero, so a session's length has to come from the difference between two
    // readings.
    std::uint64_t ticks_ = 5 * kSecond;
    // Declared before app_, so the App is destroyed first and the store's folder stays set for as
    // long as it lives.
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
    std::unique_ptr<App> app_;
};

// Four sessions on one App: 5 s, which is too short to count, then 12 s, 150 s and 60.7 s. The
// counted ones add up to 12 + 150 + 60 = 222 seconds and three sessions.
TEST_F(ProfilesApp, SessionsHandOnWholeSecondsOnceAMinuteAndAtTheEnd) {
    const Profile profile = AddProfile("Ana");
    App& app = Start();
    const fs::path file = PlayTimePath(profile.folder, kGameTitleId);

    app.profiles.StartPlaySession(app);
    Run(5);
    app.profiles.EndPlaySession(app);
    EXPECT_FALSE(fs::exists(file)) << "a 5 s run leaves nothing";

    app.profiles.StartPlaySession(app);
    Run(12);
    EXPECT_FALSE(fs::exists(file)) << "nothing before the end of a 12 s run";
    app.profiles.EndPlaySession(app);
    EXPECT_EQ(Played(profile).seconds, 12);
    EXPECT_EQ(Played(profile).sessions, 1);

    app.profiles.StartPlaySession(app);
    std::vector<std::int64_t> writes;
    for (int i = 0; i < 150; ++i) {
        // Comparing the file before and after each one-second pass shows in which pass a write
        // happened and how much it added.
        const std::int64_t before = Played(profile).seconds;
        Run(1);
        if (Played(profile).seconds != before) writes.push_back(Played(profile).seconds - before);
    }
    app.profiles.EndPlaySession(app);
    // What the end of the session added: 162 in total, less the 12 of the earlier run and the two
    // full minutes, leaves 30.
    writes.push_back(Played(profile).seconds - 12 - 120);
    EXPECT_EQ(writes, (std::vector<std::int64_t>{60, 60, 30}));
    EXPECT_EQ(Played(profile).sessions, 2) << "one session for the whole run";

    app.profiles.StartPlaySession(app);
    Run(60);
    EXPECT_EQ(Played(profile).seconds, 162 + 60);
    // The flush at 60 s has handed on all whole seconds, so the end finds only 0.7 s and adds
    // none, yet the session itself still counts.
    Run(0.7, 0.7);
    app.profiles.EndPlaySession(app);
    EXPECT_EQ(Played(profile).seconds, 162 + 60) << "under a second after a flush is dropped";
    EXPECT_EQ(Played(profile).sessions, 3);
}

TEST_F(ProfilesApp, NoSecondIsLostWhileWritesFail) {
    const Profile profile = AddProfile("Ana");
    App& app = Start();
    // The profile's games folder as a regular file: every write fails, also for root.
    fs::remove_all(profile.folder / "games");
    test::WriteFile(profile.folder / "games", "in the way");
    app.profiles.StartPlaySession(app);
    // Passes the one-minute mark, so at least one write has been tried and has failed before the
    // obstacle goes.
    Run(70);
    fs::remove(profile.folder / "games");
    // A single pass is enough: after a failure the write is tried again at the next pass, not at
    // the next full minute, and carries 70 + 1 seconds.
    Run(1);
    EXPECT_EQ(Played(profile).seconds, 71) << "the first write that works carries all";
    // The session now stands at 75.5 s, of which 71 are written. The end adds the 4 whole seconds
    // left and does not count a second session.
    Run(4.5, 0.5);
    app.profiles.EndPlaySession(app);
    EXPECT_EQ(Played(profile).seconds, 75);
    EXPECT_EQ(Played(profile).sessions, 1);
}

TEST_F(ProfilesApp, NoSessionWithoutAProfileWhoseSavesAreHere) {
    struct Case {
        const char* name;
        bool profile;
        bool newer;
        bool conflict;  // the installation's saves wait for the keep-saves question
    };
    const Case cases[] = {{"no profile", false, false, false},
                          {"a newer store", true, true, false},
                          {"saves not in the profile", true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once; this pair replaces its folders so that no case
        // sees the store of the one before.
        TearDown();
        SetUp();
        // Drops the profiles of the previous store, so that profiles_[0] is the one made for this
        // case.
        profiles_.clear();
        if (c.profile) AddProfile("Ana");
        if (c.newer) test::WriteFile(root_ / "store.toml", "schema = 2\ncurrent = \"" + profiles_[0].id + "\"\n");
        // A save at the same place on both sides with different contents is what raises the
        // question.
        if (c.conflict) {
            test::WriteFile(ResolveDataRoot(launcher_) / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "installation");
            test::WriteFile(profiles_[0].folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "profile");
        }
        App& app = Start();
        // The dialog is 2 for the keep-saves question, 1 when there is no profile and 0 when
        // nothing is asked.
        EXPECT_EQ(app.profiles.dialog, c.conflict ? 2 : c.profile ? 0 : 1);
        app.profiles.StartPlaySession(app);
        // An empty folder in the session means that none was started, so the 30 s that follow have
        // nowhere to go.
        EXPECT_TRUE(app.profiles.session.folder.empty());
        Run(30);
        app.profiles.EndPlaySession(app);
        if (c.profile) {
            EXPECT_FALSE(fs::exists(PlayTimePath(profiles_[0].folder, kGameTitleId)));
        }
    }
}

// The profile has no saves of its own here, so Start moves the installation's without asking.
TEST_F(ProfilesApp, StartMovesTheSavesAndRegistersTheGame) {
    const Profile profile = AddProfile("Ana");
    test::WriteFile(ResolveDataRoot(launcher_) / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "saved");
    App& app = Start();
    EXPECT_EQ(app.profiles.dialog, 0);
    EXPECT_EQ(app.profiles.notice, "Your Stagefire saves are in your profile now.");
    EXPECT_FALSE(app.profiles.notice_attention);
    EXPECT_TRUE(fs::exists(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat"));
    std::ifstream note(ResolveDataRoot(launcher_) / "SAVES MOVED.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(note)), {});
    // The note is opened in binary mode, so its CR LF line ends are compared as written. The
    // profile's folder must stand on a line of its own.
    EXPECT_NE(text.find("in:\r\n" + profile.folder.string() + "\r\n\r\n"), std::string::npos) << text;
    const std::vector<GameRecord> games = ProfileStore::ReadGames(root_);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].name, "Stagefire");
    EXPECT_EQ(games[0].accent, 16727450u);
    EXPECT_EQ(games[0].version, "0.1.0");
    // No time has passed since Start, so the record carries exactly the fake wall clock.
    EXPECT_EQ(games[0].seen, now_);
    EXPECT_FALSE(games[0].launcher.empty());
}

// Every file under the folder with its bytes and last-write time.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The write time makes a file count as changed even when it is rewritten with the same
        // bytes.
        files[entry.path().string()] = std::string((std::istreambuf_iterator<char>(in)), {}) + "@" +
                                       std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    return files;
}

TEST_F(ProfilesApp, ANewerStoreOnlyGivesTheNotice) {
    AddProfile("Ana");
    test::WriteFile(root_ / "store.toml", "schema = 2\ncurrent = \"" + profiles_[0].id + "\"\n");
    test::WriteFile(ResolveDataRoot(launcher_) / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "saved");
    // Taken after the store file was replaced and before Start, so the comparison covers the
    // start, the attempted switch and the close.
    const auto before = Snapshot(root_);
    App& app = Start();
    app.profiles.UseProfile(app, "another");
    app.Close();
    EXPECT_EQ(app.profiles.notice, "Your profiles were saved by a newer launcher: update this one to change them.");
    EXPECT_TRUE(app.profiles.notice_attention);
    EXPECT_EQ(app.profiles.dialog, 0);
    EXPECT_EQ(Snapshot(root_), before) << "no file of the store changes";
    EXPECT_FALSE(fs::exists(ResolveDataRoot(launcher_) / "SAVES MOVED.txt"));
}

// A damaged store file: the profile it names stays current where its line can be read, the file as
// found is kept, and the player is told which profile is current.
TEST_F(ProfilesApp, ADamagedStoreIsToldWithTheCurrentProfile) {
    AddProfile("Ana");
    AddProfile("Bo");
    // The last line breaks off inside a quoted string, so the file as a whole is not valid TOML,
    // while the line naming Bo is complete.
    const std::string damaged = "schema = 1\ncurrent = \"" + profiles_[1].id + "\"\nwriter = \"3.1";
    test::WriteFile(root_ / "store.toml", damaged);
    App& app = Start();
    ASSERT_NE(app.profiles.store.Current(), nullptr);
    EXPECT_EQ(app.profiles.store.Current()->name, "Bo") << "not the oldest profile";
    EXPECT_EQ(app.profiles.notice,
              "The profile list could not be read; a copy is kept as store.toml.bad. Current profile for now: Bo.");
    EXPECT_TRUE(app.profiles.notice_attention);
    EXPECT_EQ(test::ReadFile(root_ / "store.toml.bad"), damaged);
}

TEST_F(ProfilesApp, TheKeepSavesAnswerDecidesWhichSavesStay) {
    for (const bool keep_profile : {false, true}) {
        SCOPED_TRACE(keep_profile);
        TearDown();
        SetUp();
        profiles_.clear();
        const Profile profile = AddProfile("Ana");
        const fs::path installation = ResolveDataRoot(launcher_) / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat";
        const fs::path own = profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat";
        test::WriteFile(installation, "installation");
        test::WriteFile(own, "profile");
        {
            // The inner scope ends the reference before TearDown destroys the App it refers to.
            App& asking = Start();
            EXPECT_EQ(asking.profiles.dialog, 2) << "the question";
        }
        TearDown();  // closed while asking: nothing copied
        EXPECT_EQ(test::ReadFile(own), "profile");
        App& app = Start();
        ASSERT_EQ(app.profiles.dialog, 2) << "asked again";
        // Stands in for the player's answer: the dialog is closed first, then the migration runs
        // with the choice.
        app.profiles.dialog = 0;
        app.profiles.RunMigration(app, keep_profile);
        EXPECT_EQ(test::ReadFile(own), keep_profile ? "profile" : "installation");
        EXPECT_EQ(app.profiles.notice, "Your Stagefire saves are in your profile now.");
        bool backed_up = false;
        // The iterator below throws on a folder that does not exist, and keeping the profile's
        // saves need not have made one.
        fs::create_directories(root_ / "backups");
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_ / "backups")) {
            if (entry.path().filename() == "save.dat") backed_up = test::ReadFile(entry.path()) == "profile";
        }
        EXPECT_EQ(backed_up, !keep_profile) << "the replaced saves are kept in the backups";
    }
}

TEST_F(ProfilesApp, UseProfileSwitchesOnlyToAnotherProfile) {
    const Profile ana = AddProfile("Ana");
    const Profile bo = AddProfile("Bo");  // current
    App& app = Start();
    app.Close();
    // The file time and the read counter are taken before the first call, so that choosing the
    // current profile can be shown to do nothing.
    const auto store_time = fs::last_write_time(root_ / "store.toml");
    const int reads = app.profiles.reads_started;
    app.profiles.UseProfile(app, bo.id);
    EXPECT_EQ(fs::last_write_time(root_ / "store.toml"), store_time);
    EXPECT_EQ(app.profiles.reads_started, reads) << "the current profile: nothing read";

    app.profiles.notice = "old";
    // Moves the clock so that last_used can only match if this switch wrote it.
    now_ += 100;
    app.profiles.UseProfile(app, ana.id);
    EXPECT_EQ(app.profiles.store.current, ana.id);
    EXPECT_EQ(LoadStore().current, ana.id);
    EXPECT_EQ(ReadProfile(ana.folder)->last_used, now_);
    EXPECT_TRUE(app.profiles.notice.empty());
    EXPECT_EQ(app.profiles.reads_started, reads + 1);

    // Set only in the loaded store while the file stays as it was, so it is this flag that stops
    // the switch.
    app.profiles.store.newer_schema = true;
    app.profiles.UseProfile(app, bo.id);
    EXPECT_EQ(app.profiles.store.current, ana.id) << "a newer store changes nothing";
}

TEST_F(ProfilesApp, TotalsAndLevels) {
    std::vector<ProfileGame> games(3);
    games[0].list.list_read = true;
    games[0].list.achievements.resize(4);
    games[0].list.unlocked_count = 2;
    games[0].list.earned_gamerscore = 150;
    games[0].list.total_gamerscore = 400;
    games[1].list.list_read = true;
    games[1].list.achievements.resize(1);
    games[1].list.earned_gamerscore = 100;
    games[1].list.total_gamerscore = 100;
    // list_read stays false, so the 7 and the 999 must not reach the totals: 2 unlocked and 150 +
    // 100 = 250 earned come from the first two games.
    games[2].list.unlocked_count = 7;  // no list: counts only as a game
    games[2].list.earned_gamerscore = 999;
    const ProfileTotalCounts totals = ProfileTotalsOf(games);
    EXPECT_EQ(totals.games, 3u);
    EXPECT_EQ(totals.unlocked, 2u);
    EXPECT_EQ(totals.achievements, 5u);
    EXPECT_EQ(totals.earned, 250u);
    EXPECT_EQ(totals.possible, 500u);
    // A level spans 100 points and counting starts at 1, so 99 is still level 1 and 100 is level
    // 2. A score of 250 is level 3 with 50 of the next 100 reached.
    EXPECT_EQ(ProfileLevel(0), 1u);
    EXPECT_EQ(ProfileLevel(99), 1u);
    EXPECT_EQ(ProfileLevel(100), 2u);
    EXPECT_EQ(ProfileLevel(250), 3u);
    EXPECT_EQ(ProfileLevelProgress(250), 50u);
}

TEST_F(ProfilesApp, AvatarTexturesRememberAMissingPhotoUntilReleased) {
    Profile photo = AddProfile("Ana");
    App& app = Start();
    photo.avatar = "Photo";
    EXPECT_EQ(app.profiles.AvatarTexture(photo), nullptr);
    EXPECT_TRUE(app.profiles.avatar_textures.empty()) << "only \"photo\" exactly reads a file";
    photo.avatar = "photo";
    EXPECT_EQ(app.profiles.AvatarTexture(photo), nullptr);
    // The entry exists although it holds no texture; it stays until ReleaseAvatarTexture removes
    // it by the profile's id.
    EXPECT_EQ(app.profiles.avatar_textures.count(photo.id), 1u) << "the missing file is remembered";
    app.profiles.ReleaseAvatarTexture(photo.id);
    EXPECT_TRUE(app.profiles.avatar_textures.empty());
}

TEST_F(ProfilesApp, AnotherLauncherStartsDetachedAndThisOneCloses) {
    AddProfile("Ana");
    App& app = Start();
    const fs::path folder = test::FreshFolder("other");
    const fs::path script = folder / "launcher.sh";
    // The script writes its working directory to an absolute path, so the file turns up in the
    // same place whatever folder it was started in.
    test::WriteFile(script, "#!/bin/sh\npwd > \"" + (folder / "ran").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ProfileGame other;
    other.game.name = "Other Game";
    other.game.launcher = script;
    app.profiles.StartOtherLauncher(app, other);
    EXPECT_EQ(app.Pending(), PendingAction::kClose);
    // The started process is detached and cannot be waited for, so its file is polled for up to
    // 200 times 10 ms, about 2 s.
    for (int i = 0; i < 200 && !fs::exists(folder / "ran"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before pwd writes into it, so existing does not yet mean filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream ran(folder / "ran");
    std::string where;
    std::getline(ran, where);
    EXPECT_EQ(fs::path(where), fs::canonical(folder)) << "run in its own folder";

    // Clears the close request of the first launch; otherwise the failed one below could not be
    // shown to leave nothing pending.
    app.SetPending(PendingAction::kNone);
    std::vector<std::string> boxes;
    platform::SetMessageBoxHook([&](std::string_view title, std::string_view text, platform::MessageBoxKind) {
        boxes.push_back(std::string(title) + ": " + std::string(text));
        return platform::MessageBoxAnswer::Ok;
    });
    other.game.launcher = folder / "missing";
    app.profiles.StartOtherLauncher(app, other);
    // Taken out again because the hook refers to the local boxes, which end with this test.
    platform::SetMessageBoxHook({});
    EXPECT_EQ(boxes, (std::vector<std::string>{"Stagefire Launcher: The launcher of Other Game could not be opened."}));
    EXPECT_EQ(app.Pending(), PendingAction::kNone);

    // The launcher path is still the missing one, yet no launch is tried: this game's own entry
    // asks to play instead.
    other.is_this_game = true;
    app.profiles.StartOtherLauncher(app, other);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay);
}

}  // namespace
}  // namespace launcher
