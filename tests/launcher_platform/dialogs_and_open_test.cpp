// File and folder dialogs through stub zenity scripts, and OpenPath/OpenUrl through a stub
// xdg-open: what reaches the helper, and what the callback is told.
#include "platform/sdl3/dialogs.h"
#include "platform/sdl3/open_path.h"
#include "log_capture.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using launcher_platform_test::LogCapture;
using launcher_platform_test::ReadFile;
using launcher_platform_test::TemporaryFolder;
using launcher_platform_test::WaitUntil;
using launcher_platform_test::WriteScript;
using namespace std::chrono_literals;

// Every part must end with a NUL, and text after the last one is dropped. Empty arguments survive
// as empty strings, so the result shows exactly how the helper's arguments were divided.
std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// PATH holds only the test's folder of stub programs while the object lives.
class StubPath {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // While the object lives no system folder is on PATH, so stub scripts have to call tools such
    // as /bin/sleep by their full path.
    explicit StubPath(const std::filesystem::path& folder) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", folder.c_str(), 1);
    }
    ~StubPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// What a dialog's callback was told, and on which thread.
struct DialogOutcome {
    // It guards all the fields below, which the callback writes on another thread; a test must
    // hold it while reading them, unless the callback has already finished.
    std::mutex mutex;
    std::condition_variable changed;
    bool called = false;
    bool error = false;
    std::vector<std::string> paths;
    int filter = 0;
    std::thread::id thread;

    // The userdata must point to an outcome that lives until the callback has run. A null list
    // means an error, a list whose first entry is null means that nothing was chosen, and
    // otherwise the paths run up to the null entry. They are copied, so the list need not outlive
    // the call.
    static void Callback(void* userdata, const char* const* filelist, int filter) {
        auto* outcome = static_cast<DialogOutcome*>(userdata);
        std::lock_guard lock(outcome->mutex);
        outcome->error = filelist == nullptr;
        for (; filelist != nullptr && *filelist != nullptr; ++filelist) outcome->paths.emplace_back(*filelist);
        outcome->filter = filter;
        outcome->thread = std::this_thread::get_id();
        outcome->called = true;
        // Notifying with the lock still held keeps the waiter from returning, and perhaps
        // destroying the outcome, while the condition variable is in use.
        outcome->changed.notify_all();
    }

    bool WaitForCall() {
        std::unique_lock lock(mutex);
        // The predicate also covers a callback that ran before the wait began. The result is false
        // if none came within 10 seconds.
        return changed.wait_for(lock, 10s, [&] { return called; });
    }
};

// The stub records its arguments (NUL-separated) next to itself, waits a little so that the call
// is seen to return first, then answers as the case says.
std::string ZenityStub(const std::filesystem::path& record, const std::string& answer) {
    // The shell sees \0 in the format, which its printf turns into a NUL after each argument. The
    // record's path stands in single quotes, so it must not contain one itself.
    return "printf '%s\\0' \"$@\" > '" + record.string() + "'\n/bin/sleep 0.2\n" + answer;
}

TEST(Dialogs, CallbackLearnsChoiceCancelOrError) {
    struct Case {
        const char* name;
        std::string answer;  // the stub's last lines; empty: no zenity at all
        bool error;
        std::vector<std::string> paths;
        const char* log;
    };
    // Code 0 means the output holds the choice, code 1 means cancelled, which is an empty list and
    // no error, and another code such as 5 is an error that gets logged. Only the line break is
    // cut from the output: "/media/disc " keeps its last blank.
    const Case cases[] = {
        {"a chosen path", "printf '%s\\n' '/media/Riffline disc; $(x).iso'\nexit 0", false,
         {"/media/Riffline disc; $(x).iso"}, nullptr},
        {"a path ending in a blank", "printf '%s\\n' '/media/disc '\nexit 0", false, {"/media/disc "}, nullptr},
        {"cancelled", "exit 1", false, {}, nullptr},
        {"zenity failed", "exit 5", true, {}, "zenity ended with code 5"},
        {"no zenity", "", true, {}, "zenity could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::filesystem::path record = folder.path() / "arguments";
        // Without a script the folder stays empty, and as it is all of PATH, no zenity can be
        // found even if the system has one.
        if (!c.answer.empty()) WriteScript(folder.path() / "zenity", ZenityStub(record, c.answer));
        StubPath path(folder.path());
        LogCapture log;
        EXPECT_EQ(sdl3::DialogsAvailable(), !c.answer.empty());

        DialogOutcome outcome;
        const sdl3::DialogFileFilter filters[] = {{"Xbox 360 disc image", "iso"}};
        sdl3::ShowOpenFileDialog(&DialogOutcome::Callback, &outcome, nullptr, filters, 1, nullptr, false);
        // The case without zenity is left out because no stub delays the answer there, so the
        // callback may already have run. The inner block releases the lock again, as WaitForCall
        // takes the same mutex.
        if (!c.answer.empty()) {
            std::lock_guard lock(outcome.mutex);
            EXPECT_FALSE(outcome.called) << "the call must return before the callback runs";
        }
        ASSERT_TRUE(outcome.WaitForCall());
        std::lock_guard lock(outcome.mutex);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.paths, c.paths);
        // The index of the chosen filter is not known, which is told as -1, even when there is
        // just one filter.
        EXPECT_EQ(outcome.filter, -1);
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log));
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(Dialogs, ZenityIsAskedForTheKindFiltersAndPlace) {
    TemporaryFolder folder;
    const std::filesystem::path record = folder.path() / "arguments";
    WriteScript(folder.path() / "zenity", ZenityStub(record, "exit 1"));
    const std::filesystem::path place = folder.path() / "start here";
    std::filesystem::create_directories(place);
    StubPath path(folder.path());

    struct Case {
        const char* name;
        bool folder_dialog;
        std::vector<std::string> arguments;
    };
    // The start folder gets a slash at its end so that zenity opens it instead of preselecting it.
    // Each extension becomes a pattern that matches both cases, "iso" giving "*.[iI][sS][oO]";
    // "jpg;png;heic" becomes three patterns with blanks between them, and "*" stays as it is.
    const Case cases[] = {
        {"file",
         false,
         {"--file-selection", "--filename=" + place.string() + "/", "--file-filter=Xbox 360 disc image | *.[iI][sS][oO]",
          "--file-filter=JPG, PNG | *.[jJ][pP][gG] *.[pP][nN][gG] *.[hH][eE][iI][cC]", "--file-filter=All | *"}},
        {"folder", true, {"--file-selection", "--directory", "--filename=" + place.string() + "/"}},
    };
    const sdl3::DialogFileFilter filters[] = {
        {"Xbox 360 disc image", "iso"}, {"JPG, PNG", "jpg;png;heic"}, {"All", "*"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogOutcome outcome;
        if (c.folder_dialog) {
            sdl3::ShowOpenFolderDialog(&DialogOutcome::Callback, &outcome, nullptr, place.c_str(), false);
        } else {
            sdl3::ShowOpenFileDialog(&DialogOutcome::Callback, &outcome, nullptr, filters, 3, place.c_str(), false);
        }
        ASSERT_TRUE(outcome.WaitForCall());
        // The stub writes its record before it answers, so the file is complete once the callback
        // has run. Each case overwrites the one before.
        EXPECT_EQ(SplitNul(ReadFile(record)), c.arguments);
    }
}

TEST(Dialogs, SeveralPathsWhenManyAreAllowed) {
    TemporaryFolder folder;
    const std::filesystem::path record = folder.path() / "arguments";
    // The stub prints one path per line, so only line breaks may separate them; the blank in
    // "/b/two words" has to stay inside its path.
    WriteScript(folder.path() / "zenity", ZenityStub(record, "printf '/a/one\\n/b/two words\\n'\nexit 0"));
    StubPath path(folder.path());
    DialogOutcome outcome;
    sdl3::ShowOpenFolderDialog(&DialogOutcome::Callback, &outcome, nullptr, nullptr, true);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.paths, (std::vector<std::string>{"/a/one", "/b/two words"}));
    const std::vector<std::string> arguments = SplitNul(ReadFile(record));
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--multiple"), arguments.end());
}

TEST(OpenPath, TheTargetReachesXdgOpenAsItsOneArgument) {
    TemporaryFolder folder;
    const std::filesystem::path record = folder.path() / "arguments";
    // The arguments go to a temporary name first and are then renamed in the same folder, so the
    // record appears only when it is complete. The test waits just for the file to exist and could
    // otherwise read half of it.
    WriteScript(folder.path() / "xdg-open", "printf '%s\\0' \"$@\" > '" + record.string() + ".tmp'\n/bin/mv '" +
                                                record.string() + ".tmp' '" + record.string() + "'\n");
    StubPath path(folder.path());
    struct Case {
        const char* name;
        bool url;
        std::string target;
        std::string argument;
    };
    const std::string cwd = std::filesystem::current_path().string();
    // A relative target such as "--help" would be taken for an option by xdg-open; with the
    // current folder put before it, it can only be a path. Web links must pass unchanged, whatever
    // the case of their scheme.
    const Case cases[] = {
        {"folder with blanks, quotes and ;", false, "/home/p/My \"DLC\" 'folder'; rm -rf ~",
         "/home/p/My \"DLC\" 'folder'; rm -rf ~"},
        {"command substitution", false, "/tmp/$(touch x)/logs", "/tmp/$(touch x)/logs"},
        {"relative path made absolute", false, "--help", cwd + "/--help"},
        {"https page", true, "https://example.org/releases?tag=v1&x=$(id)", "https://example.org/releases?tag=v1&x=$(id)"},
        {"http page, upper-case scheme", true, "HTTP://example.org/", "HTTP://example.org/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of the previous case has to go first, or the wait below would be satisfied by
        // it at once.
        std::filesystem::remove(record);
        EXPECT_TRUE(c.url ? launcher::OpenUrl(c.target) : launcher::OpenPath(c.target));
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }, 5s));
        EXPECT_EQ(SplitNul(ReadFile(record)), std::vector<std::string>{c.argument});
    }
}

TEST(OpenPath, LinksThatAreNotWebPagesNeverReachXdgOpen) {
    TemporaryFolder folder;
    const std::filesystem::path record = folder.path() / "arguments";
    WriteScript(folder.path() / "xdg-open", "printf '%s\\0' \"$@\" > '" + record.string() + "'\n");
    StubPath path(folder.path());
    LogCapture log;
    // Besides other schemes, the list holds a link without a host, one with a leading blank, one
    // that carries a second link after a line break, and an empty one.
    const char* refused[] = {"file:///etc/passwd", "x-app:foo", "javascript:alert(1)", "https://", "ftp://example.org/",
                             " https://example.org/", "https://example.org/\nfile:///etc/passwd", ""};
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(launcher::OpenUrl(url));
    }
    // A wrongly started xdg-open would run beside the test, so it gets time to write its record
    // before the file is looked for.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(record));
    // Each refusal adds exactly one log entry, 8 in all, including the link that contains a line
    // break.
    EXPECT_EQ(log.lines().size(), std::size(refused));
    EXPECT_TRUE(log.Contains("x-app:foo"));
}

TEST(OpenPath, WithoutXdgOpenTheFailureIsLogged) {
    TemporaryFolder folder;
    StubPath path(folder.path());
    LogCapture log;
    // The folder on PATH is empty, so the start itself fails, and the caller must learn of it from
    // the return value.
    EXPECT_FALSE(launcher::OpenPath("/tmp"));
    EXPECT_TRUE(log.Contains("xdg-open could not be started"));
}

}  // namespace
