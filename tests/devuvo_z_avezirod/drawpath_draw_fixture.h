#pragma once
// A draw path on lavapipe under the validation layer at scale 1, with host targets of the renderer's
// own, guest registers set for a small auto-indexed triangle list, programs from the microcode
// assembler, and a clock of the test's own for the waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "draw.h"
#include "drawpath_fixture.h"
#include "rex/graphics/gpu_register_file.h"
#include "targets.h"

namespace devuvo_z_avezirod::test {

inline constexpr std::uint32_t kTargetSize = 64;
inline constexpr std::uint32_t kProgramAddress = 0x10000;
inline constexpr std::uint32_t kProgramPacket = 0x20000;

// The counters a draw can change up to its pipeline, as the difference between two moments.
struct DrawCounts {
    std::uint32_t draw_calls = 0;
    std::uint32_t drawn = 0;
    std::uint32_t without_targets = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped_translating = 0;
    std::uint32_t skipped_compiling = 0;
    std::uint32_t waited = 0;
    std::uint32_t steady_skips = 0;
    bool operator==(const DrawCounts&) const = default;
};
DrawCounts CountsBetween(const DrawStats& before, const DrawStats& after);
std::ostream& operator<<(std::ostream& out, const DrawCounts& counts);

// A program record as the tracker makes one: the words in guest byte order with their hash.
ShaderProgram ProgramOf(std::vector<std::uint32_t> guest_words);

// Vertex shaders: the position from c0, interpolator 0 from c1; optionally also an eM write.
std::vector<std::uint32_t> VertexWords(bool memory_export = false);
// Pixel shaders: colour target 0 from r0 (interpolator 0) and float constant `constant`; optionally also
// an eM write.
std::vector<std::uint32_t> PixelWords(std::uint32_t constant = 0, bool memory_export = false);

// The draw's clock: only sleeps move it.
struct TestClock {
    DrawWaitClock::TimePoint now{};
    std::chrono::microseconds slept{0};
    std::uint32_t sleeps = 0;
    std::function<void()> on_now;    // runs at every reading
    std::function<void()> on_sleep;  // runs after each sleep moved the clock
};

class TriangleDrawTest : public DrawPathTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers of a 3-vertex auto-indexed triangle list into colour and depth, depth untouched.
    void SetTriangleRegisters();
    // The waits read `clock` from now on.
    void UseTestClock();
    // Draws with the fixture's programs and targets.
    void DrawOnce(bool tiled = false);
    // Draws (waiting not allowed) until a draw is no longer skipped for its translations, at most ten
    // seconds; false when that never came.
    bool SettleTranslations();
    // The counts of one draw, without `drawn`: whatever the submission made of a draw that reached it.
    DrawCounts CountsUpToSubmission();
    // Draws until a draw reaches its submission, at most ten seconds; false when none did.
    bool DrawUntilSubmitted();
    // The counters the draws of `draws` changed.
    DrawCounts CountsOf(const std::function<void()>& draws);
    // Guest bytes written as the kernel writes them: the mirror hears of the change.
    void WriteGuest(std::uint32_t address, const void* bytes, std::uint32_t length);
    // What a clear or a readback does to the context: the draw path sets everything again.
    void Invalidate();
    // Both targets cleared: colour to (0, 0, 0, 0), depth to 1.
    void ClearTargets();
    // The colour target's RGBA8 bytes.
    std::vector<std::uint8_t> Pixels();
    rex::graphics::GpuRegisterFile& regs() { return *registers; }

    std::unique_ptr<RenderTargets> render_targets;
    HostTarget* color = nullptr;
    HostTarget* depth = nullptr;
    HostTarget* targets[5] = {};
    ShaderProgram vertex;
    ShaderProgram pixel;
    TestClock clock;
};

}  // namespace devuvo_z_avezirod::test
