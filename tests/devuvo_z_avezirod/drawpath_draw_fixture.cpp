/*
 * Builds on a base fixture to drive a draw path with a small triangle and to measure what each
 * draw does. Setup creates a colour and a depth target, assembles a vertex and a pixel program and
 * fills the guest registers; the draw helpers then pass these to the path. Results are read as
 * differences between two snapshots of the path's counters, or as bytes read back from the colour
 * target. Clears and readbacks use the same device context as the draws, so they end by dropping
 * the path's cached state.
 */
#include "drawpath_draw_fixture.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "gfx_test_device.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "shader_cache_fixtures.h"
#include "state_programs.h"

namespace devuvo_z_avezirod::test {

namespace regs = rex::graphics::registers;
namespace reg = rex::graphics::draw_util::reg;

DrawCounts CountsBetween(const DrawStats& before, const DrawStats& after) {
    DrawCounts counts;
    counts.draw_calls = after.draw_calls - before.draw_calls;
    counts.drawn = after.drawn - before.drawn;
    counts.without_targets = after.without_targets - before.without_targets;
    counts.failed = after.failed - before.failed;
    counts.skipped_translating = after.skipped_translating - before.skipped_translating;
    counts.skipped_compiling = after.skipped_compiling - before.skipped_compiling;
    counts.waited = after.waited - before.waited;
    counts.steady_skips = after.steady_skips - before.steady_skips;
    return counts;
}

// GoogleTest prints both sides of a failed comparison through this operator, so a mismatch names
// its counters.
std::ostream& operator<<(std::ostream& out, const DrawCounts& c) {
    return out << "{calls " << c.draw_calls << ", drawn " << c.drawn << ", without targets " << c.without_targets
               << ", failed " << c.failed << ", skipped translating " << c.skipped_translating
               << ", skipped compiling " << c.skipped_compiling << ", waited " << c.waited << ", steady skips "
               << c.steady_skips << "}";
}

// The hash has to be taken before the words are moved into the record, because the move leaves
// `guest_words` without them. Programs built here share one address and one load packet, so
// different microcode shows only in the words and their hash.
ShaderProgram ProgramOf(std::vector<std::uint32_t> guest_words) {
    ShaderProgram program;
    program.address = kProgramAddress;
    program.hash = MicrocodeHash(guest_words.data(), static_cast<std::uint32_t>(guest_words.size()));
    program.microcode = std::move(guest_words);
    program.load_packet = kProgramPacket;
    return program;
}

namespace {

// The constant is added to itself, so the export carries twice its value: 0.25 in the constant
// arrives as 0.5.
Alu ConstantExport(std::uint32_t number, std::uint32_t constant) {
    return Alu().Vector("add").Export(number).VectorMask(0xF).Source(1, Const(constant)).Source(2, Const(constant));
}

// One eM write through the stream constant c1 (its address in eA), as a shader exports to memory.
void ExportToMemory(UcodeAssembler& a) {
    a.Exec({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(3, Const(1))),
            InClause(Alu().Vector("add").Export(33).VectorMask(0xF).Source(1, Const(2)))});
    a.Alloc(rex::graphics::UcodeAllocKind::kMemory, 1);
}

}  // namespace

std::vector<std::uint32_t> VertexWords(bool memory_export) {
    UcodeAssembler a;
    if (memory_export) ExportToMemory(a);
    a.ExecEnd({InClause(ConstantExport(62, 0)), InClause(ConstantExport(0, 1))});
    return GuestWords(a);
}

std::vector<std::uint32_t> PixelWords(std::uint32_t constant, bool memory_export) {
    UcodeAssembler a;
    if (memory_export) ExportToMemory(a);
    a.ExecEnd({InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Const(constant)))});
    return GuestWords(a);
}

void TriangleDrawTest::SetUp() {
    render_scale[0] = render_scale[1] = 1;
    DrawPathTest::SetUp();
    // A fatal assertion in the base setup returns only from that function, so it has to be checked
    // here before the device is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Initialize());
    render_targets = std::make_unique<RenderTargets>();
    render_targets->Initialize(device->render_device.get(), render_scale);
    GuestSurface color_surface{0x1000, kTargetSize, 0, kTargetSize, kTargetSize, 0};
    GuestSurface depth_surface{0x2000, kTargetSize, 0x100, kTargetSize, kTargetSize, 1};
    color = render_targets->Get(color_surface, TargetKind::kRender);
    depth = render_targets->Get(depth_surface, TargetKind::kRender);
    ASSERT_TRUE(color && depth);
    // Slot 0 takes colour and slot 4 depth; slots 1 to 3 stay null.
    targets[0] = color;
    targets[4] = depth;
    vertex = ProgramOf(VertexWords());
    pixel = ProgramOf(PixelWords());
    SetTriangleRegisters();
    // Cleared last, so a test finds no messages left from the setup.
    RendererLog::Get().Clear();
}

void TriangleDrawTest::TearDown() {
    // The context goes idle before the path and the targets are released, and the base tears down
    // after them. The null checks cover a setup that stopped early.
    if (device && device->context) device->context->WaitForIdle();
    path.reset();
    render_targets.reset();
    DrawPathTest::TearDown();
}

void TriangleDrawTest::SetTriangleRegisters() {
    rex::graphics::GpuRegisterFile& r = *registers;
    // Zeroing the whole file first means a register not written below reads 0, whatever an earlier
    // call or test code left there.
    std::fill(std::begin(r.values), std::end(r.values), 0u);
    r[regs::RB_MODECONTROL] = rex::graphics::draw_util::kEdramModeColorDepth;
    r[regs::RB_SURFACE_INFO] = kTargetSize;  // the pitch
    r[reg::RB_COLOR_INFO] = 0;               // 8_8_8_8
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_DEPTHCONTROL] = 0;
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: replace
    // Primitive type 4 (triangle list), source select 2 (auto index) from bit 6 and 3 vertices
    // from bit 16: 0x4 | 0x80 | 0x30000 = 0x30084.
    r[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;
}

// Both callbacks capture the fixture and refer to its `clock`. `on_now` runs before the time is
// returned, so a hook that moves the clock changes that very reading.
void TriangleDrawTest::UseTestClock() {
    path->wait_clock.now = [this] {
        if (clock.on_now) clock.on_now();
        return clock.now;
    };
    path->wait_clock.sleep = [this](std::chrono::microseconds duration) {
        clock.now += duration;
        clock.slept += duration;
        ++clock.sleeps;
        if (clock.on_sleep) clock.on_sleep();
    };
}

void TriangleDrawTest::DrawOnce(bool tiled) { path->Draw(vertex, pixel, {}, targets, tiled); }

// Waiting is switched off for the loop and the earlier setting put back afterwards. The deadline
// uses the real clock, since the test clock moves only when slept on. These draws stay in the
// counters, so take snapshots after this call.
bool TriangleDrawTest::SettleTranslations() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const bool wait = std::exchange(path->wait_for_pipelines, false);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t skipped = path->stats.skipped_translating;
        DrawOnce();
        // Settled means this draw left the counter alone: 3 to 4 tries again, 4 to 4 ends the
        // loop. A draw that failed or was skipped for compiling also ends it.
        settled = path->stats.skipped_translating == skipped;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    path->wait_for_pipelines = wait;
    return settled;
}

DrawCounts TriangleDrawTest::CountsUpToSubmission() {
    DrawCounts counts = CountsOf([&] { DrawOnce(); });
    counts.drawn = 0;
    return counts;
}

bool TriangleDrawTest::DrawUntilSubmitted() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each other counter must be zero, so a draw that had to wait doesn't count even if it was
        // submitted. `drawn` is already masked out.
        if (CountsUpToSubmission() == DrawCounts{.draw_calls = 1}) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

DrawCounts TriangleDrawTest::CountsOf(const std::function<void()>& draws) {
    const DrawStats before = path->stats;
    draws();
    return CountsBetween(before, path->stats);
}

// `address` is an offset from the physical base, and the caller must keep the whole range inside
// guest memory.
void TriangleDrawTest::WriteGuest(std::uint32_t address, const void* bytes, std::uint32_t length) {
    memory->InvalidatePhysicalMemory(address, length, true);
    std::memcpy(memory->physical_membase() + address, bytes, length);
}

// Without this the path could take its targets, viewport and last committed state as still set on
// the context and skip setting them again.
void TriangleDrawTest::Invalidate() {
    path->targets_valid = false;
    path->viewport_valid = false;
    path->last_committed = nullptr;
}

void TriangleDrawTest::ClearTargets() {
    const float black[4] = {0, 0, 0, 0};
    device->context->ClearRenderTarget(color->target_view, black, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    device->context->ClearDepthStencil(depth->target_view, gfx::CLEAR_DEPTH_FLAG, 1.0f, 0,
                                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Invalidate();
}

// The readback borrows the fixture's device and context, so the next draw has to bind its state
// afresh.
std::vector<std::uint8_t> TriangleDrawTest::Pixels() {
    gfx::test::TestDevice test_device;
    test_device.device = device->render_device;
    test_device.context = device->context;
    std::vector<std::uint8_t> bytes = gfx::test::ReadTexture(test_device, *color->texture);
    Invalidate();
    return bytes;
}

}  // namespace devuvo_z_avezirod::test
