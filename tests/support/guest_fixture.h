#pragma once
// For game-fix tests: guest memory with a kernel state standing on it (so that kernel_state() and
// stagefire::GuestBase() answer), a function table of the test's own fixture translations, a context
// for the calling thread, and a clock that moves only when the test says.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "generated/default/stagefire_pch.h"

namespace rex::system {
class KernelState;
}

namespace stagefire::test {

class GuestFixture {
public:
    // `mappings`: the fixtures, sorted by guest address and ended by a zero entry. Null (after a test
    // failure) when guest memory cannot be reserved or the table cannot be filled.
    static std::unique_ptr<GuestFixture> Create(const PPCFuncMapping* mappings);
    ~GuestFixture();

    std::uint8_t* base() const { return base_; }
    PPCContext& ctx() { return *ctx_; }
    rex::memory::Memory& memory() { return *memory_; }

    // Calls the fixture at `address` through the function table, as generated code calls a computed
    // target, on the calling thread's own context.
    void Call(std::uint32_t address) { Call(address, *ctx_); }
    void Call(std::uint32_t address, PPCContext& ctx);
    // A context of its own for another thread.
    std::unique_ptr<PPCContext> NewContext() const;
    // Ends the kernel state: hooks then see no runtime, as before its set-up.
    void EndKernelState();

private:
    GuestFixture() = default;
    std::unique_ptr<rex::memory::Memory> memory_;
    std::unique_ptr<rex::system::KernelState> kernel_;
    std::unique_ptr<PPCContext> ctx_;
    std::uint8_t* base_ = nullptr;
};

// A mapping table as the title module's: the fixtures and every replacement of the program (the
// Direct3D wrappers and the fixes'), sorted by guest address and ended by a zero entry.
std::vector<PPCFuncMapping> WithReplacements(std::initializer_list<PPCFuncMapping> fixtures);

// Puts itself behind stagefire::NowNs() while it lives; starts at an arbitrary non-zero time.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t now() const;
    void Advance(std::int64_t nanoseconds);
    void AdvanceSeconds(double seconds) { Advance(static_cast<std::int64_t>(seconds * 1e9)); }
};

}  // namespace stagefire::test
