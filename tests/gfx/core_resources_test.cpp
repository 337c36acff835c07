// Resources, clears, copies, states and releases on lavapipe, read back and compared with the CPU.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "gfx/fence.h"
#include "gfx/sampler.h"
#include "gfx_test_device.h"

namespace gfx::test {
namespace {

// Gives each test a device of its own and the shared message log in a known state. Tests that
// provoke errors must consume them with ExpectOneError.
class GfxResources : public ::testing::Test {
protected:
    // Builds a device with default settings. A test that needs other settings calls Start again
    // from its body, which replaces this device.
    void SetUp() override { Start(DefaultCreateInfo()); }
    void Start(const EngineVkCreateInfo& info) {
        // The old device goes before the log is cleared, so anything its destruction reports is
        // dropped and does not count against the new device.
        d_.reset();
        MessageLog::Get().Clear();
        d_ = MakeDevice(info);
        // ASSERT returns from Start only. When SetUp made the call, googletest sees the fatal
        // failure and skips the test body, so the body does not run without a device.
        ASSERT_TRUE(*d_) << MessageLog::Get().All();
    }
    // Runs while the device still exists, since googletest destroys the fixture, and d_ with it,
    // after TearDown. If no usable device was made there is nothing to check.
    void TearDown() override {
        if (d_ && *d_) EXPECT_CLEAN(*d_);
    }
    // Expects exactly one error containing `text`, then forgets it.
    void ExpectOneError(const std::string& text) {
        // Two counts are needed: the first finds the expected message, the second shows that no
        // other error came with it. Clearing the log afterwards lets the next provoked error start
        // from zero again.
        EXPECT_EQ(MessageLog::Get().CountContaining(text), 1) << MessageLog::Get().All();
        EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 1) << MessageLog::Get().All();
        MessageLog::Get().Clear();
    }
    RenderDevice& device() { return *d_->device; }
    DeviceContext& context() { return *d_->context; }
    // Returns a copy, so a value kept from before an operation stays as it was and can be
    // subtracted from a later one.
    const DeviceCounters counters() { return device().GetCounters(); }

    // Makes a buffer with default contents. The result may be empty when the device refuses the
    // request, so callers that depend on it assert it.
    Ref<Buffer> MakeBuffer(std::uint64_t size, USAGE usage = USAGE_DEFAULT, BIND_FLAGS bind = BIND_SHADER_RESOURCE) {
        BufferDesc desc;
        desc.Name = "test buffer";
        desc.Size = size;
        desc.Usage = usage;
        desc.BindFlags = bind;
        // Dynamic buffers are refused without CPU write access, as a later test checks, so the
        // flag is added here for every caller.
        if (usage == USAGE_DYNAMIC) desc.CPUAccessFlags = CPU_ACCESS_WRITE;
        return device().CreateBuffer(desc);
    }
    // Copies `bytes` of `buffer` at `offset` into row `row` of an RGBA8 texture.
    void CopyRow(Buffer& buffer, std::uint64_t offset, Texture& texture, std::uint32_t row) {
        TextureSubResData data;
        data.pSrcBuffer = &buffer;
        data.SrcOffset = offset;
        // Four bytes a texel, rows tightly packed. A texture 64 texels wide reads 256 bytes from
        // the buffer.
        data.Stride = texture.GetDesc().Width * 4;
        // The box holds start and end for x, y and z in turn, with the end excluded: row 3 of a
        // texture 64 wide is {0, 64, 3, 4, 0, 1}. The copy is recorded on the context, so the GPU
        // reads the buffer later, when the commands run. The discard tests below depend on that.
        context().UpdateTexture(&texture, 0, 0, Box{0, texture.GetDesc().Width, row, row + 1, 0, 1}, data,
                                RESOURCE_STATE_TRANSITION_MODE_TRANSITION, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // Owns the device and context behind the two accessors above. References taken from them
    // become invalid when Start replaces it.
    std::unique_ptr<TestDevice> d_;
};

// Reads the word at position index, counted in words of size bytes: index 3 with size 2 reads
// bytes 6 and 7. size may be at most 4, and the index is not checked against the vector.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index, std::size_t size) {
    // Starting from zero matters, as memcpy fills only size bytes. On a little-endian host these
    // are the low ones, so a 1- or 2-byte word arrives as its plain value.
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + index * size, size);
    return v;
}

// Reinterprets the bits and converts nothing: 0x3E800000 becomes 0.25. memcpy does this without
// breaking the aliasing rules.
float AsFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// ---------------------------------------------------------------------------------------------

class GfxClears : public GfxResources, public ::testing::WithParamInterface<bool> {
protected:
    // Replaces the base SetUp instead of calling it, so just one device is made. The parameter
    // chooses the way of rendering: false turns dynamic rendering off, and the clears must then
    // give the same results through render passes.
    void SetUp() override {
        EngineVkCreateInfo info = DefaultCreateInfo();
        if (!GetParam()) info.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_DISABLED;
        Start(info);
    }
};

// Clears a texture of each format and compares the stored bits with an encoding worked out on the
// CPU. Every format is tried with the texture bound as render target and without.
TEST_P(GfxClears, ColourClearsMatchTheCpuEncoding) {
    struct Case {
        TEXTURE_FORMAT format;
        float colour[4];
        // For packed formats the word is the whole texel, so one expected value covers all its
        // channels.
        std::uint32_t word_size;                 // bytes per value read back
        std::vector<std::uint32_t> words;        // the first texel
        // Largest allowed distance in units of the stored value. It is 1 where a value such as 0.5
        // falls between two codes: 0.5 * 255 = 127.5 may be stored as 127 or 128. Float formats
        // here hold the chosen colours exactly and allow none.
        std::uint32_t tolerance;
    };
    // Words are in memory order, so BGRA8 lists blue first. RGB10A2 keeps red in the low ten bits
    // and blue from bit 20: 0x3FF + (0x3FF << 20) = 0x3FF003FF. In R11G11B10, 1.0 is 0x3C0, 0.5 is
    // 0x380 moved up 11 bits, and 2.0 is 0x200 in the ten-bit float moved up 22 bits, together
    // 0x801C03C0.
    const Case kCases[] = {
        {TEX_FORMAT_RGBA16_FLOAT, {0.5f, -2.0f, 65504.0f, 1.0f}, 2, {0x3800, 0xC000, 0x7BFF, 0x3C00}, 0},
        {TEX_FORMAT_RG16_SNORM, {-1.0f, 0.5f, 0, 0}, 2, {0x8001, 0x4000}, 1},
        {TEX_FORMAT_RGBA8_UNORM, {1.0f, 0.5f, 0.0f, 1.0f}, 1, {255, 128, 0, 255}, 1},
        {TEX_FORMAT_BGRA8_UNORM, {1.0f, 0.5f, 0.0f, 1.0f}, 1, {0, 128, 255, 255}, 1},
        {TEX_FORMAT_RGBA16_SNORM, {-1.0f, 1.0f, 0.0f, 0.5f}, 2, {0x8001, 0x7FFF, 0, 0x4000}, 1},
        {TEX_FORMAT_RGBA16_UNORM, {1.0f, 0.0f, 0.5f, 1.0f}, 2, {0xFFFF, 0, 0x8000, 0xFFFF}, 1},
        {TEX_FORMAT_RG16_FLOAT, {1.0f, -0.5f, 0, 0}, 2, {0x3C00, 0xB800}, 0},
        {TEX_FORMAT_RG32_FLOAT, {1.5f, -3.0f, 0, 0}, 4, {0x3FC00000, 0xC0400000}, 0},
        {TEX_FORMAT_R32_FLOAT, {0.25f, 0, 0, 0}, 4, {0x3E800000}, 0},
        {TEX_FORMAT_RGBA32_FLOAT, {1.0f, 2.0f, -1.0f, 0.0f}, 4, {0x3F800000, 0x40000000, 0xBF800000, 0}, 0},
        {TEX_FORMAT_RGB10A2_UNORM, {1.0f, 0.0f, 1.0f, 0.0f}, 4, {0x3FF003FF}, 0},
        {TEX_FORMAT_R11G11B10_FLOAT, {1.0f, 0.5f, 2.0f, 0.0f}, 4, {0x801C03C0}, 0},
    };
    for (const Case& c : kCases) {
        for (const bool bound : {true, false}) {
            SCOPED_TRACE(std::string(GetTextureFormatAttribs(c.format).Name) + (bound ? " bound" : " unbound"));
            Ref<Texture> texture = MakeTexture(device(), c.format, 16, 16, BIND_RENDER_TARGET);
            ASSERT_TRUE(texture);
            TextureView* rtv = texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
            // With the target bound, the clear can open rendering on it. Without, it has to work
            // on a view that is not among the current targets.
            if (bound) context().SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            context().ClearRenderTarget(rtv, c.colour, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            // Unbinds the target before the readback, and before the texture's reference ends with
            // this iteration.
            context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
            const auto bytes = ReadTexture(*d_, *texture);
            for (std::size_t i = 0; i < c.words.size(); ++i) {
                const std::uint32_t got = Word(bytes, i, c.word_size);
                // The values are unsigned, so the smaller is taken from the larger. A plain
                // difference would wrap round to a huge number when got is below the expected
                // value.
                EXPECT_LE(std::max(got, c.words[i]) - std::min(got, c.words[i]), c.tolerance)
                    << "value " << i << ": 0x" << std::hex << got << " expected 0x" << c.words[i];
            }
            // The last texel too: the clear covers the whole target.
            const std::size_t texel = bytes.size() / (16 * 16);
            // The texel size follows from the readback: 2048 bytes of RGBA16_FLOAT over 256 texels
            // gives 8. Comparing the last texel with the first needs no second table of expected
            // values.
            EXPECT_EQ(0, std::memcmp(bytes.data(), bytes.data() + bytes.size() - texel, texel));
        }
    }
}

// Clears both aspects, then each alone, and checks after every step that the aspect not named kept
// its value. The clears of one aspect also pass a new value for the other, which must be ignored.
TEST_P(GfxClears, DepthAndStencilClearAlone) {
    for (const TEXTURE_FORMAT format : {TEX_FORMAT_D24_UNORM_S8_UINT, TEX_FORMAT_D32_FLOAT_S8X24_UINT}) {
        for (const bool bound : {true, false}) {
            SCOPED_TRACE(std::string(GetTextureFormatAttribs(format).Name) + (bound ? " bound" : " unbound"));
            Ref<Texture> texture = MakeTexture(device(), format, 16, 16, BIND_DEPTH_STENCIL);
            ASSERT_TRUE(texture);
            TextureView* dsv = texture->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
            if (bound) context().SetRenderTargets(0, nullptr, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            // Reads depth and stencil separately, because a Vulkan copy between image and buffer
            // handles one of these aspects at a time.
            const auto check = [&](float depth, std::uint8_t stencil) {
                const auto depth_bytes = ReadTexture(*d_, *texture, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
                const auto stencil_bytes = ReadTexture(*d_, *texture, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
                // Index 255 is the last texel of the 16x16 image, so a clear that covered only
                // part of it is noticed.
                const std::uint32_t raw = Word(depth_bytes, 255, 4);
                if (format == TEX_FORMAT_D24_UNORM_S8_UINT) {
                    // Depth sits in the low 24 bits of the word, and the upper 8 carry no defined
                    // value, so they are masked off. For 0.25 the expected number is 0.25 *
                    // 16777215 = 4194303.75, rounded to 4194304, with one step allowed either way.
                    EXPECT_NEAR(static_cast<double>(raw & 0xFFFFFF), std::round(depth * 16777215.0), 1.0);
                } else {
                    // Both depths used, 1.0 and 0.25, are exact in a 32-bit float, so no tolerance
                    // is needed.
                    EXPECT_EQ(AsFloat(raw), depth);
                }
                EXPECT_EQ(stencil_bytes[255], stencil);
                // Binds the target again after the reads, so the next clear in the bound variant
                // again meets a bound target.
                if (bound) context().SetRenderTargets(0, nullptr, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            };
            const auto mode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
            context().ClearDepthStencil(dsv, static_cast<CLEAR_DEPTH_STENCIL_FLAGS>(CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG),
                                        1.0f, 0x11, mode);
            check(1.0f, 0x11);
            // 0x77 must not arrive: only the depth flag is given, so the stencil stays at the 0x11
            // of the first clear.
            context().ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 0.25f, 0x77, mode);
            check(0.25f, 0x11);
            // The mirror case: the depth of 0.75 is passed without its flag, and the earlier 0.25
            // must remain.
            context().ClearDepthStencil(dsv, CLEAR_STENCIL_FLAG, 0.75f, 0x5A, mode);
            check(0.25f, 0x5A);
            context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        }
    }
}

// Uses the counters to see when rendering opens and closes around commands that Vulkan does not
// allow inside it, then reads both textures to show that the commands kept their order.
TEST_P(GfxClears, TransitionsAndCopiesEndOpenRendering) {
    const float c1[4] = {1, 0, 0, 1};
    const float c2[4] = {0, 1, 0, 1};
    Ref<Texture> a = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    Ref<Texture> b = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    TextureView* rtv = a->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context().SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Taken after binding, so the count that rises next belongs to the clear: the clear opens
    // rendering here, and a begin made by SetRenderTargets would not add to it.
    const DeviceCounters before = counters();
    context().ClearRenderTarget(rtv, c1, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(counters().RenderingBegun, before.RenderingBegun + 1);
    CopyTextureAttribs copy;
    copy.pSrcTexture = a.get();
    copy.pDstTexture = b.get();
    // Image copies must be recorded outside rendering, so the context has to close what the clear
    // opened. The transition of the source needs the same.
    context().CopyTexture(copy);
    EXPECT_EQ(counters().RenderingEnded, before.RenderingEnded + 1);
    context().SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Paints the source green after it was copied while red. If the copy ran too late, the
    // destination would come out green as well.
    context().ClearRenderTarget(rtv, c2, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(counters().RenderingBegun, before.RenderingBegun + 2);

    // A copy-source / copy-destination flip of a small buffer ends rendering as well.
    Ref<Buffer> breaker = MakeBuffer(16);
    // Picks the opposite of whatever state the new buffer has, so the transition is a real change
    // whichever state buffers start in.
    const RESOURCE_STATE next = breaker->GetState() == RESOURCE_STATE_COPY_SOURCE ? RESOURCE_STATE_COPY_DEST
                                                                                  : RESOURCE_STATE_COPY_SOURCE;
    StateTransitionDesc flip(breaker.get(), RESOURCE_STATE_UNKNOWN, next);
    // The buffer has nothing to do with the render target, yet its barrier must close rendering
    // too, hence a second end to match the second begin.
    context().TransitionResourceStates(1, &flip);
    EXPECT_EQ(counters().RenderingEnded, before.RenderingEnded + 2);
    EXPECT_EQ(breaker->GetState(), next);
    context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);

    // The copy holds the first colour and the source the second, so each command saw the result of
    // the ones recorded before it and not of those after.
    const auto pixels_b = ReadTexture(*d_, *b);
    const auto pixels_a = ReadTexture(*d_, *a);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels_b.begin(), pixels_b.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixels_a.begin(), pixels_a.begin() + 4), (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

// Runs the whole suite twice, and names the variants so that a failure shows which way of
// rendering it came from.
INSTANTIATE_TEST_SUITE_P(Rendering, GfxClears, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DynamicRendering" : "RenderPasses"; });

// ---------------------------------------------------------------------------------------------

TEST_F(GfxResources, UpdateBufferIsOrderedBetweenEarlierAndLaterCommands) {
    // 64 bytes are exactly one row of 16 RGBA8 texels, so one copy carries the whole buffer.
    Ref<Buffer> b = MakeBuffer(64);
    Ref<Texture> t1 = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 1, BIND_SHADER_RESOURCE);
    Ref<Texture> t2 = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 1, BIND_SHADER_RESOURCE);
    const std::vector<std::uint8_t> one(64, 0x11), two(64, 0x22);
    // Both updates are recorded before anything is submitted. If an update wrote straight into the
    // buffer's memory, the second would overtake the first copy and t1 would hold 0x22 too.
    context().UpdateBuffer(b.get(), 0, 64, one.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    CopyRow(*b, 0, *t1, 0);
    context().UpdateBuffer(b.get(), 0, 64, two.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    CopyRow(*b, 0, *t2, 0);
    context().Flush();
    EXPECT_EQ(ReadTexture(*d_, *t1), one);
    EXPECT_EQ(ReadTexture(*d_, *t2), two);
    // After all the commands have run, the buffer itself keeps what the last update wrote.
    EXPECT_EQ(ReadBuffer(*d_, *b, 0, 64), two);
}

// Maps one dynamic buffer a thousand times and records a copy after each map. The copies run
// later, so each must still find its own contents in memory that later maps did not reuse.
TEST_F(GfxResources, EveryDiscardMapGetsMemoryOfItsOwn) {
    Ref<Buffer> dynamic = MakeBuffer(256, USAGE_DYNAMIC, BIND_UNIFORM_BUFFER);
    ASSERT_TRUE(dynamic);
    // One row for each map: 64 texels of 4 bytes are the 256 bytes of the buffer.
    Ref<Texture> out = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 64, 1000, BIND_SHADER_RESOURCE);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        auto* words = static_cast<std::uint32_t*>(context().MapBuffer(dynamic.get(), MAP_WRITE, MAP_FLAG_DISCARD));
        ASSERT_NE(words, nullptr);
        // Fills all 64 words of the mapping with the map's number, so a row tells which map its
        // data came from.
        std::fill(words, words + 64, i);
        context().UnmapBuffer(dynamic.get(), MAP_WRITE);
        CopyRow(*dynamic, 0, *out, i);
    }
    const auto bytes = ReadTexture(*d_, *out);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        // Row i begins at word i * 64. Checking its first and last word also finds a row mixed
        // from two maps.
        ASSERT_EQ(Word(bytes, i * 64, 4), i) << "row " << i;
        ASSERT_EQ(Word(bytes, i * 64 + 63, 4), i) << "row " << i;
    }
    context().FinishFrame();
}

// Makes the heap so small that the second frame has to wait for the first, and holds the GPU at
// that point. The maps must block until the first frame has completed, and must not overwrite
// memory it still reads.
TEST_F(GfxResources, DiscardMemoryReturnsOnlyAfterItsFrameCompleted) {
    EngineVkCreateInfo info = DefaultCreateInfo();
    // Twenty maps of 256 bytes are 5120, more than one page of 4096. Frame 1 takes two pages,
    // frame 2 gets the third for its first 16 maps and needs one of frame 1's pages for the 17th.
    info.DynamicHeapSize = 12u << 10;  // three pages; a frame of 20 maps takes two
    info.DynamicHeapPageSize = 4u << 10;
    // Replaces the device from SetUp, so references and resources are taken only after this call.
    Start(info);
    const VolkDeviceTable& vk = device().vk();
    auto event_info = VkInit<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    // While this event is unset, the GPU cannot get past the wait in frame 1, so that frame's
    // memory stays in use for as long as the test wants.
    VkEvent hold = VK_NULL_HANDLE;
    ASSERT_EQ(vk.vkCreateEvent(device().GetVkDevice(), &event_info, nullptr, &hold), VK_SUCCESS);
    Ref<Buffer> dynamic = MakeBuffer(256, USAGE_DYNAMIC, BIND_UNIFORM_BUFFER);
    constexpr std::uint32_t kMaps = 20;
    std::vector<Ref<Texture>> outputs;
    // Atomic, because the releasing thread writes it while this thread may read it.
    std::atomic<bool> released{false};
    std::thread releaser;
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        outputs.push_back(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 64, kMaps, BIND_SHADER_RESOURCE));
        if (frame == 1) {
            HoldTheGpu(*d_, hold);  // the GPU stops at the start of frame 1 until the host sets the event
        }
        if (frame == 2) {
            // The event must be set from another thread, as this one is about to block in
            // MapBuffer. The delay gives it time to fill the free page and arrive at the wait
            // while the GPU is still held.
            releaser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // Stored before the event is set, so once the GPU can move on the flag is already
                // true. In the other order a map could return early enough for the check below to
                // read false.
                released.store(true);
                vk.vkSetEvent(device().GetVkDevice(), hold);
            });
        }
        for (std::uint32_t i = 0; i < kMaps; ++i) {
            auto* words = static_cast<std::uint32_t*>(context().MapBuffer(dynamic.get(), MAP_WRITE, MAP_FLAG_DISCARD));
            ASSERT_NE(words, nullptr) << MessageLog::Get().All();
            // Gives each map of each frame its own number: 2016 is map 16 of frame 2. A row
            // holding another frame's number shows that its memory was handed out too soon.
            std::fill(words, words + 64, frame * 1000 + i);
            CopyRow(*dynamic, 0, *outputs.back(), i);
        }
        if (frame == 2) {
            // Frame 2 needed frame 1's first page: its maps could only end after the GPU did frame 1.
            EXPECT_TRUE(released.load());
        }
        // The frame's commands are submitted before the frame is closed, so later maps have
        // submitted work whose completion they can wait for.
        context().Flush();
        context().FinishFrame();
    }
    // The thread uses locals of this test by reference, and destroying a thread that was not
    // joined would end the program.
    releaser.join();
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        const auto bytes = ReadTexture(*d_, *outputs[frame - 1]);
        // Word 7 stands for the whole row, because each map filled its 64 words with a single
        // number.
        for (std::uint32_t i = 0; i < kMaps; ++i) EXPECT_EQ(Word(bytes, i * 64 + 7, 4), frame * 1000 + i);
    }
    // Later frames may have to wait as well, depending on how fast the GPU is, so the number of
    // waits has only a lower bound. The warning must appear once however many there are.
    EXPECT_GE(counters().DynamicHeapWaits, 1u);
    EXPECT_EQ(MessageLog::Get().CountContaining("in flight", DEBUG_MESSAGE_SEVERITY_WARNING), 1);
    // Frame 1 has been read back, so the GPU is past its wait and no longer uses the event.
    vk.vkDestroyEvent(device().GetVkDevice(), hold, nullptr);
}

TEST_F(GfxResources, TwoFramesInFlightKeepTheirDiscardMemory) {
    // Four pages, two a frame: a frame may take only the pages of the frame before last, which the
    // loop waits for; the last frame's are still unread, its GPU work held on an event.
    EngineVkCreateInfo info = DefaultCreateInfo();
    info.DynamicHeapSize = 16u << 10;
    info.DynamicHeapPageSize = 4u << 10;
    Start(info);
    const VolkDeviceTable& vk = device().vk();
    // As in the test before, 20 maps of 256 bytes need two pages. Two frames in flight therefore
    // fill the four pages exactly.
    constexpr std::uint32_t kFrames = 6, kMaps = 20;
    // One more than the frames, so a frame number can be used directly as index. Entry 0 is
    // created and destroyed like the others but no frame waits on it.
    std::vector<VkEvent> holds(kFrames + 1, VK_NULL_HANDLE);
    auto event_info = VkInit<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    for (VkEvent& hold : holds) ASSERT_EQ(vk.vkCreateEvent(device().GetVkDevice(), &event_info, nullptr, &hold), VK_SUCCESS);
    Ref<Fence> frames = device().CreateFence({"frames", FENCE_TYPE_CPU_WAIT_ONLY});
    Ref<Buffer> dynamic = MakeBuffer(256, USAGE_DYNAMIC, BIND_UNIFORM_BUFFER);
    std::vector<Ref<Texture>> outputs;
    for (std::uint32_t frame = 1; frame <= kFrames; ++frame) {
        // Lets the frame before last finish and waits for its fence value. Before frame 3 this
        // frees frame 1, while frame 2 stays held by its own event.
        if (frame > 2) {
            vk.vkSetEvent(device().GetVkDevice(), holds[frame - 2]);
            ASSERT_EQ(frames->Wait(frame - 2), FenceWaitResult::Reached);
        }
        outputs.push_back(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 64, kMaps, BIND_SHADER_RESOURCE));
        // Stops the GPU ahead of this frame's copies, so its dynamic memory remains unread until
        // the event is set two frames later.
        HoldTheGpu(*d_, holds[frame]);
        for (std::uint32_t i = 0; i < kMaps; ++i) {
            auto* words = static_cast<std::uint32_t*>(context().MapBuffer(dynamic.get(), MAP_WRITE, MAP_FLAG_DISCARD));
            ASSERT_NE(words, nullptr) << MessageLog::Get().All();
            std::fill(words, words + 64, frame * 1000 + i);
            CopyRow(*dynamic, 0, *outputs.back(), i);
        }
        // The fence reaches the number of the frame once its commands are done. The signal is
        // queued before Flush so that it goes out with this frame's work.
        context().EnqueueSignal(frames.get(), frame);
        context().Flush();
        context().FinishFrame();
    }
    // The loop sets events up to kFrames - 2, that is 4, so the last two frames are still held.
    // WaitForIdle below could not return without this.
    for (std::uint32_t frame = kFrames - 1; frame <= kFrames; ++frame) vk.vkSetEvent(device().GetVkDevice(), holds[frame]);
    context().WaitForIdle();
    // The fence wait had already freed the pages needed, so no map had to wait by itself. A heap
    // that overlooked completed frames would show up here.
    EXPECT_EQ(counters().DynamicHeapWaits, 0u);
    for (std::uint32_t frame = 1; frame <= kFrames; ++frame) {
        const auto bytes = ReadTexture(*d_, *outputs[frame - 1]);
        for (std::uint32_t i = 0; i < kMaps; ++i) {
            // Had a frame been given the pages of the one still held, the older frame's rows would
            // show the newer numbers, such as 3005 where 2005 belongs.
            EXPECT_EQ(Word(bytes, i * 64 + 5, 4), frame * 1000 + i) << "frame " << frame << " map " << i;
        }
    }
    // Safe for Vulkan only after WaitForIdle and the reads, when no submitted command refers to
    // the events any more.
    for (VkEvent hold : holds) vk.vkDestroyEvent(device().GetVkDevice(), hold, nullptr);
}

// Follows one texture through a series of transitions and checks the tracked state and the number
// of barriers. The steps build on each other, so their order matters.
TEST_F(GfxResources, TrackedStatesAndTheirBarriers) {
    Ref<Texture> texture = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16,
                                       BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS);
    EXPECT_TRUE(texture->IsInKnownState());
    // A new texture has a known state, namely undefined, which is different from the unknown state
    // set near the end of the test.
    EXPECT_EQ(texture->GetState(), RESOURCE_STATE_UNDEFINED);

    // UNKNOWN as the old state means that the tracked state is used, so callers need not know it.
    StateTransitionDesc to_copy(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST);
    context().TransitionResourceStates(1, &to_copy);
    EXPECT_EQ(texture->GetState(), RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0);

    // The texture is tracked as COPY_DEST, so naming RENDER_TARGET as the old state contradicts
    // it. The call reports the error but still moves the tracked state to the new one.
    StateTransitionDesc wrong_old(texture.get(), RESOURCE_STATE_RENDER_TARGET, RESOURCE_STATE_SHADER_RESOURCE);
    context().TransitionResourceStates(1, &wrong_old);
    ExpectOneError("differs from the tracked state");
    EXPECT_EQ(texture->GetState(), RESOURCE_STATE_SHADER_RESOURCE);

    struct Case {
        RESOURCE_STATE from, to;
        std::uint64_t barriers;
    };
    // The cases form a chain: each starts in the state the one before left. They can be extended
    // only by keeping that link, which the assertion in the loop checks.
    constexpr Case kCases[] = {
        {RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_SHADER_RESOURCE, 0},  // reads need no barrier
        {RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_UNORDERED_ACCESS, 1},
        {RESOURCE_STATE_UNORDERED_ACCESS, RESOURCE_STATE_UNORDERED_ACCESS, 1},  // writes stay ordered
        {RESOURCE_STATE_UNORDERED_ACCESS, RESOURCE_STATE_SHADER_RESOURCE, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ASSERT_EQ(texture->GetState(), c.from);
        const std::uint64_t before = counters().Barriers;
        StateTransitionDesc t(texture.get(), RESOURCE_STATE_UNKNOWN, c.to);
        context().TransitionResourceStates(1, &t);
        // Counts the difference, because the counter also holds the barriers from earlier in the
        // test.
        EXPECT_EQ(counters().Barriers - before, c.barriers);
    }

    // Without the update flag the barrier is recorded but the tracked state stays.
    StateTransitionDesc keep(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE, false);
    context().TransitionResourceStates(1, &keep);
    EXPECT_EQ(texture->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
    // The barrier above did move the image to the copy-source layout, so the tracker is brought in
    // line by hand. Otherwise later transitions would start from the wrong layout.
    texture->SetState(RESOURCE_STATE_COPY_SOURCE);

    texture->SetState(RESOURCE_STATE_UNKNOWN);
    EXPECT_FALSE(texture->IsInKnownState());
    // Puts back the state the image really has, after UNKNOWN was tried out.
    texture->SetState(RESOURCE_STATE_COPY_SOURCE);
    context().WaitForIdle();
}

TEST_F(GfxResources, OneCallMixesQuickAndGeneralTransitions) {
    // Textures from one state to another take the quick path; a buffer and a range of mips take
    // the general one, in between: every barrier must reach the command buffer, in place.
    std::vector<Ref<Texture>> t;
    for (int i = 0; i < 4; ++i) t.push_back(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_SHADER_RESOURCE));
    Ref<Buffer> buffer = MakeBuffer(64);
    StateTransitionDesc mips(t[1].get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST);
    // Naming a mip count is what makes this an explicit range. It still covers the whole texture,
    // so the tracked state can follow it.
    mips.MipLevelsCount = 1;
    const StateTransitionDesc batch[] = {
        {t[0].get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_SOURCE},
        {buffer.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST},
        mips,
        {t[2].get(), RESOURCE_STATE_UNDEFINED, RESOURCE_STATE_COPY_SOURCE},
        {t[3].get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST},
    };
    const std::uint64_t before = counters().Barriers;
    context().TransitionResourceStates(5, batch);
    // One barrier for each entry. Fewer would mean that barriers gathered on one path were lost
    // when the other took over.
    EXPECT_EQ(counters().Barriers - before, 5u);
    EXPECT_EQ(buffer->GetState(), RESOURCE_STATE_COPY_DEST);
    for (int i = 0; i < 4; ++i) {
        // Odd textures become copy destinations and even ones sources, which sets up the pairs 0
        // to 1 and 2 to 3 for the copies below.
        EXPECT_EQ(t[i]->GetState(), i % 2 ? RESOURCE_STATE_COPY_DEST : RESOURCE_STATE_COPY_SOURCE) << i;
    }
    // Copies that rely on those layouts without transitions: validation checks them at submission.
    for (int i = 0; i < 4; i += 2) {
        CopyTextureAttribs copy;
        copy.pSrcTexture = t[i].get();
        copy.pDstTexture = t[i + 1].get();
        // VERIFY records no transition of its own, so the copies depend entirely on the layouts
        // the batch has set.
        copy.SrcTextureTransitionMode = copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_VERIFY;
        context().CopyTexture(copy);
    }
    // Submits the work and waits, so that messages raised at submission are in the log before it
    // is checked.
    context().WaitForIdle();
    EXPECT_EQ(MessageLog::Get().Count(DEBUG_MESSAGE_SEVERITY_ERROR), 0) << MessageLog::Get().All();
}

// Keeps the image barriers the context records, by standing in for the driver's entry point.
class BarrierRecorder {
public:
    // Patches the device's own function table, which is why the const is cast away: the context's
    // calls go through the same table. The driver's function is saved first, so that it can be
    // called and put back.
    explicit BarrierRecorder(RenderDevice& device)
        : table_(const_cast<VolkDeviceTable&>(device.vk())), real_(table_.vkCmdPipelineBarrier2) {
        // Set before the table entry, because Record reads it as soon as a call arrives. There is
        // one pointer for the whole class, so only one recorder may exist at a time.
        recorder_ = this;
        table_.vkCmdPipelineBarrier2 = &Record;
    }
    ~BarrierRecorder() {
        // Restores the table before clearing the pointer, the reverse of the constructor, so
        // Record cannot be reached without a recorder. The recorder must end before its device, as
        // this writes to the device's table.
        table_.vkCmdPipelineBarrier2 = real_;
        recorder_ = nullptr;
    }
    // The barriers recorded since the last call.
    std::vector<VkImageMemoryBarrier2> Take() { return std::exchange(barriers_, {}); }

private:
    // Takes the place of a plain function pointer, which cannot carry an object, so it is static
    // and finds its recorder through recorder_. Buffer and memory barriers are not kept, but are
    // passed on with the rest.
    static void VKAPI_CALL Record(VkCommandBuffer commands, const VkDependencyInfo* dependency) {
        // When a call has only other barriers the count is 0 and the range is empty, so nothing is
        // added.
        const VkImageMemoryBarrier2* first = dependency->pImageMemoryBarriers;
        recorder_->barriers_.insert(recorder_->barriers_.end(), first, first + dependency->imageMemoryBarrierCount);
        // The real call is still made, so the images do change layout and the command buffer stays
        // valid for submission.
        recorder_->real_(commands, dependency);
    }
    static inline BarrierRecorder* recorder_ = nullptr;
    VolkDeviceTable& table_;
    PFN_vkCmdPipelineBarrier2 real_;
    std::vector<VkImageMemoryBarrier2> barriers_;
};

TEST_F(GfxResources, QuickTransitionsRecordTheBarriersOfTheGeneralPath) {
    // Each texture has a twin that makes the same transitions over an explicit range of every
    // subresource, which the general path takes; the barriers must agree in all but the image.
    // Batches change states and aspects amid runs of the same pair, as frames do.
    const BIND_FLAGS colour_bind = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET | BIND_UNORDERED_ACCESS;
    // Entries 0 to 3 are colour textures, 4 has depth only and 5 has depth with stencil. The
    // columns of the batches below follow these positions.
    std::vector<Ref<Texture>> quick, general;
    for (int i = 0; i < 6; ++i) {
        const bool depth = i >= 4;
        for (auto* list : {&quick, &general}) {
            list->push_back(depth ? MakeTexture(device(), i == 4 ? TEX_FORMAT_D32_FLOAT : TEX_FORMAT_D24_UNORM_S8_UINT,
                                                16, 16, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE)
                                  : MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, colour_bind));
        }
    }
    constexpr RESOURCE_STATE kRT = RESOURCE_STATE_RENDER_TARGET, kSR = RESOURCE_STATE_SHADER_RESOURCE,
                             kUA = RESOURCE_STATE_UNORDERED_ACCESS, kSrc = RESOURCE_STATE_COPY_SOURCE,
                             kDst = RESOURCE_STATE_COPY_DEST, kDW = RESOURCE_STATE_DEPTH_WRITE,
                             kDR = RESOURCE_STATE_DEPTH_READ, kKeep = RESOURCE_STATE_UNKNOWN;
    // The state each texture goes to in one batch, kKeep leaving it out.
    const std::vector<std::array<RESOURCE_STATE, 6>> kBatches = {
        {kSR, kSR, kSR, kDst, kDW, kSR},    // from the undefined state
        {kRT, kRT, kRT, kRT, kDR, kDW},     // one pair for the colours, then two for the depths
        {kSR, kSR, kKeep, kSR, kSR, kSR},   // back again, the depths after the colours in the same pair
        {kRT, kUA, kSrc, kDst, kKeep, kDR}, // the same old state to many new ones
        {kSR, kRT, kDst, kSrc, kDW, kKeep}, // each the reverse of the one before
    };
    // Made after the textures, so nothing recorded during their creation gets into the first
    // comparison. It ends with the test body, before the fixture gives up the device.
    BarrierRecorder recorder(device());
    for (std::size_t b = 0; b < kBatches.size(); ++b) {
        SCOPED_TRACE("batch " + std::to_string(b));
        std::vector<StateTransitionDesc> quick_batch, general_batch;
        for (std::size_t i = 0; i < quick.size(); ++i) {
            if (kBatches[b][i] == kKeep) continue;
            // Without a range the description stands for the whole texture, which the quick path
            // accepts.
            quick_batch.emplace_back(quick[i].get(), RESOURCE_STATE_UNKNOWN, kBatches[b][i]);
            StateTransitionDesc whole(general[i].get(), RESOURCE_STATE_UNKNOWN, kBatches[b][i]);
            // Names the same subresources through the remaining-count constants. That makes the
            // range explicit, and sends the twin down the general path.
            whole.MipLevelsCount = VK_REMAINING_MIP_LEVELS;
            whole.ArraySliceCount = VK_REMAINING_ARRAY_LAYERS;
            general_batch.push_back(whole);
        }
        // Taking the records after each call keeps the two paths apart. Both lists follow the same
        // order, so equal positions belong to a texture and its twin.
        context().TransitionResourceStates(static_cast<std::uint32_t>(quick_batch.size()), quick_batch.data());
        const std::vector<VkImageMemoryBarrier2> fast = recorder.Take();
        context().TransitionResourceStates(static_cast<std::uint32_t>(general_batch.size()), general_batch.data());
        const std::vector<VkImageMemoryBarrier2> slow = recorder.Take();
        // One barrier for each transition is expected from either path. These are assertions
        // because the loop below indexes both lists by position.
        ASSERT_EQ(fast.size(), quick_batch.size());
        ASSERT_EQ(slow.size(), general_batch.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            SCOPED_TRACE("transition " + std::to_string(i));
            const VkImageMemoryBarrier2 &f = fast[i], &s = slow[i];
            // The images must differ between twins, so each is checked against its own batch. This
            // also shows that the barriers kept the order of the descriptions.
            EXPECT_EQ(f.image, quick_batch[i].pTexture->GetVkImage());
            EXPECT_EQ(s.image, general_batch[i].pTexture->GetVkImage());
            EXPECT_EQ(f.sType, s.sType);
            EXPECT_EQ(f.pNext, s.pNext);
            EXPECT_EQ(f.srcStageMask, s.srcStageMask);
            EXPECT_EQ(f.srcAccessMask, s.srcAccessMask);
            EXPECT_EQ(f.dstStageMask, s.dstStageMask);
            EXPECT_EQ(f.dstAccessMask, s.dstAccessMask);
            EXPECT_EQ(f.oldLayout, s.oldLayout);
            EXPECT_EQ(f.newLayout, s.newLayout);
            EXPECT_EQ(f.srcQueueFamilyIndex, s.srcQueueFamilyIndex);
            EXPECT_EQ(f.dstQueueFamilyIndex, s.dstQueueFamilyIndex);
            // The range consists of five 32-bit fields without padding, so comparing bytes is
            // exact. Both paths must also write the counts in the same form, not one as a number
            // and the other as the remaining-count constant.
            EXPECT_EQ(std::memcmp(&f.subresourceRange, &s.subresourceRange, sizeof(f.subresourceRange)), 0);
            // Equal tracked states matter for the next batch too, since both twins take their old
            // state from the tracker.
            EXPECT_EQ(quick_batch[i].pTexture->GetState(), general_batch[i].pTexture->GetState());
        }
    }
    context().WaitForIdle();
}

// Drops a texture while a recorded copy still reads it, and follows it through the stages of
// release: pending, finished on the GPU, destroyed.
TEST_F(GfxResources, ReleasesWaitForTheGpuAndForUnsubmittedWork) {
    Ref<Texture> source = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_SHADER_RESOURCE);
    Ref<Texture> target = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_SHADER_RESOURCE);
    const std::uint64_t live = counters().LiveObjects;
    CopyTextureAttribs copy;
    copy.pSrcTexture = source.get();
    copy.pDstTexture = target.get();
    context().CopyTexture(copy);  // recorded, not submitted
    source.reset();
    EXPECT_EQ(counters().PendingReleases, 2u);  // the image and its shader view
    // The copy has not even been submitted, so a check that looked only at submitted work would
    // free the image too early. The call must leave both objects alone.
    device().ReleaseStaleResources();
    EXPECT_EQ(counters().LiveObjects, live) << "released while a recorded copy still reads it";
    context().Flush();
    context().WaitForIdle();
    // A finished GPU is not enough either: the objects stay alive until ReleaseStaleResources is
    // called again.
    EXPECT_EQ(counters().LiveObjects, live) << "destroyed before ReleaseStaleResources";
    device().ReleaseStaleResources();
    EXPECT_EQ(counters().LiveObjects, live - 2);
    EXPECT_EQ(counters().PendingReleases, 0u);
}

// Eight threads drop the last references to a thousand textures each, while this thread records,
// submits and destroys. Afterwards the counts must show that no release was lost or made twice.
TEST_F(GfxResources, ReleasesFromManyThreadsWhileTheContextWorks) {
    constexpr int kThreads = 8, kEach = 1000;
    // Taken before the batches are made, so the final comparison expects all their objects to be
    // gone.
    const std::uint64_t live = counters().LiveObjects;
    std::vector<std::vector<Ref<Texture>>> batches(kThreads);
    for (auto& batch : batches) {
        for (int i = 0; i < kEach; ++i) batch.push_back(MakeTexture(device(), TEX_FORMAT_R8_UNORM, 4, 4, BIND_SHADER_RESOURCE));
    }
    Ref<Texture> target = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    // Starts at the full number instead of counting up, so the loop below cannot see 0 before the
    // threads have begun.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (auto& batch : batches) {
        // Each thread works on a vector of its own, and batches does not change size while they
        // run, so the references stay valid and the vectors need no lock.
        threads.emplace_back([&batch, &running] {
            while (!batch.empty()) batch.pop_back();
            running.fetch_sub(1);
        });
    }
    const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // Keeps submitting and destroying while releases arrive, which makes the two sides overlap. It
    // ends when each thread has dropped its last texture.
    while (running.load() > 0) {
        context().ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), colour,
                                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().Flush();
        device().ReleaseStaleResources();
    }
    for (auto& thread : threads) thread.join();
    context().WaitForIdle();
    // Releases that came in after the loop's last round are still pending. With the threads joined
    // and the GPU idle, this call can destroy all of them.
    device().ReleaseStaleResources();
    EXPECT_EQ(counters().LiveObjects, live + 2);  // the target and its view
    EXPECT_EQ(counters().PendingReleases, 0u);
}

// Fills textures from host memory, from a buffer and from initial data, using layouts with gaps.
// The readback is tightly packed, so bytes from a gap would shift or spoil the comparison.
TEST_F(GfxResources, TextureDataFromHostAndBufferWithStrides) {
    // RGBA8 3D 4x4x2 from host memory with padded rows and slices.
    TextureDesc volume;
    volume.Name = "volume";
    volume.Type = RESOURCE_DIM_TEX_3D;
    volume.Width = volume.Height = 4;
    volume.ArraySizeOrDepth = 2;
    volume.Format = TEX_FORMAT_RGBA8_UNORM;
    volume.BindFlags = BIND_SHADER_RESOURCE;
    Ref<Texture> v = device().CreateTexture(volume);
    ASSERT_TRUE(v);
    constexpr std::uint32_t kStride = 20, kDepthStride = 96;  // 16 + 4, 4 rows + 16
    // The padding is filled with 0xEE, which no texel uses: the largest is 64 + 48 + 15 = 127. A
    // wrong stride therefore brings in a byte that cannot match.
    std::vector<std::uint8_t> host(kDepthStride * 2, 0xEE);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t z = 0; z < 2; ++z) {
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                // The position is built into the value, so a swapped row or slice shows: slice 1,
                // row 2, byte 3 holds 64 + 32 + 3 = 99.
                host[z * kDepthStride + y * kStride + x] = static_cast<std::uint8_t>(z * 64 + y * 16 + x);
                expected.push_back(static_cast<std::uint8_t>(z * 64 + y * 16 + x));
            }
        }
    }
    TextureSubResData data;
    data.pData = host.data();
    data.Stride = kStride;
    data.DepthStride = kDepthStride;
    context().UpdateTexture(v.get(), 0, 0, Box{0, 4, 0, 4, 0, 2}, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                            RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(ReadTexture(*d_, *v), expected);

    // BC1 8x8 (2x2 blocks) from a buffer at an offset, rows of blocks 24 bytes apart.
    Ref<Texture> bc = MakeTexture(device(), TEX_FORMAT_BC1_UNORM, 8, 8, BIND_SHADER_RESOURCE);
    ASSERT_TRUE(bc);
    // 16 bytes to be skipped, then two rows of blocks 24 bytes apart, of which 16 are data: two
    // blocks of 8 bytes.
    std::vector<std::uint8_t> blocks(16 + 48, 0);
    std::vector<std::uint8_t> expected_blocks;
    for (std::uint32_t row = 0; row < 2; ++row) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The 1 keeps each data byte different from the zeros in the gaps. The first row holds
            // 1 to 16, the second 17 to 32.
            blocks[16 + row * 24 + i] = static_cast<std::uint8_t>(row * 16 + i + 1);
            expected_blocks.push_back(static_cast<std::uint8_t>(row * 16 + i + 1));
        }
    }
    Ref<Buffer> source = MakeBuffer(blocks.size());
    context().UpdateBuffer(source.get(), 0, blocks.size(), blocks.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    TextureSubResData from_buffer;
    from_buffer.pSrcBuffer = source.get();
    from_buffer.SrcOffset = 16;
    // The stride counts bytes between rows of blocks, not rows of texels: 8 texels in height are
    // two such rows.
    from_buffer.Stride = 24;
    context().UpdateTexture(bc.get(), 0, 0, Box{0, 8, 0, 8, 0, 1}, from_buffer, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                            RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(ReadTexture(*d_, *bc), expected_blocks);

    // Initial data of two mips, then a copy of mip 1 into another texture's mip 0.
    TextureDesc mipped;
    mipped.Name = "mipped";
    mipped.Width = mipped.Height = 4;
    mipped.MipLevels = 2;
    mipped.Format = TEX_FORMAT_R32_FLOAT;
    mipped.BindFlags = BIND_SHADER_RESOURCE;
    mipped.Usage = USAGE_IMMUTABLE;
    std::vector<float> mip0(16, 1.0f), mip1 = {2.0f, 3.0f, 4.0f, 5.0f};
    // One entry for each mip, with its own stride: four floats or 16 bytes for the 4x4 level, two
    // floats or 8 bytes for the 2x2 level.
    const TextureSubResData subresources[] = {{mip0.data(), nullptr, 0, 16, 0}, {mip1.data(), nullptr, 0, 8, 0}};
    const TextureData initial{subresources, 2};
    Ref<Texture> m = device().CreateTexture(mipped, &initial);
    ASSERT_TRUE(m);
    Ref<Texture> small = MakeTexture(device(), TEX_FORMAT_R32_FLOAT, 2, 2, BIND_SHADER_RESOURCE);
    CopyTextureAttribs copy;
    copy.pSrcTexture = m.get();
    // Level 1 is 2x2, the size of the destination's level 0, which the copy uses by default.
    copy.SrcMipLevel = 1;
    copy.pDstTexture = small.get();
    context().CopyTexture(copy);
    const auto copied = ReadTexture(*d_, *small);
    EXPECT_EQ(std::memcmp(copied.data(), mip1.data(), 16), 0);
    // Level 0 is read as well, to show that its data was not mixed up with that of level 1.
    const auto level0 = ReadTexture(*d_, *m, 0);
    EXPECT_EQ(std::memcmp(level0.data(), mip0.data(), 64), 0);
}

// Clears each face of a cube through a view of its own, in a colour that encodes the number of the
// face.
TEST_F(GfxResources, CubeFacesAsRenderTargets) {
    TextureDesc cube;
    cube.Name = "cube";
    cube.Type = RESOURCE_DIM_TEX_CUBE;
    cube.Width = cube.Height = 8;
    // Six slices make one cube, with one slice for each face.
    cube.ArraySizeOrDepth = 6;
    cube.Format = TEX_FORMAT_RGBA8_UNORM;
    cube.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    Ref<Texture> texture = device().CreateTexture(cube);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE)->GetDesc().TextureDim, RESOURCE_DIM_TEX_CUBE);
    for (std::uint32_t face = 0; face < 6; ++face) {
        TextureViewDesc desc;
        desc.Name = "face";
        desc.ViewType = TEXTURE_VIEW_RENDER_TARGET;
        desc.TextureDim = RESOURCE_DIM_TEX_2D;
        // The view shows a single slice as a 2D texture, so a clear through it must touch this
        // face and no other.
        desc.FirstArraySlice = face;
        desc.NumArraySlices = 1;
        Ref<TextureView> view = texture->CreateView(desc);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->GetTexture(), texture.get());
        TextureView* rtv = view.get();
        // Dividing by 255 makes the stored 8-bit red equal to the face number: face 3 gives 3 /
        // 255, stored as 3.
        const float colour[4] = {face / 255.0f, 0, 0, 1};
        context().SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context().ClearRenderTarget(rtv, colour, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    // The faces are read after all the clears. If a clear had covered the whole cube, they would
    // all hold 5, the last one written.
    for (std::uint32_t face = 0; face < 6; ++face) EXPECT_EQ(ReadTexture(*d_, *texture, 0, face)[0], face);
}

// Checks which formats a view may have and which aspects it covers, then compares the reported
// bind flags with the features of the device.
TEST_F(GfxResources, ViewsOfTypelessAndDepthTextures) {
    TextureDesc desc;
    desc.Name = "typeless";
    desc.Width = desc.Height = 4;
    desc.Format = TEX_FORMAT_RGBA8_TYPELESS;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    Ref<Texture> typeless = device().CreateTexture(desc);
    ASSERT_TRUE(typeless);
    // A typeless format cannot be sampled as it is, so the default view takes the UNORM form.
    EXPECT_EQ(typeless->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE)->GetDesc().Format, TEX_FORMAT_RGBA8_UNORM);
    TextureViewDesc snorm;
    snorm.Name = "signed";
    snorm.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    snorm.Format = TEX_FORMAT_RGBA8_SNORM;
    EXPECT_TRUE(typeless->CreateView(snorm));
    // Eight bytes a texel against the texture's four, so this view must be refused, while the
    // SNORM form of the same size above is accepted.
    snorm.Format = TEX_FORMAT_RGBA16_SNORM;
    EXPECT_FALSE(typeless->CreateView(snorm));
    ExpectOneError("does not fit the texture's");

    Ref<Texture> depth = MakeTexture(device(), TEX_FORMAT_D24_UNORM_S8_UINT, 4, 4, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
    ASSERT_TRUE(depth);
    // A shader reads one aspect at a time, so the default shader view of a depth-stencil texture
    // shows depth. The view for rendering covers both.
    EXPECT_EQ(depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE)->aspect(), VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    EXPECT_EQ(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL)->aspect(),
              VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT});
    TextureViewDesc stencil;
    stencil.Name = "stencil";
    stencil.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    stencil.Format = TEX_FORMAT_X24_TYPELESS_G8_UINT;
    // The stencil is reached by asking for the format that names it, and the resulting view has
    // the stencil aspect alone.
    Ref<TextureView> stencil_view = depth->CreateView(stencil);
    ASSERT_TRUE(stencil_view);
    EXPECT_EQ(stencil_view->aspect(), VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT});
    stencil.Format = TEX_FORMAT_X32_TYPELESS_G8X24_UINT;  // the stencil of another depth format
    EXPECT_FALSE(depth->CreateView(stencil));
    ExpectOneError("does not fit the texture's");

    const TextureFormatInfoExt& d24 = device().GetTextureFormatInfoExt(TEX_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_TRUE(d24.BindFlags & BIND_DEPTH_STENCIL);
    EXPECT_TRUE(d24.BindFlags & BIND_SHADER_RESOURCE);
    // Bind flags follow the device's optimal-tiling features.
    struct Case {
        TEXTURE_FORMAT format;
        VkFormat vk;
    };
    constexpr Case kCases[] = {{TEX_FORMAT_RGBA8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
                               {TEX_FORMAT_BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
                               {TEX_FORMAT_R11G11B10_FLOAT, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
                               {TEX_FORMAT_D32_FLOAT, VK_FORMAT_D32_SFLOAT}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(GetTextureFormatAttribs(c.format).Name);
        VkFormatProperties properties{};
        // Asks Vulkan directly, so the layer's flags are compared with an independent source and
        // the test fits any device.
        vkGetPhysicalDeviceFormatProperties(device().GetVkPhysicalDevice(), c.vk, &properties);
        const auto features = properties.optimalTilingFeatures;
        const BIND_FLAGS bind = device().GetTextureFormatInfoExt(c.format).BindFlags;
        // The flags of the two sides have different bit values, so both are reduced to yes or no
        // before they are compared.
        EXPECT_EQ(bool(bind & BIND_SHADER_RESOURCE), bool(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT));
        EXPECT_EQ(bool(bind & BIND_RENDER_TARGET), bool(features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT));
        EXPECT_EQ(bool(bind & BIND_DEPTH_STENCIL), bool(features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT));
        EXPECT_EQ(bool(bind & BIND_UNORDERED_ACCESS), bool(features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT));
    }
}

// Compares the memory report with the sizes Vulkan itself requires, and checks that the figure
// returns to its start once the resources are released.
TEST_F(GfxResources, MemoryReportFollowsResources) {
    // Clears out releases still pending, so nothing unrelated is freed between the two reports.
    context().WaitForIdle();
    device().ReleaseStaleResources();
    const MemoryReport start = device().GetMemoryReport();
    Ref<Buffer> buffer = MakeBuffer(1u << 20);
    Ref<Texture> texture = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 64, 64, BIND_SHADER_RESOURCE);
    VkMemoryRequirements buffer_req{}, texture_req{};
    device().vk().vkGetBufferMemoryRequirements(device().GetVkDevice(), buffer->GetVkBuffer(), &buffer_req);
    device().vk().vkGetImageMemoryRequirements(device().GetVkDevice(), texture->GetVkImage(), &texture_req);
    const MemoryReport with = device().GetMemoryReport();
    // Uses the required sizes and not the requested ones, since Vulkan may ask for more than the
    // buffer's 1 MiB or the 16 KiB of texels.
    EXPECT_EQ(with.DeviceLocalInUse - start.DeviceLocalInUse, buffer_req.size + texture_req.size);
    EXPECT_EQ(with.HostVisibleInUse, start.HostVisibleInUse);
    EXPECT_GE(with.Pages, start.Pages);
    // Device memory is taken in pages of 64 MiB, so the allocated figure can grow only by whole
    // pages. It does not grow at all if the resources fit into existing ones.
    EXPECT_EQ(with.DeviceLocalAllocated - start.DeviceLocalAllocated, (with.Pages - start.Pages) * (64ull << 20));

    // A dynamic buffer's memory is the heap's, counted as host-visible.
    Ref<Buffer> dynamic = MakeBuffer(256, USAGE_DYNAMIC, BIND_UNIFORM_BUFFER);
    // The map is made first, so the comparison below sees the heap in use.
    context().MapBuffer(dynamic.get(), MAP_WRITE, MAP_FLAG_DISCARD);
    EXPECT_GT(device().GetMemoryReport().HostVisibleAllocated, start.HostVisibleAllocated);

    buffer.reset();
    texture.reset();
    // The references are gone, but the memory comes back only after the recorded work is
    // submitted, completed and its releases carried out.
    for (int frame = 0; frame < 2; ++frame) {
        context().Flush();
        context().FinishFrame();
    }
    context().WaitForIdle();
    device().ReleaseStaleResources();
    // Only the figure for memory in use must fall back to the start; no claim is made about the
    // allocated pages.
    EXPECT_EQ(device().GetMemoryReport().DeviceLocalInUse, start.DeviceLocalInUse);
}

// Each request breaks one rule and must give no object and one error naming the cause.
TEST_F(GfxResources, RequestsTheDeviceCannotCarryOutAreRefused) {
    // Large enough that the view sizes tried below stay inside the buffer, so the refusal comes
    // from the device's limit and not from the buffer's end.
    Ref<Buffer> big = MakeBuffer(160ull << 20);
    ASSERT_TRUE(big);
    Ref<Buffer> plain = MakeBuffer(64);
    Ref<Texture> bc1 = MakeTexture(device(), TEX_FORMAT_BC1_UNORM, 16, 16, BIND_SHADER_RESOURCE);
    ASSERT_TRUE(bc1);
    struct Case {
        const char* what;
        // The request is wrapped in a function so that it runs inside the loop, where its error
        // can be checked before the next one.
        std::function<bool()> made;  // true when the request gave an object
        const char* message;
    };
    const Case kCases[] = {
        {"2 samples", [&] { return bool(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET, 2)); },
         "2-sample"},
        {"render target of BC1", [&] { return bool(MakeTexture(device(), TEX_FORMAT_BC1_UNORM, 16, 16, BIND_RENDER_TARGET)); },
         "bind flags"},
        {"RTV of a BC1 texture",
         [&] {
             TextureViewDesc rtv;
             rtv.Name = "rtv";
             rtv.ViewType = TEXTURE_VIEW_RENDER_TARGET;
             return bool(bc1->CreateView(rtv));
         },
         "lacks the bind flag"},
        {"width 16385", [&] { return bool(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 16385, 4, BIND_SHADER_RESOURCE)); },
         "exceed the device's limits"},
        {"buffer view of 129 MiB",
         [&] { return bool(big->CreateView({"view", BUFFER_VIEW_SHADER_RESOURCE, 0, 129ull << 20})); },
         "maxStorageBufferRange"},
        {"buffer view at offset 8",
         [&] { return bool(big->CreateView({"view", BUFFER_VIEW_SHADER_RESOURCE, 8, 1024})); },
         "minStorageBufferOffsetAlignment"},
        {"map of a default buffer",
         [&] { return context().MapBuffer(plain.get(), MAP_WRITE, MAP_FLAG_DISCARD) != nullptr; },
         "only dynamic, CPU-writable buffers map"},
        {"dynamic buffer without CPU write",
         [&] {
             BufferDesc desc;
             desc.Name = "dynamic";
             desc.Size = 64;
             desc.Usage = USAGE_DYNAMIC;
             desc.BindFlags = BIND_UNIFORM_BUFFER;
             return bool(device().CreateBuffer(desc));
         },
         "CPU-writable"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.made());
        ExpectOneError(c.message);
    }
    // Within the limits the same view is made.
    EXPECT_TRUE(big->CreateView({"view", BUFFER_VIEW_SHADER_RESOURCE, 128ull << 20, 32ull << 20}));
    // The requests must be turned down before they reach Vulkan. If one got through, the
    // validation layer would complain here.
    EXPECT_NO_VALIDATION_ERRORS(d_->validation);
}

// A failure can be ordered for one kind of object. The next creation of that kind must then report
// an error and return an empty reference.
TEST_F(GfxResources, InjectedCreationFailuresAnswerNone) {
    device().InjectCreationFailure(ObjectKind::Texture);
    EXPECT_FALSE(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 4, 4, BIND_SHADER_RESOURCE));
    ExpectOneError("injected");
    EXPECT_TRUE(MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 4, 4, BIND_SHADER_RESOURCE));  // only the next one
    // Tried on a second kind as well, since textures and samplers are created by different calls.
    device().InjectCreationFailure(ObjectKind::Sampler);
    EXPECT_FALSE(device().CreateSampler({}));
    ExpectOneError("injected");
}

// Mixes a command recorded directly through Vulkan with commands of the context. Each paints over
// part of the one before, so the final texels show the order in which they ran.
TEST_F(GfxResources, NativeCommandsLandInOrderBetweenTheLayersCommands) {
    Ref<Texture> texture = MakeTexture(device(), TEX_FORMAT_RGBA8_UNORM, 4, 4, BIND_RENDER_TARGET);
    TextureView* rtv = texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    const float red[4] = {1, 0, 0, 1};
    context().SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().ClearRenderTarget(rtv, red, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);  // rendering is open
    StateTransitionDesc to_copy(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_COPY_DEST);
    // Does two things the native clear needs: it ends the open rendering, in which
    // vkCmdClearColorImage is not allowed, and it brings the image into the layout named in that
    // call.
    context().TransitionResourceStates(1, &to_copy);
    // Fetched after the transition, so the native command follows the barrier in the same stream
    // of commands.
    VkCommandBuffer commands = context().GetVkCommandBuffer();
    const VkClearColorValue green{{0.0f, 1.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    device().vk().vkCmdClearColorImage(commands, texture->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &green, 1,
                                       &range);
    const std::uint8_t blue[4] = {0, 0, 255, 255};
    // No stride is given, as there is only one row of one texel.
    TextureSubResData pixel;
    pixel.pData = blue;
    context().UpdateTexture(texture.get(), 0, 0, Box{0, 1, 0, 1, 0, 1}, pixel, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                            RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const auto bytes = ReadTexture(*d_, *texture);
    // Texel 0 was red, then green, then blue, and texel 1 stops at green. Red left anywhere here,
    // or green in texel 0, would mean that a command ran out of order.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8), (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

}  // namespace
}  // namespace gfx::test
