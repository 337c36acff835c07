// The per-draw costs of the camera vote and object motion. A repeated offer must stay far below
// inverting and multiplying the matrices, which it skips; a frame of matched draws must stay within a
// small factor of the least any matching can do: append the draw, find its key, compare its bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/camera_vote.h"
#include "devuvo_z_avezirod/src/object_motion.h"

namespace {

using devuvo_z_avezirod::CameraVote;
using devuvo_z_avezirod::Matrix4;
using devuvo_z_avezirod::ObjectMotion;

// Sets two costs against a floor each: a repeated CameraVote::Offer against one inversion and
// product of the same matrices, and ObjectMotion::AddDraw against a sorted-key lookup with a byte
// compare. ViewProjection supplies both matrix benchmarks with fixed input; pan shifts one
// element, so 0.01 turns 0.5 into 0.51 and leaves the rest alone. Both object-motion benchmarks
// build a Frame, whose fixed seed gives them the same 5,000 keys and values, and repeat that one
// frame in every iteration.
Matrix4 ViewProjection(double pan) {
    Matrix4 m;
    const double rows[4][4] = {
        {1.2, 0.1, 0.0, 0.5 + pan}, {0.0, 2.1, 0.2, -0.3}, {0.05, 0.0, 1.001, 2.0}, {0.05, 0.0, 1.0, 2.5}};
    std::memcpy(m.m, rows, sizeof(rows));
    return m;
}

void InvertAndMultiply(benchmark::State& state) {
    const Matrix4 current = ViewProjection(0.0);
    const Matrix4 previous = ViewProjection(0.01);
    for (auto _ : state) {
        Matrix4 inverse;
        benchmark::DoNotOptimize(devuvo_z_avezirod::Invert4x4(current, inverse));
        Matrix4 product;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k) sum += previous.m[r][k] * inverse.m[k][c];
                product.m[r][c] = sum;
            }
        }
        benchmark::DoNotOptimize(product);
    }
}

void OfferRepeat(benchmark::State& state) {
    const Matrix4 current = ViewProjection(0.0);
    const Matrix4 previous = ViewProjection(0.01);
    CameraVote vote;
    // The first offer stays outside the loop, so each timed one brings matrices that this vote has
    // already been given.
    vote.Offer(current, previous);
    for (auto _ : state) benchmark::DoNotOptimize(vote.Offer(current, previous));
}

constexpr std::uint32_t kDraws = 5000;
constexpr std::uint32_t kRegisters = 16;
constexpr std::uint32_t kDrawBytes = kRegisters * ObjectMotion::kValueBytes;

struct Frame {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint8_t> values;  // kDrawBytes per draw
    std::uint8_t registers[kRegisters];

    Frame() {
        std::mt19937_64 random(7);
        for (std::uint32_t i = 0; i < kDraws; ++i) keys.push_back(random());
        values.resize(std::size_t(kDraws) * kDrawBytes);
        for (std::uint8_t& byte : values) byte = std::uint8_t(random());
        for (std::uint32_t i = 0; i < kRegisters; ++i) registers[i] = std::uint8_t(i);
    }
    // The values of draw i start at i * kDrawBytes; the pointer holds as long as the frame lives
    // and its values are not resized.
    const std::uint8_t* Draw(std::uint32_t i) const { return values.data() + std::size_t(i) * kDrawBytes; }
};

void MatchFloor(benchmark::State& state) {
    const Frame frame;
    std::vector<std::uint64_t> sorted_keys = frame.keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    std::vector<std::uint32_t> draw_of_key(kDraws);  // the last frame's draw at each sorted position
    // Maps a sorted position back to its draw: for keys 9 and 4 the sorted order is 4, 9 and
    // draw_of_key becomes {1, 0}, so finding 9 at position 1 leads to draw 0. If a key came twice,
    // the later draw would hold its place.
    for (std::uint32_t i = 0; i < kDraws; ++i) {
        const auto at = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), frame.keys[i]);
        draw_of_key[std::size_t(at - sorted_keys.begin())] = i;
    }
    std::vector<std::uint8_t> appended;
    // clear() keeps the capacity reserved here, so appending a frame's bytes does not allocate
    // inside the timed loop.
    appended.reserve(frame.values.size());
    for (auto _ : state) {
        appended.clear();
        std::uint32_t same = 0;
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            appended.insert(appended.end(), frame.Draw(i), frame.Draw(i) + kDrawBytes);
            // No test for end() is needed: each key looked up is also in sorted_keys.
            const auto at = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), frame.keys[i]);
            const std::uint8_t* matched = frame.Draw(draw_of_key[std::size_t(at - sorted_keys.begin())]);
            same += std::memcmp(matched, frame.Draw(i), kDrawBytes) == 0;
        }
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(appended.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDraws);
}

void AddDraw(benchmark::State& state) {
    const Frame frame;
    ObjectMotion motion;
    const std::uint8_t* last = nullptr;
    // Two untimed frames follow the same order as the timed ones, all draws and then EndFrame, so
    // the first timed frame already has one with equal keys and values before it.
    for (int warm = 0; warm < 2; ++warm) {
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            motion.AddDraw(frame.keys[i], frame.Draw(i), frame.registers, kRegisters, last);
        }
        motion.EndFrame();
    }
    // Drops the warm frames' matches, so the counter, divided by the iteration count, gives
    // matches per frame: 5,000 if every draw is matched.
    motion.matched = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            benchmark::DoNotOptimize(motion.AddDraw(frame.keys[i], frame.Draw(i), frame.registers, kRegisters, last));
        }
        motion.EndFrame();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDraws);
    state.counters["matched"] = benchmark::Counter(double(motion.matched), benchmark::Counter::kAvgIterations);
}

BENCHMARK(InvertAndMultiply)->Name("camera_vote/baseline");
BENCHMARK(OfferRepeat)->Name("camera_vote/offer_repeat");
BENCHMARK(MatchFloor)->Name("object_motion/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(AddDraw)->Name("object_motion/add_draw")->Unit(benchmark::kMicrosecond);

const bool goals = [] {
    stagefire::bench::SetGoal("camera_vote/offer_repeat", 0.25);
    stagefire::bench::SetGoal("object_motion/add_draw", 3.0);
    return true;
}();

}  // namespace
