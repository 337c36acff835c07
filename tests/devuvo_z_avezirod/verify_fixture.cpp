/*
 * Runs the renderer's verify mode against a small guest program without the title itself running.
 * SetUp builds guest memory, the function table, the GPU plugin and a synthetic scene; Start sets
 * the verify flags and initializes the renderer. Frames are then made by calling guest functions
 * through the function table, which leave packets in the device's command buffer, and each present
 * waits until the command processor has caught up. Tests read the outcome from the captured log,
 * which TakeLines empties and ReportOf narrows down to the report.
 */
#include "tests/devuvo_z_avezirod/verify_fixture.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/state_programs.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"
#include "runtime/cvar.h"
#include "runtime/function_table.h"
#include "runtime/gpu/command_ring.h"
#include "runtime/guest_thread_context.h"
#include "runtime/ui/key_binds.h"
#include "src/renderer_profile.h"
#include "tests/support/standin_vertex_fetch.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace verify_test {

namespace {

// Guest addresses of the wrapped functions.
constexpr std::uint32_t kDrawVertices = 0x8230CB20, kSetRenderTarget = 0x823103E8, kSetDepthStencilSurface = 0x82310738,
                        kClearF = 0x82315B68, kSetVertexShader = 0x8230B768, kSetPixelShader = 0x8230B5A8,
                        kSetStreamSource = 0x8230FA88, kSetTexture = 0x82314838, kSetVertexShaderConstantF = 0x8230B320,
                        kSetPixelShaderConstantF = 0x8230B3F8, kKickSegment = 0x82317340, kPresent = 0x82320958;
constexpr std::uint32_t kStackPointer = 0x40F00000;
constexpr std::uint32_t kTriangleList = 4;

// The test's vertex shader: the scene's fetch and export, and besides them float constant 7 under
// boolean 40 and a loop on loop constant 2.
std::vector<std::uint32_t> TestVertexShader() {
    using namespace xenos_test;
    UcodeAssembler a;
    a.Exec({InClause(stagefire::test::StandInPositionFetch())});
    ExecOptions conditional;
    conditional.bool_constant = 40;
    // Adds constant 7 to r0 under boolean 40. The result goes to r2, which is never exported, so
    // the constant is read without moving the triangle.
    a.Exec(rex::graphics::UcodeCfOpcode::kCondExec,
           {InClause(Alu().Vector("add").VectorDest(2).VectorMask(0xF).Source(1, Const(7)).Source(2, Reg(0)))},
           conditional);
    const auto body = a.NewLabel();
    const auto skip = a.NewLabel();
    // The loop start names the label past the loop and the loop end names the body to jump back
    // to; both must give the same loop constant.
    a.LoopStart(skip, 2);
    a.Bind(body);
    a.Exec({InClause(Alu().Vector("add").VectorDest(2).VectorMask(0xF).Source(1, Reg(2)).Source(2, Reg(2)))});
    a.LoopEnd(body, 2);
    a.Bind(skip);
    a.Alloc(rex::graphics::UcodeAllocKind::kPosition);
    // The max of a register with itself is a plain copy, so the exported position is r0 as it
    // stands.
    a.ExecEnd({InClause(Alu().Vector("max").Source(1, Reg(0)).Source(2, Reg(0)).Export(62).VectorMask(0xF))});
    return a.Words();
}

// Copies the words into a new physical allocation, four bytes each, and returns its address
// unmasked; callers clear the top bits themselves.
std::uint32_t StoreMicrocode(rex::memory::Memory& memory, std::span<const std::uint32_t> words) {
    const std::uint32_t at = memory.AllocatePhysical(4 * static_cast<std::uint32_t>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i)
        ppc::StoreU32(memory.virtual_membase(), at + 4 * static_cast<std::uint32_t>(i), words[i]);
    return at;
}

std::uint32_t Block(std::uint32_t offset) {
    return rex::gpu::kCommandRingBlock + offset;
}

}  // namespace

void VerifyFixture::SetUp() {
    std::string why;
    memory_ = rex::memory::Memory::Create(&why);
    ASSERT_TRUE(memory_) << why;
    // Call dispatches through this table, so it must be filled before the first guest call.
    ASSERT_EQ(rex::runtime::FillFunctionTable(*memory_, TitleImageInfo(), &why), rex::runtime::kStatusSuccess) << why;
    base_ = memory_->virtual_membase();
    kernel_ = std::make_unique<rex::system::KernelState>(nullptr, memory_.get());
    log_ = std::make_unique<xenos_test::LogCapture>();
    plugin_ = rex::system::LoadGpuPlugin("xenos", "vulkan");
    ASSERT_TRUE(plugin_);
    ASSERT_EQ(plugin_->Setup(nullptr), rex::X_STATUS_SUCCESS);
    context_ = rex::runtime::NewGuestContext();
    context_->r1.u64 = kStackPointer;
    scene_ = standin::Scene::Create(*memory_);
    ASSERT_TRUE(scene_);
    device_ = scene_->objects().device;
    profile_ = stagefire::MakeRendererProfile();

    const std::vector<std::uint32_t> vertex = TestVertexShader();
    const standin::ShaderProgram& scene_vertex = standin::SceneVertexShader();
    vertex_shader_ = memory_->AllocateVirtual(0x20, 0x20);
    // A shader object laid out by hand: microcode address, length in dwords, and two control words
    // borrowed from the scene's vertex shader. The mask clears the top three address bits, so
    // 0xA0010000 would become 0x00010000.
    const std::uint32_t words[] = {StoreMicrocode(*memory_, vertex) & 0x1FFFFFFF,
                                   static_cast<std::uint32_t>(vertex.size()), scene_vertex.program_control,
                                   scene_vertex.extra_control};
    for (std::uint32_t i = 0; i < 4; ++i)
        ppc::StoreU32(base_, vertex_shader_ + 4 * i, words[i]);
    // The scene's own vertex program, stored as a second one that differs from the test shader in
    // both address and content.
    other_vertex_microcode_ = StoreMicrocode(*memory_, scene_vertex.microcode) & 0x1FFFFFFF;
    std::vector<std::uint32_t> pixel(standin::ScenePixelShader().microcode.begin(),
                                     standin::ScenePixelShader().microcode.end());
    pixel.back() ^= 1;  // another program: the same but one bit
    other_pixel_microcode_ = StoreMicrocode(*memory_, pixel) & 0x1FFFFFFF;
    other_pixel_dwords_ = static_cast<std::uint32_t>(pixel.size());
    // Guest memory is big-endian, so the words are swapped to hash them as they lie there:
    // 0x12345678 is stored as bytes 12 34 56 78, which the little-endian host reads as 0x78563412.
    for (const std::uint32_t word : pixel)
        other_pixel_raw_.push_back(__builtin_bswap32(word));
    other_pixel_hash_ = devuvo_z_avezirod::MicrocodeHash(other_pixel_raw_.data(), other_pixel_dwords_);
    std::vector<std::uint32_t> vertex_raw;
    for (const std::uint32_t word : vertex)
        vertex_raw.push_back(__builtin_bswap32(word));
    test_vertex_hash_ = devuvo_z_avezirod::MicrocodeHash(vertex_raw.data(), static_cast<std::uint32_t>(vertex.size()));

    // Boolean 40 set and loop constant 2 nonzero, so that the shader reads values of its own.
    const std::uint32_t bool_loop = memory_->AllocateVirtual(40 * 4);
    ppc::StoreU32(base_, bool_loop + 4 * 1, 1u << 8);
    ppc::StoreU32(base_, bool_loop + 4 * 10, 0x00010203);
    standin::SetBooleanLoopConstants(base_, device_, 0, bool_loop, 40);
}

void VerifyFixture::TearDown() {
    plugin_.reset();  // joins the command processor before guest memory goes
    // The scene and the kernel state were built on guest memory. memory_ is not reset here, so it
    // is still there while they are destroyed.
    scene_.reset();
    kernel_.reset();
}

void VerifyFixture::Start(const VerifyKeys& keys) {
    Start(keys, plugin_.get());
}

// Takes the graphics system as a parameter so that a test can pass something other than the
// fixture's plugin. The flags are set before Initialize, so they are in place when it runs.
void VerifyFixture::Start(const VerifyKeys& keys, rex::system::IGraphicsSystem* graphics) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify", keys.on ? "true" : "false"));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_frames", std::to_string(keys.frames)));
    ASSERT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_at", std::to_string(keys.at)));
    devuvo_z_avezirod::Initialize(profile_, graphics, nullptr, "cache");
}

// Calls a guest function with up to eight integer arguments in r3 to r10, as the PowerPC
// convention has it, and one floating-point argument in f1. Registers without an argument are
// zeroed so that nothing is left over from the previous call: Present gets the device in r3 and
// zeros in the rest. Arguments past the eighth would be dropped.
void VerifyFixture::Call(std::uint32_t function, std::initializer_list<std::uint32_t> arguments, double f1) {
    PPCRegister* registers[] = {&context_->r3, &context_->r4, &context_->r5, &context_->r6,
                                &context_->r7, &context_->r8, &context_->r9, &context_->r10};
    const std::uint32_t* argument = arguments.begin();
    for (PPCRegister* r : registers)
        r->u64 = argument != arguments.end() ? *argument++ : 0;
    context_->f1.f64 = f1;
    ppc::CallIndirect(*context_, base_, function, 0x82400004);
}

// Draws the same triangle twice and presents. The state is set again on each call, so a frame does
// not depend on what an earlier one left bound. Returns the frame's number, counted together with
// the empty frames.
int VerifyFixture::Frame(const std::function<void(standin::Pm4Writer&)>& between) {
    const standin::SceneObjects& o = scene_->objects();
    Call(kSetRenderTarget, {device_, 0, o.color_surface});
    Call(kSetDepthStencilSurface, {device_, o.depth_surface});
    Call(kClearF, {device_, 7, o.target_rect, o.clear_color, 0}, 1.0);
    Call(kSetVertexShader, {device_, vertex_shader_});
    Call(kSetPixelShader, {device_, o.pixel_shader});
    Call(kSetVertexShaderConstantF, {device_, 0, o.vertex_constants, 8});
    Call(kSetPixelShaderConstantF, {device_, 0, o.pixel_constants, 2});
    // A texture the shaders do not read, in a slot apart from the vertex fetch constant's.
    Call(kSetTexture, {device_, 1, o.front_buffer});
    standin::SetVertexFetchConstant(base_, device_, standin::kSceneVertexFetchConstant, o.vertex_buffer);
    Call(kSetStreamSource, {device_, 0, o.vertex_buffer, 0, 4 * standin::kSceneVertexStrideWords});
    // The two positions bracket what the device writes for the first draw, begin included and end
    // excluded, so that a test can find those packets in guest memory.
    first_draw_begin_ = standin::NextPacket(base_, device_);
    Call(kDrawVertices, {device_, kTriangleList, 0, 3});
    first_draw_end_ = standin::NextPacket(base_, device_);
    if (between) {
        // The guest's own packets at the write position, which the device then moves past.
        standin::Pm4Writer writer(base_, standin::NextPacket(base_, device_));
        between(writer);
        // The device's field is set one word short of the writer's position: a writer that ends at
        // 0x1010 stores 0x100C. Without this step the second draw would overwrite the inserted
        // packets.
        ppc::StoreU32(base_, device_ + standin::kCommandBufferWrite, writer.position() - 4);
    }
    Call(kDrawVertices, {device_, kTriangleList, 0, 3});
    return PresentOnly();
}

// The order matters: the present is recorded first, the kick hands the segment over, and only then
// is there something to wait for.
int VerifyFixture::PresentOnly() {
    Call(kPresent, {device_, 0});
    Call(kKickSegment, {device_});
    WaitForGpu();
    return ++frames_;
}

void VerifyFixture::EmptyFrames(int count) {
    for (int i = 0; i < count; ++i)
        PresentOnly();
}

// Polls until the ring's read pointer meets its write pointer, for ten seconds at most. The fatal
// assertion leaves only this function, so on a timeout the caller carries on with the test already
// marked as failed.
void VerifyFixture::WaitForGpu() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ppc::LoadDevice32(Block(rex::gpu::kRingReadPointer)) !=
           ppc::LoadDevice32(Block(rex::gpu::kRingWritePointer))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command processor did not catch up";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Sends F10 through the ordinary key handling and fails if no bind accepts it.
void VerifyFixture::PressVerifyKey() {
    rex::ui::KeyEvent event;
    event.key_code = rex::ui::KeyCodeFromBindName("F10");
    EXPECT_TRUE(rex::ui::ProcessKeyEvent(event));
}

// Returns the verify lines logged since the last call, without their tag, and starts a new
// capture, so that a line is returned once. Lines with the tag that don't mention verify are lost
// with the old capture.
std::vector<std::string> VerifyFixture::TakeLines() {
    constexpr std::string_view kTag = "[devuvo_z_avezirod] ";
    std::vector<std::string> lines;
    for (const std::string& line : log_->Lines("core")) {
        if (line.starts_with(kTag) && line.find("verify") != std::string::npos)
            lines.push_back(line.substr(kTag.size()));
    }
    log_ = std::make_unique<xenos_test::LogCapture>();
    return lines;
}

// Keeps the text from the first "frames " line onward, without the prefix. Lines "verify: a",
// "verify: frames 2", "verify: b" give "frames 2", "b". A later "frames " line does not start
// over, and the result is empty if there is none.
std::vector<std::string> VerifyFixture::ReportOf(const std::vector<std::string>& lines) {
    constexpr std::string_view kVerify = "verify: ";
    std::vector<std::string> report;
    bool in_report = false;
    for (const std::string& line : lines) {
        if (!line.starts_with(kVerify))
            continue;
        const std::string text = line.substr(kVerify.size());
        if (text.starts_with("frames "))
            in_report = true;
        if (in_report)
            report.push_back(text);
    }
    return report;
}

}  // namespace verify_test
