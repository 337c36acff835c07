/*
 * Checks what the present monitor logs and when it asks for a rebuild, on a clock that the test
 * moves itself. Recorder passes made-up start and end times to the monitor and collects what its
 * two callbacks deliver.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/shell/present_monitor.h"

namespace launcher {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// The callbacks hold this, so a Recorder must stay where it was made and not be copied.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::string> rebuilds;
    PresentMonitor monitor{[this](const std::string& line) { lines.push_back(line); },
                           [this](const std::string& reason) { rebuilds.push_back(reason); }};
    std::int64_t now = 1000 * kMs;
    void Present(std::int64_t ms, std::uint32_t status = 0) {
        // Presents follow each other without a gap; a test adds to now for a pause.
        monitor.AfterPresent(now, now + ms * kMs, status);
        now += ms * kMs;
    }
};

// The first line comes at 1150 ms on the clock and the 120 ms Present ends at 2186, more than a
// second later.
TEST(PresentMonitor, SlowPresentsAreCountedIntoOneLineASecond) {
    Recorder r;
    r.Present(150);
    r.Present(900);  // rebuilds; ends 916 ms after the first line, so it is only counted
    r.Present(16);
    r.Present(120);  // more than a second after the first line: it reports the 900 ms one too
    r.Present(130);
    const std::vector<std::string> expected = {
        "OpenGL: Present took 150 ms (1 over 100 ms since the last line, the longest 150 ms)",
        "OpenGL: Present took 120 ms (2 over 100 ms since the last line, the longest 900 ms)",
    };
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.rebuilds, std::vector<std::string>{"a Present took 900 ms"});
    r.now += 1000 * kMs;
    r.Present(101);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[2], "OpenGL: Present took 101 ms (2 over 100 ms since the last line, the longest 130 ms)");
}

TEST(PresentMonitor, StalledPresentsRebuildAtMostEveryFiveSeconds) {
    Recorder r;
    r.Present(600);
    r.Present(700);  // within 5 s of the first rebuild
    r.now += 5000 * kMs;
    r.Present(500);
    // One millisecond under the 500 that ask for a rebuild.
    r.Present(499);
    EXPECT_EQ(r.rebuilds, (std::vector<std::string>{"a Present took 600 ms", "a Present took 500 ms"}));
}

TEST(PresentMonitor, StatusChangesAreLoggedOnce) {
    Recorder r;
    // Status 0 is the starting state, so it logs nothing until another status has come between.
    r.Present(16, 0);
    r.Present(16, 0x8254);
    r.Present(16, 0x8254);
    r.Present(16, 0x8254);
    r.Present(16, 0);
    r.Present(16, 0);
    const std::vector<std::string> expected = {
        "OpenGL: Present 0x00008254, the device is lost (reason 0x00008254)",
        "OpenGL: Present 0x00000000",
    };
    EXPECT_EQ(r.lines, expected);
    EXPECT_TRUE(r.rebuilds.empty());
}

}  // namespace
}  // namespace launcher
