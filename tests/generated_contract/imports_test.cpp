#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "generated/default/stagefire_pch.h"
#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace {

TEST(Imports, EveryImportIsAStubThatAnswersNotImplementedOnce) {
    const auto exports = rex::kernel::ImportExports();
    ASSERT_EQ(exports.size(), 312u);
    std::set<std::string> names;
    for (const auto& entry : exports) names.insert(entry.name);
    EXPECT_EQ(names.size(), 312u);
    EXPECT_EQ(std::string(exports.front().name), "CurlOpenTitleBackingFile");
    EXPECT_EQ(std::string(exports.back().name), "sprintf");
    EXPECT_EQ(exports[0].function, __imp__CurlOpenTitleBackingFile);

    rex::InitLoggingEarly();
    auto capture = std::make_shared<rex::LogCaptureSink>();
    rex::AddSink(capture);
    capture->set_pattern("%n|%l|%v");
    PPCContext ctx{};
    for (int round = 0; round < 2; ++round) {
        for (const auto& entry : exports) {
            SCOPED_TRACE(entry.name);
            ctx.r1.u64 = 0x7000FF00;
            ctx.r3.u64 = 0x1111;
            ctx.r4.u64 = 0x2222;
            entry.function(ctx, nullptr);
            EXPECT_EQ(ctx.r3.u64, 0xC0000002u);
            EXPECT_EQ(ctx.r1.u64, 0x7000FF00u);
            EXPECT_EQ(ctx.r4.u64, 0x2222u);
        }
    }
    std::lock_guard lock(capture->ring_lock);
    ASSERT_EQ(capture->count, 312u);  // once per name, not per call
    for (std::size_t i = 0; i < 312; ++i) {
        EXPECT_EQ(capture->lines[i].text, std::string("kernel|warning|[kernel] ") + exports[i].name + " is not implemented");
    }
}

}  // namespace
