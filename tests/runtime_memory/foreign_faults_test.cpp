// Faults that are not stores to armed guest pages go on to whatever handled SIGSEGV before the trap:
// the default action, the sanitizer's report, or a handler of the program's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "runtime/memory.h"
#include "runtime_memory/invalidation_recorder.h"

namespace {

using stagefire::test::InvalidationRecorder;
using stagefire::test::InvalidationReport;
using stagefire::test::StoreBytes;

constexpr std::uint32_t kDeviceRegisters = 0x7F000000;  // inaccessible inside the reservation
constexpr int kOwnHandlerExit = 42;

class ForeignFaults : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stores to the inaccessible gap after proving that the trap itself works in this process.
[[noreturn]] void StrayStoreAfterCaughtOne() {
    auto memory = rex::memory::Memory::Create();
    if (!memory) std::_Exit(99);
    InvalidationRecorder recorder(*memory);
    memory->EnablePhysicalMemoryAccessCallbacks(0x3000, 0x1000, true, false);
    StoreBytes(memory->physical_membase() + 0x3000, 4, 1);
    if (recorder.Take() != std::vector<InvalidationReport>{{0x3000, 0x1000, false}}) std::_Exit(98);
    StoreBytes(memory->virtual_membase() + kDeviceRegisters, 4, 1);
    std::_Exit(97);  // the stray store went through
}

bool EndedByStrayStore(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's handler was the action kept: it reports and ends the process its own way.
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) || (WIFEXITED(status) && WEXITSTATUS(status) == 1);
#else
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kStrayStoreReport = "AddressSanitizer: SEGV";
#else
constexpr const char* kStrayStoreReport = "";
#endif

TEST_F(ForeignFaults, StrayStoreStillEndsTheProcess) {
    EXPECT_EXIT(StrayStoreAfterCaughtOne(), EndedByStrayStore, kStrayStoreReport);
}

void OwnHandler(int, siginfo_t* info, void*) {
    constexpr char kText[] = "own handler ran\n";
    (void)!write(STDERR_FILENO, kText, sizeof(kText) - 1);
    // Only for the fault it expects: the gap's address.
    std::_Exit(info->si_code == SEGV_ACCERR ? kOwnHandlerExit : kOwnHandlerExit + 1);
}

// A handler installed before the first Memory keeps its faults: the trap forwards them.
TEST_F(ForeignFaults, HandlerInstalledBeforeTheFirstMemoryTakesForeignFaults) {
    EXPECT_EXIT(
        {
            struct sigaction action {};
            action.sa_sigaction = OwnHandler;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, nullptr);
            StrayStoreAfterCaughtOne();
        },
        testing::ExitedWithCode(kOwnHandlerExit), "own handler ran");
}

// HandleWriteFault takes only stores to armed guest pages.
TEST_F(ForeignFaults, HandleWriteFaultRefusesWhatIsNotAnArmedGuestPage) {
    auto memory = stagefire::test::CreateGuestMemory();
    ASSERT_TRUE(memory);
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_ACCERR;
    info.si_addr = memory->virtual_membase() + kDeviceRegisters;
    EXPECT_FALSE(rex::memory::HandleWriteFault(&info));
    info.si_addr = &info;
    EXPECT_FALSE(rex::memory::HandleWriteFault(&info));
    info.si_addr = memory->physical_membase() + 0x5000;
    info.si_code = SI_USER;  // sent by kill(), not a fault
    EXPECT_FALSE(rex::memory::HandleWriteFault(&info));
    EXPECT_FALSE(rex::memory::HandleWriteFault(nullptr));

    // A chained handler's call for an armed page handles it: reported, writable, disarmed.
    InvalidationRecorder recorder(*memory);
    memory->EnablePhysicalMemoryAccessCallbacks(0x5000, 0x1000, true, false);
    info.si_code = SEGV_ACCERR;
    EXPECT_TRUE(rex::memory::HandleWriteFault(&info));
    EXPECT_EQ(recorder.Take(), (std::vector<InvalidationReport>{{0x5000, 0x1000, false}}));
    StoreBytes(memory->physical_membase() + 0x5000, 4, 1);
    EXPECT_TRUE(recorder.Take().empty());
}

}  // namespace
