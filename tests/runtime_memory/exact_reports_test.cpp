// The runtime's own reports: allocations and InvalidatePhysicalMemory reach every callback exact, and
// the latter disarms its range first so that the kernel can write into it; a range that cannot be
// armed is reported exact at once instead of silently staying unwatched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/memory.h"
#include "runtime/test_seams.h"
#include "runtime_memory/invalidation_recorder.h"
#include "support/scoped_environment.h"

namespace {

using namespace stagefire::test;

constexpr std::uint32_t kPage = kGuestPage;
constexpr std::uint32_t kTestArea = 0x02000000;

struct ExactReports : GuestMemoryTest {
    InvalidationRecorder first{*memory};
    InvalidationRecorder second{*memory};
};

// Reads `size` bytes from a pipe into `target` with read(2): the kernel's own store.
ssize_t ReadFromPipe(std::uint8_t* target, std::size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return -2;
    std::vector<std::uint8_t> bytes(size, 0x47);
    const ssize_t written = write(fds[1], bytes.data(), bytes.size());
    ssize_t result = written == static_cast<ssize_t>(size) ? read(fds[0], target, size) : -2;
    const int saved = errno;
    close(fds[0]);
    close(fds[1]);
    errno = saved;
    return result;
}

TEST_F(ExactReports, AllocatePhysicalReportsItsPhysicalRange) {
    const std::uint32_t address = memory->AllocatePhysical(0x3000);
    ASSERT_NE(address, 0u);
    const std::vector<InvalidationReport> expected{{address - 0xA0000000, 0x3000, true}};
    EXPECT_EQ(first.Take(), expected);
    EXPECT_EQ(second.Take(), expected);
}

TEST_F(ExactReports, InvalidatePhysicalMemoryReachesEveryCallbackAndLetsTheKernelWrite) {
    const std::uint32_t page = kTestArea;
    memory->EnablePhysicalMemoryAccessCallbacks(page, 2 * kPage, true, false);
    // Armed, the page refuses the kernel's store: this is why the disarm matters.
    errno = 0;
    EXPECT_EQ(ReadFromPipe(Physical(page), 64), -1);
    EXPECT_EQ(errno, EFAULT);

    memory->InvalidatePhysicalMemory(page, 2 * kPage, true);
    const std::vector<InvalidationReport> expected{{page, 2 * kPage, true}};
    EXPECT_EQ(first.Take(), expected);
    EXPECT_EQ(second.Take(), expected);

    EXPECT_EQ(ReadFromPipe(Physical(page + kPage - 32), 64), 64) << "errno " << errno;
    EXPECT_EQ(Physical(page + kPage + 31)[0], 0x47);
    StoreBytes(Physical(page), 4, 1);
    EXPECT_TRUE(first.Take().empty()) << "the range stays disarmed";
}

TEST_F(ExactReports, InvalidationOutsidePhysicalMemoryIsClampedOrDropped) {
    struct Case {
        std::uint32_t start;
        std::uint32_t length;
        std::vector<InvalidationReport> expected;
    };
    const Case cases[] = {
        {0x1FFFF000, 0x2000, {{0x1FFFF000, 0x1000, true}}},
        {0x20000000, 0x1000, {}},
        {kTestArea, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
        memory->InvalidatePhysicalMemory(c.start, c.length, true);
        EXPECT_EQ(first.Take(), c.expected);
    }
}

TEST_F(ExactReports, RangeThatCannotBeArmedIsReportedAtOnceAndStaysWritable) {
    const std::uint32_t page = kTestArea + 0x10000;
    {
        stagefire::test::ScopedEnvironment faults({}, {{"REXTEST_FAULTS", std::string(rex::seams::names::kFaultMemoryArm)}});
        memory->EnablePhysicalMemoryAccessCallbacks(page + 0x10, 2 * kPage, true, false);
    }
    EXPECT_EQ(first.Take(), (std::vector<InvalidationReport>{{page, 3 * kPage, true}}));
    StoreBytes(Physical(page), 16, 0x21);
    EXPECT_EQ(Physical(page)[15], 0x21);
    EXPECT_TRUE(first.Take().empty()) << "nothing of the range may stay armed";
    EXPECT_EQ(ReadFromPipe(Physical(page + kPage), 64), 64) << "errno " << errno;

    // Without the fault the same range arms again.
    memory->EnablePhysicalMemoryAccessCallbacks(page, kPage, true, false);
    StoreBytes(Physical(page), 1, 0x22);
    EXPECT_EQ(first.Take(), (std::vector<InvalidationReport>{{page, kPage, false}}));
}

}  // namespace
