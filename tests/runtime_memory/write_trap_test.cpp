// Guest stores to armed physical pages, through every view and at every width, are reported once per
// arming and still land; loads, unarmed pages and unregistered callbacks hear nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/global_critical_region.h"
#include "runtime/memory.h"
#include "runtime_memory/invalidation_recorder.h"

namespace {

using rex::memory::Memory;
using namespace stagefire::test;

// Reports come in whole pages of this size: a 1-byte store into an armed page is expected back as
// a length of 0x1000.
constexpr std::uint32_t kPage = kGuestPage;
constexpr std::uint32_t kTestArea = 0x01000000;  // physical; far from anything allocated

// The recorder is declared in the derived fixture, so it registers after the memory exists and
// unregisters before the memory is destroyed.
struct ArmedMemory : GuestMemoryTest {
    InvalidationRecorder recorder{*memory};

    // One arming is used up by the first store it catches, so a test calls this again for each
    // further report it expects from the same page.
    void Arm(std::uint32_t physical, std::uint32_t length) {
        memory->EnablePhysicalMemoryAccessCallbacks(physical, length, true, false);
    }
};

// Turns a physical address into the host address of the same byte as seen through one guest view.
// A plain function pointer is enough because the lambdas capture nothing.
struct View {
    std::string_view name;
    std::uint8_t* (*host)(const Memory& memory, std::uint32_t physical);
};
// Physical 0x01001000 is guest 0xC1001000 in the second view and 0xE1000000 in the third. The
// third needs p of at least 0x1000, or the guest address drops below that view.
const View kViews[] = {
    {"0xA0000000", [](const Memory& m, std::uint32_t p) { return m.physical_membase() + p; }},
    {"0xC0000000", [](const Memory& m, std::uint32_t p) { return rex::memory::GuestToHost(m.virtual_membase(), 0xC0000000 + p); }},
    // The high view sits one page further in: guest 0xE0000000 + x is physical x + 0x1000.
    {"0xE0000000", [](const Memory& m, std::uint32_t p) { return rex::memory::GuestToHost(m.virtual_membase(), 0xE0000000 + p - 0x1000); }},
};

// Three views times three widths take nine pages of their own, the first at 0x01001000, so what
// one combination leaves behind cannot affect the next.
TEST_F(ArmedMemory, StoreThroughEachViewIsReportedOncePerArming) {
    constexpr std::size_t kWidths[] = {1, 4, 16};
    std::uint32_t page = kTestArea;
    for (const View& view : kViews) {
        for (const std::size_t width : kWidths) {
            SCOPED_TRACE(testing::Message() << "view " << view.name << ", width " << width);
            page += kPage;
            // Offset 0x100 keeps even the 16-byte store inside the page; a store crossing into the
            // next one would be a different case.
            std::uint8_t* target = view.host(*memory, page) + 0x100;
            Arm(page, kPage);
            // Arming by itself must report nothing. This also shows that the previous combination
            // left no report behind.
            ASSERT_TRUE(recorder.Take().empty());

            StoreBytes(target, width, 0x5A);
            EXPECT_EQ(recorder.Take(), (std::vector<InvalidationReport>{{page, kPage, false}}));
            // Read back through the physical view, whichever view was written, which shows that
            // the views share one memory.
            for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(Physical(page)[0x100 + i], 0x5A) << i;

            StoreBytes(target, width, 0x6B);
            EXPECT_TRUE(recorder.Take().empty()) << "a disarmed page reports again";
            EXPECT_EQ(Physical(page)[0x100], 0x6B);

            Arm(page, kPage);
            StoreBytes(target, width, 0x7C);
            EXPECT_EQ(recorder.Take(), (std::vector<InvalidationReport>{{page, kPage, false}}));
            EXPECT_EQ(Physical(page)[0x100 + width - 1], 0x7C);
        }
    }
}

// The 16 bytes start 8 before the page boundary, at 0x01000FF8, so each page receives 8. One
// instruction thus meets two armed pages, and has to finish after both are disarmed.
TEST_F(ArmedMemory, StoreAcrossTwoArmedPagesReportsBothAndStoresAllBytes) {
    const std::uint32_t page = kTestArea;
    Arm(page, 2 * kPage);
    StoreBytes(Physical(page + kPage - 8), 16, 0x3C);
    std::vector<InvalidationReport> reports = recorder.Take();
    // The order of the two reports is not part of what is tested. Sorting compares the start
    // first, so the lower page comes first.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<InvalidationReport>{{page, kPage, false}, {page + kPage, kPage, false}}));
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Physical(page + kPage - 8)[i], 0x3C) << i;
}

TEST_F(ArmedMemory, LoadsUnarmedPagesAndUnregisteredCallbacksReportNothing) {
    const std::uint32_t armed = kTestArea;
    const std::uint32_t never_armed = kTestArea + 4 * kPage;
    std::memset(Physical(armed), 0x11, kPage);  // before arming: not reported
    Arm(armed, kPage);

    // Loads of every width through every view.
    for (const View& view : kViews) {
        const std::uint8_t* source = view.host(*memory, armed);
        // The volatile read keeps the compiler from dropping or merging the load, which has to
        // reach the armed page.
        EXPECT_EQ(*reinterpret_cast<const volatile std::uint8_t*>(source + 7), 0x11) << view.name;
        EXPECT_EQ(*reinterpret_cast<const volatile std::uint32_t*>(source + 64), 0x11111111u) << view.name;
        std::uint8_t copy[kPage];
        std::memcpy(copy, source, kPage);
        EXPECT_EQ(copy[kPage - 1], 0x11) << view.name;
    }
    StoreBytes(Physical(never_armed), 16, 0x22);
    EXPECT_TRUE(recorder.Take().empty());

    // No store has touched this page since it was armed, so it is still armed when the callback
    // goes. The next store must complete although nobody is left to hear of it.
    recorder.Unregister();
    StoreBytes(Physical(armed), 4, 0x33);
    EXPECT_EQ(Physical(armed)[3], 0x33);
    EXPECT_TRUE(recorder.Take().empty());
}

// Both callbacks in their order, for every report; while they run, no other thread enters the global
// critical region.
TEST_F(ArmedMemory, CallbacksRunInRegistrationOrderInsideTheGlobalCriticalRegion) {
    // The order list is touched only by the storing thread, inside the callbacks and after them.
    // The other fields are atomic because the second thread uses them too.
    struct Probe {
        std::vector<int> order;
        std::atomic<int> requests{0};
        std::atomic<int> answers{0};
        std::atomic<bool> other_thread_took_lock{false};
    } probe;
    // The callbacks may run inside a fault handler, so the four entries expected must not make the
    // vector allocate.
    probe.order.reserve(16);
    InvalidationRecorder second{*memory};
    recorder.on_report_context = &probe;
    second.on_report_context = &probe;
    // Holds the report open until the other thread has made its attempt. The first report raises
    // requests to 1 and waits for answers to reach 1; the second does the same with 2.
    recorder.on_report = [](void* context) {
        auto* p = static_cast<Probe*>(context);
        p->order.push_back(1);
        // Another thread tries the lock now and answers; it must find it held.
        const int request = p->requests.fetch_add(1) + 1;
        while (p->answers.load() < request) std::this_thread::yield();
    };
    second.on_report = [](void* context) { static_cast<Probe*>(context)->order.push_back(2); };

    std::atomic<bool> stop{false};
    std::thread other([&] {
        int answered = 0;
        while (!stop.load()) {
            if (probe.requests.load() == answered) {
                std::this_thread::yield();
                continue;
            }
            // A try is needed here: a blocking lock would wait for the callback, which is itself
            // waiting for this thread's answer. The answer is stored after the attempt, so the
            // flag is settled before the callback returns.
            auto& mutex = rex::thread::global_critical_region::mutex();
            if (mutex.try_lock()) {
                probe.other_thread_took_lock = true;
                mutex.unlock();
            }
            probe.answers.store(++answered);
        }
    });

    const std::uint32_t page = kTestArea;
    Arm(page, kPage);
    StoreBytes(Physical(page), 4, 1);                      // a caught store
    memory->InvalidatePhysicalMemory(page, kPage, true);  // a report of the runtime's own
    stop = true;
    other.join();

    EXPECT_EQ(probe.order, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(probe.requests.load(), 2);
    EXPECT_FALSE(probe.other_thread_took_lock);
    EXPECT_EQ(recorder.Take(), second.Take());
}

// Both threads may fault on the same page at once. Only one may report it; the other must find the
// page disarmed and simply repeat its store.
TEST_F(ArmedMemory, TwoThreadsStoringIntoOneArmedPageBothCompleteWithOneReport) {
    const std::uint32_t page = kTestArea;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Arm(page, kPage);
        std::atomic<int> ready{0};
        const auto store = [&](std::uint32_t offset, std::uint8_t value) {
            // A start gate: neither thread stores until both have arrived, which makes the two
            // faults likely to overlap.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            StoreBytes(Physical(page + offset), 4, value);
        };
        const auto value = static_cast<std::uint8_t>(round + 1);
        std::thread first(store, 0x10, value);
        // Rounds give 1 to 50 to the first thread and 101 to 150 to the second, so the values fit
        // a byte and differ from each other and from the round before.
        std::thread second(store, 0x800, static_cast<std::uint8_t>(value + 100));
        first.join();
        second.join();
        EXPECT_EQ(recorder.Take(), (std::vector<InvalidationReport>{{page, kPage, false}}));
        EXPECT_EQ(Physical(page)[0x10], value);
        EXPECT_EQ(Physical(page)[0x800], value + 100);
    }
}

// Arming splits the kernel's mappings. Near its mapping-count limit a store inside a long armed run
// cannot split one page off; the trap then disarms the whole run, so the store still goes on.
[[noreturn]] void StoreInsideArmedRunAtTheMappingLimit() {
    // Runs in a child process. Each exit code from 10 to 14 names the step that failed, and _Exit
    // leaves without running destructors.
    auto memory = Memory::Create();
    if (!memory) std::_Exit(10);
    InvalidationRecorder recorder(*memory);
    constexpr std::uint32_t kRun = 0x00100000;
    constexpr std::uint32_t kRunPages = 256;
    memory->EnablePhysicalMemoryAccessCallbacks(kRun, kRunPages * kPage, true, false);
    // Single pages one apart: each adds mappings until arming fails (reported exact).
    std::uint32_t page = kTestArea;
    // Armed pages alternate with unarmed ones, so neighbours cannot share a mapping. The bound
    // allows 16384 armed pages. Take also removes the report of the failed arming, so the next
    // Take holds only what the store causes.
    while (recorder.Take().empty()) {
        if (page >= kTestArea + 0x08000000) std::_Exit(11);  // no limit reached
        memory->EnablePhysicalMemoryAccessCallbacks(page, kPage, true, false);
        page += 2 * kPage;
    }
    // Page 128 lies in the middle of the run: disarming it alone would cut one mapping into three.
    StoreBytes(memory->physical_membase() + kRun + 128 * kPage, 4, 0x42);
    const std::vector<InvalidationReport> reports = recorder.Take();
    if (reports != std::vector<InvalidationReport>{{kRun, kRunPages * kPage, false}}) std::_Exit(12);
    if (memory->physical_membase()[kRun + 128 * kPage] != 0x42) std::_Exit(13);
    // Another page of the same run, never stored to before: silence here proves that the whole run
    // was disarmed.
    StoreBytes(memory->physical_membase() + kRun, 4, 0x43);
    std::_Exit(recorder.Take().empty() ? 0 : 14);
}

TEST(MappingLimit, StoreInsideAnArmedRunDisarmsTheWholeRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own mappings fail at the limit";
#endif
    // The threadsafe style starts the test binary anew for the child, so it does not inherit the
    // state of a forked, possibly threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StoreInsideArmedRunAtTheMappingLimit(), testing::ExitedWithCode(0), "");
}

}  // namespace
