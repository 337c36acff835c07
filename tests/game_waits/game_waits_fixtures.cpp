/*
 * Supplies small guest functions whose loops call the wait hooks, and builds a guest game from
 * them. Job workers take work from a word in guest memory and are woken through WakeOneWorker or,
 * failing that, by pulsing an event. The other loops poll flags and counters that change from
 * outside the loop, so guest words are reached atomically and swapped from big-endian. Call counts
 * and a replaced precise sleep let tests see how a wait was spent. SetUp must create the game
 * before the job event, which needs its kernel state.
 */
#include "game_waits_fixtures.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xevent.h"
#include "runtime/thread.h"
#include "src/hook_sites.h"

namespace game_waits_test {
namespace {

// Globals, because the sleep replacement is a plain function pointer and cannot carry state. They
// are atomic since sleeps may come from several threads.
std::atomic<int> sleeps{0};
std::atomic<void (*)()> sleep_callback{nullptr};
void CountSleep(std::int64_t) {
    ++sleeps;
    // Loaded once, so the pointer that is tested is also the one called, even if the destructor
    // clears it in between.
    if (auto callback = sleep_callback.load()) callback();
}

// Gives the word as stored, in big-endian order; callers swap it unless they only compare with
// zero. The address must be aligned to four bytes, as atomic_ref requires.
std::atomic_ref<std::uint32_t> Word(std::uint8_t* base, std::uint32_t address) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + address));
}
std::atomic_ref<std::uint64_t> DoubleWord(std::uint8_t* base, std::uint32_t address) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + address));
}

// The result is empty for an unknown handle, and both callers check for that.
rex::system::object_ref<rex::system::XObject> Lookup(std::uint32_t handle) {
    return rex::system::kernel_state()->object_table()->LookupObject(handle, false);
}

// ---- The game's kernel calls ----------------------------------------------------------------------

// r3 handle, r4 time-out in milliseconds; answers r3 = the status.
PPC_FUNC(WaitForSingleObject) {
    (void)base;
    ++calls().event_polls;
    const auto object = Lookup(ctx.r3.u32);
    if (!object) {
        ctx.r3.u64 = 0xFFFFFFFF;
        return;
    }
    // Kernel time-outs count in units of 100 ns, and a negative one is relative to now: 5 ms
    // becomes -50'000. Zero stays zero and only polls.
    const std::int64_t timeout = -static_cast<std::int64_t>(ctx.r4.u32) * 10'000;
    ctx.r3.u64 = object->Wait(0, 0, false, &timeout);
}

// r3 handle.
PPC_FUNC(PulseEvent) {
    (void)base;
    ++calls().pulses;
    const auto object = Lookup(ctx.r3.u32);
    // The type is checked before the cast, so a handle to any other kind of object is ignored.
    if (object && object->type() == rex::system::XObject::Type::kEvent) {
        static_cast<rex::system::XEvent*>(object.get())->Pulse();
    }
}

// ---- Job workers and the job queue -----------------------------------------------------------------

PPC_FUNC(JobWorker) {
    // Returns with r3 = 1 once it has taken a job, or 0 when told to stop.
    for (;;) {
        while (Word(base, kJobWord).load() == 0 && std::atomic_ref<std::uint8_t>(base[kWorkersStop]).load() == 0) {
            // The hook comes before the poll because the guest's own wait below has a time-out of
            // zero and would otherwise turn this loop into a busy wait.
            stagefire::WaitForJob();
            ctx.r3.u64 = ppc::LoadU32(base, kJobEventHandle);
            ctx.r4.u64 = 0;
            ppc::Call(ctx, base, kJobWorker + 0x30, WaitForSingleObject);
        }
        // Tested before the job word, so a stopping worker leaves a queued job where it is.
        if (std::atomic_ref<std::uint8_t>(base[kWorkersStop]).load() != 0) {
            ctx.r3.u64 = 0;
            return;
        }
        // The job is taken under the queue's lock in the game: one worker gets it.
        std::uint32_t queued = Word(base, kJobWord).load();
        // If two workers both read a nonzero word, the exchange succeeds for one; the other finds
        // zero and goes back to waiting.
        if (queued != 0 && Word(base, kJobWord).compare_exchange_strong(queued, 0)) {
            ctx.r3.u64 = 1;
            return;
        }
    }
}

PPC_FUNC(QueueJobSignal) {
    // When the hook has woken a worker itself the event is not pulsed, and the pulse count stays
    // as it was.
    if (stagefire::WakeOneWorker()) return;
    ctx.r3.u64 = ppc::LoadU32(base, kJobEventHandle);
    ppc::Call(ctx, base, kQueueJobSignal + 0x20, PulseEvent);
}

PPC_FUNC(JobQueuePass) {
    (void)ctx, (void)base;
    ++calls().queue_passes;
}

PPC_FUNC(WaitForJobs) {
    // Kept outside the context, so a function called in the loop cannot overwrite the addresses.
    std::uint64_t r31 = ctx.r3.u64;  // locals: the counters' addresses
    std::uint64_t r30 = ctx.r4.u64;
    while (__builtin_bswap32(Word(base, static_cast<std::uint32_t>(r31)).load()) +
               __builtin_bswap32(Word(base, static_cast<std::uint32_t>(r30)).load()) !=
           0) {
        ppc::Call(ctx, base, kWaitForJobs + 0x40, JobQueuePass);
        stagefire::SpinOnJobCounters(r31, r30);
    }
}

// ---- Loops on flags and counters ------------------------------------------------------------------

PPC_FUNC(ReadFrameFlag) { ctx.r3.u64 = __builtin_bswap32(Word(base, kFrameFlag).load()); }

PPC_FUNC(FrameStep) {
    do {
        ppc::Call(ctx, base, kFrameStep + 0x50, ReadFrameFlag);
        // Sees every answer, including the final zero that ends the loop.
        stagefire::PaceFrameFlagWait(ctx.r3.u64);
    } while (ctx.r3.u32 != 0);
}

// Waits while the words at r3 + 20 and r3 + 24 are equal; another thread has to change one of
// them.
PPC_FUNC(CounterPairWait) {
    do {
        ctx.r11.u64 = __builtin_bswap32(Word(base, ctx.r3.u32 + 24).load());
        ctx.r10.u64 = __builtin_bswap32(Word(base, ctx.r3.u32 + 20).load());
        stagefire::PaceCounterPairWait(ctx.r11.u64, ctx.r10.u64);
    } while (ctx.r11.u32 == ctx.r10.u32);
}

PPC_FUNC(PolledFunction) {
    // There is no loop here: each call is one poll, and the loop belongs to the caller.
    stagefire::PacePolledFunction();
    ctx.r3.u64 = __builtin_bswap32(Word(base, kFrameFlag).load());
}

PPC_FUNC(ReadCounterA) { ctx.r3.u64 = LoadCounter(base, kCounterA); }
PPC_FUNC(ReadCounterB) { ctx.r3.u64 = LoadCounter(base, kCounterB); }

PPC_FUNC(RenderWaits) {
    // Taken before the wait on counter A, so advances of B during that wait count too. With B at
    // 10 and r4 = 2 the target is 12.
    std::uint64_t r31 = LoadCounter(base, kCounterB) + ctx.r4.u64;  // local: the target it computes
    do {
        ppc::Call(ctx, base, kRenderWaits + 0x60, ReadCounterA);
        // Read again on each pass, so a target that moves during the wait is followed.
        ctx.r11.u64 = ppc::LoadU32(base, kCounterATarget);
        stagefire::WaitCounterA(ctx.r3.u64, ctx.r11.u64);
    } while (ctx.r3.u64 < ctx.r11.u64);
    do {
        ppc::Call(ctx, base, kRenderWaits + 0x90, ReadCounterB);
        stagefire::WaitCounterB(ctx.r3.u64, r31);
    } while (ctx.r3.u64 < r31);
}

void Advance(std::uint8_t* base, std::uint32_t counter) {
    // A load and a separate store, not one atomic increment, so each counter must be advanced by
    // one thread at a time.
    DoubleWord(base, counter).store(__builtin_bswap64(LoadCounter(base, counter) + 1));
}
PPC_FUNC(AdvanceCounterA) {
    (void)ctx;
    // The new value is stored before the signal, so a waiter that wakes up finds it.
    Advance(base, kCounterA);
    stagefire::SignalCounterA();
}
PPC_FUNC(AdvanceCounterB) {
    (void)ctx;
    Advance(base, kCounterB);
    stagefire::SignalCounterB();
}

// Holds the functions reached by guest address and ends with a null entry. Helpers such as
// ReadCounterA are missing because the code above passes them to ppc::Call directly.
const PPCFuncMapping kMappings[] = {
    {kPolledFunction, PolledFunction},
    {kAdvanceCounterB, AdvanceCounterB},
    {kAdvanceCounterA, AdvanceCounterA},
    {kCounterPairWait, CounterPairWait},
    {kFrameStep, FrameStep},
    {kRenderWaits, RenderWaits},
    {kQueueJobSignal, QueueJobSignal},
    {kWaitForJobs, WaitForJobs},
    {kJobWorker, JobWorker},
    {0, nullptr},
};

}  // namespace

// One set of counts for the whole process; it carries over from one test to the next unless it is
// reset.
Calls& calls() {
    static Calls counted;
    return counted;
}

std::unique_ptr<stagefire::test::GuestFixture> CreateGame() { return stagefire::test::GuestFixture::Create(kMappings); }

void SetKey(std::string_view name, std::string_view text) {
    EXPECT_TRUE(rex::cvar::SetFlagByName(name, text)) << name << " = " << text;
}

std::uint32_t LoadWord(std::uint8_t* base, std::uint32_t address) { return __builtin_bswap32(Word(base, address).load()); }
void StoreWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
    Word(base, address).store(__builtin_bswap32(value));
}
std::uint64_t LoadCounter(std::uint8_t* base, std::uint32_t address) {
    return __builtin_bswap64(DoubleWord(base, address).load());
}

// The count and callback are set before the replacement is installed, so the first sleep already
// finds them. They are shared globals, so only one SleepCounter may exist at a time.
SleepCounter::SleepCounter(void (*on_sleep)()) {
    sleeps = 0;
    sleep_callback = on_sleep;
    rex::thread::SetPreciseSleepForTesting(&CountSleep);
}
SleepCounter::~SleepCounter() {
    // Taken out before the callback is cleared, in the reverse order of the constructor.
    rex::thread::SetPreciseSleepForTesting(nullptr);
    sleep_callback = nullptr;
}
int SleepCounter::count() const { return sleeps.load(); }

void GameWaitsTest::SetUp() {
    game_ = CreateGame();
    ASSERT_TRUE(game_);
    job_event_ = rex::system::XEvent::Create(rex::system::kernel_state(), true, false);
    ASSERT_TRUE(job_event_);
    // The guest functions read the handle from this word, so it must be stored before a worker
    // runs.
    ppc::StoreU32(base(), kJobEventHandle, job_event_->handle());
    // Keys are global, so every test sets all of them to known values instead of inheriting what
    // the previous one left.
    SetKey("stagefire_wait_smart", "true");
    SetKey("stagefire_job_wake_one", "true");
    SetKey("stagefire_wait_sleep_us", "200");
    SetKey("stagefire_wait_spin_us", "100");
    SetKey("vsync", "true");
    SetKey("video_mode_refresh_rate", "60");
}

// Counts this process's timerfd descriptors by their link targets in /proc, so a test can compare
// the number before and after.
int OpenTimerDescriptors() {
    int timers = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may be closed between listing and reading it; the error code lets the loop
        // skip it instead of throwing.
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string() == "anon_inode:[timerfd]") ++timers;
    }
    return timers;
}

}  // namespace game_waits_test
