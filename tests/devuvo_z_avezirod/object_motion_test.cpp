// Object motion: draws matched with the last frame's draws of their key, the registers the main view
// shares left out of the comparison, and the line that reports that set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "object_motion.h"
#include "object_motion_draws.h"

namespace devuvo_z_avezirod {
namespace {

using test::Draw;

class ObjectMotionTest : public ::testing::Test {
protected:
    const std::uint8_t* Add(std::uint64_t key, const Draw& draw) {
        return motion.AddDraw(key, draw.values.data(), draw.registers.data(), draw.count(), last);
    }
    // The last frame's draw values that `last` points at, as floats.
    float LastValue(std::uint32_t position) const {
        float value;
        std::memcpy(&value, last + 16 * position, 4);
        return value;
    }

    ObjectMotion motion;
    const std::uint8_t* last = reinterpret_cast<const std::uint8_t*>(this);  // any non-null start
};

TEST_F(ObjectMotionTest, DrawsAreMatchedByKeyAndReportedWhenTheyMoved) {
    EXPECT_EQ(Add(1, Draw::Registers(0, 4)), nullptr);
    EXPECT_EQ(last, nullptr);  // a key the last frame did not have
    EXPECT_EQ(motion.matched, 0u);
    motion.EndFrame();

    // The same values: not moved, but `last` shows the last frame's values.
    EXPECT_EQ(Add(1, Draw::Registers(0, 4)), nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(LastValue(3), 3.0f);
    EXPECT_EQ(motion.matched, 1u);
    EXPECT_EQ(motion.moved, 0u);
    motion.EndFrame();

    // Moved: the last frame's draw is returned.
    const std::uint8_t* moved = Add(1, Draw::Registers(0, 4).Set(2, {9, 9, 9, 9}));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved, last);
    EXPECT_EQ(LastValue(2), 2.0f);
    EXPECT_EQ(motion.matched, 2u);
    EXPECT_EQ(motion.moved, 1u);
    EXPECT_EQ(Add(2, Draw::Registers(0, 4)), nullptr);  // an unknown key stays unmatched
    EXPECT_EQ(motion.matched, 2u);
}

TEST_F(ObjectMotionTest, AmongSeveralDrawsOfAKeyTheClosestOfTheSameLengthWins) {
    // Counts 8 and 12 in the last frame, 12 now: only the 12-register draw can be the one.
    Add(5, Draw::Registers(0, 8));
    Add(5, Draw::Registers(0, 12, 100.0f));
    motion.EndFrame();
    const std::uint8_t* result = Add(5, Draw::Registers(0, 12, 1.0f));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(LastValue(0), 100.0f);

    // Three candidates of one length: the lowest score, the first on ties, a NaN as far as can be.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<float, 3> candidates;  // register 0's value in each last-frame draw
        float now;
        float expected;                   // which candidate is returned, by its value
    };
    const Case kCases[] = {
        {"the closest", {10.0f, 4.0f, 7.0f}, 5.0f, 4.0f},
        {"the first of two as close", {6.0f, 4.0f, 9.0f}, 5.0f, 6.0f},
        {"a NaN loses to any number", {nan, 1e20f, 8.0f}, 5.0f, 8.0f},
        {"a NaN against an infinity ties, the first wins", {nan, std::numeric_limits<float>::infinity(), nan}, 5.0f, nan},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ObjectMotion fresh;
        for (const float value : c.candidates) {
            Draw draw = Draw::Registers(0, 2).Set(0, {value, 0, 0, 0});
            fresh.AddDraw(7, draw.values.data(), draw.registers.data(), draw.count(), last);
        }
        fresh.EndFrame();
        Draw now = Draw::Registers(0, 2).Set(0, {c.now, 0, 0, 0});
        ASSERT_NE(fresh.AddDraw(7, now.values.data(), now.registers.data(), now.count(), last), nullptr);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(LastValue(0)));
        } else {
            EXPECT_EQ(LastValue(0), c.expected);
        }
    }
}

TEST_F(ObjectMotionTest, RegistersMostDrawsShareUnchangedAreLeftOutOfTheComparison) {
    struct Case {
        const char* name;
        std::uint32_t draws_with_register;  // of 10 draws, those that list register 20
        bool changes_once;
        bool shared;
    };
    const Case kCases[] = {
        {"10 of 10 with one value", 10, false, true},
        {"5 of 10", 5, false, true},
        {"4 of 10", 4, false, false},
        {"10 of 10, changed once", 10, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ObjectMotion fresh;
        for (std::uint32_t i = 0; i < 10; ++i) {
            Draw draw = Draw::Registers(i < c.draws_with_register ? 20 : 40, 1);
            if (c.changes_once && i == 9) draw.Set(0, {1, 2, 3, 4});
            fresh.AddDraw(i, draw.values.data(), draw.registers.data(), draw.count(), last);
        }
        fresh.EndFrame();
        EXPECT_EQ(fresh.shared()[20], c.shared);
    }

    // Shared {0, 1, 2, 3}: a draw of registers 0 to 7 is compared over positions 4 to 8 only, so a camera
    // matrix in 0-3 that moved does not make it move.
    for (int frame = 0; frame < 2; ++frame) {
        for (std::uint64_t key = 0; key < 4; ++key) Add(key, Draw::Registers(0, 4));
        if (frame == 1) Add(9, Draw::Registers(0, 8));
        motion.EndFrame();
        ASSERT_EQ(motion.shared().count(), 4u);
    }
    EXPECT_EQ(Add(9, Draw::Registers(0, 8).Set(1, {5, 5, 5, 5})), nullptr);
    EXPECT_NE(last, nullptr);
    ASSERT_EQ(motion.ranges().size(), 1u);
    EXPECT_EQ(motion.ranges()[0].first, 4u);
    EXPECT_EQ(motion.ranges()[0].end, 8u);

    const Draw a = Draw::Registers(0, 8);
    const Draw b = Draw::Registers(0, 8, 1.0f);
    EXPECT_TRUE(motion.SameRanges(a.values.data(), b.values.data(), 4, 8));   // nothing compared
    EXPECT_FALSE(motion.SameRanges(a.values.data(), b.values.data(), 4, 7));  // position 7 differs
    EXPECT_FALSE(motion.SameRanges(a.values.data(), b.values.data(), 5, 8));  // position 4 differs
    const Draw c = Draw::Registers(0, 8).Set(5, {0, 0, 0, 0}).Set(6, {0, 0, 0, 0});
    EXPECT_TRUE(motion.SameRanges(a.values.data(), c.values.data(), 5, 7));
    EXPECT_FALSE(motion.SameRanges(a.values.data(), c.values.data(), 5, 6));
}

}  // namespace
}  // namespace devuvo_z_avezirod
