/*
 * These tests cover the numbering, clean-up, fallback and contents of the launcher's log folder,
 * and the text and time helpers that crash reports use. The log tests lay out files in a fresh
 * folder, open a log there and compare the names and text left on disk. StartLogging sets state
 * for the whole process (folder, run number, last crash report), so a test that reads this state
 * calls it first. The time test changes TZ for the process and puts it back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/log.h"
#include "platform/crash_report.h"
#include "tests/launcher_shell/test_folder.h"
#include "tests/support/text_shape.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::FreshFolder;
using test::ReadLines;

// Lists one level, files and folders alike. A set makes the comparison independent of the order in
// which the directory is read.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(LogFiles, NumberingAndCleanUp) {
    struct Case {
        const char* what;
        std::vector<std::string> present;
        int run;
        std::set<std::string> left;  // besides the new log
    };
    // The new run is the highest number found plus one, and the twenty kept include it: for run 41
    // those are 022 to 041, so 021 goes. The newest crash report is the exception: in run 31 the
    // limit is 012, yet 004's crash report stays while its log and stall dump go. Once 025 has
    // crashed, 004 loses that protection.
    const Case cases[] = {
        {"empty folder", {}, 1, {}},
        {"old runs removed, the last twenty kept",
         {"launcher_005.log", "launcher_021_stall.dmp", "launcher_022.log", "launcher_040_crash.dmp"},
         41,
         {"launcher_022.log", "launcher_040_crash.dmp"}},
        {"names without a number are left alone",
         {"launcher_1234567890.log", "launcher_7", "launcher_x1.log", "Launcher_003.log", "launcher_.log"},
         1,
         {"launcher_1234567890.log", "launcher_7", "launcher_x1.log", "Launcher_003.log", "launcher_.log"}},
        {"any extension counts", {"launcher_0012.txt"}, 13, {"launcher_0012.txt"}},
        {"run 1000", {"launcher_999.log", "launcher_999_hang.dmp"}, 1000, {"launcher_999.log", "launcher_999_hang.dmp"}},
        {"the newest crash report outlives its run, alone",
         {"launcher_003_crash.dmp", "launcher_004.log", "launcher_004_crash.dmp", "launcher_004_stall.dmp",
          "launcher_030.log"},
         31,
         {"launcher_004_crash.dmp", "launcher_030.log"}},
        {"a newer crash replaces it", {"launcher_004_crash.dmp", "launcher_025_crash.dmp", "launcher_030.log"}, 31,
         {"launcher_025_crash.dmp", "launcher_030.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder("numbering");
        for (const std::string& name : c.present) std::ofstream(folder / name) << "x";
        int run = 0;
        // run is set by the call; the 0 before it is no valid run number.
        const int fd = OpenLogFile(folder, run);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(run, c.run);
        std::set<std::string> expected = c.left;
        char name[32];
        // Three digits are a minimum width: 41 gives launcher_041.log, 1000 gives
        // launcher_1000.log.
        std::snprintf(name, sizeof(name), "launcher_%03d.log", c.run);
        expected.insert(name);
        EXPECT_EQ(Names(folder), expected);
    }
}

TEST(LogFiles, TakenNameMovesToTheNextNumber) {
    const fs::path folder = FreshFolder("taken");
    std::ofstream(folder / "launcher_004.log") << "another launcher's";
    // Here run goes in as the number to try first and comes back as the one taken: 4 is in use, so
    // 5.
    int run = 4;
    const int fd = OpenNumberedLog(folder, run);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(run, 5);
    // The other launcher's file must not have been truncated or written to by the failed try.
    EXPECT_EQ(test::ReadBytes(folder / "launcher_004.log"), "another launcher's");

    // Launchers started at the same moment each get a file of their own.
    const fs::path together = FreshFolder("together");
    // The vector has its full size before the threads start, so the references they hold stay
    // valid. Each thread writes its own element, which needs no lock.
    std::vector<int> runs(8);
    std::vector<std::thread> threads;
    for (int& r : runs) {
        threads.emplace_back([&together, &r] {
            const int descriptor = OpenLogFile(together, r);
            if (descriptor >= 0) close(descriptor);
        });
    }
    for (std::thread& t : threads) t.join();
    // A set drops duplicates, so equal sizes mean eight different numbers. A 0 left in an element
    // would mean that its thread got no number.
    EXPECT_EQ(std::set<int>(runs.begin(), runs.end()).size(), runs.size());
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 0), 0);
}

TEST(LogFiles, LinesArePrefixedAndWholeAcrossThreads) {
    const fs::path folder = FreshFolder("lines");
    StartLogging(folder);
    ASSERT_EQ(LogsFolder(), folder / "logs");
    const int run = RunNumber();
    EXPECT_EQ(run, 1);
    Log("first %s %d", "line", 1);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The long tail of x makes a line that was cut or mixed with another fail the shape
            // check below.
            for (int i = 0; i < kLines; ++i) Log("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    }
    for (std::thread& t : threads) t.join();

    const std::vector<std::string> lines = ReadLines(folder / "logs" / "launcher_001.log");
    // One line from this thread and 8 x 200 from the others make 1601; a lost or split line
    // changes the count.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    EXPECT_TRUE(stagefire::test::StartsWithShape(lines[0], "[9999-99-99 99:99:99.999] [t+] ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] first line 1"));
    // One digit is enough for threads 0 to 7. The order of lines between threads is not fixed, so
    // the shape leaves the numbers open.
    const std::string threaded = "[~] [t+] thread 9 line + " + std::string(100, 'x');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!stagefire::test::HasShape(lines[i], threaded)) {
            ADD_FAILURE() << "torn line: " << lines[i];
            // One torn line proves the failure; going on could print hundreds more.
            break;
        }
    }
}

TEST(LogFiles, BlockedFolderFallsBackToDocuments) {
    const fs::path folder = FreshFolder("blocked");
    // A plain file under the folder's name stops its creation even for a user whom permissions
    // would not stop.
    std::ofstream(folder / "logs") << "a file where the folder belongs";
    const fs::path home = FreshFolder("home");
    const char* old_home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    // Either variable could lead to a documents folder outside the new HOME, so both are removed
    // to make HOME alone decide.
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) unsetenv(name);
    StartLogging(folder);
    // HOME is put back before the checks, so a failed ASSERT cannot leave the test's home to later
    // tests.
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(LogsFolder(), home / "Documents" / "stagefire" / "logs");
    Log("in documents");
    const std::vector<std::string> lines = ReadLines(home / "Documents" / "stagefire" / "logs" / "launcher_001.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("in documents"));
}

TEST(LogFiles, DumpsAreNamedByRunAndKind) {
    const fs::path folder = FreshFolder("dumps");
    fs::create_directories(folder / "logs");
    // Six earlier logs make this run 7, which the dump's name must carry. None of them is old
    // enough to be cleaned up.
    for (int i = 1; i <= 6; ++i) std::ofstream(folder / "logs" / ("launcher_00" + std::to_string(i) + ".log")) << "";
    StartLogging(folder);
    ASSERT_EQ(RunNumber(), 7);
    // WriteDump is called from another thread, so it must be told whose backtrace to take. The
    // kernel's thread id is needed here, not the pthread handle.
    SetDumpThread(static_cast<pid_t>(gettid()));
    std::thread watchdog_like([] { EXPECT_TRUE(WriteDump("stall")); });
    watchdog_like.join();
    const std::string report = test::ReadBytes(folder / "logs" / "launcher_007_stall.dmp");
    EXPECT_NE(report.find("kind: stall"), std::string::npos);
    EXPECT_NE(report.find("threads:"), std::string::npos);
    EXPECT_NE(report.find("backtrace of the main thread ("), std::string::npos) << report;

    // A dump whose file cannot be created (a folder holds its name) is reported as not written.
    fs::create_directories(folder / "logs" / "launcher_007_hang.dmp" / "inside");
    EXPECT_FALSE(WriteDump("hang"));
}

TEST(LogFiles, TheRunAfterACrashFindsItsReportAndSaysSo) {
    struct Case {
        const char* what;
        std::vector<std::string> present;
        const char* report;  // the one found, nullptr for none
    };
    // Only the run directly before counts. With 006 as the highest number this run is 007, so a
    // crash report of 006 is announced and one of 005 is not. A name ending in a slash is created
    // as a folder.
    const Case cases[] = {
        {"the last run crashed", {"launcher_005_crash.dmp", "launcher_006.log", "launcher_006_crash.dmp"},
         "launcher_006_crash.dmp"},
        {"an older run crashed, the last did not", {"launcher_005_crash.dmp", "launcher_006.log"}, nullptr},
        {"the last run left a stall dump", {"launcher_006.log", "launcher_006_stall.dmp"}, nullptr},
        {"a folder in the report's place", {"launcher_006.log", "launcher_006_crash.dmp/"}, nullptr},
        {"a fresh folder", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = FreshFolder("after_crash");
        fs::create_directories(folder / "logs");
        for (const std::string& name : c.present) {
            if (name.ends_with("/")) {
                fs::create_directories(folder / "logs" / name);
            } else {
                std::ofstream(folder / "logs" / name) << "x";
            }
        }
        StartLogging(folder);
        const fs::path log = folder / "logs" / (c.present.empty() ? "launcher_001.log" : "launcher_007.log");
        const std::string text = test::ReadBytes(log);
        if (c.report) {
            EXPECT_EQ(LastRunCrashReport(), folder / "logs" / c.report);
            EXPECT_NE(text.find("the last run (006) crashed; its report: " + (folder / "logs" / c.report).string()),
                      std::string::npos)
                << text;
        } else {
            // The case before this one may have found a report, so this also shows that
            // StartLogging clears the earlier answer.
            EXPECT_EQ(LastRunCrashReport(), fs::path());
            EXPECT_EQ(text.find("crashed"), std::string::npos) << text;
        }
    }
}

TEST(LogFiles, ToUtf8KeepsThePathsBytes) {
    // The ë takes two bytes in UTF-8, and both must come through unchanged.
    EXPECT_EQ(ToUtf8(fs::path("/home/zoë/Stagefire Launcher")), "/home/zoë/Stagefire Launcher");
    EXPECT_EQ(ToUtf8(fs::path()), "");
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(CrashReportText, NumbersWithoutTheCLibrary) {
    struct Case {
        std::function<void(platform::SignalSafeText&)> build;
        const char* expected;
    };
    // The smallest 64-bit integer has no positive counterpart, so plain negation would overflow. A
    // width is a minimum: 7 in three places is 007, 1000 stays 1000. The last case takes just the
    // b of "bc" and shows that calls can be chained.
    const Case cases[] = {
        {[](auto& t) { t.Decimal(7, 3); }, "007"},
        {[](auto& t) { t.Decimal(1000, 3); }, "1000"},
        {[](auto& t) { t.Decimal(-42); }, "-42"},
        {[](auto& t) { t.Decimal(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
        {[](auto& t) { t.Unsigned(0); }, "0"},
        {[](auto& t) { t.Hex(11, 8); }, "0000000B"},
        {[](auto& t) { t.Hex(0xDEADBEEFCAFEull); }, "DEADBEEFCAFE"},
        {[](auto& t) { t.Pointer(nullptr); }, "(nil)"},
        {[](auto& t) { t.Pointer(reinterpret_cast<const void*>(0x7ffc1234)); }, "0x7ffc1234"},
        {[](auto& t) { t.Append("a").Append("bc", 1).Decimal(5, 2); }, "ab05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        platform::SignalSafeText text;
        c.build(text);
        EXPECT_EQ(std::string(text.data(), text.size()), c.expected);
    }
    platform::SignalSafeText full;
    for (int i = 0; i < 2000; ++i) full.Append("x");
    EXPECT_EQ(full.size(), 1023u);  // what does not fit is dropped, the text stays terminated
}

TEST(CrashReportText, LocalTimeMatchesTheCLibrary) {
    struct Zone {
        const char* tz;
    };
    // POSIX zones count hours west of UTC, so EST5 is behind it and NZST-12 ahead. The southern
    // zone's summer time runs over the new year, starting in September and ending in April, and
    // the last zone has a half-hour offset.
    const Zone zones[] = {{"UTC0"}, {"EST5EDT,M3.2.0,M11.1.0"}, {"NZST-12NZDT,M9.5.0,M4.1.0/3"}, {"XYZ-5:30"}};
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        tzset();
        // Repeated after each change of zone and after tzset: SignalSafeLocalTime takes no zone
        // and must answer for the one now set.
        platform::PrepareCrashReports();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t now = std::time(nullptr);
            const platform::ReportTime ours = platform::SignalSafeLocalTime();
            std::tm local{};
            localtime_r(&now, &local);
            if (local.tm_sec != ours.second) continue;  // a second turned over between the two reads
            // tm_year counts from 1900 and tm_mon from 0, while ReportTime holds the calendar's
            // own numbers.
            EXPECT_EQ(ours.year, local.tm_year + 1900);
            EXPECT_EQ(ours.month, local.tm_mon + 1);
            EXPECT_EQ(ours.day, local.tm_mday);
            EXPECT_EQ(ours.hour, local.tm_hour);
            EXPECT_EQ(ours.minute, local.tm_min);
            break;
        }
    }
    // A TZ that was not set is removed again rather than left as an empty one. The old pointer is
    // tested for null only; the value comes from the copy.
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    // Later tests in this process need the crash reports prepared for the restored zone, not for
    // the last one tried here.
    platform::PrepareCrashReports();
}

}  // namespace
}  // namespace launcher
