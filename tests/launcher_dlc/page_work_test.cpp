// The DLC page's work through the App, with the fake game in place of the main program: a search
// installs only the new downloadable packages, the result marks what got installed, a folder offered
// during an install is ignored, and a removal takes the entry out of the listing and the search.
#include <chrono>
#include <thread>

#include "dlc_fixture.h"
#include "launcher/shell/app.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"

namespace launcher::dlc_test {
namespace {

// Builds a launcher folder with a game file, the fake program and an App over it. Tests start work
// through app_->dlc and then call Settle, because finished background work shows in the page's
// state once Poll has taken it.
class DlcPageWork : public DlcFolders {
protected:
    void SetUp() override {
        DlcFolders::SetUp();
        fs::create_directories(launcher_ / "assets");
        WriteFile(launcher_ / "assets" / "default.xex", {'X', 'E', 'X', '2'});
        // A real copy, not a path to the fake elsewhere: the fake installs into the folder of its
        // own executable, so it has to sit in launcher_ for the listing to find what it wrote.
        fs::copy_file(FAKE_STAGEFIRE, launcher_ / "StagefireRecomp");
        Options options;
        options.path = launcher_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        app_ = std::make_unique<App>(std::move(options), 1, std::move(environment));
    }
    void TearDown() override {
        app_->Close();
        app_.reset();
    }
    // Polls as frames do until the search, the install and the listing have all been taken.
    void Settle() {
        // Gives up after 1500 rounds of 10 ms, about 15 seconds, and fails the test instead of
        // hanging it.
        for (int i = 0; i < 1500; ++i) {
            app_->dlc.Poll(*app_);
            // Looked at after Poll, because one Poll can take a finished search and start its
            // install. All three must be idle together, or a caller could read the listing between
            // two stages.
            if (!app_->dlc.search.Pending() && !app_->dlc.install_watched && !app_->dlc.installed_task.Pending()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the DLC work did not settle";
    }
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const InstalledDlc& dlc : app_->dlc.installed.value_or(std::vector<InstalledDlc>{})) {
            names.push_back(dlc.name);
        }
        return names;
    }
    std::unique_ptr<App> app_;
};

TEST_F(DlcPageWork, ASearchInstallsOnlyNewDownloadableContent) {
    const fs::path record = root_ / "runs.txt";
    stagefire::test::ScopedEnvironment environment(
        {}, {{"FAKE_STAGEFIRE_INSTALL", "ok"}, {"FAKE_STAGEFIRE_INSTALL_FAILING", "fail.pkg"},
             {"FAKE_STAGEFIRE_RECORD", record.string()}});
    // One package for each case: new.pkg installs, fail.pkg is the one the fake is told to fail,
    // had.pkg is put in place below through Install, and other.pkg has a different content type.
    // Only the first two should reach the game.
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 3000));
    WriteFile(chosen_ / "fail.pkg", PackageBytes(u"Failing Pack", 1000));
    WriteFile(chosen_ / "had.pkg", PackageBytes(u"Had Pack", 500));
    WriteFile(chosen_ / "other.pkg", PackageBytes(u"Other Type", 500, 1));
    Install("had.pkg", 500, u"Had Pack");

    app_->dlc.RefreshInstalled(*app_);
    Settle();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"had.pkg"}));
    app_->dlc.SetFolder(*app_, chosen_.string());
    ASSERT_TRUE(app_->dlc.search.Pending());
    // Waiting here lets the single Poll below take the search's result and start the install.
    // Without it the check of install_watched would depend on how fast the search ran.
    app_->dlc.search.Wait();
    app_->dlc.Poll(*app_);
    ASSERT_TRUE(app_->dlc.install_watched);
    app_->dlc.SetFolder(*app_, (root_ / "elsewhere").string());
    EXPECT_EQ(app_->dlc.folder, chosen_.string()) << "a folder offered during an install is ignored";
    Settle();

    // The App's own runs of the game (the achievement list's request) are recorded too.
    EXPECT_EQ(stagefire::test::FileLines(record, "--install_content="),
              (std::vector<std::string>{"--install_content=" + (chosen_ / "fail.pkg").string(),
                                        "--install_content=" + (chosen_ / "new.pkg").string()}));
    const DlcInstallProgress progress = app_->dlc.installer.Progress();
    EXPECT_EQ(progress.installed, 1u);
    // Failures are reported by display name, while new_names and the listing hold file names.
    EXPECT_EQ(progress.failed, std::vector<std::string>{"Failing Pack"});
    EXPECT_EQ(app_->dlc.new_names, std::set<std::string>{"new.pkg"});
    EXPECT_EQ(Listed(), (std::vector<std::string>{"had.pkg", "new.pkg"})) << "listed again after the install";
    ASSERT_TRUE(app_->dlc.packages);
    for (const DlcPackage& package : *app_->dlc.packages) {
        SCOPED_TRACE(package.file_name);
        EXPECT_EQ(package.installed, package.file_name == "new.pkg" || package.file_name == "had.pkg");
    }

    SCOPED_TRACE("removal");
    app_->dlc.removal_armed = "new.pkg";
    app_->dlc.Remove(*app_, "new.pkg");
    // Both checks come before Settle, so they show that Remove itself clears the armed name and
    // the new mark, without waiting for the next listing.
    EXPECT_TRUE(app_->dlc.removal_armed.empty());
    EXPECT_TRUE(app_->dlc.new_names.empty());
    Settle();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"had.pkg"}));
    for (const DlcPackage& package : *app_->dlc.packages) EXPECT_EQ(package.installed, package.file_name == "had.pkg");

    SCOPED_TRACE("a folder with nothing new installs nothing");
    // After the removal new.pkg would count as new again, and fail.pkg never got installed. With
    // both gone, the folder holds just the installed had.pkg and the package of the other type.
    fs::remove(chosen_ / "new.pkg");
    fs::remove(chosen_ / "fail.pkg");
    app_->dlc.SetFolder(*app_, chosen_.string());
    EXPECT_EQ(app_->dlc.installer.Progress().state, 0) << "a new folder clears the finished install";
    Settle();
    EXPECT_TRUE(app_->dlc.names_sent.empty());
    // The fake appends to the record on each run, so the two lines are those of the first search;
    // a third would mean another install was started.
    EXPECT_EQ(stagefire::test::FileLines(record, "--install_content=").size(), 2u);
}

}  // namespace
}  // namespace launcher::dlc_test
