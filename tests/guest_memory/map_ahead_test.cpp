// The thread that reads guest physical memory once at start: only pages that exist are read, so the
// physical memory file does not grow by 512 MiB, and destroying the object stops and joins it.
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "guest_memory_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Shared memory the process holds, in KiB.
std::uint64_t ShmemKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssShmem:", 0) == 0) return std::stoull(line.substr(9));
    }
    ADD_FAILURE() << "no RssShmem line";
    return 0;
}

// The map-ahead line logged since the test began, waiting up to 20 s for the thread.
std::string WaitForMapAheadLine() {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        for (const LogLine& line : RendererLog::Get().Lines()) {
            if (line.text.find("guest memory mapped ahead") != std::string::npos) return line.text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

struct MapAhead : GuestMemoryTest {
    void SetUp() override {
        ASSERT_TRUE(d && memory);
        RendererLog::Get().Clear();
    }
};

TEST_F(MapAhead, ReadsOnlyPagesThatExistAndCountsTheOthers) {
    constexpr std::uint32_t kWritten[] = {0x0, 0x1000, 0x00345000, 0x1FFFF000};
    for (const std::uint32_t address : kWritten) *Guest(address + 12) = 1;
    const std::uint64_t shmem_before = ShmemKilobytes();
    ScopedKey on("devuvo_z_avezirod_map_guest_memory", "true");
    guest = Make();
    ASSERT_TRUE(guest->Initialize());
    const std::string line = WaitForMapAheadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        line, match, std::regex(R"(\[devuvo_z_avezirod\] guest memory mapped ahead in \d+ ms \((\d+) pages without access\) \(D108\))")))
        << line;
    EXPECT_EQ(std::stoul(match[1]), 0x20000u - std::size(kWritten));
    EXPECT_LT(ShmemKilobytes(), shmem_before + 16 * 1024) << "the file did not grow by the pages never written";
}

TEST_F(MapAhead, DestructionStopsThePassAtItsNextStep) {
    // The thread's first clock read waits until the test lets it go, after the destructor has begun.
    std::atomic<bool> release{false};
    const std::thread::id test_thread = std::this_thread::get_id();
    ScopedKey on("devuvo_z_avezirod_map_guest_memory", "true");
    guest = std::make_unique<GuestMemory>(*memory, *d->device, d->context.get(), [&] {
        if (std::this_thread::get_id() != test_thread) {
            while (!release.load()) std::this_thread::yield();
        }
        return now_ns.load();
    });
    ASSERT_TRUE(guest->Initialize());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    guest.reset();  // returns only once the thread has ended
    releaser.join();
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "guest memory mapped ahead in 0 ms (0 pages without access)"), 1)
        << "no step was read after the stop: " << RendererLog::Get().All();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
