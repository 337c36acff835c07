/*
 * Calls each import twice with known register values and checks the status it leaves in r3, then
 * compares the captured log with the export list. The sink is attached before the first call,
 * since a stub warns just once and an early warning would be lost.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "generated/default/stagefire_pch.h"
#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace {

// The render-driver imports play the title's sound; every other import is a stub.
bool Implemented(const std::string& name) {
    return name == "XAudioGetSpeakerConfig" || name == "XAudioRegisterRenderDriverClient" ||
           name == "XAudioSubmitRenderDriverFrame" || name == "XAudioUnregisterRenderDriverClient";
}

TEST(Imports, EveryImportButTheImplementedIsAStubThatAnswersNotImplementedOnce) {
    const auto exports = rex::kernel::ImportExports();
    ASSERT_EQ(exports.size(), 312u);
    std::set<std::string> names;
    for (const auto& entry : exports) names.insert(entry.name);
    // The set drops duplicates, so an equal size means that no name is listed twice.
    EXPECT_EQ(names.size(), 312u);
    EXPECT_EQ(std::string(exports.front().name), "CurlOpenTitleBackingFile");
    EXPECT_EQ(std::string(exports.back().name), "sprintf");
    EXPECT_EQ(exports[0].function, __imp__CurlOpenTitleBackingFile);

    rex::InitLoggingEarly();
    auto capture = std::make_shared<rex::LogCaptureSink>();
    rex::AddSink(capture);
    capture->set_pattern("%n|%l|%v");
    PPCContext ctx{};
    // The second round must add no lines: the 308 stubs are called 616 times in all but log 308
    // warnings.
    for (int round = 0; round < 2; ++round) {
        for (const auto& entry : exports) {
            SCOPED_TRACE(entry.name);
            // Set anew before each call, so a change to r1 or r4 is blamed on the right import.
            ctx.r1.u64 = 0x7000FF00;
            ctx.r3.u64 = 0x1111;
            ctx.r4.u64 = 0x2222;
            entry.function(ctx, nullptr);
            // Without a runtime the implemented ones refuse.
            EXPECT_EQ(ctx.r3.u64, Implemented(entry.name) ? 0xC0000001u : 0xC0000002u);
            EXPECT_EQ(ctx.r1.u64, 0x7000FF00u);
            EXPECT_EQ(ctx.r4.u64, 0x2222u);
        }
    }
    std::lock_guard lock(capture->ring_lock);
    ASSERT_EQ(capture->count, 308u);  // once per stub's name, not per call
    std::size_t line = 0;
    // Warnings come in the order of the first calls, so skipping the implemented names keeps both
    // lists in step.
    for (const auto& entry : exports) {
        if (Implemented(entry.name)) continue;
        EXPECT_EQ(capture->lines[line++].text, std::string("kernel|warning|[kernel] ") + entry.name + " is not implemented");
    }
}

}  // namespace
