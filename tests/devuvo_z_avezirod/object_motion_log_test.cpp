// The line that reports the registers the main view shares: written when the set changes, at most
// eight times in a run. A process of its own, so that the run's count starts here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object_motion.h"
#include "object_motion_draws.h"
#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

using test::Draw;

// Counts the process's shared-set lines from the first use on.
struct SharedLines {
    std::shared_ptr<rex::LogCaptureSink> sink = std::make_shared<rex::LogCaptureSink>();
    SharedLines() {
        rex::InitLoggingEarly();
        rex::AddSink(sink);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(sink->ring_lock);
        std::vector<std::string> lines;
        for (std::uint64_t i = 0; i < sink->count; ++i) {
            const std::string& text = sink->lines[(sink->head - sink->count + i) % sink->lines.size()].text;
            if (text.find("object motion: the registers the main view shares:") != std::string::npos) lines.push_back(text);
        }
        return lines;
    }
};

TEST(ObjectMotionLog, TheSharedSetIsLoggedOnChangeAtMostEightTimesARun) {
    static SharedLines* lines = new SharedLines;  // logging may go on while the process ends
    ObjectMotion motion;
    const std::uint8_t* last = nullptr;
    auto Add = [&](std::uint64_t key, const Draw& draw) {
        motion.AddDraw(key, draw.values.data(), draw.registers.data(), draw.count(), last);
    };
    // Two draws sharing registers 0 and 1, frame after frame: one line, then none while it holds.
    for (int frame = 0; frame < 3; ++frame) {
        Add(1, Draw::Registers(0, 2));
        Add(2, Draw::Registers(0, 2));
        motion.EndFrame();
    }
    std::vector<std::string> now = lines->Lines();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.back().ends_with("[devuvo_z_avezirod] object motion: the registers the main view shares: c0 c1"))
        << now.back();

    // Every frame a new set: the line stops after eight in the whole run, the last for c16.
    for (std::uint32_t frame = 0; frame < 10; ++frame) {
        Add(1, Draw::Registers(10 + frame, 1));
        Add(2, Draw::Registers(10 + frame, 1));
        motion.EndFrame();
    }
    now = lines->Lines();
    EXPECT_EQ(now.size(), 8u);
    EXPECT_TRUE(now.back().ends_with("shares: c" + std::to_string(10 + 6))) << now.back();
}

}  // namespace
}  // namespace devuvo_z_avezirod
