// The launcher asks the game for its achievement list: the fake game in the program's place, started
// from the install folder, and the lines the launcher's log gets.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "launcher/setup/achievements.h"
#include "launcher/shell/log.h"
#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/scoped_environment.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::ScopedEnvironment;

// Drives RequestAchievementList through three outcomes: a list that gets written, a program that
// hangs and a program that is absent, judging each by the return value and the log. The suite
// starts logging once; each test then takes a fresh install folder and remembers the log's length,
// so that NewLog returns just the text that test caused. LogText reads the file of the current run
// number afresh on each call, and a file that cannot be opened reads as an empty string.
std::string LogText() {
    char name[32];
    std::snprintf(name, sizeof name, "launcher_%03d.log", RunNumber());
    std::ifstream in(LogsFolder() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RequestList : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path logs = stagefire::test::ProcessTempFolder() / "log";
        fs::create_directories(logs);
        StartLogging(logs);
    }
    void SetUp() override {
        install_ = test::FreshTestFolder();
        log_start_ = LogText().size();
    }
    // The copy needs the fresh folder from SetUp: copy_file throws when the target exists, so a
    // second call in one test would fail.
    void PlaceFakeGame() {
        fs::copy_file(FAKE_STAGEFIRE, install_ / "StagefireRecomp");
    }
    std::string NewLog() const { return LogText().substr(log_start_); }

    fs::path install_;
    std::size_t log_start_ = 0;
};

TEST_F(RequestList, TheGameWritesTheListThenItIsRead) {
    const fs::path source = install_ / "source";
    test::WriteText(source / "51A70C3E.info.toml",
                    "[[achievements]]\nid = 3\nlabel = { en = \"First\" }\nicon = \"51A70C3E/3.png\"\n");
    test::WritePng(source / "51A70C3E" / "3.png", 4, 4);
    PlaceFakeGame();
    // Set before the request, as the started program takes its environment from this process.
    ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "copy:" + source.string()}});
    // Nothing can be read yet, so the list found further down must come from the request.
    EXPECT_FALSE(ReadAchievements(install_, 1).list_read);
    ASSERT_TRUE(RequestAchievementList(install_));
    const std::string log = NewLog();
    EXPECT_TRUE(std::regex_search(log, std::regex("achievements: the game writes their list \\(process [0-9]+\\)")))
        << log;
    EXPECT_NE(log.find("achievements: the list written"), std::string::npos) << log;
    const AchievementList list = ReadAchievements(install_, 1);
    ASSERT_TRUE(list.list_read);
    ASSERT_EQ(list.achievements.size(), 1u);
    EXPECT_EQ(list.achievements[0].label, "First");
    EXPECT_EQ(list.achievements[0].icon_pixels, test::PatternPixels(4, 4));
}

TEST_F(RequestList, AHangingGameIsStoppedAtTheLimit) {
    PlaceFakeGame();
    ScopedEnvironment env({}, {{"FAKE_STAGEFIRE_ACHIEVEMENTS", "hang"}});
    const auto start = std::chrono::steady_clock::now();
    // True tells that the program was started, not that a list was written: it also comes back for
    // a program stopped at the limit of 1000 ms.
    ASSERT_TRUE(RequestAchievementList(install_, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::string log = NewLog();
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(log, pid, std::regex("\\(process ([0-9]+)\\)"))) << log;
    EXPECT_NE(log.find("achievements: the game did not finish in 30 s: stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("achievements: the list written"), std::string::npos) << log;
    // Signal 0 delivers nothing and just tests whether the process exists. An ended child that was
    // not waited for would still be found, so ESRCH shows that it was both stopped and reaped.
    errno = 0;
    EXPECT_EQ(kill(std::stoi(pid[1].str()), 0), -1) << "no child left";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(RequestList, AMissingProgramIsLogged) {
    EXPECT_FALSE(RequestAchievementList(install_));
    EXPECT_NE(NewLog().find("achievements: the game could not be started to write their list (2)"), std::string::npos)
        << NewLog();
}

}  // namespace
}  // namespace launcher
