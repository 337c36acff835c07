/*
 * Checks the three settings that start the renderer's pipeline tools: how they are registered, and
 * which of them count as a request for a tool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "tools.h"

namespace {

constexpr const char* kPrepare = "devuvo_z_avezirod_prepare_pipelines";
constexpr const char* kMakeList = "devuvo_z_avezirod_make_pipeline_list";
constexpr const char* kInputs = "devuvo_z_avezirod_pipeline_list_inputs";

TEST(ToolKeys, ThreeStartupTextKeysOfTheRenderer) {
    const std::vector<rex::cvar::FlagSummary> flags = rex::cvar::ListFlags();
    for (const char* name : {kPrepare, kMakeList, kInputs}) {
        SCOPED_TRACE(name);
        const auto it = std::find_if(flags.begin(), flags.end(),
                                     [&](const rex::cvar::FlagSummary& flag) { return flag.name == name; });
        // An ASSERT, because the lines below dereference the iterator.
        ASSERT_NE(it, flags.end());
        EXPECT_EQ(it->type, rex::cvar::FlagType::kString);
        EXPECT_EQ(it->category, "DevuvoZAvezirod");
        EXPECT_EQ(it->lifecycle, rex::cvar::Lifecycle::kStartup);
        EXPECT_EQ(it->default_text, "");
        // Reads the current value, not the default, so it holds while nothing earlier in the
        // process has set the key; the next test leaves its last case's values in place.
        EXPECT_EQ(rex::cvar::GetFlagByName(name), "");
    }
}

TEST(ToolKeys, EitherModeKeyRequestsATool) {
    struct Case {
        const char* prepare;
        const char* make_list;
        const char* inputs;
        bool requested;
    };
    const Case cases[] = {
        {"", "", "", false},
        {"", "", "a.pipelines|b.pipelines", false},  // the inputs alone name no mode
        {"/tmp/progress", "", "", true},
        {"", "out.pipelines.list", "", true},
        {"/tmp/progress", "out.pipelines.list", "a.pipelines", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prepare) + " | " + c.make_list + " | " + c.inputs);
        // A case sets all three keys, empty ones included, so nothing carries over from the one
        // before. The inputs key must not change the result: with both mode keys empty it stays
        // false.
        ASSERT_TRUE(rex::cvar::SetFlagByName(kPrepare, c.prepare));
        ASSERT_TRUE(rex::cvar::SetFlagByName(kMakeList, c.make_list));
        ASSERT_TRUE(rex::cvar::SetFlagByName(kInputs, c.inputs));
        EXPECT_EQ(devuvo_z_avezirod::ToolRequested(), c.requested);
    }
}

}  // namespace
