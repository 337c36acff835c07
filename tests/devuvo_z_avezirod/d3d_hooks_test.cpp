// The Direct3D wrappers in the stand-in module's mapping table, called through the function table
// with recording consumers behind the entry.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "generated/default/stagefire_pch.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/standin/standin_d3d.h"
#include "generated/standin/synthetic_device.h"
#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"
#include "src/d3d_hooks.h"
#include "tests/devuvo_z_avezirod/fake_consumers.h"

namespace {

namespace dza = devuvo_z_avezirod;
using Events = std::vector<std::string>;

// Pairs a call kind with the guest address expected to reach its wrapper. The numbering has gaps:
// kinds run from 0 to 38 without 5, 13 and 14, which leaves 36 rows.
struct Wrapped {
    dza::CallKind kind;
    std::uint32_t guest;
};
// Written out by hand so that the tests do not take their expectations from the table they check.
// The rows must keep the order of stagefire::kD3DReplacements, because the two are compared index
// by index.
constexpr Wrapped kWrapped[] = {
    {0, 0x8230CF10},  {1, 0x8230CB20},  {2, 0x8230C520},  {3, 0x8230C088},  {4, 0x8230C568},  {6, 0x823103E8},
    {7, 0x82310738},  {8, 0x82315C90},  {9, 0x82315B68},  {10, 0x8231F238}, {11, 0x82321218}, {12, 0x82321588},
    {15, 0x823210A8}, {16, 0x823102B8}, {17, 0x8230F918}, {18, 0x8230B768}, {19, 0x8230B5A8}, {20, 0x8230B938},
    {21, 0x8230FA88}, {22, 0x8230FC30}, {23, 0x82314838}, {24, 0x8230B320}, {25, 0x8230B3F8}, {26, 0x823123F0},
    {27, 0x823115A0}, {28, 0x82312440}, {29, 0x823115B0}, {30, 0x82312840}, {31, 0x8231E5E8}, {32, 0x82317340},
    {33, 0x82316878}, {34, 0x8230BAC0}, {35, 0x8231B2C0}, {36, 0x8231B548}, {37, 0x82320528}, {38, 0x82320958},
};

// Guest address of the device block; the offsets that the tests read, such as kDevice + 0x780,
// count from here.
constexpr std::uint32_t kDevice = 0x40001000;
constexpr std::uint32_t kRing = 0xE0100000;  // the command buffer, in the top view

// Gives each test its own guest memory, filled function table, register context and synthetic
// device. Consumers are not started here, so a test that expects events calls Start first.
class D3DHooks : public testing::Test {
protected:
    // The order matters: the function table and the device are both written into guest memory, so
    // memory has to exist first. The ASSERTs end the setup before base_ could be taken from a null
    // memory_.
    void SetUp() override {
        std::string why;
        memory_ = rex::memory::Memory::Create(&why);
        ASSERT_TRUE(memory_) << why;
        ASSERT_EQ(rex::runtime::FillFunctionTable(*memory_, TitleImageInfo(), &why), rex::runtime::kStatusSuccess)
            << why;
        base_ = memory_->virtual_membase();
        context_ = rex::runtime::NewGuestContext();
        standin::MakeSyntheticDevice(base_, kDevice, kRing);
    }
    void Start(bool trace, bool observer, bool renderer) { fakes::Start(profile_, trace, observer, renderer); }
    // Sets r3 and leaves the other argument registers as the last call or the test left them. The
    // last argument, 0x82400004, ends up as the return address in lr, which the closed gate test
    // has to reproduce by hand.
    void CallGuest(std::uint32_t guest, std::uint32_t device = 0x40001000) {
        context_->r3.u64 = device;
        ppc::CallIndirect(*context_, base_, guest, 0x82400004);
    }
    // A call on the synthetic device with its next three arguments.
    void CallDevice(std::uint32_t guest, std::uint64_t r4, std::uint64_t r5 = 0, std::uint64_t r6 = 0) {
        context_->r4.u64 = r4;
        context_->r5.u64 = r5;
        context_->r6.u64 = r6;
        CallGuest(guest, kDevice);
    }
    // The call log's entries: kind << 24 | low bits of r3.
    std::vector<std::uint32_t> CallLog() const {
        // The first word of the log is the number of entries and the entries follow from offset 4.
        // A call of kind 8 with r3 = 0x40002000 reads as 0x08002000: the kind in the top byte,
        // then the low 24 bits of r3.
        std::vector<std::uint32_t> log;
        const std::uint32_t count = ppc::LoadU32(base_, standin::kD3DCallLog);
        for (std::uint32_t i = 0; i < count; ++i) log.push_back(ppc::LoadU32(base_, standin::kD3DCallLog + 4 + 4 * i));
        return log;
    }
    // Returns the events since the last take and empties the list, so each take sees just the
    // calls made after the one before it.
    static Events Take() { return fakes::TakeEvents(); }

    dza::Profile profile_;
    std::unique_ptr<rex::memory::Memory> memory_;
    // Points into memory_ and is not owned; it is valid as long as memory_ lives.
    std::uint8_t* base_ = nullptr;
    std::unique_ptr<PPCContext> context_;
};

TEST_F(D3DHooks, EveryWrappedAddressMapsToItsWrapperAndNoTranslationIsMapped) {
    // A set drops duplicates, so the size check below also proves that no two wrapped addresses
    // share one translation.
    std::set<PPCFunc*> translations;
    std::set<std::uint64_t> mapped;
// The list macro expands this once per wrapped function; the kind is ignored, and the address of
// the translation's host function is kept.
#define COLLECT(kind, address) translations.insert(&STAGEFIRE_TRANSLATION(address));
    STAGEFIRE_D3D_WRAPPED(COLLECT)
#undef COLLECT
    ASSERT_EQ(translations.size(), 36u);
    // The mapping table has no stored length; an entry whose guest address is 0 ends it.
    for (const PPCFuncMapping* entry = TitleImageInfo().mappings; entry->guest != 0; ++entry) {
        // A translation left in the table would let an indirect call run the function without its
        // wrapper, and consumers would miss that call.
        EXPECT_EQ(translations.count(entry->host), 0u) << std::hex << entry->guest;
        mapped.insert(entry->guest);
    }
    // Has to be an ASSERT: the loop below indexes both tables with one counter and would read past
    // the shorter one.
    ASSERT_EQ(std::size(kWrapped), std::size(stagefire::kD3DReplacements));
    for (std::size_t i = 0; i < std::size(kWrapped); ++i) {
        SCOPED_TRACE(static_cast<int>(kWrapped[i].kind));
        EXPECT_EQ(stagefire::kD3DReplacements[i].guest, kWrapped[i].guest);
        EXPECT_TRUE(mapped.count(kWrapped[i].guest));
        for (const dza::CallKind unwrapped : {5, 13, 14}) EXPECT_NE(kWrapped[i].kind, unwrapped);
    }
    // Each call through the function table reports its own kind.
    Start(true, false, false);
    // Only the first event is compared, since a wrapped function may call others that add their
    // own events. The nested=false in it also shows that the call before was closed properly, or
    // this one would count as nested.
    for (const Wrapped& w : kWrapped) {
        SCOPED_TRACE(static_cast<int>(w.kind));
        CallGuest(w.guest);
        const Events events = Take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "trace begin " + std::to_string(w.kind) + " r3=40001000 nested=false other=false");
    }
}

// Guest code reaches a function either by naming its host symbol or by looking its address up in
// the table. Both ways must give the same begin and end pair, exactly once each.
TEST_F(D3DHooks, DirectAndIndirectCallsReachTheWrapper) {
    Start(true, false, false);
    // The direct call below does not go through CallGuest, so r3 is set by hand. The function
    // returns 0 in r3, and CallGuest puts the device back for the second call.
    context_->r3.u64 = 0x40001000;
    ppc::Call(*context_, base_, 0x82400004, STAGEFIRE_D3D_WRAPPER(0, 8230CF10));
    CallGuest(0x8230CF10);
    const Events expected = {"trace begin 0 r3=40001000 nested=false other=false", "trace end 0 r3=0"};
    Events events = Take();
    EXPECT_EQ(events, (Events{expected[0], expected[1], expected[0], expected[1]}));
}

TEST_F(D3DHooks, ClosedGateRunsOnlyTheTranslation) {
    // With no consumer wanted the gate stays 0, which the next line makes a precondition of the
    // comparison.
    Start(false, false, false);
    ASSERT_EQ(dza::CaptureGate, 0);
    // The same call through the wrapper and straight to the translation, from the same start.
    auto direct = rex::runtime::NewGuestContext();
    // Copies all registers before the first call changes them, so that the two runs start alike
    // and can be compared byte for byte at the end.
    std::memcpy(static_cast<void*>(direct.get()), context_.get(), sizeof(PPCContext));
    CallGuest(0x8231F238, 0x40002000);  // Resolve, which clears through Clear's wrapper
    // The log and the work area are saved now because the second run writes to the same guest
    // addresses.
    const std::vector<std::uint32_t> wrapped_log = CallLog();
    std::vector<std::uint8_t> wrapped_work(0x2800);
    std::memcpy(wrapped_work.data(), rex::memory::GuestToHost(base_, standin::kD3DWork), wrapped_work.size());

    // Clearing the count word is enough to empty the log, as entries beyond the count are not
    // read. The work area is cleared whole, since leftovers from the first run could hide a write
    // missing from the second.
    std::memset(rex::memory::GuestToHost(base_, standin::kD3DCallLog), 0, 4);
    std::memset(rex::memory::GuestToHost(base_, standin::kD3DWork), 0, wrapped_work.size());
    // These two lines stand in for what CallGuest sets up. Without the same lr the comparison of
    // the whole contexts would fail even if both runs did the same work.
    direct->r3.u64 = 0x40002000;
    direct->lr.u64 = 0x82400004;
    STAGEFIRE_TRANSLATION(8231F238)(*direct, base_);
    EXPECT_EQ(CallLog(), wrapped_log);
    // Compares the 0x2800 bytes of work area, then the full register context: with the gate closed
    // the wrapper may leave no trace in either.
    EXPECT_EQ(std::memcmp(wrapped_work.data(), rex::memory::GuestToHost(base_, standin::kD3DWork), wrapped_work.size()),
              0);
    EXPECT_EQ(std::memcmp(context_.get(), direct.get(), sizeof(PPCContext)), 0);
    // Clear (8) stands before Resolve (10) although Resolve was called first, so an entry is
    // logged after the nested call has returned.
    EXPECT_EQ(wrapped_log, (std::vector<std::uint32_t>{0x08002000, 0x0A002000}));

    // Presents made while the gate was closed ended no frame: the first frame after it opens is 1.
    CallGuest(0x82320958);
    EXPECT_TRUE(Take().empty());
    Start(true, false, false);
    CallGuest(0x82320958);
    Events frames;
    // Present also reports begin and end events for itself and its nested call; the filter keeps
    // the frame event, whose number is the point here.
    for (const std::string& e : Take()) {
        if (e.find("frame") != std::string::npos) frames.push_back(e);
    }
    EXPECT_EQ(frames, (Events{"trace frame 1"}));
}

TEST_F(D3DHooks, NestedWrappedCallsNestOnTheEntry) {
    // Asking for the renderer alone brings the tracker events too. The expected list fixes the
    // order: the tracker hears of a call before the renderer, the inner call ends before the
    // outer, and the frame comes after the outermost end.
    Start(false, false, true);
    CallGuest(0x82320958);  // Present swaps
    EXPECT_EQ(Take(), (Events{"tracker begin 38 dev=40001000 nested=false", "renderer begin 38 r3=40001000 nested=false",
                              "tracker begin 37 dev=40001000 nested=true", "renderer begin 37 r3=40001000 nested=true",
                              "tracker end 37 nested=true", "tracker end 38 nested=false", "renderer frame 1"}));
}

// The device's command buffer between two positions: written through the top view, read where the
// renderer reads it, the uncached view.
devuvo_z_avezirod::CapturedPackets ReadDevicePackets(std::uint8_t* base, std::uint32_t begin, std::uint32_t end) {
    // Drops the three view bits, adds the 0x1000 by which the top view is shifted against physical
    // memory, and selects the uncached view. For kRing, 0xE0100000 becomes 0x00100000, then
    // 0x00101000, then 0xA0101000. The end position is exclusive.
    const auto uncached = [](std::uint32_t top_view) { return 0xA0000000 | ((top_view & 0x1FFFFFFF) + 0x1000); };
    devuvo_z_avezirod::CapturedPackets packets;
    devuvo_z_avezirod::ReadPackets(base, uncached(begin), uncached(end), packets, false, false, true);
    return packets;
}

TEST_F(D3DHooks, SyntheticDeviceSendsWhatIsDirtyAtTheDraw) {
    constexpr std::uint32_t kConstants = 0x40010000;  // two constants, 8 floats
    constexpr std::uint32_t kTexture = 0x40020000;
    // The words differ from each other, so a value found in a packet tells which constant and
    // component it came from.
    for (std::uint32_t i = 0; i < 8; ++i) ppc::StoreU32(base_, kConstants + 4 * i, 0x3F800000 + i);
    for (std::uint32_t i = 0; i < 6; ++i) ppc::StoreU32(base_, kTexture + 0x1C + 4 * i, 0xF000 + i);
    const std::uint32_t begin = standin::NextPacket(base_, kDevice);
    CallDevice(0x8230B320, 17, kConstants, 2);  // SetVertexShaderConstantF: c17, c18 (block 4)
    CallDevice(0x82314838, 3, kTexture, 0);     // SetTexture: slot 3
    // Lazy: shadows and masks only, at the profile's offsets; no packet yet.
    EXPECT_EQ(standin::NextPacket(base_, kDevice), begin);
    // Dirty bits count down from the top: c17 and c18 both lie in block 17 / 4 = 4, which is bit
    // 63 - 4 = 59, so two constants set a single bit.
    EXPECT_EQ(ppc::LoadU64(base_, kDevice + 0x0), std::uint64_t{1} << 59);
    // Texture slots count down from bit 31, so slot 3 is bit 28.
    EXPECT_EQ(ppc::LoadU64(base_, kDevice + 0x18), std::uint64_t{1} << 28);
    EXPECT_EQ(ppc::LoadU32(base_, kDevice + 0x780 + 16 * 17), 0x3F800000u);
    // The fetch shadow holds 24 bytes a slot, and offset 20 is the last of its six words, stored
    // above as 0xF000 + 5.
    EXPECT_EQ(ppc::LoadU32(base_, kDevice + 0x480 + 24 * 3 + 20), 0xF005u);

    CallDevice(0x8230CB20, 4, 0, 3);  // DrawVertices: primitive 4, 3 vertices
    // The draw clears the masks once it has sent what they named; a bit left set would send the
    // same state again with the next draw.
    EXPECT_EQ(ppc::LoadU64(base_, kDevice + 0x0), 0u);
    EXPECT_EQ(ppc::LoadU64(base_, kDevice + 0x18), 0u);
    const auto packets = ReadDevicePackets(base_, begin, standin::NextPacket(base_, kDevice));
    EXPECT_TRUE(packets.complete);
    EXPECT_EQ(packets.draws, 1u);
    // A whole block of four constants goes out (16 values) although two were set, then the six
    // words of the texture slot, then the draw initiator.
    ASSERT_EQ(packets.writes.size(), 16u + 6u + 1u);
    EXPECT_EQ(packets.writes[0].register_number, 0x4040u);  // block 4: c16-c19
    EXPECT_EQ(packets.writes[0].value, 0u);           // c16.x was never set
    EXPECT_EQ(packets.writes[4].value, 0x3F800000u);  // c17.x
    EXPECT_EQ(packets.writes[11].value, 0x3F800007u); // c18.w
    // Six registers a slot put slot 3 at 0x4800 + 3 * 6.
    EXPECT_EQ(packets.writes[16].register_number, 0x4800u + 18);
    EXPECT_EQ(packets.writes[21].value, 0xF005u);
    EXPECT_EQ(packets.writes[22].register_number, 0x21FCu);
    // The vertex count is in the high half and the primitive in the low bits. The 2 << 6 marks a
    // draw without an index buffer; the indexed draw in the register test has 0 there.
    EXPECT_EQ(packets.writes[22].value, (3u << 16) | (2u << 6) | 4u);
}

TEST_F(D3DHooks, SyntheticDeviceLoadsShadersAndWritesInlineDrawsAndSegments) {
    constexpr std::uint32_t kVertexShader = 0x40030000, kPixelShader = 0x40030100;
    // A shader object starts with the address of its microcode and its length in dwords, here 3
    // for the vertex shader and 2 for the pixel shader.
    ppc::StoreU32(base_, kVertexShader, 0x200000);
    ppc::StoreU32(base_, kVertexShader + 4, 3);
    ppc::StoreU32(base_, kPixelShader, 0x200100);
    ppc::StoreU32(base_, kPixelShader + 4, 2);
    // Only the pixel shader needs contents, because its microcode is copied into the packets and
    // checked, while the vertex shader is loaded by address. Address 0x200100 is filled through
    // the uncached view.
    for (std::uint32_t i = 0; i < 2; ++i) ppc::StoreU32(base_, 0xA0200100 + 4 * i, 0xAB000000 + i);
    const std::uint32_t begin = standin::NextPacket(base_, kDevice);
    CallDevice(0x8230B768, kVertexShader);
    CallDevice(0x8230B5A8, kPixelShader);
    EXPECT_EQ(ppc::LoadU32(base_, kDevice + 0x31A0), kVertexShader);
    EXPECT_EQ(ppc::LoadU32(base_, kDevice + 0x319C), kPixelShader);
    EXPECT_EQ(standin::NextPacket(base_, kDevice), begin);  // bound now, loaded by the next draw
    CallDevice(0x8230C088, 4, 3, 12);  // BeginVertices: 3 vertices of 12 bytes
    // The loads (3 + 5 dwords) and the program registers (4) go first, then the draw's head; the write
    // position waits before the vertices, and the inline end names their last dword.
    const std::uint32_t inline_head = begin + 4 * 12;
    const std::uint32_t inline_end = ppc::LoadU32(base_, kDevice + 0x3484);
    // The head takes 8 bytes and the vertices 3 * 12 = 36. Stepping back 4 gives the last dword
    // itself, not the position after it.
    EXPECT_EQ(inline_end, inline_head + 8 + 36 - 4);
    EXPECT_EQ(standin::NextPacket(base_, kDevice), inline_head + 8);
    standin::CommitInlineVertices(base_, kDevice, 0x100, 0);  // the game's own end of the draw
    EXPECT_EQ(standin::NextPacket(base_, kDevice), inline_end + 4);
    // The vertex dwords count up from the 0x100 passed in; 36 bytes are nine of them, so the last
    // is 0x100 + 8.
    EXPECT_EQ(ppc::LoadU32(base_, inline_end), 0x100u + 8);

    const auto packets = ReadDevicePackets(base_, begin, inline_end + 4);
    EXPECT_TRUE(packets.complete);
    ASSERT_EQ(packets.shader_loads.size(), 2u);
    EXPECT_EQ(packets.shader_loads[0].address, 0xA0200000u);
    EXPECT_EQ(packets.shader_loads[0].size, 3u);
    EXPECT_FALSE(packets.shader_loads[0].immediate);
    EXPECT_EQ(packets.shader_loads[1].shader_type, 1u);
    EXPECT_EQ(packets.shader_loads[1].size, 2u);
    EXPECT_TRUE(packets.shader_loads[1].immediate);
    // Three dwords of vertex shader come first, so index 3 is the first dword of the pixel shader.
    ASSERT_EQ(packets.microcode.size(), 5u);
    EXPECT_EQ(packets.microcode[3], __builtin_bswap32(0xAB000000));  // as it lies in memory
    EXPECT_EQ(packets.draws, 1u);
    // Three program registers and the initiator. The inline vertices are data of the draw packet
    // and do not count as register writes.
    ASSERT_EQ(packets.writes.size(), 4u);
    EXPECT_EQ(packets.writes[0].register_number, 0x2180u);  // SQ_PROGRAM_CNTL, ...
    EXPECT_EQ(packets.writes[3].value, (3u << 16) | (2u << 6) | 4u);

    // Segments are finished in order, each with its dwords; the next one starts further on.
    CallDevice(0x82317340, 0);  // KickSegment
    const std::uint32_t second = standin::NextPacket(base_, kDevice);
    CallDevice(0x8230CB20, 4, 0, 3);  // a draw in the new segment
    CallDevice(0x82316878, 0x100);    // NewSegment
    const auto segments = standin::SubmittedSegments(kDevice);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].begin, kRing);
    EXPECT_EQ(segments[0].dwords, (inline_end + 4 - kRing) / 4);
    ASSERT_EQ(segments[0].raw.size(), segments[0].dwords);
    // The head follows 12 dwords of loads and registers. Its count field is one less than the
    // dwords after the header: one initiator and nine vertex dwords give 10, stored as 9.
    EXPECT_EQ(segments[0].raw[12], __builtin_bswap32(0xC0000000u | (9u << 16) | (0x36u << 8)));  // the draw's head
    // A segment starts 0x1000 bytes past the end of the one before, so the end of one cannot be
    // taken for the start of the next.
    EXPECT_EQ(second, inline_end + 4 + 0x1000);
    EXPECT_EQ(segments[1].begin, second);
    EXPECT_EQ(standin::OpenSegmentBegin(kDevice), segments[1].begin + 4 * segments[1].dwords + 0x1000);
    EXPECT_EQ(ReadDevicePackets(base_, segments[1].begin, segments[1].begin + 4 * segments[1].dwords).draws, 1u);
}

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Keeps the order and any repeated registers, so a comparison also checks the sequence of the
// writes.
Writes Pairs(const std::vector<devuvo_z_avezirod::RegisterWrite>& writes) {
    Writes pairs;
    for (const auto& write : writes) pairs.emplace_back(write.register_number, write.value);
    return pairs;
}

// Registers hold raw words, so an expected float has to be compared by its bit pattern.
std::uint32_t Float(float value) { return std::bit_cast<std::uint32_t>(value); }

// Each call's own packets, and what the next draw sends because of it.
TEST_F(D3DHooks, SyntheticDeviceCallsWriteTheirRegistersOrLeaveThemToTheNextDraw) {
    constexpr std::uint32_t kSurface = 0x40040000, kTexture = 0x40040100, kIndexBuffer = 0x40040200,
                            kQuery = 0x40040300, kVertexBuffer = 0x40040400, kData = 0x40050000;
    ppc::StoreU32(base_, kSurface + 0x18, 0x1280);
    ppc::StoreU32(base_, kSurface + 0x1C, 0x50000);
    // The surface stores each size less one: 99 and 49 stand for 100 x 50, which comes back as 100
    // | 50 << 16 in register 0x2082.
    ppc::StoreU32(base_, kSurface + 0x24, (99u << 18) | (49u << 3));  // 100 x 50
    for (std::uint32_t i = 0; i < 6; ++i) ppc::StoreU32(base_, kTexture + 0x1C + 4 * i, 0xF0 + i);
    ppc::StoreU32(base_, kIndexBuffer + 0x18, 0x00300000);
    ppc::StoreU32(base_, kVertexBuffer + 0x18, 0x00320000);
    // 0x60 bytes are 0x18 dwords, the size expected in the fetch constant. Vertex fetch constants
    // take two registers each, so number 4 is at 0x4808, in the middle of the six-register slot 1
    // from 0x4806 to 0x480B.
    ppc::StoreU32(base_, kVertexBuffer + 0x1C, 0x60);
    // QueryIssue gets the query in r3, not the device, so the device it writes to has to be found
    // through this first word.
    ppc::StoreU32(base_, kQuery, kDevice);
    ppc::StoreU32(base_, kQuery + 4, 0x00310000);
    constexpr std::uint32_t kDrawn = (3u << 16) | (2u << 6) | 4u;  // the DrawVertices below
    std::uint32_t up_vertices = 0;  // where DrawVerticesUP put its vertices

    // One call and the writes expected in two stretches of the command buffer. call_writes is a
    // function because it is evaluated after the call: DrawVerticesUP knows the place of its
    // vertices only then.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<Writes()> call_writes;  // what the call's packets write
        Writes draw_writes;                   // then the next draw's, its initiator last
    };
    const auto store = [&](std::uint32_t address, std::initializer_list<std::uint32_t> values) {
        // exchange hands out the old address and moves on by 4, so the values land in consecutive
        // words.
        for (std::uint32_t value : values) ppc::StoreU32(base_, std::exchange(address, address + 4), value);
    };
    const Writes none;
    Writes constants;  // block 1 of the pixel shader's constants with c5 set
    // Block 1 is c4 to c7, registers 0x4410 to 0x441F. Here i = 4 to 7 is c5 and gets 0x100 to
    // 0x103; its neighbours were never set and go out as 0.
    for (std::uint32_t i = 0; i < 16; ++i) constants.emplace_back(0x4410 + i, i / 4 == 1 ? 0x100 + i % 4 : 0);
    constants.emplace_back(0x21FC, kDrawn);
    const Case cases[] = {
        {"SetRenderTarget 0 writes the window, which the device does not shadow",
         [&] { CallDevice(0x823103E8, 0, kSurface); },
         [&] { return Writes{{0x2080, 0}, {0x2081, 0}, {0x2082, 100u | 50u << 16}}; },
         {{0x2000, 0x1280}, {0x2001, 0x50000}, {0x21FC, kDrawn}}},
        {"SetRenderTarget 0 without a surface", [&] { CallDevice(0x823103E8, 0, 0); }, [&] { return none; },
         {{0x2000, 0}, {0x2001, 0}, {0x21FC, kDrawn}}},
        {"SetRenderTarget 2", [&] { CallDevice(0x823103E8, 2, kSurface); }, [&] { return none; },
         {{0x2004, 0x50000}, {0x21FC, kDrawn}}},
        {"SetDepthStencilSurface", [&] { CallDevice(0x82310738, kSurface); }, [&] { return none; },
         {{0x2002, 0x50000}, {0x21FC, kDrawn}}},
        {"SetViewport",
         [&] {
             // Left 10, top 20, 100 x 50, depth 0 to 1. The registers take half sizes and centres:
             // 50 and 10 + 50 = 60 across, -25 and 20 + 25 = 45 down, with the sign turning the y
             // axis over.
             store(kData, {10, 20, 100, 50, Float(0.0f), Float(1.0f)});
             CallDevice(0x823102B8, kData);
         },
         [&] { return none; },
         {{0x210F, Float(50)}, {0x2110, Float(60)}, {0x2111, Float(-25)}, {0x2112, Float(45)}, {0x2113, Float(1)},
          {0x2114, Float(0)}, {0x21FC, kDrawn}}},
        {"SetScissorRect",
         [&] {
             // Each corner is packed into one word with y in the high half: (1, 2) gives 0x20001
             // and (3, 4) gives 0x40003.
             store(kData, {1, 2, 3, 4});
             CallDevice(0x8230F918, kData);
         },
         [&] { return none; }, {{0x200E, 0x20001}, {0x200F, 0x40003}, {0x21FC, kDrawn}}},
        {"SetPixelShaderConstantF c5",
         [&] {
             store(kData, {0x100, 0x101, 0x102, 0x103});
             CallDevice(0x8230B3F8, 5, kData, 1);
         },
         [&] { return none; }, constants},
        {"boolean and loop constants, a library call the renderer does not follow",
         [&] {
             store(kData, {7, 8});
             standin::SetBooleanLoopConstants(base_, kDevice, 7, kData, 2);
         },
         [&] { return none; }, {{0x4907, 7}, {0x4908, 8}, {0x21FC, kDrawn}}},
        {"vertex fetch constant 4, the game's own code: its slot goes out whole",
         [&] { standin::SetVertexFetchConstant(base_, kDevice, 4, kVertexBuffer); }, [&] { return none; },
         {{0x4806, 0}, {0x4807, 0}, {0x4808, 0x00320003}, {0x4809, (0x18u << 2) | 2}, {0x480A, 0}, {0x480B, 0},
          {0x21FC, kDrawn}}},
        {"Clear, then the render state it overwrote again from the shadows",
         [&] {
             store(kData, {1, 2, 3, 4});
             CallDevice(0x82315C90, 1, kData, 3);
         },
         [&] {
             // The clear writes these registers directly and leaves the shadows alone. That is why
             // the next draw has to send the old values, all 0 on a fresh device, or it would run
             // with the clear's state.
             return Writes{{0x2318, 3}, {0x2104, 0xF}, {0x2200, 4}, {0x2208, 4}, {0x200E, 0x20001}, {0x200F, 0x40003}};
         },
         {{0x200E, 0}, {0x200F, 0}, {0x2104, 0}, {0x2200, 0}, {0x2208, 0}, {0x21FC, kDrawn}}},
        {"Resolve clears, copies and binds its texture apart from the fetch shadow",
         [&] {
             context_->r9.u64 = 2;  // slice
             CallDevice(0x8231F238, 0x35, 0, kTexture);
         },
         [&] {
             // The first four writes are the nested Clear's; it gets no rectangle, so no scissor
             // is written. The texture goes to 0x48BA, which is slot 31 (0x4800 + 31 * 6), and the
             // next draw does not send that slot again.
             return Writes{{0x2318, 3},    {0x2104, 0xF},  {0x2200, 4},    {0x2208, 4},    {0x2318, 0x35},
                           {0x2323, 2},    {0x2208, 5},    {0x48BA, 0xF0}, {0x48BB, 0xF1}, {0x48BC, 0xF2},
                           {0x48BD, 0xF3}, {0x48BE, 0xF4}, {0x48BF, 0xF5}};
         },
         {{0x2104, 0}, {0x2200, 0}, {0x2208, 0}, {0x21FC, kDrawn}}},
        {"DrawIndexedVertices from the bound index buffer",
         [&] {
             CallDevice(0x8230FC30, kIndexBuffer);
             context_->r7.u64 = 9;  // index count
             // Base vertex 7 goes to its own register, while start index 5 moves the address:
             // indices are two bytes each, so the draw reads from 0x00300000 + 10.
             CallDevice(0x8230CF10, 4, 7, 5);
         },
         [&] { return Writes{{0x2102, 7}, {0x21FC, (9u << 16) | 4u}, {0x21FA, 0x00300000 + 2 * 5}, {0x21FB, 1u << 30 | 9}}; },
         {{0x21FC, kDrawn}}},
        {"DrawVerticesUP points the vertex fetch constant at its vertices",
         [&] {
             store(kData, {0xA, 0xB, 0xC, 0xD});
             // Taken before the call, which moves the write position. The vertices come after 16
             // bytes for the fetch constant and the 8 byte head of the draw.
             up_vertices = standin::NextPacket(base_, kDevice) + 16 + 8;
             context_->r7.u64 = 8;  // stride
             CallDevice(0x8230C520, 4, 2, kData);
         },
         [&] {
             return Writes{{0x4800, ((up_vertices & 0x1FFFFFFF) + 0x1000) | 3}, {0x4801, 4},
                           {0x21FC, (2u << 16) | (2u << 6) | 4u}};
         },
         {{0x21FC, kDrawn}}},
        {"QueryIssue on the query's device", [&] { CallGuest(0x8231B2C0, kQuery); },
         [&] { return Writes{{0x2325, 0x00310000}}; }, {{0x21FC, kDrawn}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each case, so that shadows, dirty bits or the write position of one
        // case cannot show up in the next.
        standin::MakeSyntheticDevice(base_, kDevice, kRing);
        const std::uint32_t begin = standin::NextPacket(base_, kDevice);
        c.call();
        // Splits the buffer: packets before this position belong to the call, those after it to
        // the draw. Lazy state has to show up in the second part only.
        const std::uint32_t between = standin::NextPacket(base_, kDevice);
        const auto call_packets = ReadDevicePackets(base_, begin, between);
        EXPECT_TRUE(call_packets.complete);
        EXPECT_EQ(Pairs(call_packets.writes), c.call_writes());
        CallDevice(0x8230CB20, 4, 0, 3);  // DrawVertices
        const auto draw_packets = ReadDevicePackets(base_, between, standin::NextPacket(base_, kDevice));
        EXPECT_EQ(Pairs(draw_packets.writes), c.draw_writes);
    }
}

// A draw whose packets do not fit its segment starts a new one in the middle, through the hooked
// NewSegment, which kicks through the hooked KickSegment; with a ring of one segment the new one
// reuses the memory of the old, after the pixel shader's microcode went out in the old one.
TEST_F(D3DHooks, SyntheticDeviceStartsASegmentInsideADrawOverTheOldOne) {
    constexpr std::uint32_t kPixelShader = 0x40030100, kConstants = 0x40010000;
    // A segment of 0x200 bytes holds 128 dwords, fewer than the 170 of the constants alone, so the
    // draw cannot fit in one. With one segment in the ring, the next one can only start at kRing
    // again.
    standin::MakeSyntheticDevice(base_, kDevice, kRing, {.segment_bytes = 0x200, .ring_segments = 1});
    ppc::StoreU32(base_, kPixelShader, 0x200100);
    ppc::StoreU32(base_, kPixelShader + 4, 20);
    for (std::uint32_t i = 0; i < 20; ++i) ppc::StoreU32(base_, 0xA0200100 + 4 * i, 0xAB000000 + i);
    for (std::uint32_t i = 0; i < 4 * 40; ++i) ppc::StoreU32(base_, kConstants + 4 * i, i);
    Start(false, false, true);
    CallDevice(0x8230B5A8, kPixelShader);
    CallDevice(0x8230B320, 0, kConstants, 40);  // ten dirty blocks: 170 dwords
    // Throws away the events of the two setters, so that what follows comes from the draw alone.
    Take();
    CallDevice(0x8230CB20, 4, 0, 3);
    Events segment_calls;
    for (const std::string& e : Take()) {
        // The prefix matches kind 3 and kinds 30 to 38. That keeps the segment calls, 32 and 33,
        // and drops the draw's own begin, which is kind 1.
        if (e.starts_with("tracker begin 3")) segment_calls.push_back(e);
    }
    EXPECT_EQ(segment_calls, (Events{"tracker begin 33 dev=40001000 nested=true",
                                     "tracker begin 32 dev=40001000 nested=true"}));
    const auto segments = standin::SubmittedSegments(kDevice);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].begin, kRing);
    // The old segment, as it was finished, opens with the inline load; its memory now holds the rest.
    ASSERT_FALSE(segments[0].raw.empty());
    // The count is again one less than the dwords that follow: two words of the load and 20 of
    // microcode make 22, stored as 21. It is read from raw, the copy kept when the segment was
    // finished.
    EXPECT_EQ(segments[0].raw[0], __builtin_bswap32(0xC0000000u | (21u << 16) | (0x2Bu << 8)));
    EXPECT_EQ(standin::OpenSegmentBegin(kDevice), kRing);
    // Both sides are in guest byte order, as LoadRaw does not swap. A difference proves that the
    // start of the old segment was overwritten, so anyone who read its memory after this draw
    // would find the wrong packets.
    EXPECT_NE(ppc::LoadRaw<std::uint32_t>(base_, kRing), segments[0].raw[0]);
    const auto rest = ReadDevicePackets(base_, kRing, standin::NextPacket(base_, kDevice));
    EXPECT_TRUE(rest.complete);
    // The draw itself lands in the new segment, and what is left of its packets fits within the
    // 0x200 bytes.
    EXPECT_EQ(rest.draws, 1u);
    EXPECT_LE(standin::NextPacket(base_, kDevice), kRing + 0x200);
}

}  // namespace
