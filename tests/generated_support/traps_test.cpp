/*
 * Checks which log line a guest trap produces for its type, down to logger, level, source file and
 * function. A capturing sink is attached to the logging setup, traps are raised one at a time, and
 * the newest captured line is compared. The sink's sequence number tells whether a trap logged
 * anything at all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/log_capture_sink.h"
#include "support_fixtures.h"
#include "tests/generated_contract/fixtures.h"

namespace {

TEST(Traps, EachTypeLogsItsLineOnCpu) {
    rex::InitLoggingEarly();
    // Trace level is needed because the service trap lines are logged at debug and would otherwise
    // be filtered out.
    ASSERT_TRUE(rex::InitLogging(rex::BuildLogConfig("trace", {})));
    auto capture = std::make_shared<rex::LogCaptureSink>();
    rex::AddSink(capture);
    // The fields are logger name, level, source file name, function and message, which is the
    // layout of the expected lines below.
    capture->set_pattern("%n|%l|%s|%!|%v");

    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const std::uint32_t text = guest.memory->AllocateVirtual(16);
    std::memcpy(rex::memory::GuestToHost(guest.base, text), "helloXYZ", 8);  // no terminator after "hello"
    PPCContext& ctx = *guest.ctx;
    ctx.r3.u64 = 0xFFFFFFFF00000000u | text;  // only the low half is the address
    // The length is the low half, 5, so the logged text stops at "hello". Read whole, the register
    // would ask for 65541 bytes.
    ctx.r4.u64 = 0x00010005;

    struct Case {
        std::uint16_t type;
        const char* line;  // none: nothing is logged
    };
    constexpr Case kCases[] = {
        {0, "cpu|warning|stagefire_pch.h|ppc_trap|tw/td trap hit (type 0)"},
        {22, "cpu|warning|stagefire_pch.h|ppc_trap|tw/td trap hit (type 22)"},
        {20, "cpu|debug|stagefire_pch.h|ppc_trap|(service trap) hello"},
        {26, "cpu|debug|stagefire_pch.h|ppc_trap|(service trap) hello"},
        {25, nullptr},
        {99, "cpu|warning|stagefire_pch.h|ppc_trap|Unknown trap type 99"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        const std::uint64_t before = capture->sequence;
        ppc_trap(ctx, guest.base, c.type);
        // Type 25 is silent, so the sequence must not move. Comparing text here would look at the
        // previous case's line.
        if (!c.line) {
            EXPECT_EQ(capture->sequence, before);
            continue;
        }
        ASSERT_EQ(capture->sequence, before + 1);
        // head is the slot to be written next, so the newest line is one before it. Adding
        // kCapacity first keeps the index in range when head is 0, giving kCapacity - 1.
        EXPECT_EQ(capture->lines[(capture->head + rex::LogCaptureSink::kCapacity - 1) % rex::LogCaptureSink::kCapacity].text,
                  c.line);
    }
}

}  // namespace
