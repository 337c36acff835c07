/*
 * Drives random sequences of hooked D3D calls, each made from one seed, into a synthetic device in
 * guest memory and checks the renderer's state tracker against a reference processor that executes
 * the packets the device wrote. A sequence makes the device and its objects, takes random steps
 * and ends with a Present. Calls enter through the guest function table, and the records they
 * cause come back, before the call returns, through consumers.on_captured, where the reference
 * first catches up with the command buffer and then registers and shader programs are compared.
 * Draw kinds are queued before the call and taken off as their records arrive. The first failure
 * is kept as text and ends the sequence.
 */
#include "tests/state_tracker_differential/sequence_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/synthetic_device.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"
#include "src/d3d_hooks.h"
#include "src/renderer_profile.h"
#include "tests/state_tracker_differential/reference_processor.h"
#include "tests/state_tracker_differential/tracker_consumers.h"

namespace differential {

namespace {

namespace dza = devuvo_z_avezirod;
using Kind = dza::CallKind;

// Guest memory of the runs: the device, its objects, scratch data for the calls' arguments; the
// command buffer in the 0xE0000000 view; indirect buffers, microcode and indices in physical memory.
constexpr std::uint32_t kDevice = 0x40001000;
constexpr std::uint32_t kObjects = 0x40100000;
// Arguments lie at fixed offsets from here: float constants at 0, boolean and loop constants at
// 0x400, viewport at 0x800, scissor at 0x900, UP vertices at 0xA00, clear rectangle at 0xB00,
// resolve rectangle at 0xC00. A larger argument must still end before the next offset.
constexpr std::uint32_t kScratch = 0x40200000;
constexpr std::uint32_t kRing = 0xE0100000;
constexpr std::uint32_t kIndirectArena = 0xA0300000;
// A physical address, like the two below: shader, buffer and query objects store them in this
// form, while the test writes the microcode itself by adding 0xA0000000.
constexpr std::uint32_t kMicrocode = 0x00400000;
constexpr std::uint32_t kIndices = 0x00500000;
constexpr std::uint32_t kQueryResult = 0x00600000;

// Microcode is laid out 0x1000 bytes per shader with the pixel shaders 0x8000 after the vertex
// shaders, so more than 8 shaders per stage would make the two overlap.
constexpr std::uint32_t kTextureCount = 6, kSurfaceCount = 4, kShaderCount = 4, kIndexBufferCount = 2;
constexpr std::uint32_t kTextures = kObjects;  // 0x40 bytes each, the same for the others
// Tables are 0x1000 apart, which is room for 64 objects of 0x40 bytes.
constexpr std::uint32_t kSurfaces = kObjects + 0x1000;
constexpr std::uint32_t kVertexShaders = kObjects + 0x2000;
constexpr std::uint32_t kPixelShaders = kObjects + 0x3000;
constexpr std::uint32_t kIndexBuffers = kObjects + 0x4000;
constexpr std::uint32_t kQuery = kObjects + 0x5000;

// These numbers select the entry in STAGEFIRE_D3D_WRAPPED and in CallInfoOf, so they must agree
// with the numbering used there. A wrong number would call another function than the history text
// says.
constexpr Kind kDrawIndexedVertices = 0, kDrawVertices = 1, kDrawVerticesUP = 2, kBeginVertices = 3,
               kBeginIndexedVertices = 4, kEndVertices = 5, kSetRenderTarget = 6, kSetDepthStencilSurface = 7,
               kClear = 8, kClearF = 9, kResolve = 10, kSetPredication = 15, kSetViewport = 16, kSetScissorRect = 17,
               kSetVertexShader = 18, kSetPixelShader = 19, kSetVertexDeclaration = 20, kSetStreamSource = 21,
               kSetIndices = 22, kSetTexture = 23, kSetVertexShaderConstantF = 24, kSetPixelShaderConstantF = 25,
               kVertexBufferLock = 26, kTextureUnlock = 30, kFlushCpuRange = 31, kKickSegment = 32, kNewSegment = 33,
               kSetShaderGPRAllocation = 34, kQueryIssue = 35, kQueryGetData = 36, kPresent = 38;

// The list supplies addresses as bare hex digits, to which the macro pastes 0x. A kind listed
// twice fails to compile as a duplicate case. A kind missing from the list gives 0, which Call
// would pass on unchecked, so a kind used by Step must be listed.
std::uint32_t GuestAddressOf(Kind kind) {
    switch (kind) {
#define STAGEFIRE_GUEST_ADDRESS(k, address) \
    case k:                                 \
        return 0x##address;
        STAGEFIRE_D3D_WRAPPED(STAGEFIRE_GUEST_ADDRESS)
#undef STAGEFIRE_GUEST_ADDRESS
        default:
            return 0;
    }
}

// Tells Call whether a committed inline draw is due to come out at this call. At a kind that is
// not followed the draw stays pending.
bool IsFollowed(Kind kind) {
    const dza::CallInfo& info = dza::CallInfoOf(kind);
    return info.device_call == 1 || (info.flags & 0x4) != 0;
}

// Keeps the low 29 bits and adds 0x1000 for addresses from 0xE0000000 up. 0xA0300000 becomes
// 0x00300000, but kRing at 0xE0100000 becomes 0x00101000. Compare needs this form because records
// give their end as a physical address.
std::uint32_t Physical(std::uint32_t guest) {
    return (guest & 0x1FFFFFFF) + (guest >= 0xE0000000 ? 0x1000 : 0);
}

// The registers the views must agree on: the profile's register groups without the copy registers
// and the sample-count address (written by packets alone, never kept in the device's shadows), the
// draw's index registers, and the float, fetch, boolean and loop constants.
std::vector<std::uint32_t> ComparedRegisters(const dza::Profile& profile) {
    std::vector<std::uint32_t> registers;
    const auto add = [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t r = first; r < first + count; ++r) {
            // The filter sits in add, so it also holds for the ranges added by hand below, not
            // just for the profile's groups.
            if ((r >= 0x2318 && r <= 0x2323) || r == 0x2325)
                continue;
            registers.push_back(r);
        }
    };
    for (const dza::RegisterGroup& group : profile.register_groups)
        add(group.first_register, group.count);
    // Registers 0x21FA to 0x21FC, the same three that CompareViews can skip after a draw was given
    // up. The two ranges must stay equal.
    add(0x21FA, 3);
    add(0x4000, 0x800);
    add(0x4800, 0xC0);
    // 0x28 is 40 registers, the same 40 that the boolean and loop step in Step can write.
    add(0x4900, 0x28);
    // In ascending order the mismatch reported is the one with the lowest number. Groups that
    // overlap leave duplicates, which are compared twice with the same result.
    std::sort(registers.begin(), registers.end());
    return registers;
}

std::string RegisterName(std::uint32_t number) {
    const std::string& name = rex::graphics::GpuRegisterInfoOf(number).name;
    return name.empty() ? fmt::format("register {:#06x}", number) : fmt::format("{} ({:#06x})", name, number);
}

// Guest memory with the stand-in module's function table, one for the process.
struct Environment {
    std::unique_ptr<rex::memory::Memory> memory;
    // Stays null unless both the memory and the function table were set up. RunSequence uses it as
    // the sign of success.
    std::uint8_t* base = nullptr;
    // One guest context shared by the calls of all sequences, so registers a call does not set
    // still hold what earlier calls left.
    std::unique_ptr<PPCContext> context;
    dza::Profile profile = stagefire::MakeRendererProfile();
    // Initialized from profile, so it must stay declared after it.
    std::vector<std::uint32_t> compared = ComparedRegisters(profile);
    std::string error;
};

// Built at the first use and kept until the process ends. A failed setup is kept too: later
// sequences get the same error and no second attempt. Since guest memory and context are shared,
// sequences must run one after another.
Environment& TheEnvironment() {
    static Environment environment = [] {
        Environment e;
        e.memory = rex::memory::Memory::Create(&e.error);
        if (!e.memory)
            return e;
        if (rex::runtime::FillFunctionTable(*e.memory, TitleImageInfo(), &e.error) != rex::runtime::kStatusSuccess) {
            e.memory.reset();
            return e;
        }
        // Set after the last step that can fail, so a base that is not null implies a filled
        // function table.
        e.base = e.memory->virtual_membase();
        e.context = rex::runtime::NewGuestContext();
        return e;
    }();
    return environment;
}

// One sequence, for a single Run: cursors, pending flags and history are not reset. Choices are
// drawn from random_ in program order, so adding or removing one draw changes what follows for
// existing seeds. The standard fixes the output of mt19937 but not how distributions use it, so a
// seed repeats a sequence with the same standard library.
class SequenceRun {
public:
    SequenceRun(Environment& environment, std::uint32_t seed, const Variant& variant, Reach& reach)
        : env_(environment),
          base_(environment.base),
          seed_(seed),
          variant_(variant),
          reach_(reach),
          random_(seed),
          reference_(environment.base),
          renderer_file_(kRegisterCount, 0) {}

    std::string Run();

private:
    std::uint32_t Random(std::uint32_t low, std::uint32_t high) {  // inclusive
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
    }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
    void FillRandom(std::uint32_t address, std::uint32_t dwords) {
        for (std::uint32_t i = 0; i < dwords; ++i)
            ppc::StoreU32(base_, address + 4 * i, Random(0, 0xFFFFFFFF));
    }
    // Picks an object from a table, or the null address with probability none. With kTextures, 6
    // and 0.15, that is 0 in 15% of cases and otherwise kTextures plus 0 to 0x140.
    std::uint32_t Object(std::uint32_t table, std::uint32_t count, double none) {
        return Chance(none) ? 0 : table + 0x40 * Random(0, count - 1);
    }

    void MakeDeviceAndObjects();
    void Step();
    void Draw(Kind kind, std::initializer_list<std::uint64_t> arguments, const std::string& text);
    void InlineDraw();
    // A hooked call through the function table, with r3 and then r4, r5, ... as given.
    void Call(Kind kind, std::initializer_list<std::uint64_t> arguments, const std::string& text,
              std::uint32_t r3 = kDevice);

    void OnCaptured(const dza::CapturedCall& call, const dza::StateTracker& tracker);
    void Compare(const dza::CapturedCall& call, const dza::StateTracker& tracker);
    void CompareViews(const std::vector<std::uint32_t>& registers, const std::optional<Microcode>& vertex,
                      const std::optional<Microcode>& pixel, const dza::StateTracker& tracker, bool renderer_current,
                      bool skip_draw_registers);
    void CompareProgram(const char* stage, const dza::StateTracker::Program* program,
                        const std::optional<Microcode>& expected);
    void FeedReference();
    void Fail(const std::string& what);

    Environment& env_;
    std::uint8_t* const base_;
    const std::uint32_t seed_;
    const Variant variant_;
    // Owned by the caller. Counters are only incremented here, so they can add up over many
    // sequences.
    Reach& reach_;
    std::mt19937 random_;
    standin::DeviceOptions options_;
    std::vector<std::string> history_;  // the calls so far, for the failure text
    // Empty as long as nothing failed. Run stops and OnCaptured ignores further records once it is
    // set.
    std::string failure_;

    ReferenceProcessor reference_;
    std::uint32_t cursor_segment_ = 0;  // what the reference has executed: segments, then dwords of the next
    std::uint32_t cursor_dwords_ = 0;
    std::uint32_t reference_draws_ = 0;
    bool drawn_ = false;          // a draw was compared
    bool given_up_draw_ = false;  // an inline draw was given up since
    // The registers as seen by a renderer that knows nothing but the write runs it took from the
    // tracker.
    std::vector<std::uint32_t> renderer_file_;
    std::vector<std::uint32_t> taken_runs_;

    // Draw records the current call must hand out, in order, and an inline draw the game committed,
    // which comes out before the next followed call.
    std::deque<Kind> expected_;
    // Set by InlineDraw, cleared by the next followed call, which then expects an EndVertices
    // record.
    bool inline_committed_ = false;
    // For the reach: state the device holds back until the next draw.
    bool pixel_shader_pending_ = false;
    bool vertex_shader_pending_ = false;
    // One bit per slot, bit 0 for slot 0. The device's dirty mask counts from the other end, see
    // Draw.
    std::uint32_t clobbered_fetch_slots_ = 0;  // slots whose GPU value differs from the shadow
    // The shader last set per stage, vertex at 0 and pixel at 1, to recognize the same shader
    // being set twice in a row.
    std::uint32_t bound_before_[2] = {};
};

// Returns the failure text, or an empty string when every comparison held. The callback captures
// this, so it must be removed before returning: the consumers outlive the sequence.
std::string SequenceRun::Run() {
    MakeDeviceAndObjects();
    consumers.observer_on = variant_.observer_on;
    consumers.renderer_on = variant_.renderer_on;
    consumers.on_captured = [this](const dza::CapturedCall& call, const dza::StateTracker& tracker) {
        OnCaptured(call, tracker);
    };
    // A new tracker for every sequence: both register files start zeroed, like the reference's.
    dza::Initialize(env_.profile, nullptr, nullptr, "cache");
    // Drawn after the device was made, so the device options of a seed do not depend on the number
    // of steps.
    const std::uint32_t steps = Random(16, 64);
    for (std::uint32_t i = 0; i < steps && failure_.empty(); ++i)
        Step();
    if (failure_.empty())
        Call(kPresent, {0}, "Present");  // takes an inline draw still pending
    consumers.on_captured = nullptr;
    return failure_;
}

// Chooses the device options and fills the objects with random contents. The options must be
// complete before MakeSyntheticDevice gets them; Draw and Fail read the same options_ later to
// know how the device behaves.
void SequenceRun::MakeDeviceAndObjects() {
    if (Chance(0.75)) {
        // Small segments, so that draws often fill one; the largest packet (an inline draw and its
        // room, 82 dwords) still fits.
        constexpr std::uint32_t kSegmentBytes[] = {0x180, 0x200, 0x400};
        // The smallest choice, 0x180 bytes, is 96 dwords and so above the 82 a packet can need. A
        // smaller size added here would break that.
        options_.segment_bytes = kSegmentBytes[Random(0, std::size(kSegmentBytes) - 1)];
        // A ring of one segment most often: a new segment then reuses the memory of the one before.
        constexpr std::uint32_t kRingSegments[] = {0, 1, 1, 2, 3};
        options_.ring_segments = kRingSegments[Random(0, std::size(kRingSegments) - 1)];
    }
    options_.restore_fetch = Chance(0.5);
    if (Chance(0.5)) {
        options_.indirect_arena = kIndirectArena;
        options_.indirect_arena_bytes = 0x10000;
    }
    standin::MakeSyntheticDevice(base_, kDevice, kRing, options_);

    for (std::uint32_t i = 0; i < kTextureCount; ++i)
        FillRandom(kTextures + 0x40 * i + standin::kTextureFetch, 6);
    for (std::uint32_t i = 0; i < kSurfaceCount; ++i) {
        FillRandom(kSurfaces + 0x40 * i + standin::kSurfaceInfo, 1);
        FillRandom(kSurfaces + 0x40 * i + standin::kSurfaceColorDepthInfo, 1);
    }
    // Shaders 3 repeat shader 0's microcode at another address: the same program, found again.
    for (std::uint32_t pixel = 0; pixel < 2; ++pixel) {
        const std::uint32_t table = pixel != 0 ? kPixelShaders : kVertexShaders;
        for (std::uint32_t i = 0; i < kShaderCount; ++i) {
            const std::uint32_t shader = table + 0x40 * i;
            const std::uint32_t microcode = kMicrocode + 0x8000 * pixel + 0x1000 * i;
            // The last shader takes its size from the first object of the table, which the loop
            // wrote at i = 0. This works only while shader 0 is made before the last one.
            const std::uint32_t size =
                i == kShaderCount - 1 ? ppc::LoadU32(base_, table + standin::kShaderSize) : Random(1, 24);
            for (std::uint32_t k = 0; k < size; ++k) {
                const std::uint32_t value = i == kShaderCount - 1
                                                ? ppc::LoadU32(base_, 0xA0000000 + kMicrocode + 0x8000 * pixel + 4 * k)
                                                : Random(0, 0xFFFFFFFF);
                // Written through the 0xA0000000 view, while the object below gets the plain
                // physical address of the same bytes.
                ppc::StoreU32(base_, 0xA0000000 + microcode + 4 * k, value);
            }
            ppc::StoreU32(base_, shader + standin::kShaderMicrocode, microcode);
            ppc::StoreU32(base_, shader + standin::kShaderSize, size);
            ppc::StoreU32(base_, shader + standin::kShaderProgramControl, Random(1, 0xFF));
            ppc::StoreU32(base_, shader + standin::kShaderExtraControl, Random(0, 0xFFFF));
        }
    }
    for (std::uint32_t i = 0; i < kIndexBufferCount; ++i) {
        ppc::StoreU32(base_, kIndexBuffers + 0x40 * i + standin::kBufferBase, kIndices + 0x1000 * i);
        ppc::StoreU32(base_, kIndexBuffers + 0x40 * i + standin::kBufferSize, 0x1000);
    }
    ppc::StoreU32(base_, kQuery + standin::kQueryDevice, kDevice);
    ppc::StoreU32(base_, kQuery + standin::kQueryAddress, kQueryResult);
}

// Takes one random step. Hooked functions go through Call or Draw; the library calls write the
// device directly, so they add their own history line and neither expect a record nor bring out a
// pending inline draw.
void SequenceRun::Step() {
    enum Choice {
        kVsConstants,
        kPsConstants,
        kTexture,
        kRenderTarget,
        kDepthStencil,
        kViewport,
        kScissor,
        kRenderState,
        kBoolLoop,
        kVertexShader,
        kPixelShader,
        // Hides the address constant kIndices of this file inside Step; index buffers are reached
        // through kIndexBuffers here.
        kIndices,
        kDraw,
        kDrawIndexed,
        kDrawUp,
        kInline,
        kClearRects,
        kClearFlags,
        kResolveSurface,
        kQueryResultIssue,
        kKick,
        kNewSegmentCall,
        kPresentFrame,
        kSilent,
        kUnfollowed,
        kChoiceCount
    };
    // In the order of Choice. The weights sum to 44, of which the four kinds of draw have 4 + 3 +
    // 1 + 3 = 11, so about one step in four draws. An entry left out at the end would silently
    // become weight 0.
    constexpr double kWeights[kChoiceCount] = {4, 3, 4, 1, 1, 1, 1, 3, 1, 2, 2, 1, 4,
                                               3, 1, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1};
    std::discrete_distribution<int> choose(std::begin(kWeights), std::end(kWeights));
    // Drawn for every step, whether the choice uses it or not.
    const std::uint32_t prim = Random(1, 8);
    switch (choose(random_)) {
        case kVsConstants:
        case kPsConstants: {
            // Both labels share this code and a fair coin picks the stage, so their weights simply
            // add up to 7.
            const bool pixel = !Chance(0.5);
            // Keeps start + count within the 256 constants: from start 254 at most 2 are set. A
            // constant is four dwords, hence 4 * count below.
            const std::uint32_t start = Random(0, 255), count = Random(1, std::min(8u, 256 - start));
            FillRandom(kScratch, 4 * count);
            Call(pixel ? kSetPixelShaderConstantF : kSetVertexShaderConstantF, {start, kScratch, count},
                 fmt::format("Set{}ShaderConstantF(c{}, {})", pixel ? "Pixel" : "Vertex", start, count));
            break;
        }
        case kTexture: {
            // Two steps in five aim at the slots that resolves and UP draws overwrite on the GPU,
            // since a uniform pick among 32 would rarely hit them.
            const std::uint32_t slot =
                Chance(0.4) ? (Chance(0.5) ? standin::kResolveFetchSlot : standin::kUpFetchSlot) : Random(0, 31);
            const std::uint32_t texture = Object(kTextures, kTextureCount, 0.15);
            // The game has set this slot anew, so it no longer counts as one whose GPU value was
            // overwritten behind the shadow.
            clobbered_fetch_slots_ &= ~(1u << slot);
            Call(kSetTexture, {slot, texture}, fmt::format("SetTexture({}, {:#x})", slot, texture));
            break;
        }
        case kRenderTarget: {
            const std::uint32_t index = Random(0, 3), surface = Object(kSurfaces, kSurfaceCount, 0.2);
            Call(kSetRenderTarget, {index, surface}, fmt::format("SetRenderTarget({}, {:#x})", index, surface));
            break;
        }
        case kDepthStencil: {
            const std::uint32_t surface = Object(kSurfaces, kSurfaceCount, 0.2);
            Call(kSetDepthStencilSurface, {surface}, fmt::format("SetDepthStencilSurface({:#x})", surface));
            break;
        }
        case kViewport: {
            const std::uint32_t viewport = kScratch + 0x800;
            for (std::uint32_t i = 0; i < 4; ++i)
                ppc::StoreU32(base_, viewport + 4 * i, Random(0, 1280));
            ppc::StoreU32(base_, viewport + 16, std::bit_cast<std::uint32_t>(0.0f));
            // The far depth is 0.25, 0.5, 0.75 or 1, so it lies above the near depth of 0 written
            // before it.
            ppc::StoreU32(base_, viewport + 20, std::bit_cast<std::uint32_t>(static_cast<float>(Random(1, 4)) / 4));
            Call(kSetViewport, {viewport}, "SetViewport");
            break;
        }
        case kScissor: {
            const std::uint32_t rect = kScratch + 0x900;
            for (std::uint32_t i = 0; i < 4; ++i)
                ppc::StoreU32(base_, rect + 4 * i, Random(0, 1280));
            Call(kSetScissorRect, {rect}, "SetScissorRect");
            break;
        }
        case kRenderState: {
            // A library call the renderer does not follow; the registers the draws own stay out.
            const auto& shadow = standin::kRegisterShadows[Random(0, std::size(standin::kRegisterShadows) - 1)];
            const std::uint32_t reg = shadow.first + Random(0, shadow.count - 1);
            // The step ends without a call or a history line when it hits one of these registers.
            if (reg == 0x2102 || (reg >= 0x2180 && reg <= 0x2182))
                break;
            const std::uint32_t value = Random(0, 0xFFFFFFFF);
            standin::SetRenderStateRegister(base_, kDevice, reg, value);
            history_.push_back(fmt::format("(library) render state {} = {:#x}", RegisterName(reg), value));
            break;
        }
        case kBoolLoop: {
            // Keeps first + count within 40: from first 38 at most 2 are set.
            const std::uint32_t first = Random(0, 39), count = Random(1, std::min(8u, 40 - first));
            FillRandom(kScratch + 0x400, count);
            standin::SetBooleanLoopConstants(base_, kDevice, first, kScratch + 0x400, count);
            history_.push_back(fmt::format("(library) boolean and loop constants {}-{}", first, first + count - 1));
            break;
        }
        case kVertexShader:
        case kPixelShader: {
            const bool pixel = Chance(0.5);
            const std::uint32_t shader = Object(pixel ? kPixelShaders : kVertexShaders, kShaderCount, 0.1);
            // Counts a shader set again with no other one set for that stage in between. Setting
            // null twice does not count.
            if (shader != 0 && shader == bound_before_[pixel])
                ++reach_.rebound_shaders;
            bound_before_[pixel] = shader;
            (pixel ? pixel_shader_pending_ : vertex_shader_pending_) = true;
            // The pending flag above is set for a null shader too; Draw looks at the device's
            // shader field to tell whether there is anything to load.
            Call(pixel ? kSetPixelShader : kSetVertexShader, {shader},
                 fmt::format("Set{}Shader({:#x})", pixel ? "Pixel" : "Vertex", shader));
            break;
        }
        case kIndices: {
            const std::uint32_t buffer = Object(kIndexBuffers, kIndexBufferCount, 0.1);
            Call(kSetIndices, {buffer}, fmt::format("SetIndices({:#x})", buffer));
            break;
        }
        case kDraw: {
            const std::uint32_t start = Random(0, 100), count = Random(1, 1000);
            Draw(kDrawVertices, {prim, start, count}, fmt::format("DrawVertices({}, {}, {})", prim, start, count));
            break;
        }
        case kDrawIndexed: {
            const std::uint32_t base_vertex = Random(0, 0xFFFF), start = Random(0, 100), count = Random(1, 300);
            ++reach_.indexed_draws;
            Draw(kDrawIndexedVertices, {prim, base_vertex, start, count},
                 fmt::format("DrawIndexedVertices({}, {}, {}, {})", prim, base_vertex, start, count));
            break;
        }
        case kDrawUp: {
            // At most 8 vertices of 16 bytes, 128 bytes in all, which ends before the clear
            // rectangle at 0xB00.
            const std::uint32_t count = Random(1, 8), stride = Random(1, 4) * 4;
            FillRandom(kScratch + 0xA00, count * stride / 4);
            Draw(kDrawVerticesUP, {prim, count, kScratch + 0xA00, stride},
                 fmt::format("DrawVerticesUP({}, {}, stride {})", prim, count, stride));
            break;
        }
        case kInline:
            InlineDraw();
            break;
        case kClearRects:
        case kClearFlags: {
            const std::uint32_t rect = kScratch + 0xB00, flags = Random(0, 7);
            for (std::uint32_t i = 0; i < 4; ++i)
                ppc::StoreU32(base_, rect + 4 * i, Random(0, 1280));
            ++reach_.clears;
            if (Chance(0.5)) {
                const std::uint32_t count = Random(0, 1);
                // With count 0 the rectangle pointer is null as well, so the pair stays
                // consistent.
                Call(kClear, {count, count != 0 ? rect : 0u, flags}, fmt::format("Clear({}, flags {})", count, flags));
            } else {
                Call(kClearF, {flags, Chance(0.5) ? rect : 0u}, fmt::format("ClearF(flags {})", flags));
            }
            break;
        }
        case kResolveSurface: {
            const std::uint32_t flags = Random(0, 0x7F), rect = kScratch + 0xC00, slice = Random(0, 15);
            const std::uint32_t texture = Object(kTextures, kTextureCount, 0.3);
            for (std::uint32_t i = 0; i < 4; ++i)
                ppc::StoreU32(base_, rect + 4 * i, Random(0, 1280));
            ++reach_.resolves;
            // A resolve into a texture puts its own fetch constant into this slot on the GPU while
            // the shadow keeps the game's. Without a texture the slot is left alone.
            if (texture != 0)
                clobbered_fetch_slots_ |= 1u << standin::kResolveFetchSlot;
            Call(kResolve, {flags, Chance(0.5) ? rect : 0u, texture, 0, 0, slice},
                 fmt::format("Resolve(flags {:#x}, texture {:#x}, slice {})", flags, texture, slice));
            break;
        }
        case kQueryResultIssue:
            // The query goes in r3 in place of the device, which is Call's default.
            Call(kQueryIssue, {0}, "QueryIssue", kQuery);
            break;
        case kKick:
            Call(kKickSegment, {}, "KickSegment");
            break;
        case kNewSegmentCall:
            Call(kNewSegment, {Random(1, 0x100)}, "NewSegment");
            break;
        case kPresentFrame:
            Call(kPresent, {0}, "Present");
            break;
        case kSilent: {
            constexpr Kind kSilentKinds[] = {kSetPredication, kSetShaderGPRAllocation, kSetStreamSource,
                                             kSetVertexDeclaration};
            const Kind kind = kSilentKinds[Random(0, std::size(kSilentKinds) - 1)];
            // These kinds get small arbitrary arguments, and no draw record is queued for them: if
            // one came out, OnCaptured would fail.
            Call(kind, {Random(0, 7), Random(0, 7), Random(0, 7)}, dza::CallName(kind));
            break;
        }
        case kUnfollowed: {
            constexpr Kind kUnfollowedKinds[] = {kVertexBufferLock, kTextureUnlock, kFlushCpuRange, kQueryGetData};
            const Kind kind = kUnfollowedKinds[Random(0, std::size(kUnfollowedKinds) - 1)];
            Call(kind, {0, 0, 0}, dza::CallName(kind), kQuery);
            break;
        }
        default:
            break;
    }
}

// Makes a draw that must hand out exactly one record of its own kind. The device state is read
// before the call, because the call itself sends the pending state and may move to another
// segment.
void SequenceRun::Draw(Kind kind, std::initializer_list<std::uint64_t> arguments, const std::string& text) {
    // What the draw is about to send, for the reach.
    if (ppc::LoadU64(base_, kDevice + standin::kVsConstantsDirty) != 0)
        ++reach_.vs_blocks;
    if (ppc::LoadU64(base_, kDevice + standin::kPsConstantsDirty) != 0)
        ++reach_.ps_blocks;
    if (clobbered_fetch_slots_ != 0) {
        // A device that restores fetch constants writes the overwritten slots again from its
        // shadow at this draw, which settles them. Otherwise the overrides last and are counted
        // again at the next draw.
        ++(options_.restore_fetch ? reach_.restored_fetch : reach_.kept_fetch_overrides);
        if (options_.restore_fetch)
            clobbered_fetch_slots_ = 0;
    }
    if (kind == kDrawVerticesUP) {
        const std::uint64_t fetch_dirty = ppc::LoadU64(base_, kDevice + standin::kFetchConstantsDirty);
        // The mask runs from the top of its low 32 bits: slot 0 is bit 31, slot 31 is bit 0.
        if ((fetch_dirty >> (31 - standin::kUpFetchSlot) & 1) != 0)
            ++reach_.draw_fetch_overrides;
        // Marked after the restore above, because this draw overwrites the slot itself; it is the
        // next draw that finds it changed.
        clobbered_fetch_slots_ |= 1u << standin::kUpFetchSlot;
    }
    if (vertex_shader_pending_ || pixel_shader_pending_ || kind == kDrawIndexedVertices)
        ++reach_.never_reread;
    const std::uint32_t begin = standin::NextPacket(base_, kDevice);
    const std::uint32_t segment_begin = standin::OpenSegmentBegin(kDevice);
    const std::size_t segments = standin::SubmittedSegments(kDevice).size();
    const std::uint32_t pixel_shader = ppc::LoadU32(base_, kDevice + standin::kPixelShaderField);
    const std::uint32_t vertex_shader = ppc::LoadU32(base_, kDevice + standin::kVertexShaderField);
    // Size in dwords of the shader loads the draw writes: 3 for a vertex shader, 3 plus the
    // microcode for a pixel shader, whose microcode travels in the command buffer. With both
    // pending and 10 dwords of pixel microcode that is 3 + 13 = 16.
    const std::uint32_t loads =
        (vertex_shader_pending_ && vertex_shader != 0 ? 3 : 0) +
        (pixel_shader_pending_ && pixel_shader != 0 ? 3 + ppc::LoadU32(base_, pixel_shader + standin::kShaderSize) : 0);
    const bool inline_load = pixel_shader_pending_ && pixel_shader != 0;
    vertex_shader_pending_ = pixel_shader_pending_ = false;

    // Queued before the call, because the record is checked while the call is still running.
    expected_.push_back(kind);
    Call(kind, arguments, text);

    // The loads went into the old segment, a new one began inside the draw over the same memory.
    const bool kicked = standin::SubmittedSegments(kDevice).size() != segments;
    // Counts the case where inline microcode was overwritten during its own draw: the loads still
    // fitted into the old segment, and with a ring of one the new segment took the same memory. In
    // a segment of 0x180 bytes, 16 dwords of loads fit from offset 0x100 (end 0x140) but not from
    // 0x170 (end 0x1B0).
    if (inline_load && kicked && options_.ring_segments == 1 &&
        begin + 4 * loads <= segment_begin + options_.segment_bytes) {
        ++reach_.segment_reused_in_draw;
    }
}

// Begins an inline draw and then plays the game's part: it writes the vertices and ends the draw,
// does so with filler after it, or gives the draw up. No kind is queued here, so a draw record
// coming out of the Begin call for this draw would be a failure.
void SequenceRun::InlineDraw() {
    const std::uint32_t prim = Random(1, 8), count = Random(1, 16), stride = Random(1, 3) * 4;
    // BeginVertices hands out no record: its draw waits for the game to write the vertices.
    if (ppc::LoadU64(base_, kDevice + standin::kVsConstantsDirty) != 0)
        ++reach_.vs_blocks;
    if (ppc::LoadU64(base_, kDevice + standin::kPsConstantsDirty) != 0)
        ++reach_.ps_blocks;
    if (vertex_shader_pending_ || pixel_shader_pending_)
        ++reach_.never_reread;
    vertex_shader_pending_ = pixel_shader_pending_ = false;
    if (options_.restore_fetch)
        clobbered_fetch_slots_ = 0;
    if (Chance(0.5)) {
        Call(kBeginVertices, {prim, count, stride},
             fmt::format("BeginVertices({}, {}, stride {})", prim, count, stride));
    } else {
        const std::uint32_t base_vertex = Random(0, 0xFFFF), indices = Random(1, 12), format = Random(0, 1);
        ++reach_.indexed_draws;
        ++reach_.never_reread;
        Call(kBeginIndexedVertices, {prim, base_vertex, count, indices, format, stride},
             fmt::format("BeginIndexedVertices({}, {}, {}, {} indices of {} bits, stride {})", prim, base_vertex, count,
                         indices, format != 0 ? 32 : 16, stride));
    }
    const std::uint32_t outcome = Random(0, 2);
    if (outcome == 0) {
        ++reach_.inline_exact;
        standin::CommitInlineVertices(base_, kDevice, Random(0, 0xFFFF), 0);
        history_.push_back("(game) vertices written, draw ended");
    } else if (outcome == 1) {
        const std::uint32_t trailing = Random(1, 16);
        ++reach_.inline_trailing;
        standin::CommitInlineVertices(base_, kDevice, Random(0, 0xFFFF), trailing);
        history_.push_back(fmt::format("(game) vertices written, draw ended, {} filler dwords after it", trailing));
    } else {
        ++reach_.inline_dropped;
        standin::AbandonInlineVertices(base_, kDevice);
        // The tracker has already read this draw's registers from a packet that is now gone, so
        // Compare leaves them out until the next draw was compared.
        given_up_draw_ = true;
        history_.push_back("(game) draw given up, write position back before it");
    }
    // A draw given up must not produce an EndVertices record, so the flag is set for the other two
    // outcomes alone.
    inline_committed_ = outcome != 2;
}

// The text goes into the history first, so that a failure during the call names this call. Takes
// at most seven arguments, r4 to r10; an eighth would index past the register array.
void SequenceRun::Call(Kind kind, std::initializer_list<std::uint64_t> arguments, const std::string& text,
                       std::uint32_t r3) {
    history_.push_back(text);
    if (inline_committed_ && IsFollowed(kind)) {
        // To the front, because Draw has already queued its own kind and the inline draw's packet
        // comes before it.
        expected_.push_front(kEndVertices);
        inline_committed_ = false;
    }
    PPCContext& context = *env_.context;
    context.r3.u64 = r3;
    PPCRegister* const argument_registers[] = {&context.r4, &context.r5, &context.r6, &context.r7,
                                               &context.r8, &context.r9, &context.r10};
    std::size_t i = 0;
    for (const std::uint64_t argument : arguments)
        argument_registers[i++]->u64 = argument;
    ppc::CallIndirect(context, base_, GuestAddressOf(kind), 0x82400004);
    // Records come out during the call, so a kind still queued now means the tracker missed a
    // draw.
    if (!expected_.empty()) {
        Fail(fmt::format("no record came out for the expected {}", dza::CallName(expected_.front())));
        expected_.clear();
    }
}

// Receives each record while the hooked call runs. Draw records must match the head of the queue;
// other records skip the queue and go straight to the comparison.
void SequenceRun::OnCaptured(const dza::CapturedCall& call, const dza::StateTracker& tracker) {
    if (!failure_.empty())
        return;
    // Must happen before Compare, which reads renderer_file_. At other records the runs are not
    // taken, so the renderer's file lags behind and is not compared there.
    if (variant_.renderer_on && (call.draw || call.kind == kPresent)) {
        // The renderer takes the runs of every draw and Present it turns into a command.
        taken_runs_.clear();
        tracker.TakeRegisterWrites(taken_runs_);
        dza::ApplyRegisterWrites(taken_runs_.data(), taken_runs_.size(), renderer_file_.data());
    }
    if (!call.draw)
        return Compare(call, tracker);
    if (expected_.empty() || expected_.front() != call.kind) {
        Fail(fmt::format("a draw record of kind {} ({}) came out, expected {}", call.kind, dza::CallName(call.kind),
                         expected_.empty() ? "none" : dza::CallName(expected_.front())));
        return;
    }
    expected_.pop_front();
    Compare(call, tracker);
}

// Brings the reference up to the device's write position, checks that the right number of draw
// packets came with the record, then compares state. A draw is held against the snapshot taken at
// its draw packet, any other call against the reference's current state.
void SequenceRun::Compare(const dza::CapturedCall& call, const dza::StateTracker& tracker) {
    FeedReference();
    if (!failure_.empty())
        return;
    if (!reference_.complete() || reference_.predicated_packets() != 0) {
        return Fail("the reference met a cut or predicated packet in the device's stream");
    }
    const std::uint32_t new_draws = reference_.draws() - reference_draws_;
    // Moved on before the checks, so the next record counts from here.
    reference_draws_ = reference_.draws();
    if (!call.draw) {
        // Once a draw has brought the GPU up to the device's shadows, every later call leaves the
        // tracker where the packets leave the GPU; the renderer's file is current where it took runs.
        if (new_draws != 0)
            return Fail(fmt::format("a call that is no draw wrote {} draw packets", new_draws));
        // Before the first draw the device may hold state back in its shadows that no packet has
        // carried yet, so there is nothing to agree on.
        if (!drawn_)
            return;
        // A draw the game gave up took its packet with it, not the draw registers the tracker read from
        // it: those agree again at the next draw.
        const bool renderer_current = variant_.renderer_on && call.kind == kPresent;
        return CompareViews(reference_.registers(), reference_.vertex_shader(), reference_.pixel_shader(), tracker,
                            renderer_current, given_up_draw_);
    }
    // Two packets would mean a draw without a record, none a record without a draw.
    if (new_draws != 1 || !reference_.last_draw()) {
        return Fail(fmt::format("the reference met {} draw packets since the last record, not 1", new_draws));
    }
    const DrawSnapshot& expected = *reference_.last_draw();
    // Ties the record to its packet: equal registers alone could also come from a neighbouring
    // draw.
    if (call.end != Physical(expected.packet_end)) {
        return Fail(
            fmt::format("the record ends at {:#x}, its draw packet at {:#x}", call.end, Physical(expected.packet_end)));
    }
    ++reach_.compared_draws;
    drawn_ = true;
    given_up_draw_ = false;
    CompareViews(expected.registers, expected.vertex_shader, expected.pixel_shader, tracker, variant_.renderer_on,
                 false);
}

// Checks up to two views against the reference: the renderer's replayed file, where it is current,
// and the tracker's register file, where the observer is on. The shader programs are compared in
// every variant.
void SequenceRun::CompareViews(const std::vector<std::uint32_t>& registers, const std::optional<Microcode>& vertex,
                               const std::optional<Microcode>& pixel, const dza::StateTracker& tracker,
                               bool renderer_current, bool skip_draw_registers) {
    const rex::graphics::GpuRegisterFile* observed = variant_.observer_on ? &tracker.Registers() : nullptr;
    for (const std::uint32_t r : env_.compared) {
        if (skip_draw_registers && r >= 0x21FA && r <= 0x21FC)
            continue;
        const std::uint32_t want = registers[r];
        // Tested first, so when both views are wrong for a register the failure names the
        // renderer's.
        if (renderer_current && renderer_file_[r] != want) {
            return Fail(fmt::format("{}: reference {:#x}, renderer's replayed runs {:#x}", RegisterName(r), want,
                                    renderer_file_[r]));
        }
        if (observed != nullptr && (*observed)[r] != want) {
            return Fail(fmt::format("{}: reference {:#x}, Registers() {:#x}", RegisterName(r), want, (*observed)[r]));
        }
    }
    CompareProgram("vertex", tracker.vertex_program(), vertex);
    CompareProgram("pixel", tracker.pixel_program(), pixel);
}

void SequenceRun::CompareProgram(const char* stage, const dza::StateTracker::Program* program,
                                 const std::optional<Microcode>& expected) {
    const auto text = [](bool present, std::uint64_t hash, std::size_t dwords) {
        return present ? fmt::format("{:016x} ({} dwords)", hash, dwords) : std::string("none");
    };
    // With a program on both sides, hash and length must match. Otherwise the two are the same
    // only if both are missing: one present and one absent compares false with true.
    const bool same = program != nullptr && expected
                          ? program->hash == expected->hash && program->microcode.size() == expected->dwords
                          : (program == nullptr) == !expected;
    if (same)
        return;
    Fail(fmt::format("{} program: reference {}, tracker {}", stage,
                     text(expected.has_value(), expected ? expected->hash : 0, expected ? expected->dwords : 0),
                     text(program != nullptr, program ? program->hash : 0, program ? program->microcode.size() : 0)));
}

// Executes what the device wrote since the last feed, each dword once. Submitted segments are read
// from their saved dwords and not from guest memory, which a small ring may have reused since.
void SequenceRun::FeedReference() {
    const std::vector<standin::Segment> segments = standin::SubmittedSegments(kDevice);
    // The segment that was open at the last feed is the first one here once submitted, so
    // cursor_dwords_ carries over into it. If 40 of its 90 dwords were executed, the remaining 50
    // run from begin + 160, and the next segment starts at 0.
    for (; cursor_segment_ < segments.size(); ++cursor_segment_, cursor_dwords_ = 0) {
        const standin::Segment& segment = segments[cursor_segment_];
        if (cursor_dwords_ < segment.raw.size()) {
            reference_.Execute(segment.begin + 4 * cursor_dwords_, std::span(segment.raw).subspan(cursor_dwords_));
        }
    }
    const std::uint32_t begin = standin::OpenSegmentBegin(kDevice);
    const std::uint32_t dwords = (standin::NextPacket(base_, kDevice) - begin) / 4;
    // Executed packets cannot be undone, so a write position behind the cursor would leave the
    // reference with state the device has withdrawn.
    if (dwords < cursor_dwords_)
        return Fail("the open segment went back behind what the reference executed");
    std::vector<std::uint32_t> raw;
    // Loaded raw, since Execute gets the raw dwords of submitted segments as well.
    for (std::uint32_t i = cursor_dwords_; i < dwords; ++i)
        raw.push_back(ppc::LoadRaw<std::uint32_t>(base_, begin + 4 * i));
    reference_.Execute(begin + 4 * cursor_dwords_, raw);
    cursor_dwords_ = dwords;
}

// Keeps the first failure, as later ones tend to follow from it. The text holds the seed, the
// variant, the numbered calls so far and the device options, which together describe how to repeat
// the run.
void SequenceRun::Fail(const std::string& what) {
    if (!failure_.empty())
        return;
    failure_ = fmt::format("seed {} (observer {}, renderer {}), at call {} {}: {}\ncalls:", seed_,
                           variant_.observer_on ? "on" : "off", variant_.renderer_on ? "on" : "off", history_.size(),
                           history_.empty() ? "" : history_.back(), what);
    for (std::size_t i = 0; i < history_.size(); ++i)
        failure_ += fmt::format("\n  {:3} {}", i + 1, history_[i]);
    failure_ += fmt::format(
        "\ndevice: segment bytes {:#x}, ring segments {}, fetch constants written apart {}, clear through {}",
        options_.segment_bytes, options_.ring_segments, options_.restore_fetch ? "restored" : "kept",
        options_.indirect_arena != 0 ? "indirect buffers" : "the command buffer");
}

}  // namespace

// Runs one sequence and returns its failure text, empty on success. It uses the process-wide
// environment and consumers, so two calls must not overlap.
std::string RunSequence(std::uint32_t seed, const Variant& variant, Reach& reach) {
    Environment& environment = TheEnvironment();
    if (environment.base == nullptr)
        return "no guest memory: " + environment.error;
    return SequenceRun(environment, seed, variant, reach).Run();
}

}  // namespace differential
