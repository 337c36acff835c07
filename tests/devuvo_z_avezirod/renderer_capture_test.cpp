// Each followed call becomes the command the renderer thread will run, holding copies of what the
// call read from guest memory, over the real tracker and guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/register_lookup.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"
#include "tests/devuvo_z_avezirod/capture_fixture.h"
#include "tests/support/null_graphics_system.h"

namespace capture_test {
namespace {

namespace registers = rex::graphics::registers;
using tracker_test::kData;
using tracker_test::kDataPhysical;

// The tile array sits last of the five because it outgrows the 0x100 spacing: the forty tiles
// stored below take 40 * 16 = 0x280 bytes. The other four need far less, the texture's fetch words
// ending at 0x1C + 24 = 0x34.
constexpr std::uint32_t kRectangle = kObjects + 0x100, kColor = kObjects + 0x200, kTexture = kObjects + 0x300,
                        kPoint = kObjects + 0x400, kTiles = kObjects + 0x500;

// Turns a raw word array of a command into a vector, so that one EXPECT_EQ compares and prints all
// of it. The count must not exceed the array's length, since nothing here checks it.
std::vector<std::uint32_t> Words(const std::uint32_t* words, int count) { return {words, words + count}; }

// Calls ReadGuestSurface directly, without a captured call, so each case can pass its own layout.
// The one object in guest memory stays the same; what changes is the layout, the address and the
// depth flag.
TEST_F(CaptureTest, SurfacesDecodeTheirSizeWordAndReadMissingFieldsAsZero) {
    constexpr std::uint32_t kSurface = kObjects + 0x1000;
    // The fourth word packs both dimensions less one, width from bit 18 and height from bit 3:
    // 1279 and 719 have to come back as 1280 and 720. The 5 in the lowest three bits belongs to
    // neither and must not leak into the height.
    StoreWords(kSurface + 0x18, {0x10028, 0x6000A, 0, 1279u << 18 | 719u << 3 | 5});
    const dza::ObjectLayout title = profile_.object_layout;
    dza::ObjectLayout no_info = title;
    // An offset of -1 means the title's object has no such word; the reader must then give 0 for
    // it and still fill in the other fields.
    no_info.surface_info = -1;
    dza::ObjectLayout no_width = title;
    // With no width bits the field reads as 0, and the less-one encoding makes that a width of 1,
    // not 0. The height keeps its 720.
    no_width.width_bits = 0;
    struct Case {
        std::string name;
        std::uint32_t address;
        bool depth;
        const dza::ObjectLayout* layout;
        dza::GuestSurface surface;
    };
    // The null address is paired with the depth flag on purpose: the result must be entirely
    // empty, without even the depth mark set.
    const Case cases[] = {
        {"colour", kSurface, false, &title, {kSurface, 0x10028, 0x6000A, 1280, 720, 0}},
        {"depth", kSurface, true, &title, {kSurface, 0x10028, 0x6000A, 1280, 720, 1}},
        {"no surface", 0, true, &title, {}},
        {"no info word", kSurface, false, &no_info, {kSurface, 0, 0x6000A, 1280, 720, 0}},
        {"no width bits", kSurface, false, &no_width, {kSurface, 0x10028, 0x6000A, 1, 720, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dza::ReadGuestSurface(base_, c.address, c.depth, *c.layout), c.surface);
    }
}

// Flag bits 0 to 3 each select the colour target of the same number, and bits 4 and 5 bring in the
// depth surface at index 4. The rectangle and the colour depend on their pointers alone, not on
// the flags.
TEST_F(CaptureTest, ClearCopiesItsRectangleColourAndFlaggedSurfaces) {
    BindTargets();
    StoreWords(kRectangle, {10, 20, 300, 400});
    StoreWords(kColor, {0x3F800000, 0, 0x3F000000, 0x3F800000});
    struct Case {
        std::uint32_t flags;
        bool rectangle;
        bool color;
        std::vector<int> colors_read;  // the others empty
        bool depth_read;
    };
    // 0xA is binary 1010, so surfaces 1 and 3 are read while 0 and 2 stay empty. 0x30 reads only
    // the depth surface, and 0x1F shows that bit 4 alone is enough for it.
    const Case cases[] = {
        {0x1, true, true, {0}, false},
        {0xA, false, true, {1, 3}, false},
        {0x4, true, false, {2}, false},
        {0x30, false, false, {}, true},
        {0x1F, true, true, {0, 1, 2, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        // Emptied for each case, so that commands_[0] is this case's clear and the size check
        // proves that one call queues exactly one command.
        commands_.clear();
        context_.r4.u64 = c.flags;
        context_.r5.u64 = c.rectangle ? kRectangle : 0;
        context_.r6.u64 = c.color ? kColor : 0;
        context_.r7.u64 = 0x55;
        // 0.25 has an exact binary form, so comparing with EXPECT_EQ holds whether the value is
        // carried as float or double.
        context_.f1.f64 = 0.25;
        Play(kClearF);
        ASSERT_EQ(commands_.size(), 1u);
        const RenderCommand& clear = commands_[0];
        EXPECT_EQ(clear.kind, RenderCommandKind::kClear);
        EXPECT_EQ(Words(clear.arguments, 5),
                  (std::vector<std::uint32_t>{tracker_test::kDevice, c.flags, context_.r5.u32, context_.r6.u32, 0x55}));
        EXPECT_EQ(clear.float_argument, 0.25);
        // The has_ fields say whether the words next to them mean anything, so the words are
        // compared only when the pointer was given.
        EXPECT_EQ(clear.has_rectangle, c.rectangle ? 1 : 0);
        if (c.rectangle) {
            EXPECT_EQ(Words(clear.rectangle, 4), (std::vector<std::uint32_t>{10, 20, 300, 400}));
        }
        EXPECT_EQ(clear.has_clear_color, c.color ? 1 : 0);
        if (c.color) {
            EXPECT_EQ(Words(clear.clear_color, 4), (std::vector<std::uint32_t>{0x3F800000, 0, 0x3F000000, 0x3F800000}));
        }
        for (int i = 0; i < 4; ++i) {
            // Colour surfaces whose flag is clear are compared too, against an empty surface: a
            // target that is bound but not flagged must not appear in the command.
            const bool read = std::find(c.colors_read.begin(), c.colors_read.end(), i) != c.colors_read.end();
            EXPECT_EQ(clear.surfaces[i], read ? targets_[i] : dza::GuestSurface{}) << "surface " << i;
        }
        if (c.depth_read) {
            EXPECT_EQ(clear.surfaces[4], targets_[4]);
        }
    }
}

// Commands are written into ring slots that are used again, so a field that a later call does not
// fill could still hold the earlier call's value. This pins that a clear resets the colour
// surfaces it does not read.
TEST_F(CaptureTest, DepthOnlyClearEmptiesColourSurfacesASlotHeldBefore) {
    BindTargets();
    context_.r4.u64 = 0xF;
    Play(kClearF);
    // The first clear took one slot and these fillers take the remaining kSlots - 1, so the next
    // clear lands in the first one's slot.
    Fill(dza::RenderQueue::kSlots - 1);
    context_.r4.u64 = 0x30;
    Play(kClearF);
    ASSERT_EQ(commands_.size(), dza::RenderQueue::kSlots + 1);
    // Shows that the slot really held a colour surface before; without this the empty surfaces
    // below would prove nothing about the reuse.
    EXPECT_EQ(commands_.front().surfaces[3], targets_[3]);
    const RenderCommand& depth_only = commands_.back();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(depth_only.surfaces[i], dza::GuestSurface{}) << "surface " << i;
    EXPECT_EQ(depth_only.surfaces[4], targets_[4]);
}

// A Resolve is queued when it ends, but a clear made inside it is queued at once and so comes
// first. The inner calls must not disturb the record of the outer one that is still pending.
TEST_F(CaptureTest, NestedClearQueuesAtOnceAndLeavesTheResolvePending) {
    BindTargets();
    context_.r4.u64 = 1;  // the Resolve's source: colour target 1
    context_.lr.u64 = 0x82000010;
    Play(kResolve, [&] {
        // The inner calls overwrite the argument registers, so the body saves the context and puts
        // it back before the Resolve ends. The checks below want the Resolve's own argument 1 and
        // caller, not the inner calls' values.
        const PPCContext outer = context_;
        context_.r4.u64 = 0x30;
        PlayNested(kClearF);
        context_.r4.u64 = 0;
        PlayNested(tracker_test::kDrawVertices);  // a nested draw is not kept either
        context_ = outer;
    });
    // Two commands from three calls: the clear, then the Resolve. The source number 1 picks
    // targets_[1], which the command holds in surfaces[0].
    ASSERT_EQ(commands_.size(), 2u);
    EXPECT_EQ(commands_[0].kind, RenderCommandKind::kClear);
    EXPECT_EQ(commands_[0].arguments[1], 0x30u);
    EXPECT_EQ(commands_[1].kind, RenderCommandKind::kResolve);
    EXPECT_EQ(commands_[1].arguments[1], 1u);
    EXPECT_EQ(commands_[1].surfaces[0], targets_[1]);
    EXPECT_EQ(commands_[1].caller, 0x82000010u);
}

// A call is queued only if its captured record matches the call that began. Both mismatches here
// must leave the count at the one EndTiling played first.
TEST_F(CaptureTest, CallsThatDoNotMatchThePendingOneQueueNothing) {
    Play(kEndTiling);
    ASSERT_EQ(commands_.size(), 1u);
    // SetTexture is not kept: its captured record finds EndTiling pending.
    Play(kSetTexture, [&] { Emit([](Pm4Writer& w) { w.Type0(0x2200, std::vector<std::uint32_t>{7}); }); });
    // A record of another kind than the call that began.
    dza::renderer::OnCallBegin(kEndTiling, context_, base_, false);
    // Built by hand and passed straight to OnCallCaptured, because Play runs begin and capture for
    // the same kind: here EndTiling began and the record says BeginTiling.
    dza::CapturedCall other{kBeginTiling, false, tracker_test::kDevice, 0, 0, nullptr};
    dza::renderer::OnCallCaptured(other, *tracker_, context_, base_);
    EXPECT_EQ(commands_.size(), 1u);
}

// The extent is the largest x2 and the largest y2 over the tiles, each clamped to 0 to 8192. At
// most 32 rectangles are read, while tile_count still reports the number the call was given.
TEST_F(CaptureTest, BeginTilingTakesTheLargestClampedEdgesOfThirtyTwoTiles) {
    struct Case {
        std::string name;
        std::vector<std::int32_t> tiles;  // x1, y1, x2, y2 each
        std::uint32_t count;
        std::uint32_t extent[2];
    };
    std::vector<std::int32_t> forty;
    for (std::int32_t i = 0; i < 40; ++i) {
        // Tile 31 is the last one read and gives 100 + 31 = 131 and 131 / 2 = 65. Tiles 32 to 39
        // carry 5000, which would show in the extent if the limit of 32 were passed.
        const std::int32_t edge = i < 32 ? 100 + i : 5000;
        forty.insert(forty.end(), {0, 0, edge, edge / 2});
    }
    // The last two cases separate the two ways to have nothing to read: a count of 3 with a null
    // pointer, and a valid pointer with a count of 0. Both give an extent of 0 by 0.
    const Case cases[] = {
        {"forty tiles", forty, 40, {131, 65}},
        {"clamped", {0, 0, 9000, -5}, 1, {8192, 0}},
        {"no rectangles", {}, 3, {0, 0}},
        {"count 0", {0, 0, 640, 360}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            // A negative edge is stored as its two's complement word, -5 as 0xFFFFFFFB. The
            // capture has to read it as signed: taken as unsigned it would clamp to 8192 instead
            // of 0. Tiles of earlier cases stay in memory behind the new ones, so only the count
            // keeps them out.
            Store32(kTiles + 4 * static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(c.tiles[i]));
        }
        context_.r5.u64 = c.count;
        context_.r6.u64 = c.tiles.empty() ? 0 : kTiles;
        Play(kBeginTiling);
        ASSERT_EQ(commands_.size(), 1u);
        EXPECT_EQ(commands_[0].kind, RenderCommandKind::kBeginTiling);
        EXPECT_EQ(commands_[0].tile_count, c.count);
        EXPECT_EQ(commands_[0].tile_extent[0], c.extent[0]);
        EXPECT_EQ(commands_[0].tile_extent[1], c.extent[1]);
    }
}

// The null pointer in the second call means no tile is read, so nothing would overwrite the 1280
// by 720 that the slot still held. The extent has to be zeroed before the tiles are looked at.
TEST_F(CaptureTest, BeginTilingInAReusedSlotStartsFromZero) {
    StoreWords(kTiles, {0, 0, 1280, 720});
    context_.r5.u64 = 1;
    context_.r6.u64 = kTiles;
    Play(kBeginTiling);
    // One slot taken plus kSlots - 1 fillers is a full round, which puts the second BeginTiling
    // into the first one's slot.
    Fill(dza::RenderQueue::kSlots - 1);
    context_.r6.u64 = 0;
    Play(kBeginTiling);
    ASSERT_EQ(commands_.size(), dza::RenderQueue::kSlots + 1);
    EXPECT_EQ(commands_.front().tile_extent[0], 1280u);
    EXPECT_EQ(commands_.back().tile_extent[0], 0u);
    EXPECT_EQ(commands_.back().tile_extent[1], 0u);
}

// Only whether a destination was named is recorded in the flag. The null case comes first, and
// clearing commands_ between the two keeps each check on its own call.
TEST_F(CaptureTest, EndTilingFlagsANamedResolveDestination) {
    for (std::uint32_t destination : {0u, kTexture}) {
        commands_.clear();
        context_.r6.u64 = destination;
        Play(kEndTiling);
        ASSERT_EQ(commands_.size(), 1u);
        EXPECT_EQ(commands_[0].kind, RenderCommandKind::kEndTiling);
        EXPECT_EQ(commands_[0].flag, destination != 0 ? 1 : 0);
    }
}

// The low three bits of the flags choose the source, 0 to 3 for a colour target and 4 for the
// depth surface. Bit 0x100 asks for the clear colour and bit 0x200 adds the depth surface;
// texture, rectangle and point are captured when their pointers are not null.
TEST_F(CaptureTest, ResolveReadsItsSourceSurfaceAndWhatItsArgumentsPointAt) {
    BindTargets();
    // A texture object keeps its six fetch words from offset 0x1C, and they are copied into the
    // command as they stand.
    StoreWords(kTexture + 0x1C, {1, 2, 3, 4, 5, 6});
    StoreWords(kRectangle, {8, 16, 640, 360});
    StoreWords(kPoint, {32, 48});
    StoreWords(kColor, {0x3F800000, 0x3F800000, 0, 0});
    struct Case {
        std::uint32_t flags;
        int source;  // 4: the depth surface
        std::uint32_t texture, rectangle, point, color;
        bool has_color;
    };
    // The first case passes a colour pointer without bit 0x100 and the third sets the bit with a
    // null pointer: neither has a colour, since both are needed. 0x301 is 0x200 + 0x100 + 1: depth
    // surface, clear colour and source 1.
    const Case cases[] = {
        {0x0, 0, kTexture, kRectangle, kPoint, kColor, false},
        {0x103, 3, 0, 0, 0, kColor, true},
        {0x102, 2, kTexture, 0, kPoint, 0, false},
        {0x204, 4, 0, kRectangle, 0, kColor, false},
        {0x301, 1, 0, 0, 0, kColor, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        commands_.clear();
        context_.r4.u64 = c.flags;
        context_.r5.u64 = c.rectangle;
        context_.r6.u64 = c.texture;
        context_.r7.u64 = c.point;
        context_.r10.u64 = c.color;
        context_.f1.f64 = 0.5;
        // The call's packets write registers, none of which the Resolve names.
        Play(kResolve, [&] { Emit([](Pm4Writer& w) { w.Type0(0x2318, std::vector<std::uint32_t>{0x123, 0x456}); }); });
        ASSERT_EQ(commands_.size(), 1u);
        const RenderCommand& resolve = commands_[0];
        EXPECT_EQ(resolve.kind, RenderCommandKind::kResolve);
        EXPECT_EQ(resolve.arguments[1], c.flags);
        // The raw pointer is kept among the arguments even when the flags leave the colour unread,
        // so a nonzero argument 7 does not mean that clear_color is filled.
        EXPECT_EQ(resolve.arguments[7], c.color);
        EXPECT_EQ(resolve.float_argument, 0.5);
        // The source always goes to surfaces[0], whichever target it came from. With flags 0x204
        // the depth surface is therefore there twice, as the source in 0 and as the depth surface
        // in 4.
        EXPECT_EQ(resolve.surfaces[0], targets_[c.source]);
        EXPECT_EQ(resolve.has_texture, c.texture != 0 ? 1 : 0);
        if (c.texture) {
            EXPECT_EQ(Words(resolve.texture_fetch, 6), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
        }
        EXPECT_EQ(resolve.has_source_rectangle, c.rectangle != 0 ? 1 : 0);
        if (c.rectangle) {
            EXPECT_EQ(Words(resolve.source_rectangle, 4), (std::vector<std::uint32_t>{8, 16, 640, 360}));
        }
        EXPECT_EQ(resolve.has_destination_point, c.point != 0 ? 1 : 0);
        if (c.point) {
            EXPECT_EQ(Words(resolve.destination_point, 2), (std::vector<std::uint32_t>{32, 48}));
        }
        EXPECT_EQ(resolve.has_clear_color, c.has_color ? 1 : 0);
        if (c.has_color) {
            EXPECT_EQ(Words(resolve.clear_color, 4), (std::vector<std::uint32_t>{0x3F800000, 0x3F800000, 0, 0}));
        }
        if (c.flags & 0x200) {
            EXPECT_EQ(resolve.surfaces[4], targets_[4]);
        }
        // Their registers have no number here: the values of a call that wrote neither.
        EXPECT_EQ(resolve.copy_dest_info, 0u);
        EXPECT_EQ(resolve.stencil_clear, 0u);
    }
}

// Plain functions over a list of writes, so no fixture is needed. LastWrite tells "never written"
// from "written with 0" by an empty optional; LastNonzeroWrite gives 0 for both.
TEST(RegisterLookup, LastWriteAndLastNonzeroWriteOfACallsWrites) {
    constexpr std::uint32_t kOwn = 0x2340;  // a register of this test's own
    using Writes = std::vector<dza::RegisterWrite>;
    struct Case {
        std::string name;
        Writes writes;
        // Empty for a register whose number is not known. Such a lookup finds nothing, even in a
        // list that has writes.
        std::optional<std::uint32_t> number;
        std::optional<std::uint32_t> last;
        std::uint32_t last_nonzero;
    };
    // "later zero" is where the two functions part: after 5 and then 0 the last write is 0 but the
    // last nonzero write is still 5. The writes to 0x2341 check that other registers are passed
    // over.
    const Case cases[] = {
        {"none", {{0x2341, 9}}, kOwn, std::nullopt, 0},
        {"one", {{kOwn, 0x1FF}}, kOwn, 0x1FF, 0x1FF},
        {"later zero", {{kOwn, 5}, {0x2341, 9}, {kOwn, 0}}, kOwn, 0, 5},
        {"later value", {{kOwn, 5}, {kOwn, 0}, {kOwn, 7}}, kOwn, 7, 7},
        {"only zero", {{kOwn, 0}}, kOwn, 0, 0},
        {"no number", {{kOwn, 5}}, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dza::LastWrite(c.writes, c.number), c.last);
        EXPECT_EQ(dza::LastNonzeroWrite(c.writes, c.number), c.last_nonzero);
    }
    // These two registers have no number, so a lookup for them finds no write. The Resolve test
    // above relies on this when it expects 0 for copy_dest_info and stencil_clear.
    EXPECT_FALSE(registers::RB_COPY_DEST_INFO.has_value());
    EXPECT_FALSE(registers::RB_DEPTH_CLEAR.has_value());
}

// A Resolve is the scene's if it was called from the profile's address and, when the profile names
// an outer caller too, that address is found on the guest stack. The stack pointer leads to the
// back chain, and the outer return address lies 8 bytes below where the chain points.
TEST_F(CaptureTest, SceneResolveIsTheProfilesCallerFromItsOuterCaller) {
    constexpr std::uint32_t kCaller = 0x8256620C, kOuter = 0x8256694C;
    struct Case {
        std::string name;
        std::uint32_t link;
        std::uint32_t outer_required;  // the profile's outer caller; 0 = any
        std::uint32_t back_chain;
        std::uint32_t saved;  // the word at back chain - 8
        bool scene;
    };
    // The last case has the right saved address but a back chain of 4. Subtracting 8 from it would
    // wrap to 0xFFFFFFFC, so such a chain counts as no match and is not followed.
    const Case cases[] = {
        {"any outer caller", kCaller, 0, 0, 0, true},
        {"another caller", kCaller + 4, 0, 0, 0, false},
        {"outer caller matches", kCaller, kOuter, kStack + 0x100, kOuter, true},
        {"outer caller differs", kCaller, kOuter, kStack + 0x100, kOuter + 4, false},
        {"back chain below 8", kCaller, kOuter, 4, kOuter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        // With 0 any outer caller will do, which is why the first case passes although its back
        // chain is 0.
        profile_.scene_resolve_outer_caller = c.outer_required;
        context_.lr.u64 = c.link;
        Store32(kStack, c.back_chain);
        // The same bound as in the capture: below 8 there is no address for the saved word, so the
        // test stores none.
        if (c.back_chain >= 8) Store32(c.back_chain - 8, c.saved);
        Play(kResolve);
        ASSERT_EQ(commands_.size(), 1u);
        EXPECT_EQ(commands_[0].scene_resolve, c.scene ? 1 : 0);
        // The caller is recorded in every case, also where the Resolve is not the scene's.
        EXPECT_EQ(commands_[0].caller, c.link);
    }
}

// The address comes from the packets the call emitted, not from its arguments. A predicated write
// takes precedence over a plain one, and an address of 0 means that no command is queued.
TEST_F(CaptureTest, QueryTakesTheSampleAddressItsPacketsWrote) {
    // SetConstant counts registers from 0x2000, while Type0 takes the full number; both forms
    // below reach the same register.
    constexpr std::uint32_t kSampleOffset = registers::RB_SAMPLE_COUNT_ADDR - 0x2000;
    using Constant = Pm4Writer::ConstantType;
    struct Case {
        std::string name;
        bool measured;
        std::optional<std::uint32_t> written, predicated;
        std::uint32_t address;  // 0: no command
    };
    // In "predicated zero" the plain write of 0x1000 must not step in: the predicated 0 wins first
    // and then drops the command. "not measured" writes a good address and still queues nothing.
    const Case cases[] = {
        {"not measured", false, 0x1000, std::nullopt, 0},
        {"written", true, 0x1000, std::nullopt, 0x1000},
        {"predicated write wins", true, 0x1000, 0x2000, 0x2000},
        {"predicated alone", true, std::nullopt, 0x3000, 0x3000},
        {"zero", true, 0, std::nullopt, 0},
        {"predicated zero", true, 0x1000, 0, 0},
        {"none", true, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        // Set for every case, since the state is shared and would otherwise keep the value of the
        // case before.
        dza::renderer::State().occlusion_queries_measured = c.measured;
        context_.r3.u64 = kObjects + 0x700;  // the query object
        context_.r4.u64 = 2;
        Play(tracker_test::kQueryIssue, [&] {
            Emit([&](Pm4Writer& w) {
                if (c.written) w.Type0(registers::RB_SAMPLE_COUNT_ADDR, std::vector<std::uint32_t>{*c.written});
                if (c.predicated) {
                    // The final true marks the packet as predicated. It is emitted after the plain
                    // write, so both are in the same call's packets.
                    w.SetConstant(Constant::kRegisters, kSampleOffset, std::vector<std::uint32_t>{*c.predicated}, true);
                }
            });
        });
        if (c.address == 0) {
            EXPECT_TRUE(commands_.empty());
            continue;
        }
        ASSERT_EQ(commands_.size(), 1u);
        EXPECT_EQ(commands_[0].kind, RenderCommandKind::kQuery);
        EXPECT_EQ(commands_[0].query_address, c.address);
        EXPECT_EQ(commands_[0].arguments[0], kObjects + 0x700);
        EXPECT_EQ(commands_[0].arguments[1], 2u);
    }
}

// A graphics system whose swap counters the test sets; nothing else of it is used.
class SwapCounters final : public stagefire::test::NullGraphicsSystem {
public:
    std::uint64_t issued = 0;

    // Reports no executed swaps at all, so a present numbered from that counter instead of the
    // issued one would fail the test.
    bool GetSwapCounters(std::uint64_t* issued_swaps, std::uint64_t* executed_swaps) override {
        *issued_swaps = issued;
        *executed_swaps = 0;
        return true;
    }
};

// Each number is the larger of the issued count and the last number plus one. Presents that outrun
// the counter still get rising numbers, and a counter that has moved ahead is caught up with.
TEST_F(CaptureTest, PresentsGetSwapNumbersFromTheLastOneAndTheIssuedCount) {
    SwapCounters graphics;
    dza::renderer::RendererState& state = dza::renderer::State();
    // The shared state gets the address of a local object, which has to live through every present
    // played below.
    state.graphics = &graphics;
    state.present_with_swaps = true;
    graphics.issued = 7;
    // With 7 issued the presents get 7, then 8 and 9, as the count stands still. Once it jumps to
    // 20 the next gets 20, not 10, and the one after it 21.
    const std::uint64_t expected[] = {7, 8, 9, 20, 21};
    for (std::uint64_t swap : expected) {
        if (swap == 20) graphics.issued = 20;
        Play(kPresent);
    }
    ASSERT_EQ(commands_.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(commands_[i].kind, RenderCommandKind::kPresent);
        EXPECT_EQ(commands_[i].swap, expected[i]) << "present " << i;
    }
    // The issued count is still 20 here, so the 0 comes from the switch and not from the counter.
    state.present_with_swaps = false;
    Play(kPresent);
    EXPECT_EQ(commands_.back().swap, 0u) << "without swaps a frame is shown when it is done";
}

// Register writes of calls before the present wait in the tracker and move into the present's
// command. The front buffer's six fetch words are copied from the texture object when one is
// given.
TEST_F(CaptureTest, PresentTakesTheRegisterWritesAndTheFrontBuffersFetchWords) {
    StoreWords(kTexture + 0x1C, {11, 12, 13, 14, 15, 16});
    Play(tracker_test::kSetViewport,
         [&] { Emit([](Pm4Writer& w) { w.Type0(0x2200, std::vector<std::uint32_t>{0x77}); }); });
    // The order matters: the first present takes the viewport's write of 0x77 away, so the second
    // one, with no front buffer, must find an empty list.
    for (std::uint32_t front : {kTexture, 0u}) {
        commands_.clear();
        context_.r4.u64 = front;
        Play(kPresent);
        ASSERT_EQ(commands_.size(), 1u);
        const RenderCommand& present = commands_[0];
        EXPECT_EQ(present.has_texture, front != 0 ? 1 : 0);
        if (front) {
            EXPECT_EQ(Words(present.texture_fetch, 6), (std::vector<std::uint32_t>{11, 12, 13, 14, 15, 16}));
            EXPECT_EQ(tracker_test::ParseRuns(present.register_writes),
                      (std::vector<tracker_test::WriteRun>{{2, 0x2200, {0x77}}}));
        } else {
            EXPECT_TRUE(present.register_writes.empty());
        }
    }
    EXPECT_TRUE(TakeRuns().empty()) << "the writes moved into the command";
}

// A draw through DrawVerticesUP whose packets write fetch constant 31's first slot and a draw packet.
struct InlineDraw {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fetch;  // words 4 and 5
    std::uint32_t initiator = 0x2;  // source select 2: no index buffer
    std::uint32_t index_base = 0;
};

class DrawCaptureTest : public CaptureTest {
protected:
    // Plays one call of the given kind and emits its packets in a fixed order: the marker write,
    // the optional fetch constant, then the draw packet. Different markers make the register
    // writes of successive draws differ.
    void Draw(dza::CallKind kind, const InlineDraw& draw, std::uint32_t marker = 1) {
        Play(kind, [&] {
            Emit([&](Pm4Writer& w) {
                w.Type0(0x2200, std::vector<std::uint32_t>{marker});
                if (draw.fetch) {
                    // Fetch constants are counted from 0x4800, so the offset is the register
                    // number less that base. The two values go to words 4 and 5, the last vertex
                    // fetch slot of constant 31.
                    w.SetConstant(Pm4Writer::ConstantType::kFetch, registers::SHADER_CONSTANT_FETCH_31_4 - 0x4800,
                                  std::vector<std::uint32_t>{draw.fetch->first, draw.fetch->second});
                }
                // Bits 6 and 7 are the index source. Only source 0 reads indices from memory, so
                // only then does the packet carry an address and a size word; 2u << 6 gives source
                // 2 and a packet without them.
                if ((draw.initiator >> 6 & 3) == 0) {
                    w.DrawIndx(draw.initiator, {draw.index_base, 0});
                } else {
                    w.DrawIndx(draw.initiator);
                }
            });
        });
    }

    // Bytes 0, 1, 2... at physical `physical`, as the game writes inline data.
    void StorePattern(std::uint32_t physical, std::uint32_t length) {
        // Writes through the 0xA0000000 view of physical memory, the same view the tests put in
        // their index addresses. The range must stay within physical memory, which callers see to
        // by shortening the length.
        std::uint8_t* host = rex::memory::GuestToHost(base_, 0xA0000000 | physical);
        for (std::uint32_t i = 0; i < length; ++i) host[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // The bytes a copy of StorePattern's data must hold; the two formulas have to stay the same.
    // Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, repeating after 256, so a copy
    // shifted by a few bytes does not compare equal.
    static std::vector<std::uint8_t> Pattern(std::uint32_t length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return bytes;
    }
};

// A draw takes along everything the renderer thread needs: the pending register writes, all five
// bound surfaces whatever its arguments say, and the programs the tracker has at that point.
TEST_F(DrawCaptureTest, DrawTakesTheWritesSurfacesAndPrograms) {
    BindTargets();
    const std::uint32_t microcode[] = {0x10, 0x20, 0x30};
    Play(tracker_test::kDrawVertices, [&] {
        Emit([&](Pm4Writer& w) {
            w.ImLoadImmediate(0, 3, microcode);
            w.ImLoadImmediate(1, 3, microcode);
            w.Type0(0x2200, std::vector<std::uint32_t>{0x99});
            w.DrawIndx(0x2);
        });
    });
    ASSERT_EQ(commands_.size(), 1u);
    const RenderCommand& draw = commands_[0];
    EXPECT_EQ(draw.kind, RenderCommandKind::kDraw);
    EXPECT_EQ(draw.call_kind, tracker_test::kDrawVertices);
    const std::vector<tracker_test::WriteRun> runs = tracker_test::ParseRuns(draw.register_writes);
    // Searched for, not compared as a whole list, because the draw may carry other runs besides
    // this write.
    EXPECT_NE(std::find(runs.begin(), runs.end(), tracker_test::WriteRun{2, 0x2200, {0x99}}), runs.end());
    EXPECT_TRUE(TakeRuns().empty()) << "the tracker goes on with an empty list";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(draw.surfaces[i], targets_[i]) << "surface " << i;
    // Checked first, since two null pointers would compare equal and hide a program that was never
    // loaded.
    ASSERT_NE(tracker_->vertex_program(), nullptr);
    EXPECT_EQ(draw.vertex_program, tracker_->vertex_program());
    EXPECT_EQ(draw.pixel_program, tracker_->pixel_program());
    EXPECT_EQ(draw.inline_buffer_count, 0u) << "DrawVertices reads its vertices from buffers that stay";
}

TEST_F(DrawCaptureTest, TheTrackerRecordsIntoTheStorageOfTheSlotTheQueueReuses) {
    // Draws A and B, a round of the ring, then C, D and E in the slots of A, B and the first filler.
    for (std::uint32_t marker = 1; marker <= 2; ++marker) Draw(tracker_test::kDrawVertices, {}, marker);
    Fill(dza::RenderQueue::kSlots - 2);
    for (std::uint32_t marker = 3; marker <= 5; ++marker) Draw(tracker_test::kDrawVertices, {}, marker);
    // Fillers number kSlots - 2, so C, the first draw of the second round, reuses A's slot and D
    // reuses B's. When D's list goes into the slot, B's old storage goes back to the tracker,
    // which records E's writes into it.
    ASSERT_EQ(list_storage_.size(), dza::RenderQueue::kSlots + 3);
    const std::uint32_t* b = list_storage_[1];
    const std::uint32_t* e = list_storage_.back();
    // Two empty lists could both have a null pointer and pass the comparison below without any
    // storage having been reused.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(e, b) << "B's list came back to the tracker with B's slot and went out with E";
}

// The fetch constant in slot 31 gives address and size of the inline vertices. Bytes are copied
// only if its low two bits are 3, the size is neither zero nor too large, and the whole range lies
// in physical memory.
TEST_F(DrawCaptureTest, InlineVerticesAreCopiedWithinTheirSizeLimits) {
    constexpr std::uint32_t kEnd = rex::memory::kPhysicalSize;
    struct Case {
        std::string name;
        std::uint32_t physical;
        std::uint32_t low_bits;
        std::uint32_t size;
        bool copied;
    };
    // One MiB is still copied and two are not. At the top of memory the range may end exactly at
    // kEnd, as kEnd - 64 + 64 does, but kEnd - 32 + 64 is 32 bytes too long and nothing is copied,
    // not even the part that exists.
    const Case cases[] = {
        {"four bytes", kDataPhysical, 3, 4, true},
        {"one MiB", kDataPhysical, 3, 1u << 20, true},
        {"two MiB", kDataPhysical, 3, 2u << 20, false},
        {"empty", kDataPhysical, 3, 0, false},
        {"not a vertex fetch constant", kDataPhysical, 2, 64, false},
        {"up to the end of physical memory", kEnd - 64, 3, 64, true},
        {"past the end of physical memory", kEnd - 32, 3, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        // Keeps the test's own writes inside physical memory: for the case starting at kEnd - 32
        // only 32 of the 64 bytes are stored.
        StorePattern(c.physical, std::min(c.size, kEnd - c.physical));
        const std::uint32_t word0 = (0xA0000000 | c.physical) | c.low_bits;
        Draw(kDrawVerticesUP, {std::pair{word0, c.size | 0x1}});  // bit 0 of word 5 is not the size's
        ASSERT_EQ(commands_.size(), 1u);
        const RenderCommand& draw = commands_[0];
        if (!c.copied) {
            // A rejected buffer does not drop the draw: the command is still there, with no buffer
            // and no bytes.
            EXPECT_EQ(draw.inline_buffer_count, 0u);
            EXPECT_TRUE(draw.inline_bytes.empty());
            continue;
        }
        ASSERT_EQ(draw.inline_buffer_count, 1u);
        // The recorded address keeps the 0xA0000000 view and loses only the two type bits.
        EXPECT_EQ(draw.inline_buffers[0].address, word0 & ~3u);
        EXPECT_EQ(draw.inline_buffers[0].offset, 0u);
        EXPECT_EQ(draw.inline_buffers[0].length, c.size);
        // Compared inside EXPECT_TRUE so that a failure does not print up to a MiB of bytes.
        EXPECT_TRUE(draw.inline_bytes == Pattern(c.size)) << "the bytes are the guest's";
    }
}

// The length follows from the initiator: the count in the upper 16 bits times 2 bytes, or times 4
// when bit 11 is set. Six indices are thus 12 or 24 bytes. The address comes from the draw packet.
TEST_F(DrawCaptureTest, InlineIndicesFollowTheDrawPacket) {
    constexpr std::uint32_t kEnd = rex::memory::kPhysicalSize;
    struct Case {
        std::string name;
        std::uint32_t initiator;
        std::uint32_t physical;
        std::uint32_t length;  // 0: not copied
    };
    // The last two cases start 8 bytes before the end. Four 16-bit indices fill exactly those 8
    // bytes; four 32-bit ones need 16 and are not copied.
    const Case cases[] = {
        {"16-bit", 6u << 16, kDataPhysical, 12},
        {"32-bit", 6u << 16 | 1u << 11, kDataPhysical, 24},
        {"no indices", 0, kDataPhysical, 0},
        {"auto indices", 6u << 16 | 2u << 6, kDataPhysical, 0},
        {"up to the end", 4u << 16, kEnd - 8, 8},
        {"past the end", 4u << 16 | 1u << 11, kEnd - 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        // 24 bytes cover the longest case; near the end of memory only the 8 that are left are
        // written.
        StorePattern(c.physical, std::min<std::uint32_t>(24, kEnd - c.physical));
        const std::uint32_t index_base = 0xA0000000 | c.physical;
        // No fetch constant is written, so any buffer found in the command can only be the
        // indices.
        Draw(kDrawVerticesUP, {std::nullopt, c.initiator, index_base});
        ASSERT_EQ(commands_.size(), 1u);
        const RenderCommand& draw = commands_[0];
        if (c.length == 0) {
            EXPECT_EQ(draw.inline_buffer_count, 0u);
            continue;
        }
        ASSERT_EQ(draw.inline_buffer_count, 1u);
        EXPECT_EQ(draw.inline_buffers[0].address, index_base);
        EXPECT_EQ(draw.inline_buffers[0].length, c.length);
        EXPECT_TRUE(draw.inline_bytes == Pattern(c.length));
    }
}

// Both kinds of inline data share one byte array, vertices first, and each buffer's offset says
// where its part begins. In guest memory the two lie 0x10000 apart.
TEST_F(DrawCaptureTest, VerticesAndIndicesLieBackToBackForEndVertices) {
    constexpr std::uint32_t kIndices = kDataPhysical + 0x10000;
    StorePattern(kDataPhysical, 48);
    StorePattern(kIndices, 12);
    Draw(tracker_test::kEndVertices, {std::pair{kData | 3, 48u}, 6u << 16, 0xA0000000 | kIndices});
    ASSERT_EQ(commands_.size(), 1u);
    const RenderCommand& draw = commands_[0];
    ASSERT_EQ(draw.inline_buffer_count, 2u);
    EXPECT_EQ(draw.inline_buffers[1].offset, 48u);
    EXPECT_EQ(draw.inline_buffers[1].length, 12u);
    // The pattern starts again at 3 for the indices, so the 60 expected bytes also show where the
    // seam at 48 lies.
    std::vector<std::uint8_t> expected = Pattern(48);
    const std::vector<std::uint8_t> indices = Pattern(12);
    expected.insert(expected.end(), indices.begin(), indices.end());
    EXPECT_TRUE(draw.inline_bytes == expected);
}

// A pointer the game hands over or leaves in its objects may lead into guest memory that is not there
// (below the virtual heap nothing is committed): the command is dropped, never a fault, with one
// warning in the run, and the call made again with pointers that lead somewhere is captured as before.
// A dropped draw still hands on the register writes it took.
TEST_F(DrawCaptureTest, PointersIntoPagesThatAreNotThereDropTheirCommandWithOneWarning) {
    constexpr std::uint32_t kNotThere = 0x10000000;
    rex::InitLoggingEarly();
    auto log = std::make_shared<rex::LogCaptureSink>();
    rex::AddSink(log);
    // Only the message text is kept, without time or level, so the whole line can be compared at
    // the end.
    log->set_pattern("%v");
    BindTargets();
    StoreWords(kRectangle, {10, 20, 300, 400});
    StoreWords(kColor, {0x3F800000, 0, 0, 0x3F800000});
    StoreWords(kTexture + 0x1C, {1, 2, 3, 4, 5, 6});
    // With an outer caller required, a Resolve has to read the back chain from the stack; the two
    // stack cases below depend on that.
    profile_.scene_resolve_outer_caller = 0x8256694C;
    Store32(kStack, kStack + 0x100);  // the back chain, and the caller's frame it leads to
    const auto play_clear = [&] { Play(kClearF); };
    const auto play_draw = [&] { Draw(tracker_test::kDrawVertices, {}, 0x42); };
    const auto play_resolve = [&] { Play(kResolve); };
    const auto play_tiling = [&] { Play(kBeginTiling); };
    const auto play_present = [&] { Play(kPresent); };
    struct Case {
        std::string name;
        std::function<void()> play;
        RenderCommandKind kind;
        // Each pair spoils one pointer and then repairs it, leaving the rest of the context and
        // the device alone.
        std::function<void()> point_nowhere;
        std::function<void()> point_back;
    };
    // The cases build on each other: "clear rectangle" still uses the flags and the colour that
    // "clear colour" left behind. Moving the first case would also change the call and the address
    // named in the warning expected below.
    const Case cases[] = {
        {"clear colour", play_clear, RenderCommandKind::kClear,
         [&] { context_.r4.u64 = 1, context_.r5.u64 = kRectangle, context_.r6.u64 = kNotThere; },
         [&] { context_.r6.u64 = kColor; }},
        // The rectangle's first words are there, its last is not.
        {"clear rectangle", play_clear, RenderCommandKind::kClear, [&] { context_.r5.u64 = 0x3FFFFFF8; },
         [&] { context_.r5.u64 = kRectangle; }},
        {"clear surface object", play_clear, RenderCommandKind::kClear,
         [&] { Shadow(kColorTargets, kNotThere); }, [&] { BindTargets(); }},
        {"draw depth surface", play_draw, RenderCommandKind::kDraw, [&] { Shadow(kDepthTarget, kNotThere); },
         [&] { BindTargets(); }},
        {"resolve destination texture", play_resolve, RenderCommandKind::kResolve,
         [&] { context_.r4.u64 = 0, context_.r5.u64 = 0, context_.r6.u64 = kNotThere, context_.r7.u64 = 0; },
         [&] { context_.r6.u64 = kTexture; }},
        {"resolve stack pointer", play_resolve, RenderCommandKind::kResolve, [&] { context_.r1.u64 = kNotThere; },
         [&] { context_.r1.u64 = kStack; }},
        {"resolve back chain", play_resolve, RenderCommandKind::kResolve,
         [&] { Store32(kStack, kNotThere + 0x100); }, [&] { Store32(kStack, kStack + 0x100); }},
        {"tile rectangles", play_tiling, RenderCommandKind::kBeginTiling,
         [&] { context_.r5.u64 = 2, context_.r6.u64 = kNotThere; }, [&] { context_.r6.u64 = kTiles; }},
        {"present front buffer", play_present, RenderCommandKind::kPresent, [&] { context_.r4.u64 = kNotThere; },
         [&] { context_.r4.u64 = kTexture; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        c.point_nowhere();
        c.play();
        c.point_back();
        c.play();
        // A dropped command still takes its place in the queue, as kNone, so each case yields two:
        // the dropped one and the good one after it.
        ASSERT_EQ(commands_.size(), 2u);
        EXPECT_EQ(commands_[0].kind, RenderCommandKind::kNone);
        EXPECT_EQ(commands_[1].kind, c.kind);
        if (c.kind == RenderCommandKind::kDraw) {
            // The dropped draw's writes have already left the tracker. If they did not travel in
            // the kNone command, later draws would run without them.
            const std::vector<tracker_test::WriteRun> runs = tracker_test::ParseRuns(commands_[0].register_writes);
            EXPECT_NE(std::find(runs.begin(), runs.end(), tracker_test::WriteRun{2, 0x2200, {0x42}}), runs.end());
            EXPECT_EQ(commands_[1].surfaces[4], targets_[4]);
        }
    }
    std::vector<std::string> warnings;
    {
        // The lock keeps the ring still while it is read, from the oldest line kept to the newest.
        // Lines about anything else are left out by the text search.
        std::lock_guard lock(log->ring_lock);
        for (std::uint64_t i = 0; i < log->count; ++i) {
            const rex::LogCaptureSink::Line& line = log->lines[(log->head - log->count + i) % log->kCapacity];
            if (line.text.find("guest memory") != std::string::npos) warnings.push_back(line.text);
        }
    }
    // Nine cases each drop a command, yet only the first, the clear colour at 0x10000000, is
    // logged.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[devuvo_z_avezirod] capture: ClearF would read guest memory at 10000000, which is not "
                            "there: its command is dropped (told once)"}));
}

// The count in a frame end includes the frame end itself and starts again after it. While there is
// no device a frame end queues nothing and does not reset the count.
TEST_F(CaptureTest, FrameEndCountsTheFramesCommandsOnceTheDeviceExists) {
    dza::renderer::RendererState& state = dza::renderer::State();
    state.has_device = false;
    Fill(2);
    dza::renderer::OnFrameEnd(4);
    EXPECT_EQ(commands_.size(), 2u) << "no frame end without the device";
    Fill(1);
    state.has_device = true;
    dza::renderer::OnFrameEnd(5);
    Fill(1);
    dza::renderer::OnFrameEnd(6);
    dza::renderer::OnFrameEnd(7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // frame, commands in it
    for (const RenderCommand& command : commands_) {
        if (command.kind == RenderCommandKind::kFrameEnd) frames.emplace_back(command.frame, command.commands_in_frame);
    }
    // Frame 5 counts the two fillers from before the device, one more and its own command: 4.
    // Frame 6 has one filler and itself, and frame 7 only itself.
    EXPECT_EQ(frames, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 4}, {6, 2}, {7, 1}}));
}

// These hooks are called directly and need no guest call around them. A null matrix still queues a
// BeginView, marked as having none, so the view's start is not lost.
TEST_F(CaptureTest, ViewHooksQueueTheirCommands) {
    float matrix[16];
    for (int i = 0; i < 16; ++i) matrix[i] = 0.5f * static_cast<float>(i);
    dza::renderer::OnBeginView(matrix);
    dza::renderer::OnBeginView(nullptr);
    dza::renderer::OnEndViewGeometry();
    dza::renderer::OnCameraWidened(true);
    dza::renderer::OnCameraWidened(false);
    dza::renderer::OnFrameEnd(1);
    ASSERT_EQ(commands_.size(), 6u);
    EXPECT_EQ(commands_[0].kind, RenderCommandKind::kBeginView);
    EXPECT_EQ(commands_[0].has_view_matrix, 1);
    // The matrix is a copy, byte for byte; its sixteen values all differ, so a transposed or
    // shifted copy would fail.
    EXPECT_EQ(std::memcmp(commands_[0].view_matrix, matrix, sizeof matrix), 0);
    EXPECT_EQ(commands_[1].kind, RenderCommandKind::kBeginView);
    EXPECT_EQ(commands_[1].has_view_matrix, 0);
    EXPECT_EQ(commands_[2].kind, RenderCommandKind::kEndViewGeometry);
    EXPECT_EQ(commands_[3].kind, RenderCommandKind::kCameraWidened);
    EXPECT_EQ(commands_[3].flag, 1);
    EXPECT_EQ(commands_[4].flag, 0);
    // Five view hooks and the frame end's own command make 6.
    EXPECT_EQ(commands_[5].commands_in_frame, 6u) << "each hook counted one command";
}

}  // namespace
}  // namespace capture_test
