// The UI thread's queue without a display: where and when queued functions run, the deferred quit, the
// closed queue after the teardown, and the injected failure of Initialize.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_seams.h"
#include "runtime/ui/sdl_windowed_app_context.h"

namespace {

using rex::ui::SDLWindowedAppContext;

// Drives an SDLWindowedAppContext on the test's own thread, which acts as the UI thread, and
// queues functions from it and from workers. The usual path is Initialize, queue,
// RunMainMessageLoop until a quit, then ExecutePendingFunctionsFromUIThread(false), which drains
// the queue and closes it. Recorder notes the thread a function ran on, and JournalFile captures
// the context's journal lines, so that a test can check the loop's turns as well as the results.
struct Run {
    std::string label;
    std::thread::id thread;
};

// What ran, where and when; filled from any thread.
class Recorder {
public:
    // The thread id is taken when the returned function runs, not when it is made, so it tells
    // where the queue ran it. The function keeps a copy of the label but only a pointer to the
    // Recorder, which must outlive it.
    std::function<void()> Record(std::string label) {
        return [this, label] {
            std::lock_guard lock(mutex_);
            runs_.push_back({label, std::this_thread::get_id()});
        };
    }
    // Returns a copy made under the lock, so the caller can read it while other threads still
    // record.
    std::vector<Run> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::vector<Run> runs_;
};

enum class From { kUiThread, kWorker };
enum class Call { kAtOnce, kDeferred };

struct QueueCase {
    const char* label;
    From from;
    Call call;
    // Whether the function has already run when the queueing call returns; otherwise it may run
    // only inside RunMainMessageLoop.
    bool runs_before_the_loop;
};

constexpr QueueCase kQueueCases[] = {
    {"CallInUIThread on the UI thread", From::kUiThread, Call::kAtOnce, true},
    {"CallInUIThreadDeferred on the UI thread", From::kUiThread, Call::kDeferred, false},
    {"CallInUIThread from a worker", From::kWorker, Call::kAtOnce, false},
    {"CallInUIThreadDeferred from a worker", From::kWorker, Call::kDeferred, false},
};

TEST(UIQueue, FunctionsRunOnTheUIThreadAtOnceOrInsideTheLoop) {
    for (const QueueCase& c : kQueueCases) {
        SCOPED_TRACE(c.label);
        SDLWindowedAppContext context;
        ASSERT_TRUE(context.Initialize());
        Recorder recorder;
        auto queue = [&] {
            auto function = recorder.Record(c.label);
            return c.call == Call::kAtOnce ? context.CallInUIThread(function)
                                           : context.CallInUIThreadDeferred(function);
        };
        bool queued = false;
        if (c.from == From::kUiThread) {
            queued = queue();
        } else {
            // The loop is not running yet, so this join also shows that a worker's call returns
            // without waiting for its function; a call that waited would hang here. After the
            // join, queued can be read without a lock.
            std::thread worker([&] { queued = queue(); });
            worker.join();
        }
        EXPECT_TRUE(queued);
        EXPECT_EQ(recorder.runs().size(), c.runs_before_the_loop ? 1u : 0u);

        // Requested before the loop starts, yet the function queued earlier must still run before
        // the loop ends.
        context.RequestDeferredQuit();
        EXPECT_EQ(context.RunMainMessageLoop(), 0);
        const auto runs = recorder.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].thread, std::this_thread::get_id());
        context.ExecutePendingFunctionsFromUIThread(false);
    }
}

// Holds the journal variable and its file for one scope. It is declared ahead of the context in a
// test, so the variable is set before Initialize and stays set until the context is destroyed.
class JournalFile {
public:
    JournalFile() : path_(std::filesystem::temp_directory_path() / ("ui_queue_journal_" + std::to_string(getpid()))) {
        std::filesystem::remove(path_);
        setenv("REXTEST_JOURNAL", path_.c_str(), 1);
    }
    ~JournalFile() {
        unsetenv("REXTEST_JOURNAL");
        std::filesystem::remove(path_);
    }
    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path path_;
};

TEST(UIQueue, DeferredQuitEndsTheLoopAtItsFirstTurnAfterTheFunctionsQueuedBefore) {
    JournalFile journal;
    SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    std::vector<std::string> order;
    context.CallInUIThreadDeferred([&] { order.push_back("first"); });
    std::thread worker([&] { context.CallInUIThread([&] { order.push_back("from worker"); }); });
    worker.join();
    context.CallInUIThreadDeferred([&] { order.push_back("third"); });
    context.RequestDeferredQuit();
    EXPECT_EQ(context.RunMainMessageLoop(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "from worker", "third"}));

    // Exactly one turn ran the queue between the loop's start and its end.
    const auto lines = journal.Lines();
    const auto start = std::find(lines.begin(), lines.end(), "ui.context.loop_start");
    const auto end = std::find(lines.begin(), lines.end(), "ui.context.loop_end");
    ASSERT_NE(start, lines.end());
    ASSERT_NE(end, lines.end());
    std::vector<std::string> turns;
    for (auto line = start; line != end; ++line) {
        if (line->starts_with("ui.context.pending")) turns.push_back(*line);
    }
    // The count of 4 is the three functions above plus the deferred quit, which takes its place in
    // the queue behind them.
    EXPECT_EQ(turns, (std::vector<std::string>{"ui.context.pending count=4 keep_open=true"}));
    context.ExecutePendingFunctionsFromUIThread(false);
}

TEST(UIQueue, WorkerCallWakesALoopBlockedInItsWait) {
    SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    std::thread::id ran_on;
    std::thread worker([&] {
        // Long enough for the loop to be asleep in its event wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        context.CallInUIThread([&] {
            ran_on = std::this_thread::get_id();
            context.QuitFromUIThread();
        });
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(context.RunMainMessageLoop(), 0);
    worker.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // The clock starts after the worker does, so part of its 200 ms sleep may have passed already;
    // 150 ms leaves room for that and still shows that the loop waited for the call.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    context.ExecutePendingFunctionsFromUIThread(false);
}

TEST(UIQueue, AfterTheClosingRunLateCallsAreRefusedAndNeverRun) {
    SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    std::vector<std::string> ran;
    // A function of the teardown that queues another still runs: the queue closes only once empty.
    context.CallInUIThreadDeferred([&] {
        ran.push_back("teardown");
        context.CallInUIThreadDeferred([&] { ran.push_back("queued by the teardown"); });
    });
    context.ExecutePendingFunctionsFromUIThread(false);
    EXPECT_EQ(ran, (std::vector<std::string>{"teardown", "queued by the teardown"}));

    EXPECT_FALSE(context.CallInUIThread([&] { ran.push_back("late at once"); }));
    EXPECT_FALSE(context.CallInUIThreadDeferred([&] { ran.push_back("late deferred"); }));
    // Starts as true so that the false expected below can only come from the refused call.
    bool worker_queued = true;
    std::thread worker([&] { worker_queued = context.CallInUIThread([&] { ran.push_back("late worker"); }); });
    worker.join();
    EXPECT_FALSE(worker_queued);
    context.ExecutePendingFunctionsFromUIThread(false);
    EXPECT_EQ(ran.size(), 2u);
}

TEST(UIQueue, SigtermWithoutAWindowEndsTheLoop) {
    SDLWindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    // Queued rather than raised here, so the signal arrives while the loop is running. By default
    // SIGTERM kills the process, so reaching the next line also shows that it was handled.
    context.CallInUIThreadDeferred([] { raise(SIGTERM); });
    EXPECT_EQ(context.RunMainMessageLoop(), 0);
    context.ExecutePendingFunctionsFromUIThread(false);
}

TEST(UIQueue, InjectedContextFaultFailsInitialize) {
    // The context's point stands second in the list, behind one that Initialize is not expected to
    // care about. Once the variable is cleared, a new context must initialize although the failed
    // one still exists.
    setenv("REXTEST_FAULTS", "ui.window_create,ui.context_init", 1);
    SDLWindowedAppContext failing;
    EXPECT_FALSE(failing.Initialize());
    unsetenv("REXTEST_FAULTS");
    SDLWindowedAppContext working;
    EXPECT_TRUE(working.Initialize());
}

}  // namespace
