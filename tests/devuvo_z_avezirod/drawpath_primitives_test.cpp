// The renderer's host index buffers on lavapipe under the validation layer: where the frame's
// converted indices go, how they reach the device, the built-in buffer's contents, and where a
// processed draw's indices are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx_test_device.h"
#include "primitive_processor/test_processor.h"
#include "primitives.h"
#include "renderer_device_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

using rex::graphics::PrimitiveProcessor;
using rex::graphics::ProcessedPrimitives;

// Drives the host index buffers through a frame on a real device. A request hands out space in
// host staging memory, UploadConverted copies what is new to the device buffer, EndFrame starts
// the layout over, and Resolve turns a processed draw into a buffer and an offset. The fixture
// only constructs the object: each test calls Initialize itself, which lets one of them inject a
// failure first. Registers and guest memory are shared with the object under test, so a test sets
// up a draw by writing to them.
constexpr const char* kTooLarge = "[devuvo_z_avezirod] converted indices: the frame needs more than 32 MB";

// Requests of the frame, made through the processor's own interface.
struct ExposedPrimitives : Primitives {
    using Primitives::Primitives;
    using Primitives::RequestHostConvertedIndexBufferForCurrentFrame;
};

// The arguments of one request, in call order. Width 0 means 16-bit indices and 1 means 32-bit, so
// {0, 5} takes 10 bytes and {1, 2} takes 8. With coalign set, the returned pointer must have the
// same remainder modulo 16 as the guest address; without it the tests pass 0 as the address.
struct Request {
    std::uint32_t width;
    std::uint32_t count;
    bool coalign;
    std::uint32_t guest;
};

class PrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown tests d
        // again.
        ASSERT_TRUE(d && memory);
        // Both logs are reached through a global Get(), so messages from earlier work would
        // otherwise count against this test.
        RendererLog::Get().Clear();
        gfx::test::MessageLog::Get().Clear();
        primitives = Make();
    }
    void TearDown() override {
        // Recorded copies may still use the buffers, so the device has to finish before they are
        // released.
        if (d) d->context->WaitForIdle();
        primitives.reset();
        // Checked after the release, so that messages caused by destroying the buffers count too.
        if (d) EXPECT_CLEAN(*d);
    }
    std::unique_ptr<ExposedPrimitives> Make() {
        return std::make_unique<ExposedPrimitives>(*registers, *memory, mirror, *d->device, *d->context);
    }
    // Returns null when the request does not fit; the handle then keeps the value the caller put
    // in it.
    std::uint8_t* Ask(const Request& r, std::uint64_t& handle) {
        return static_cast<std::uint8_t*>(
            primitives->RequestHostConvertedIndexBufferForCurrentFrame(r.width, r.count, r.coalign, r.guest, handle));
    }
    std::uint64_t OffsetOf(const std::uint8_t* pointer) const {
        return static_cast<std::uint64_t>(pointer - primitives->staging());
    }
    // A copy of the converted buffer's first `size` bytes, taken where the context is now.
    gfx::Ref<gfx::Buffer> Snapshot(std::uint64_t size) {
        gfx::BufferDesc desc;
        desc.Name = "snapshot";
        desc.Size = size;
        gfx::Ref<gfx::Buffer> copy = d->device->CreateBuffer(desc);
        // The copy below is recorded straight into the Vulkan command buffer, past the context, so
        // both buffers are put into their copy states explicitly first.
        gfx::StateTransitionDesc states[2] = {
            {primitives->converted_buffer(), gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_COPY_SOURCE},
            {copy.get(), gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_COPY_DEST}};
        d->context->TransitionResourceStates(2, states);
        const VkBufferCopy region{0, 0, size};
        d->device->vk().vkCmdCopyBuffer(d->context->GetVkCommandBuffer(), primitives->converted_buffer()->GetVkBuffer(),
                                        copy->GetVkBuffer(), 1, &region);
        // The copy is only recorded at this point. The caller must hold the reference until the
        // contents have been read back.
        return copy;
    }

    std::unique_ptr<gfx::test::TestDevice> d = gfx::test::MakeDevice();
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    // Members are initialised in the order declared, so memory must stay above the mirror that
    // refers to it. Destruction runs the other way round.
    stagefire::test::RecordingSharedMemory mirror{*memory};
    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    std::unique_ptr<ExposedPrimitives> primitives;
};

TEST_F(PrimitivesTest, RequestsAreLaidOutFromTheFrameStart) {
    ASSERT_TRUE(primitives->Initialize());
    // With a base aligned to 16, an offset and its address have the same low four bits, which the
    // co-aligned offsets in the table rely on.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(primitives->staging()) % 16, 0u);
    struct Case {
        const char* name;
        std::vector<Request> before;  // requests earlier in the frame
        Request request;
        std::uint64_t handle, offset, used;
    };
    // Each request starts at the next multiple of 4: three 16-bit indices end at 6, so the next
    // starts at 8. Co-alignment reserves 16 more bytes however far the pointer moves. In the last
    // row the start is 8 and the guest address ends in 0xF, so the pointer goes to 15, and used
    // becomes 8 + 16 + 4 = 28, not 15 + 4.
    const Case cases[] = {
        {"first of the frame", {}, {0, 5, false, 0}, 0, 0, 10},
        {"after 3 16-bit indices", {{0, 3, false, 0}}, {1, 2, false, 0}, 1, 8, 16},
        {"after a 4-byte end", {{1, 1, false, 0}}, {0, 1, false, 0}, 1, 4, 6},
        {"co-aligned at start 0", {}, {0, 7, true, 0x1234}, 0, 4, 16 + 14},
        {"co-aligned 32-bit, already aligned", {}, {1, 3, true, 0x1230}, 0, 0, 16 + 12},
        {"co-aligned after 6 bytes", {{0, 3, false, 0}}, {0, 2, true, 0x100F}, 1, 15, 8 + 16 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's frame, so that handles and offsets count from 0 again.
        primitives->EndFrame();
        // A value no case expects, so a call that left the handle unwritten would show.
        std::uint64_t handle = ~0ull;
        for (const Request& r : c.before) ASSERT_NE(Ask(r, handle), nullptr);
        std::uint8_t* pointer = Ask(c.request, handle);
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(handle, c.handle);
        EXPECT_EQ(OffsetOf(pointer), c.offset);
        // The handle is the request's index in the frame's list of offsets.
        EXPECT_EQ(primitives->offsets().at(handle), c.offset);
        EXPECT_EQ(primitives->used(), c.used);
        if (c.request.coalign) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 16, c.request.guest % 16);
        }
    }
    // A new frame starts over.
    primitives->EndFrame();
    std::uint64_t handle = ~0ull;
    std::uint8_t* pointer = Ask({0, 1, false, 0}, handle);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(OffsetOf(pointer), 0u);
    EXPECT_EQ(primitives->offsets().size(), 1u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 0) << RendererLog::Get().All();
}

TEST_F(PrimitivesTest, AFrameHoldsExactly32Megabytes) {
    ASSERT_TRUE(primitives->Initialize());
    std::uint64_t handle = 0;
    // One request ending at the last byte.
    ASSERT_NE(Ask({1, Primitives::kConvertedSize / 4, false, 0}, handle), nullptr);
    EXPECT_EQ(primitives->used(), Primitives::kConvertedSize);
    primitives->EndFrame();

    // After 4 bytes, one 16-bit index past the end fails; the frame is as it was and smaller requests still fit.
    ASSERT_NE(Ask({0, 1, false, 0}, handle), nullptr);
    struct Case {
        const char* name;
        Request request;
    };
    // Two bytes are in use, so the next request starts at 4. In the first row one index too many
    // passes the end by 2 bytes; in the second the indices alone would fit exactly, but the 16
    // bytes of slack do not. The last two need sizes computed in 64 bits: 0x80000000 indices of 2
    // bytes are 2^32 bytes, which 32 bits would turn into 0 and accept.
    const Case too_large[] = {
        {"one index past the end", {0, (Primitives::kConvertedSize - 4) / 2 + 1, false, 0}},
        {"the slack past the end", {0, (Primitives::kConvertedSize - 4) / 2, true, 0}},
        {"a count whose bytes exceed 32 bits", {1, 0xFFFFFFFFu, true, 0}},
        {"a 16-bit count whose bytes wrap", {0, 0x80000000u, false, 0}},
    };
    for (const Case& c : too_large) {
        SCOPED_TRACE(c.name);
        RendererLog::Get().Clear();
        // An arbitrary marker: a refused request must not write the handle.
        handle = 77;
        EXPECT_EQ(Ask(c.request, handle), nullptr);
        EXPECT_EQ(handle, 77u);
        // Still 2, not 4: even the padding up to the next start is taken only when a request
        // succeeds.
        EXPECT_EQ(primitives->used(), 2u);
        EXPECT_EQ(primitives->offsets().size(), 1u);
        EXPECT_EQ(RendererLog::Get().Count(kError, kTooLarge), 1) << RendererLog::Get().All();
    }
    // The same count as in the slack row, now without co-alignment: 4 + 2 x count is exactly
    // kConvertedSize.
    std::uint8_t* last = Ask({0, (Primitives::kConvertedSize - 4) / 2, false, 0}, handle);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(OffsetOf(last), 4u);
    EXPECT_EQ(primitives->used(), Primitives::kConvertedSize);
    // Drops the expected message left by the last refused request.
    RendererLog::Get().Clear();
}

TEST_F(PrimitivesTest, AnUploadCopiesWhatWasHandedOutSinceTheLastOne) {
    ASSERT_TRUE(primitives->Initialize());
    EXPECT_FALSE(primitives->UploadConverted());  // nothing handed out yet
    std::uint64_t handle = 0;
    const std::uint16_t first[3] = {7, 8, 9};
    const std::uint32_t second[2] = {0x10002, 0x30004};
    std::memcpy(Ask({0, 3, false, 0}, handle), first, sizeof(first));
    std::memcpy(Ask({1, 2, false, 0}, handle), second, sizeof(second));
    EXPECT_TRUE(primitives->UploadConverted());
    // A second call with no request in between has nothing to copy and says so by returning false.
    EXPECT_FALSE(primitives->UploadConverted());
    EXPECT_EQ(primitives->uploaded(), primitives->used());

    const std::uint16_t third[2] = {0xAAAA, 0xBBBB};
    // The first two requests end at 16. This one reserves 16 + 4 bytes, so used becomes 36, and
    // 0x2006 puts its indices at 22 to 26.
    std::memcpy(Ask({0, 2, true, 0x2006}, handle), third, sizeof(third));
    EXPECT_TRUE(primitives->UploadConverted());

    const std::uint32_t used = primitives->used();
    const std::vector<std::uint8_t> expected(primitives->staging(), primitives->staging() + used);
    // Reads from 0 and not just the newest part: the second upload must leave the bytes of the
    // first in place, and the alignment gaps are expected to match staging too.
    EXPECT_EQ(gfx::test::ReadBuffer(*d, *primitives->converted_buffer(), 0, used), expected);
}

TEST_F(PrimitivesTest, EachFrameInFlightReadsItsOwnIndices) {
    ASSERT_TRUE(primitives->Initialize());
    // Both frames are recorded before the GPU runs either: a copy that read host memory at execution
    // time would show the second frame's indices twice.
    std::vector<gfx::Ref<gfx::Buffer>> snapshots;
    const std::uint16_t frames[2][4] = {{1, 2, 3, 4}, {50, 60, 70, 80}};
    for (const auto& indices : frames) {
        std::uint64_t handle = 0;
        std::memcpy(Ask({0, 4, false, 0}, handle), indices, sizeof(indices));
        // Both frames get the same place in the same buffer, so the second really overwrites the
        // first in staging.
        ASSERT_EQ(handle, 0u);
        ASSERT_TRUE(primitives->UploadConverted());
        // Recorded between this frame's upload and the next one's, so it has to capture this
        // frame's 8 bytes.
        snapshots.push_back(Snapshot(sizeof(indices)));
        primitives->EndFrame();
    }
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<std::uint8_t> expected(sizeof(frames[frame]));
        std::memcpy(expected.data(), frames[frame], expected.size());
        EXPECT_EQ(gfx::test::ReadBuffer(*d, *snapshots[frame], 0, expected.size()), expected) << frame;
    }
}

TEST_F(PrimitivesTest, TheBuiltInBufferHoldsWhatTheFillWrites) {
    ASSERT_TRUE(primitives->Initialize());
    // The reference: the same ranges filled into host memory.
    stagefire::test::VectorPrimitiveProcessor reference(*registers, *memory, mirror);
    // The reference gets the same registers, guest memory and mirror, and is set up as the
    // renderer's processor is, so both should fill the same ranges.
    ASSERT_TRUE(reference.InitializeLikeRenderer());
    gfx::Buffer* builtin = primitives->builtin_buffer();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->GetDesc().Name, "DevuvoZAvezirod built-in indices");
    EXPECT_EQ(builtin->GetDesc().Usage, gfx::USAGE_IMMUTABLE);
    // Fatal on a mismatch, before the contents are compared.
    ASSERT_EQ(builtin->GetDesc().Size, reference.builtin().size());
    EXPECT_EQ(gfx::test::ReadBuffer(*d, *builtin, 0, builtin->GetDesc().Size), reference.builtin());

    gfx::Buffer* converted = primitives->converted_buffer();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->GetDesc().Name, "DevuvoZAvezirod converted indices");
    EXPECT_EQ(converted->GetDesc().Size, Primitives::kConvertedSize);
    // Unlike the immutable built-in buffer, this one is written again in each frame that converts
    // indices.
    EXPECT_EQ(converted->GetDesc().Usage, gfx::USAGE_DEFAULT);
}

TEST_F(PrimitivesTest, AFailedBuiltInBufferFailsInitialisation) {
    // Must come before Initialize, so that the failure hits the first buffer it creates, the
    // built-in one.
    d->device->InjectCreationFailure(gfx::ObjectKind::Buffer);
    EXPECT_FALSE(primitives->Initialize());
    EXPECT_EQ(primitives->builtin_buffer(), nullptr);
    // The failure also leaves no converted buffer behind, so the object is not half set up.
    EXPECT_EQ(primitives->converted_buffer(), nullptr);
    // The injected failure's own message is the layer's; nothing else went wrong.
    EXPECT_EQ(gfx::test::MessageLog::Get().CountContaining("DevuvoZAvezirod built-in indices"), 1);
    // These messages were provoked on purpose; left in the log, they would fail the clean check in
    // TearDown.
    gfx::test::MessageLog::Get().Clear();
    RendererLog::Get().Clear();
}

TEST_F(PrimitivesTest, AProcessedDrawResolvesToItsBufferAndOffset) {
    ASSERT_TRUE(primitives->Initialize());
    using stagefire::test::DrawRegisters;
    const std::uint32_t guest = 0x00100000;
    const std::uint16_t fan[5] = {10, 11, 12, 13, 14};
    std::memcpy(memory->physical_membase() + guest, fan, sizeof(fan));
    std::uint64_t handle = 0;
    ASSERT_NE(Ask({0, 3, false, 0}, handle), nullptr);  // the converted indices do not start at 0

    struct Case {
        const char* name;
        DrawRegisters draw;
        std::uint32_t source;
    };
    DrawRegisters auto_fan;
    auto_fan.type = PrimitiveProcessor::kTriangleFan;
    auto_fan.count = 5;
    DrawRegisters indexed_fan = auto_fan;
    // From here the fan takes its indices from guest memory instead of counting vertices.
    indexed_fan.source_select = 0;
    indexed_fan.base = guest;
    indexed_fan.buffer_count = 5;
    // Copied from the indexed fan, so it keeps the same guest address and buffer size but draws
    // only the first three indices.
    DrawRegisters indexed_list = indexed_fan;
    indexed_list.type = PrimitiveProcessor::kTriangleList;
    indexed_list.count = 3;
    DrawRegisters auto_list;
    auto_list.count = 3;
    // One draw for each index source. A fan needs host indices, built-in or converted; a list can
    // use the guest's indices as they are, or none.
    const Case cases[] = {
        {"auto-indexed fan", auto_fan, PrimitiveProcessor::kSourceBuiltin},
        {"indexed fan", indexed_fan, PrimitiveProcessor::kSourceConverted},
        {"indexed list", indexed_list, PrimitiveProcessor::kSourceGuestBuffer},
        {"auto-indexed list", auto_list, PrimitiveProcessor::kSourceNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.draw.WriteTo(*registers);
        ProcessedPrimitives result{};
        ASSERT_TRUE(primitives->Process(result));
        ASSERT_EQ(result.index_source, c.source);
        const HostIndices where = primitives->Resolve(result);
        switch (c.source) {
            case PrimitiveProcessor::kSourceBuiltin:
                EXPECT_EQ(where.buffer, primitives->builtin_buffer());
                // The fan's indices are one range within the built-in buffer, so the offset
                // matters as much as the buffer.
                EXPECT_EQ(where.offset, static_cast<std::uint64_t>(primitives->builtin_fan_offset()));
                break;
            case PrimitiveProcessor::kSourceConverted: {
                EXPECT_EQ(where.buffer, primitives->converted_buffer());
                // The earlier request ended at byte 6 and starts are multiples of 4. The
                // auto-indexed fan before this case took no converted space, or the offset would
                // be higher.
                EXPECT_EQ(where.offset, 8u);
                // The fan's three triangles, uploaded where the draw reads them.
                ASSERT_TRUE(primitives->UploadConverted());
                ASSERT_EQ(result.host_index_width, 0u);
                // A fan of 5 vertices gives 5 - 2 = 3 triangles, so 9 indices of 2 bytes: the 18
                // bytes from 8 to 26 read below.
                ASSERT_EQ(result.host_vertex_count, 9u);
                const std::vector<std::uint8_t> bytes = gfx::test::ReadBuffer(*d, *where.buffer, where.offset, 18);
                EXPECT_EQ(bytes, std::vector<std::uint8_t>(primitives->staging() + 8, primitives->staging() + 26));
                std::uint16_t indices[9];
                std::memcpy(indices, bytes.data(), sizeof(indices));
                for (int t = 0; t < 3; ++t) {
                    std::vector<std::uint16_t> triangle(indices + 3 * t, indices + 3 * t + 3);
                    // Sorting leaves the order of corners within a triangle open, but not the
                    // order of the triangles. Triangle t is the hub 10 with two neighbours: t = 1
                    // gives 10, 12, 13.
                    std::sort(triangle.begin(), triangle.end());
                    const std::vector<std::uint16_t> expected = {10, static_cast<std::uint16_t>(11 + t),
                                                                 static_cast<std::uint16_t>(12 + t)};
                    EXPECT_EQ(triangle, expected) << t;
                }
                break;
            }
            case PrimitiveProcessor::kSourceGuestBuffer:
                EXPECT_EQ(where.buffer, nullptr);
                // Without a host buffer, the offset is the guest address itself.
                EXPECT_EQ(where.offset, guest);
                break;
            default:
                // The draw has no indices, so only the null buffer is checked and not the offset.
                EXPECT_EQ(where.buffer, nullptr);
                break;
        }
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
