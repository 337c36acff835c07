/*
 * Queries the real X server named by DISPLAY, then the same code with that variable removed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/display_query.h"
#include "src/options.h"

namespace {

TEST(X11Monitors, ServerListsItsMonitorsPrimaryFirst) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    const platform::DisplayQuery query = platform::QueryDisplays();
    ASSERT_TRUE(query.connected);
    ASSERT_FALSE(query.outputs.empty());
    bool primary_seen_late = false;
    // Starts at 1: a primary mark is allowed on the first output alone, though a server may mark
    // none.
    for (std::size_t i = 1; i < query.outputs.size(); ++i) primary_seen_late |= query.outputs[i].primary;
    EXPECT_FALSE(primary_seen_late);
    EXPECT_GT(query.outputs[0].width, 0);
    EXPECT_GT(query.outputs[0].height, 0);
    const double rate = stagefire::MonitorRefreshRate(query, 1);
    // Zero is allowed, as a mode may report no rate.
    EXPECT_GE(rate, 0.0);
    EXPECT_EQ(rate, stagefire::MonitorRefreshRate(query, 99)) << "a number past the list picks the first monitor";
}

TEST(X11Monitors, NoDisplayIsAnEmptyList) {
    const char* display = std::getenv("DISPLAY");
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
    unsetenv("DISPLAY");
    const platform::DisplayQuery query = platform::QueryDisplays();
    // Restored before the checks, for tests that run later in this process.
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    EXPECT_FALSE(query.connected);
    EXPECT_TRUE(query.outputs.empty());
    EXPECT_EQ(stagefire::MonitorRefreshRate(query, 1), 0.0);
}

}  // namespace
