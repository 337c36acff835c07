// Runs the probe program against a loopback server and archives made by the zip tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install_fixture.h"
#include "loopback_server.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using Result = stagefire::test::CommandResult;

Result RunProbe(const std::string& arguments) { return stagefire::test::RunCommand(std::string(LAUNCHER_UPDATE_PROBE) + " " + arguments); }

TEST(Probe, ReadsReleasesDownloadsAndArchives) {
    stagefire::test::LoopbackServer server;
    server.Route("/releases", {.body = R"([{"tag_name":"v0.2.0","assets":[
        {"name":"Stagefire-windows.zip","browser_download_url":"http://x/a.zip","size":42,"digest":"sha256:AB12"},
        {"name":"Stagefire-windows.zip.sha256","browser_download_url":"http://x/a.sha256"}]},
        {"tag_name":"0.1.0"}])"});
    const Result releases = RunProbe("releases " + server.Url("/releases"));
    EXPECT_EQ(releases.exit_code, 0);
    EXPECT_EQ(releases.output,
              "v0.2.0\tStagefire-windows.zip\t42\tab12\thttp://x/a.sha256\n0.1.0\t-\t0\t-\t-\nnewer\tv0.2.0\n");

    server.Route("/limited", {.status = 403, .headers = {{"X-RateLimit-Remaining", "0"}}});
    const Result limited = RunProbe("releases " + server.Url("/limited"));
    EXPECT_EQ(limited.exit_code, 1);
    EXPECT_EQ(limited.output, "error\tHTTP 403\nrate_limited\n");

    server.Route("/text", {.body = "abc"});
    EXPECT_EQ(RunProbe("get " + server.Url("/text")).output, "status=200\nabc");

    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_update_probe";
    fs::remove_all(folder);
    fs::create_directories(folder / "Stagefire");
    std::ofstream(folder / "Stagefire" / "StagefireLauncher") << std::string(50000, 'L');
    std::ofstream(folder / "Stagefire" / "StagefireRecomp") << std::string(70000, 'R');
    ASSERT_EQ(std::system(("cd '" + folder.string() + "' && zip -q -r release.zip Stagefire").c_str()), 0);
    std::ifstream in(folder / "release.zip", std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.Route("/asset", {.body = archive});
    server.Route("/download", stagefire::test::Redirect(302, "/asset"));
    const Result download = RunProbe("download " + server.Url("/download") + " " + (folder / "got.zip").string());
    EXPECT_EQ(download.exit_code, 0) << download.output;
    EXPECT_EQ(fs::file_size(folder / "got.zip"), archive.size());
    EXPECT_EQ(RunProbe("download " + server.Url("/none") + " " + (folder / "none.zip").string()).output, "HTTP 404\n");

    const Result zip = RunProbe("zip " + (folder / "got.zip").string());
    EXPECT_EQ(zip.exit_code, 0);
    EXPECT_EQ(zip.output, "Stagefire/\t0\nStagefire/StagefireLauncher\t50000\nStagefire/StagefireRecomp\t70000\n");
    const Result not_zip = RunProbe("zip " + (folder / "Stagefire" / "StagefireLauncher").string());
    EXPECT_EQ(not_zip.exit_code, 1);
    EXPECT_EQ(not_zip.output, "not a zip archive\n");
    fs::remove_all(folder);
}

TEST(Probe, InstallsTheNewerReleaseAndReportsEachState) {
    stagefire::test::LoopbackServer server;
    const std::vector<std::uint8_t> archive =
        stagefire::test::MakeArchive({{"StagefireLauncher", "new launcher"}, {"StagefireRecomp", "new game"}});
    server.Route("/Stagefire.zip", {.body = std::string(archive.begin(), archive.end())});
    const std::string asset = R"({"name":"Stagefire.zip","browser_download_url":")" + server.Url("/Stagefire.zip") +
                              R"(","size":)" + std::to_string(archive.size());
    const std::string digest = stagefire::test::Sha256Hex(archive.data(), archive.size());
    server.Route("/good", {.body = R"([{"tag_name":"v0.2.0","assets":[)" + asset + R"(,"digest":"sha256:)" + digest + R"("}]}])"});
    server.Route("/bad", {.body = R"([{"tag_name":"v0.2.0","assets":[)" + asset + "}]}]"});
    server.Route("/same", {.body = R"([{"tag_name":"v0.1.0"}])"});

    const fs::path folder = stagefire::test::UniqueFolder("probe-install");
    const Result good = RunProbe("install " + server.Url("/good") + " " + folder.string());
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.output, "state 1\nstate 2\nstate 3\nstate 4\nkind 0\nerror -\ndetail -\n");
    EXPECT_EQ(fs::file_size(folder / "StagefireRecomp"), 8u);
    const Result bad = RunProbe("install " + server.Url("/bad") + " " + folder.string());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.output, "state 1\nstate 2\nstate 5\nkind 1\nerror the release gives no SHA-256 for its archive\ndetail -\n");
    EXPECT_EQ(RunProbe("install " + server.Url("/same") + " " + folder.string()).exit_code, 1);
}

}  // namespace
