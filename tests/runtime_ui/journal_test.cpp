// The call journal of the test seams: lines of several threads never interleave, and a line written
// just before _Exit is in the file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_seams.h"

namespace {

namespace fs = std::filesystem;

// Points REXTEST_JOURNAL at a file named for the running test, lets the test call the seams, and
// reads the file back as lines to compare. The seams go by environment variables, so a test steers
// them by setting or clearing one before the call. SetUp therefore has to come before the first
// journal call; TearDown clears the variable and deletes the file.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs, and the tests of one run, from
        // sharing a file.
        path = fs::temp_directory_path() / ("ui_journal_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove(path);
        setenv("REXTEST_JOURNAL", path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("REXTEST_JOURNAL");
        fs::remove(path);
    }
    std::vector<std::string> Lines() const {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path path;
};

TEST_F(JournalTest, LinesOfTwoThreadsAreWrittenWhole) {
    constexpr int kLines = 10'000;
    // Long details make a torn line likely if a line took more than one write.
    const std::string padding(200, 'x');
    auto writer = [&padding](char thread) {
        for (int i = 0; i < kLines; ++i) {
            rex::seams::JournalFormat("test.thread", "{} {} {}", thread, i, padding);
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.starts_with("test.thread ")) << line.substr(0, 40);
        // The prefix "test.thread " is 12 characters long, so index 12 holds the thread's letter;
        // the check after it keeps the index into next at 0 or 1.
        const char thread = line[12];
        ASSERT_TRUE(thread == 'a' || thread == 'b') << line.substr(0, 40);
        int& expected = next[thread - 'a'];
        // The two threads may mix in the file, but a thread's own lines must stay in order: after
        // "a 0" a "b 0" may follow, while the next line of a must be "a 1".
        EXPECT_EQ(line, "test.thread " + std::string(1, thread) + " " + std::to_string(expected) + " " + padding);
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST_F(JournalTest, AChildsLastLineSurvivesExit) {
    rex::seams::Journal("test.parent");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rex::seams::Journal("test.child", "last words");
        // _Exit runs no exit handlers and flushes no stdio buffers, so a line still held in the
        // process would be lost here.
        _Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"test.parent", "test.child last words"}));
}

TEST_F(JournalTest, FaultPointsFailOnlyWhenListed) {
    struct Case {
        const char* faults;
        const char* point;
        bool fails;
    };
    constexpr Case kCases[] = {
        {"ui.window_create", "ui.window_create", true},
        {"a,ui.window_create,b", "ui.window_create", true},
        {"ui.window_create_later", "ui.window_create", false},
        {"", "ui.window_create", false},
        {"ui.context_init", "ui.window_create", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.faults);
        setenv("REXTEST_FAULTS", c.faults, 1);
        EXPECT_EQ(rex::seams::FaultInjected(c.point), c.fails);
    }
    unsetenv("REXTEST_FAULTS");
    EXPECT_FALSE(rex::seams::FaultInjected("ui.window_create"));
    // Only the two cases that list the point leave a line; the unmatched ones and the call with
    // the variable unset add none.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"fault ui.window_create", "fault ui.window_create"}));
}

TEST_F(JournalTest, NothingIsWrittenWithoutTheVariable) {
    unsetenv("REXTEST_JOURNAL");
    EXPECT_FALSE(rex::seams::JournalEnabled());
    rex::seams::Journal("test.silent");
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
