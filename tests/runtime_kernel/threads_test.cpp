/*
 * Launches guest entry points through a real runtime and checks how their threads start, wait, end
 * and are released. Most tests go through Launch, which writes a small XEX, sets up the runtime
 * and loads the image; PrepareModuleLaunch then makes the thread, and Resume lets it run. The host
 * functions in `kMappings` play the translated code and report back through the global `seen`. Its
 * `release` flag lets a test hold Recorder in mid-run, and its `ran` flag marks the end of either
 * entry.
 */
#include <gtest/gtest.h>
#include <immintrin.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/runtime.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "support/xex2_header_writer.h"

namespace {

using rex::system::XObject;
using rex::system::XThread;

constexpr std::uint32_t kRecorder = 0x82160010;
constexpr std::uint32_t kWaiter = 0x82160020;

// Written on one thread and read on another, hence the atomics. `test_thread` can be plain because
// Launch sets it before a guest thread is resumed.
struct Seen {
    std::atomic<bool> ran{false};
    std::atomic<bool> other_thread{false};
    std::atomic<std::uint32_t> r1{0};
    std::atomic<std::uint32_t> fpu_mode{0};
    std::atomic<std::uint32_t> mxcsr{0};
    std::atomic<rex::X_STATUS> wait_status{0};
    std::thread::id test_thread;
    std::atomic<std::uint32_t> wait_handle{0};
    std::atomic<bool> release{false};
} seen;

// Takes its samples first, then spins until the test sets `release`, so a test can look at a
// thread that is certainly still running. `ran` is stored last: whoever sees it true also sees the
// samples.
void Recorder(PPCContext& ctx, std::uint8_t*) {
    seen.other_thread = std::this_thread::get_id() != seen.test_thread;
    seen.r1 = ctx.r1.u32;
    seen.fpu_mode = ctx.fpu_mode;
    seen.mxcsr = _mm_getcsr();
    while (!seen.release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen.ran = true;
}

// Blocks in a kernel wait on an object that is never signalled.
void Waiter(PPCContext&, std::uint8_t*) {
    // The local keeps a reference for the whole wait. 0xDEAD tells a failed lookup apart from a
    // status returned by the wait.
    auto object = rex::system::kernel_state()->object_table()->LookupObject(seen.wait_handle);
    seen.wait_status = object ? object->Wait(0, 0, false, nullptr) : 0xDEAD;
    seen.ran = true;
}

// The table is handed over without a length, so the null entry has to stay last.
const PPCFuncMapping kMappings[] = {{kRecorder, Recorder}, {kWaiter, Waiter}, {0, nullptr}};

PPCImageInfo Image() { return kernel_test::ImageWith(kMappings); }

class Threads : public ::testing::Test {
protected:
    // Stops short of creating a thread: each test calls PrepareModuleLaunch itself, some of them
    // expecting it to fail. An `entry` that is not in `kMappings` still loads.
    void Launch(std::uint32_t entry) {
        folder_ = kernel_test::FreshFolder();
        stagefire::test::Xex2Header header;
        header.entry_point = entry;
        header.default_stack_size = 0x20000;
        kernel_test::WriteBytes(folder_ / "game" / "default.xex", stagefire::test::WriteXex2Header(header));
        runtime_ = std::make_unique<rex::Runtime>(folder_ / "game", folder_ / "user", "", "", "");
        ASSERT_EQ(runtime_->Setup(Image(), {}), rex::X_STATUS_SUCCESS);
        ASSERT_EQ(runtime_->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
        // `seen` outlives each test. A `release` left true by an earlier one would let Recorder
        // finish before the test could observe it running.
        seen.ran = false;
        seen.release = false;
        seen.test_thread = std::this_thread::get_id();
    }
    std::filesystem::path folder_;
    // Held by pointer so that a test can destroy the runtime while a guest thread still runs.
    std::unique_ptr<rex::Runtime> runtime_;
};

TEST_F(Threads, EntryWaitsForResumeThenRunsOnItsOwnThreadAndEndsTheWait) {
    Launch(kRecorder);
    const std::filesystem::path journal = folder_ / "journal.txt";
    stagefire::test::ScopedEnvironment environment({"REXTEST_JOURNAL"}, {{"REXTEST_JOURNAL", journal.string()}});
    auto thread = runtime_->PrepareModuleLaunch();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->type(), XObject::Type::kThread);
    // Gives a thread that wrongly started without Resume the time to show itself in `ran`.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(seen.ran) << "ran before Resume";

    // Another MXCSR here than the guest thread's default shows the context takes its own thread's.
    const unsigned int saved = _mm_getcsr();
    // 0x8000 flushes denormal results to zero and 0x0040 reads denormal inputs as zero. The saved
    // value goes back right after Resume, so the rest of the test computes as before.
    _mm_setcsr(saved | 0x8040);
    ASSERT_EQ(thread->Resume(), rex::X_STATUS_SUCCESS);
    _mm_setcsr(saved);

    // A negative timeout is relative, in units of 100 ns: 10 * 10000 units are 10 ms. Recorder is
    // still spinning then, so the wait has to time out.
    const std::int64_t ten_ms = -10 * 10000;
    EXPECT_EQ(thread->Wait(0, 0, false, &ten_ms), rex::X_STATUS_TIMEOUT);
    // Must come before the wait without a timeout, which would otherwise never return.
    seen.release = true;
    EXPECT_EQ(thread->Wait(0, 0, false, nullptr), rex::X_STATUS_SUCCESS);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.other_thread);
    // `stack_base()` is the low end of the stack here, so r1 has to lie strictly between it and
    // base plus size.
    EXPECT_GT(seen.r1, thread->stack_base());
    EXPECT_LT(seen.r1, thread->stack_base() + thread->stack_size());
    EXPECT_EQ(seen.fpu_mode, seen.mxcsr);
    // Once ended, a wait returns at once.
    const std::int64_t poll = 0;
    EXPECT_EQ(thread->Wait(0, 0, false, &poll), rex::X_STATUS_SUCCESS);

    // Each kernel call with its status, in order.
    const std::string handle = fmt::format("{:08X}", thread->handle());
    // The three waits in order: 00000102 is the timeout while Recorder was held, the first
    // 00000000 the wait that saw it end, the second the poll afterwards.
    EXPECT_EQ(stagefire::test::FileLines(journal, "kernel."),
              (std::vector<std::string>{"kernel.resume GuestMain 82160010 started",
                                        "kernel.wait " + handle + " 00000102",
                                        "kernel.wait " + handle + " 00000000",
                                        "kernel.wait " + handle + " 00000000"}));
}

TEST_F(Threads, TerminateTitleEndsAnEntryBlockedInAWait) {
    Launch(kWaiter);
    auto never_signalled = runtime_->PrepareModuleLaunch();  // a second thread object, never resumed
    ASSERT_TRUE(never_signalled);
    // Stored before Resume, because Waiter looks the handle up as soon as it runs.
    seen.wait_handle = never_signalled->handle();
    auto thread = runtime_->PrepareModuleLaunch();
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->Resume(), rex::X_STATUS_SUCCESS);
    const std::int64_t ten_ms = -10 * 10000;
    // The timeout shows that the entry has not ended by itself, so its later end comes from
    // TerminateTitle.
    EXPECT_EQ(thread->Wait(0, 0, false, &ten_ms), rex::X_STATUS_TIMEOUT);
    runtime_->kernel_state()->TerminateTitle();
    EXPECT_TRUE(runtime_->kernel_state()->IsTitleTerminated());
    // Every wait now ends at once (the wait on the thread too), so the entry's end is polled for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen.ran && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(seen.ran);
    // The interrupted wait must report a failure; a success would tell the guest that the object
    // had been signalled.
    EXPECT_TRUE(rex::XFailed(seen.wait_status));
}

TEST_F(Threads, EntryEndingAfterTheRuntimeIsGoneTouchesNothingOfIt) {
    Launch(kRecorder);
    auto thread = runtime_->PrepareModuleLaunch();
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->Resume(), rex::X_STATUS_SUCCESS);
    // Drops the test's own reference first, so that nothing here keeps the thread object alive
    // past the runtime. With no object left to wait on, the end is polled through `seen`, which is
    // global and outlives both.
    thread.reset();
    runtime_.reset();  // the kernel state goes while the entry still runs
    seen.release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen.ran && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(seen.ran);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its last release, under the sanitizers' eyes
}

// An object whose destruction the test can see.
class Probe final : public XObject {
public:
    Probe(rex::system::KernelState* kernel_state, bool* destroyed) : XObject(kernel_state, Type::kEvent), destroyed_(destroyed) {}
    ~Probe() override { *destroyed_ = true; }

private:
    // Points at a local of the test, which therefore has to outlive the last reference to the
    // probe.
    bool* destroyed_;
};

// The count in steps: `new` gives one reference, the lookup makes it two, Release leaves one, and
// the end of the inner scope drops the last. Only then is the probe destroyed, and its handle
// finds nothing any more.
TEST_F(Threads, LookupRetainsAndTheLastReleaseDestroys) {
    Launch(kRecorder);
    auto* table = runtime_->kernel_state()->object_table();
    bool destroyed = false;
    auto* probe = new Probe(runtime_->kernel_state(), &destroyed);
    const std::uint32_t handle = probe->handle();
    {
        auto found = table->LookupObject(handle, false);
        ASSERT_EQ(found.get(), probe);
        probe->Release();  // the creator's reference; the lookup's keeps it
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(found->type(), XObject::Type::kEvent);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(table->LookupObject(handle, false));
    EXPECT_FALSE(table->LookupObject<XThread>(handle));
}

TEST_F(Threads, UnmappedEntryPointGivesNoThread) {
    // This address is missing from `kMappings`. The load still succeeds, since the entry point is
    // resolved only when the launch is prepared.
    Launch(0x82160100);
    kernel_test::LogCapture log;
    EXPECT_FALSE(runtime_->PrepareModuleLaunch());
    EXPECT_NE(log.text().find("no translated function at the entry point 82160100"), std::string::npos) << log.text();
}

TEST_F(Threads, SetUpWithoutTranslatedCodeGivesNoThread) {
    folder_ = kernel_test::FreshFolder();
    stagefire::test::Xex2Header header;
    header.entry_point = kRecorder;
    kernel_test::WriteBytes(folder_ / "game" / "default.xex", stagefire::test::WriteXex2Header(header));
    rex::Runtime runtime(folder_ / "game", folder_ / "user", "", "", "");
    // Empty image info carries no function table. `kRecorder` is an address that works in the
    // other tests, so the refusal comes from the missing table and not from the address.
    ASSERT_EQ(runtime.Setup({}), rex::X_STATUS_SUCCESS);
    ASSERT_EQ(runtime.LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(runtime.PrepareModuleLaunch());
}

}  // namespace
