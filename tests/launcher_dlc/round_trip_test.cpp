// The launcher's installer with the real program's installation run mode: what the program writes is
// what the launcher's listing, scan and removal read.
#include <chrono>
#include <thread>

#include "dlc_fixture.h"
#include "launcher/setup/dlc_installer.h"
#include "support/program_fixture.h"
#include "support/scoped_environment.h"
#include "support/stfs_content_writer.h"

namespace launcher::dlc_test {
namespace {

TEST(DlcRoundTrip, APackageInstalledByTheProgramIsListedScannedAndRemoved) {
    stagefire::test::ProgramFolder program;
    program.WriteGameFiles();
    const fs::path home = program.path() / "home";
    // The real program runs here, so its home, data and configuration folders are moved under the
    // test's own folder, and DISPLAY is taken away so that the installation has to work without a
    // window.
    stagefire::test::ScopedEnvironment environment(
        {"DISPLAY"}, {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()}});
    const fs::path chosen = program.path() / "chosen";
    // The file name has characters outside ASCII and differs from the display name below, so a
    // mix-up of the two or a lost encoding shows in the listing.
    const std::string name = "Lieder \u2013 Gr\u00f6\u00dfe \u266a.pkg";
    stagefire::test::StfsContent content;
    content.entries = {stagefire::test::StfsFile("canci\u00f3n.dat", stagefire::test::PatternBytes(5000, 1)),
                       stagefire::test::StfsFolder("\u66f2"),
                       stagefire::test::StfsFile("\u00e4.bin", stagefire::test::PatternBytes(70, 2), 1)};
    stagefire::test::StfsPackage header;
    header.display_names = {u"Lieder und Gr\u00f6\u00dfe"};
    // The sum of the two files, 5000 + 70; the folder entry adds nothing. The listing must give
    // the same number back.
    header.content_size = 5070;
    WriteFile(chosen / name, stagefire::test::WriteStfsPackage(header, content));

    const std::vector<DlcPackage> found = ScanDlcPackages(chosen, program.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].installed);
    DlcInstaller installer;
    installer.Start(program.path(), found);
    // Waits up to 3000 times 10 ms, about 30 seconds, for state 2. A timeout also leaves the loop,
    // so the state is checked again below.
    for (int i = 0; i < 3000 && installer.Progress().state != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const DlcInstallProgress progress = installer.Progress();
    EXPECT_EQ(progress.state, 2);
    EXPECT_EQ(progress.installed, 1u);
    EXPECT_TRUE(progress.failed.empty());

    const std::vector<InstalledDlc> installed = ListInstalledDlc(program.path());
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].name, name);
    EXPECT_EQ(installed[0].display_name, "Lieder und Gr\u00f6\u00dfe");
    EXPECT_EQ(installed[0].size, 5070u);
    // Needs a fresh scan, since found keeps the marks from before the install.
    EXPECT_TRUE(ScanDlcPackages(chosen, program.path()).at(0).installed);

    EXPECT_TRUE(RemoveInstalledDlc(program.path(), name));
    EXPECT_TRUE(ListInstalledDlc(program.path()).empty());
    // The chosen package itself must outlast the removal: at(0) throws if the scan no longer finds
    // it.
    EXPECT_FALSE(ScanDlcPackages(chosen, program.path()).at(0).installed);
}

}  // namespace
}  // namespace launcher::dlc_test
