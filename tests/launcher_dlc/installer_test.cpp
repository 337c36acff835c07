// The installer with the fake game in place of the main program: each outcome of a package's run,
// the time limit, the progress of a slow run, and what a failed run leaves in the content folder.
#include <chrono>
#include <thread>

#include "dlc_fixture.h"
#include "launcher/setup/dlc_installer.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"

namespace launcher::dlc_test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the installer against the fake game, which is copied in under the main program's name and
// told how to act through environment variables. Package() writes a package and reads it back,
// Install() starts a run and polls it into seen_ until it ends, and Runs() gives the command lines
// the fake noted in record_. The tests then compare the last progress, those command lines and the
// folders on disk. The base SetUp has to come first, since it makes the launcher folder that the
// program is copied into.
class DlcInstallerRun : public DlcFolders {
protected:
    void SetUp() override {
        DlcFolders::SetUp();
        fs::copy_file(FAKE_STAGEFIRE, launcher_ / "StagefireRecomp");
        record_ = root_ / "runs.txt";
    }
    // The package comes out of the real reader, so its path, name and size are what a scan would
    // hand to the installer. `size` is the content size the header states: 2000 here becomes a
    // total of 2000 in the progress.
    DlcPackage Package(const std::string& file_name, const std::u16string& display_name, std::uint64_t size) {
        WriteFile(chosen_ / file_name, PackageBytes(display_name, size));
        DlcPackage package;
        EXPECT_TRUE(ReadDlcPackageHeader(chosen_ / file_name, package));
        return package;
    }
    // Runs the installer to its end with the fake acting as `mode`, noting every progress seen.
    DlcInstallProgress Install(const std::string& mode, std::vector<DlcPackage> packages,
                               std::chrono::milliseconds limit = std::chrono::minutes(30)) {
        // Set before Start() and in scope until the run has ended, because the fake reads its mode
        // and the record's path from it.
        stagefire::test::ScopedEnvironment environment(
            {}, {{"FAKE_STAGEFIRE_INSTALL", mode}, {"FAKE_STAGEFIRE_RECORD", record_.string()}});
        DlcInstaller installer;
        installer.set_time_limit(limit);
        installer.Start(launcher_, std::move(packages));
        seen_.clear();
        // Bounds the polling loop apart from the installer's own limit, so a run that does not
        // finish shows up as a wrong state in the test.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            seen_.push_back(installer.Progress());
            // Checked after the snapshot is stored, so the finished progress is itself the last
            // entry of seen_.
            if (seen_.back().state == 2 || Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Copied before ClearFinished(), which puts the state back to 0 and empties the list of
        // failures.
        DlcInstallProgress last = installer.Progress();
        installer.ClearFinished();
        EXPECT_EQ(installer.Progress().state, 0) << "a finished run clears to idle";
        EXPECT_TRUE(installer.Progress().failed.empty());
        return last;
    }
    std::vector<std::string> Runs() const { return stagefire::test::FileLines(record_); }
    fs::path record_;
    std::vector<DlcInstallProgress> seen_;
};

TEST_F(DlcInstallerRun, EachOutcomeOfAPackagesRun) {
    struct Case {
        const char* mode;
        bool program = true;
        std::chrono::milliseconds limit = std::chrono::minutes(30);
        bool installed = false;
    };
    // A row that gives just a mode has a program, the 30 minute limit and a failure as its result.
    // "hang" gets one second, so that the time limit is what ends it.
    const Case kCases[] = {
        {"ok", true, std::chrono::minutes(30), true},
        {"no_header"},
        {"exit3"},
        {"ok", false},  // no program beside the launcher
        {"hang", true, std::chrono::seconds(1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.mode) + (c.program ? "" : " without a program"));
        // Each row starts without content or record; otherwise the folder left by the first "ok"
        // row would still be there when a failing row is checked.
        fs::remove_all(DlcContentFolder(launcher_));
        fs::remove(record_);
        if (!c.program) fs::rename(launcher_ / "StagefireRecomp", launcher_ / "moved");
        const DlcPackage package = Package("pack.pkg", u"Pack P", 2000);
        const Clock::time_point start = Clock::now();
        const DlcInstallProgress progress = Install(c.mode, {package}, c.limit);
        if (!c.program) fs::rename(launcher_ / "moved", launcher_ / "StagefireRecomp");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "every run ends";
        EXPECT_EQ(progress.state, 2);
        EXPECT_EQ(progress.count, 1u);
        // A failed package counts as done with its full size too, so the bar reaches its end;
        // success is told by `installed` and `failed`.
        EXPECT_EQ(progress.done, 2000u);
        EXPECT_EQ(progress.total, 2000u);
        EXPECT_EQ(progress.installed, c.installed ? 1u : 0u);
        EXPECT_EQ(progress.failed, c.installed ? std::vector<std::string>{} : std::vector<std::string>{"Pack P"});
        EXPECT_EQ(Runs(), c.program ? std::vector<std::string>{"--install_content=" + package.path.string()}
                                    : std::vector<std::string>{});
        // A failed run leaves no folder that the next scan would take for an installed package.
        EXPECT_EQ(fs::exists(content_ / "pack.pkg"), c.installed);
        EXPECT_EQ(ScanDlcPackages(chosen_, launcher_).at(0).installed, c.installed);
        if (c.installed) {
            EXPECT_EQ(ListInstalledDlc(launcher_).at(0).display_name, "Pack P");
            EXPECT_EQ(FolderSize(content_ / "pack.pkg"), 2000u);
        }
    }
}

TEST_F(DlcInstallerRun, AFailedRunLeavesAFolderThatWasThereBefore) {
    const DlcPackage package = Package("pack.pkg", u"Pack P", 2000);
    // The folder exists before the run, so the clean-up after a failure must leave it alone,
    // unlike a folder the failed run made itself.
    WriteFile(content_ / "pack.pkg" / "old.bin", {1, 2, 3});
    const DlcInstallProgress progress = Install("exit3", {package});
    EXPECT_EQ(progress.failed, std::vector<std::string>{"Pack P"});
    EXPECT_TRUE(fs::exists(content_ / "pack.pkg" / "old.bin"));
}

TEST_F(DlcInstallerRun, ASlowRunsProgressGrowsWithinEachPackagesSize) {
    const std::vector<DlcPackage> packages = {Package("slow.pkg", u"Slow", 40000), Package("next.pkg", u"Next", 8000)};
    const DlcInstallProgress last = Install("slow", packages);
    EXPECT_EQ(last.installed, 2u);
    EXPECT_EQ(last.done, 48000u);
    EXPECT_EQ(last.total, 48000u);
    std::uint64_t previous = 0;
    bool between = false;
    for (const DlcInstallProgress& p : seen_) {
        EXPECT_GE(p.done, previous) << "never decreases";
        // The sizes add up by index: 40000 while the first package runs, 40000 + 8000 = 48000 for
        // the second.
        const std::uint64_t so_far = p.index == 0 ? 40000 : 48000;
        EXPECT_LE(p.done, so_far) << "never beyond the content sizes so far";
        EXPECT_EQ(p.total, 48000u);
        if (!p.name.empty()) {
            EXPECT_EQ(p.name, p.index == 0 ? "Slow" : "Next");
        }
        // Both bounds are strict: an installer that counted whole packages would show 0, 40000 and
        // 48000, and none of these sets the flag.
        between = between || (p.done > 0 && p.done < 40000);
        previous = p.done;
    }
    EXPECT_TRUE(between) << "the content folder was measured while it grew";
    EXPECT_EQ(seen_.back().done, seen_.back().total);
}

}  // namespace
}  // namespace launcher::dlc_test
