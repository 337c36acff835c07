// Threads that make the process's first GLSL compilations at the same moment: the one-time set-up
// holds them back until it is done, and each gets the same module.

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "glsl.h"

namespace {

TEST(GlslFirstCalls, EightThreadsCompilingAtOnceAllSucceed) {
    constexpr int kThreads = 8;
    constexpr char kSource[] = R"(#version 450
layout(location = 0) in vec2 place;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(place, sin(place.x) * cos(place.y), 1.0); }
)";
    std::vector<std::vector<std::uint32_t>> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = devuvo_z_avezirod::CompileGlsl(1, kSource, "first call");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_FALSE(results[0].empty());
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(results[i], results[0]) << "thread " << i;
}

}  // namespace
