// Outside a dump the trace rides along every hooked call: once its thread's stack has been reserved,
// counting calls and ending frames must not allocate.
#include <gtest/gtest.h>

#include <memory>

#include "devuvo_z_avezirod/src/trace.h"
#include "runtime/cvar.h"
#include "runtime/guest_thread_context.h"
#include "runtime/memory.h"
#include "src/renderer_profile.h"
#include "support/allocation_count.h"

namespace {

namespace trace = devuvo_z_avezirod::trace;

TEST(TraceAllocations, CountingCallsAndEndingFramesAllocatesNothing) {
    auto memory = rex::memory::Memory::Create();
    ASSERT_TRUE(memory);
    std::uint8_t* base = memory->virtual_membase();
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace", "true"));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace_interval", "0"));
    const devuvo_z_avezirod::Profile profile = stagefire::MakeRendererProfile();
    ASSERT_TRUE(trace::Initialize(profile));
    auto context = rex::runtime::NewGuestContext();
    context->r1.u64 = 0x40F00000;  // a stack with a back chain to read
    context->r3.u64 = 0x40001000;
    const auto frame = [&](int number) {
        for (devuvo_z_avezirod::CallKind kind = 0; kind < 39; ++kind) {
            trace::OnCallBegin(kind, *context, base, false, false);
            trace::OnCallBegin(kind, *context, base, true, kind % 2 == 0);  // nested, some on other threads
            trace::OnCallEnd(kind, *context, base);
            trace::OnCallEnd(kind, *context, base);
        }
        trace::OnFrameEnd(number);
    };
    frame(1);  // reserves this thread's stack
    const long before = stagefire::test::AllocationCount();
    for (int number = 2; number < 50; ++number) frame(number);
    EXPECT_EQ(stagefire::test::AllocationCount() - before, 0);
}

}  // namespace
