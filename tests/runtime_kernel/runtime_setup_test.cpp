/*
 * Takes the runtime through its life: set-up, loading an executable, preparing guest threads and
 * destruction. The order matters, since loading needs a finished set-up and the launch needs a
 * loaded executable. The global kernel state follows the runtime, so it must be null before set-up
 * and after destruction. The failing paths are checked by their status and by the absence of a
 * kernel state.
 */
#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "runtime/kernel/kernel_init.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "support/address_space_limit.h"
#include "support/xex2_header_writer.h"

namespace {

using kernel_test::FreshFolder;
using stagefire::test::WriteXex2Header;
using stagefire::test::Xex2Header;

constexpr std::uint32_t kEntry = 0x82160010;

void Returns(PPCContext&, std::uint8_t*) {}

// Entries go by ascending address and end with the zero pair.
const PPCFuncMapping kMappings[] = {{kEntry, Returns}, {0, nullptr}};

PPCImageInfo Image() { return kernel_test::ImageWith(kMappings); }

std::unique_ptr<rex::Runtime> MakeRuntime(const std::filesystem::path& folder) {
    return std::make_unique<rex::Runtime>(folder / "game", folder / "user", folder / "update", folder / "cache",
                                          folder / "meta");
}

// The file goes where the tests later load it as game:\default.xex. The stack size is written to
// the header as given, even when it is below the runtime's minimum.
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
    // The hook runs inside Setup, when the global kernel state must already be in place. It passes
    // both pointers on to InitializeKernel, as the module lookups further down need a kernel that
    // was initialised.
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
    // Out of order on purpose: 0x82160014 stands before 0x82160010.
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
    // The header asks for 0x1000 bytes, 4 KiB, and the thread gets the minimum instead.
    EXPECT_EQ(first->stack_size(), rex::Runtime::kMinimumStackSize);
    // Held in 64 bits so that base plus size can't wrap around at the top of the 32-bit guest
    // addresses and make overlapping stacks look apart.
    const std::uint64_t a = first->stack_base(), b = second->stack_base();
    // Either stack may lie lower. The ends are exclusive: a 64 KiB stack at 0x10000 ends at
    // 0x20000, where the other may begin.
    EXPECT_TRUE(a + first->stack_size() <= b || b + second->stack_size() <= a);
    for (auto* thread : {first.get(), second.get()}) {
        // The starting stack pointer must lie strictly inside the thread's own stack, above its
        // lowest address and below its end.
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
    // The load still succeeds with load_only, so the refusal below comes from the launch and not
    // from a missing executable.
    ASSERT_EQ(runtime->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(runtime->PrepareModuleLaunch());
}

TEST(RuntimeSetup, CrtHeapComesFromTheGuestHeap) {
    const auto folder = FreshFolder();
    auto runtime = MakeRuntime(folder);
    ASSERT_EQ(runtime->Setup({}), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(rex::kernel::crt::InitHeap(0, runtime->memory()));
    // Sizes are in MiB. 4096 of them are 4,294,967,296 bytes, one more than 32 bits can hold, so
    // the request must be refused and not wrap to 0.
    EXPECT_FALSE(rex::kernel::crt::InitHeap(4096, runtime->memory()));
    ASSERT_TRUE(rex::kernel::crt::InitHeap(16, runtime->memory()));
    const auto heap = rex::kernel::crt::CurrentHeap();
    // 16 MiB shifted to bytes: 16,777,216.
    EXPECT_EQ(heap.size, 16u << 20);
    EXPECT_GE(heap.base, rex::memory::kVirtualHeapBegin);
    // Added in 64 bits, so a heap running past the top of the address space can't wrap to a small
    // sum and pass.
    EXPECT_LE(std::uint64_t(heap.base) + heap.size, rex::memory::kVirtualHeapEnd);
}

TEST(RuntimeSetup, FailedReservationIsAFailedStatusWithItsLogLine) {
    const auto folder = FreshFolder();
    // The limit applies to a child process, so this one keeps its address space for the other
    // tests. The 256 MiB of headroom are too little for the guest memory's reservation.
    const stagefire::test::CommandResult child =
        stagefire::test::RunWithAddressSpaceHeadroom(256u << 20, [&folder](std::string& text) {
            // Made before the set-up, as it holds only lines logged after its construction.
            kernel_test::LogCapture log;
            auto runtime = MakeRuntime(folder);
            const rex::X_STATUS status = runtime->Setup(Image(), {});
            text = log.text();
            // The child reports through its exit code, 0 only if the status is right and no kernel
            // state was left; the log travels back in the text.
            return status == rex::X_STATUS_NO_MEMORY && !runtime->kernel_state() ? 0 : 1;
        });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.output.find("[runtime] guest memory could not be reserved"), std::string::npos) << child.output;
}

}  // namespace
