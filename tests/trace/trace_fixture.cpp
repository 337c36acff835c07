/*
 * Drives the trace from a guest's side and reads back what it logs. SetUp builds the guest memory,
 * function table, context, device and log capture, and has to run before the rest. Start writes
 * the trace flags and then initializes the entry from profile_. Call loads the shared context's
 * registers and goes through the function table, and Present is such a call that also keeps
 * frames_ in step with the entry. TakeTraceLines swaps in a new capture, so each read begins where
 * the last one stopped.
 */
#include "tests/trace/trace_fixture.h"

#include <string_view>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/synthetic_device.h"
#include "runtime/cvar.h"
#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"
#include "src/renderer_profile.h"

namespace trace_test {

void TraceFixture::SetUp() {
    std::string why;
    memory_ = rex::memory::Memory::Create(&why);
    ASSERT_TRUE(memory_) << why;
    ASSERT_EQ(rex::runtime::FillFunctionTable(*memory_, TitleImageInfo(), &why), rex::runtime::kStatusSuccess) << why;
    base_ = memory_->virtual_membase();
    context_ = rex::runtime::NewGuestContext();
    // The back chain leads to the caller's frame, 8 bytes below which its own return address lies.
    constexpr std::uint32_t kCallerFrame = kStackPointer + 0x100;
    ppc::StoreU32(base_, kStackPointer, kCallerFrame);
    ppc::StoreU32(base_, kCallerFrame - 8, kCallerReturn);
    context_->r1.u64 = kStackPointer;
    standin::MakeSyntheticDevice(base_, kDevice, kRing);
    profile_ = stagefire::MakeRendererProfile();
    log_ = std::make_unique<xenos_test::LogCapture>();
}

void TraceFixture::Start(const TraceKeys& keys, bool on) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace", on ? "true" : "false"));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace_interval", std::to_string(keys.interval)));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace_dump_frames", std::to_string(keys.dump_frames)));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_trace_dump_at", std::to_string(keys.dump_at)));
    devuvo_z_avezirod::Initialize(profile_, nullptr, nullptr, "cache");
}

// Stores the profile first because the other overload initializes the entry from profile_.
void TraceFixture::Start(const TraceKeys& keys, const devuvo_z_avezirod::Profile& profile) {
    profile_ = profile;
    Start(keys);
}

void TraceFixture::Call(std::uint32_t function, std::initializer_list<std::uint32_t> arguments, double f1,
                        std::uint32_t return_address) {
    PPCRegister* registers[] = {&context_->r3, &context_->r4, &context_->r5, &context_->r6,
                                &context_->r7, &context_->r8, &context_->r9, &context_->r10};
    const std::uint32_t* argument = arguments.begin();
    // Registers past the end of the list are zeroed, so nothing stays from the previous call:
    // {kDevice, 0} sets r3 and r4 and clears r5 to r10.
    for (PPCRegister* r : registers) r->u64 = argument != arguments.end() ? *argument++ : 0;
    context_->f1.f64 = f1;
    ppc::CallIndirect(*context_, base_, function, return_address);
}

int TraceFixture::Present(std::uint32_t device) {
    Call(guest::kPresent, {device, 0}, 0, 0x82400080);
    // While the gate is closed the count stands still, so frames presented with the trace off take
    // no number.
    if (devuvo_z_avezirod::CaptureGate != 0) ++frames_;
    return frames_;
}

std::vector<std::string> TraceFixture::TakeTraceLines() {
    constexpr std::string_view kTag = "[devuvo_z_avezirod] ";
    std::vector<std::string> lines;
    for (const std::string& line : log_->Lines("core")) {
        if (line.starts_with(kTag)) lines.push_back(line.substr(kTag.size()));
    }
    log_ = std::make_unique<xenos_test::LogCapture>();
    return lines;
}

}  // namespace trace_test
