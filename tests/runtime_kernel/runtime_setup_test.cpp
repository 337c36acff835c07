#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kernel_test_support.h"
#include "runtime/kernel/kernel_init.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "support/xex2_header_writer.h"

namespace {

using kernel_test::FreshFolder;
using stagefire::test::WriteXex2Header;
using stagefire::test::Xex2Header;

constexpr std::uint32_t kEntry = 0x82160010;

void Returns(PPCContext&, std::uint8_t*) {}

const PPCFuncMapping kMappings[] = {{kEntry, Returns}, {0, nullptr}};

PPCImageInfo Image() { return kernel_test::ImageWith(kMappings); }

std::unique_ptr<rex::Runtime> MakeRuntime(const std::filesystem::path& folder) {
    return std::make_unique<rex::Runtime>(folder / "game", folder / "user", folder / "update", folder / "cache",
                                          folder / "meta");
}

void WriteExecutable(const std::filesystem::path& folder, std::uint32_t stack) {
    Xex2Header header;
    header.entry_point = kEntry;
    header.default_stack_size = stack;
    kernel_test::WriteBytes(folder / "game" / "default.xex", WriteXex2Header(header));
}

TEST(RuntimeSetup, KernelStateStandsWithTheRuntimesMemoryAndGoesWithIt) {
    const auto folder = FreshFolder();
    auto runtime = MakeRuntime(folder);
    EXPECT_EQ(rex::system::kernel_state(), nullptr);
    bool initialiser_ran = false;
    rex::RuntimeConfig config;
    config.kernel_initializer = [&](rex::Runtime* r, rex::system::KernelState* k) {
        initialiser_ran = r == runtime.get() && k == rex::system::kernel_state();
        rex::kernel::InitializeKernel(r, k);
    };
    ASSERT_EQ(runtime->Setup(Image(), std::move(config)), rex::X_STATUS_SUCCESS);
    EXPECT_TRUE(initialiser_ran);
    ASSERT_NE(rex::system::kernel_state(), nullptr);
    EXPECT_EQ(rex::system::kernel_state(), runtime->kernel_state());
    EXPECT_EQ(rex::system::kernel_state()->memory(), runtime->memory());
    EXPECT_EQ(rex::system::kernel_state()->runtime(), runtime.get());
    EXPECT_TRUE(runtime->kernel_state()->GetKernelModule("xboxkrnl.exe"));
    EXPECT_TRUE(runtime->kernel_state()->GetKernelModule("xam.xex"));
    EXPECT_FALSE(runtime->kernel_state()->GetKernelModule("xbdm.xex"));
    // A second set-up is refused, the first one stays.
    EXPECT_TRUE(rex::XFailed(runtime->Setup(Image(), {})));
    EXPECT_EQ(rex::system::kernel_state(), runtime->kernel_state());
    runtime.reset();
    EXPECT_EQ(rex::system::kernel_state(), nullptr);
}

TEST(RuntimeSetup, BadMappingTableFailsTheSetUp) {
    const auto folder = FreshFolder();
    auto runtime = MakeRuntime(folder);
    const PPCFuncMapping unsorted[] = {{kEntry + 4, Returns}, {kEntry, Returns}, {0, nullptr}};
    PPCImageInfo image = Image();
    image.mappings = unsorted;
    EXPECT_EQ(runtime->Setup(image, {}), rex::X_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(runtime->kernel_state(), nullptr);
}

TEST(RuntimeSetup, TwoGuestStacksNeverOverlap) {
    const auto folder = FreshFolder();
    WriteExecutable(folder, 0x1000);  // below the floor: 64 KiB
    auto runtime = MakeRuntime(folder);
    ASSERT_EQ(runtime->Setup(Image(), {}), rex::X_STATUS_SUCCESS);
    ASSERT_EQ(runtime->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
    auto first = runtime->PrepareModuleLaunch();
    auto second = runtime->PrepareModuleLaunch();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->stack_size(), rex::Runtime::kMinimumStackSize);
    const std::uint64_t a = first->stack_base(), b = second->stack_base();
    EXPECT_TRUE(a + first->stack_size() <= b || b + second->stack_size() <= a);
    for (auto* thread : {first.get(), second.get()}) {
        const std::uint32_t r1 = thread->context()->r1.u32;
        EXPECT_GT(r1, thread->stack_base());
        EXPECT_LT(r1, thread->stack_base() + thread->stack_size());
        EXPECT_EQ(thread->context()->msr, 0x8000u);
        EXPECT_NE(thread->context()->r13.u32, 0u);
    }
    EXPECT_NE(first->context()->r13.u32, second->context()->r13.u32);
}

TEST(RuntimeSetup, LoadOnlyRuntimeRefusesTheLaunch) {
    const auto folder = FreshFolder();
    WriteExecutable(folder, 0x20000);
    auto runtime = MakeRuntime(folder);
    rex::RuntimeConfig config;
    config.load_only = true;
    ASSERT_EQ(runtime->Setup(Image(), std::move(config)), rex::X_STATUS_SUCCESS);
    ASSERT_EQ(runtime->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(runtime->PrepareModuleLaunch());
}

TEST(RuntimeSetup, CrtHeapComesFromTheGuestHeap) {
    const auto folder = FreshFolder();
    auto runtime = MakeRuntime(folder);
    ASSERT_EQ(runtime->Setup({}), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(rex::kernel::crt::InitHeap(0, runtime->memory()));
    EXPECT_FALSE(rex::kernel::crt::InitHeap(4096, runtime->memory()));
    ASSERT_TRUE(rex::kernel::crt::InitHeap(16, runtime->memory()));
    const auto heap = rex::kernel::crt::CurrentHeap();
    EXPECT_EQ(heap.size, 16u << 20);
    EXPECT_GE(heap.base, rex::memory::kVirtualHeapBegin);
    EXPECT_LE(std::uint64_t(heap.base) + heap.size, rex::memory::kVirtualHeapEnd);
}

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

TEST(RuntimeSetup, FailedReservationIsAFailedStatusWithItsLogLine) {
    const auto folder = FreshFolder();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        kernel_test::LogCapture log;
        const rlim_t limit = AddressSpaceInUse() + (256u << 20);
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
        auto runtime = MakeRuntime(folder);
        const rex::X_STATUS status = runtime->Setup(Image(), {});
        const std::string text = log.text();
        [[maybe_unused]] const auto written = write(pipe_ends[1], text.data(), text.size());
        _exit(status == rex::X_STATUS_NO_MEMORY && !runtime->kernel_state() ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(message.find("[runtime] guest memory could not be reserved"), std::string::npos) << message;
}

}  // namespace
