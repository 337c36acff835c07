/*
 * Builds the guest environment of a test and a settable clock. Create goes from memory to function
 * table to kernel state and context, and Call then enters the fixtures through that table.
 * WithReplacements makes a table in the order Create expects. The clock's time is one atomic of
 * this file, shared by every FakeClock and readable from any thread.
 */
#include "support/guest_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"
#include "src/d3d_hooks.h"
#include "src/fix_support.h"

namespace stagefire::test {
namespace {
std::atomic<std::int64_t> fake_now{0};
std::int64_t ReadFakeClock() { return fake_now.load(std::memory_order_relaxed); }
}  // namespace

std::unique_ptr<GuestFixture> GuestFixture::Create(const PPCFuncMapping* mappings) {
    std::unique_ptr<GuestFixture> fixture(new GuestFixture);
    std::string why;
    fixture->memory_ = rex::memory::Memory::Create(&why);
    if (!fixture->memory_) {
        ADD_FAILURE() << "no guest memory: " << why;
        return nullptr;
    }
    PPCImageInfo image = TitleImageInfo();
    // The title's image details stay as they are; only its mapping table gives way to the test's.
    image.mappings = mappings;
    if (rex::runtime::FillFunctionTable(*fixture->memory_, image, &why) != rex::runtime::kStatusSuccess) {
        ADD_FAILURE() << "the function table: " << why;
        return nullptr;
    }
    // The kernel state gets a plain pointer to the memory, which is declared before it in the
    // class and therefore destroyed after it.
    fixture->kernel_ = std::make_unique<rex::system::KernelState>(nullptr, fixture->memory_.get());
    fixture->ctx_ = rex::runtime::NewGuestContext();
    fixture->base_ = fixture->memory_->virtual_membase();
    return fixture;
}

// Defined here because the header only forward-declares KernelState, and unique_ptr needs the
// complete type to delete it.
GuestFixture::~GuestFixture() = default;

void GuestFixture::Call(std::uint32_t address, PPCContext& ctx) { ppc::CallIndirect(ctx, base_, address, 0); }

std::unique_ptr<PPCContext> GuestFixture::NewContext() const { return rex::runtime::NewGuestContext(); }

void GuestFixture::EndKernelState() { kernel_.reset(); }

std::vector<PPCFuncMapping> WithReplacements(std::initializer_list<PPCFuncMapping> fixtures) {
    std::vector<PPCFuncMapping> table(fixtures);
    table.insert(table.end(), std::begin(kReplacements), std::end(kReplacements));
    std::sort(table.begin(), table.end(), [](const PPCFuncMapping& a, const PPCFuncMapping& b) { return a.guest < b.guest; });
    // The end marker goes in after the sort; its address 0 would otherwise be sorted to the front
    // and end the table at once.
    table.push_back({0, nullptr});
    return table;
}

FakeClock::FakeClock() {
    fake_now.store(1'000'000'000'000, std::memory_order_relaxed);
    SetClockForTesting(&ReadFakeClock);
}

FakeClock::~FakeClock() { SetClockForTesting(nullptr); }

std::int64_t FakeClock::now() const { return ReadFakeClock(); }

void FakeClock::Advance(std::int64_t nanoseconds) { fake_now.fetch_add(nanoseconds, std::memory_order_relaxed); }

}  // namespace stagefire::test
