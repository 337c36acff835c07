// The renderer's Device on lavapipe without a window: creation, its settings, the pipeline-library
// and dynamic-rendering decisions, frame throttling, identity and the graphics layer's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "gfx/query.h"
#include "gfx/thread_pool.h"
#include "renderer_device_fixture.h"
#include "runtime/cvar.h"

namespace devuvo_z_avezirod::test {
namespace {

using namespace std::chrono_literals;

// The tests append the expected ending and compare the whole line, so a change to the renderer's
// wording has to be made here too.
constexpr const char* kLibrariesLine = "[devuvo_z_avezirod] game pipelines linked from parts (graphics pipeline libraries, D132): ";
constexpr const char* kDrawingLine = "[devuvo_z_avezirod] drawing with ";

// Adds nothing to the fixture; it gives the tests of this suite their name.
class RendererDevice : public RendererDeviceTest {};

TEST_F(RendererDevice, TheDeviceKeysAreRegistered) {
    struct Case {
        const char* name;
        rex::cvar::FlagType type;
        const char* default_text;
        std::vector<std::string> allowed;
    };
    const Case kCases[] = {
        {"devuvo_z_avezirod_present_mode", rex::cvar::FlagType::kString, "", {}},
        {"devuvo_z_avezirod_dynamic_rendering", rex::cvar::FlagType::kBool, "true", {}},
        {"devuvo_z_avezirod_pipeline_library", rex::cvar::FlagType::kString, "auto", {"auto", "on", "off"}},
    };
    const std::vector<rex::cvar::FlagSummary> flags = rex::cvar::ListFlags();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(flags.begin(), flags.end(), [&](const auto& f) { return f.name == c.name; });
        // Stops the test here, because the checks below dereference `found`.
        ASSERT_NE(found, flags.end());
        EXPECT_EQ(found->type, c.type);
        EXPECT_EQ(found->category, "DevuvoZAvezirod");
        EXPECT_EQ(found->default_text, c.default_text);
        EXPECT_EQ(found->allowed_values, c.allowed);
        EXPECT_FALSE(found->description.empty());
    }
    // Only the three words reach the probe: any other text is refused and the value kept.
    ScopedKey on("devuvo_z_avezirod_pipeline_library", "on");
    // Checked while the value is "on", which differs from the default "auto", so a refused text
    // that reset the key would be noticed.
    for (const char* refused : {"AUTO", "yes", ""}) {
        EXPECT_FALSE(rex::cvar::SetFlagByName("devuvo_z_avezirod_pipeline_library", refused)) << refused;
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_pipeline_library"), "on");
    }
    ScopedKey odd("devuvo_z_avezirod_present_mode", "VSync");  // kept as given: the device warns
    EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_present_mode"), "VSync");
}

TEST_F(RendererDevice, WithoutAWindowThereIsNoSwapChain) {
    std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created) << RendererLog::Get().All();
    EXPECT_FALSE(device->swap_chain);
    // The fence is used right below, so a missing one ends the test instead of crashing it.
    ASSERT_TRUE(device->frame_fence);
    EXPECT_EQ(device->frame_fence->GetDesc().Name, "DevuvoZAvezirod frames");
    EXPECT_EQ(device->frame_fence->GetDesc().Type, gfx::FENCE_TYPE_CPU_WAIT_ONLY);
    const std::string adapter = device->render_device->GetAdapterInfo().Description;
    // The adapter's name comes from the device itself, so the line holds whatever name the driver
    // reports. Count compares the whole text, and 1 also rules out a repeated line.
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] Vulkan device on " + adapter + ", without a window"),
              1)
        << RendererLog::Get().All();
    EXPECT_EQ(device->max_viewport_width, 16384u);
    EXPECT_EQ(device->max_viewport_height, 16384u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] viewports up to 16384x16384 host pixels (D134)"), 1);
}

// Takes away one requirement at a time, and expects Create to return false with exactly one
// matching error line and no frame fence.
TEST_F(RendererDevice, CreationFailsWithoutWhatTheRendererNeeds) {
    struct Case {
        const char* name;
        std::vector<const char*> hidden;
        bool fence_fails;
        const char* error;
    };
    const Case kCases[] = {
        {"no scalar block layout", {"ScalarBlockLayout"}, false, "[devuvo_z_avezirod] could not create the Vulkan device"},
        {"no independent blend", {"IndependentBlend"}, false, "[devuvo_z_avezirod] could not create the Vulkan device"},
        {"no frame fence", {}, true, "[devuvo_z_avezirod] could not create the frame fence"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cases share one log, and the first two expect the same text, so without this the second
        // would count 2.
        RendererLog::Get().Clear();
        // Assigns the whole list, so the last case starts with nothing hidden and fails through
        // its fence alone.
        mask_.HiddenFeatures = c.hidden;
        // The failure is injected into the finished render device, so the device itself is made
        // and only the fence creation fails. The lambda refers to this iteration's `c`, and the
        // next iteration replaces the hook before its Make.
        device_testing::SetDeviceMadeHook([&](gfx::RenderDevice& made) {
            if (c.fence_fails) made.InjectCreationFailure(gfx::ObjectKind::Fence);
        });
        std::unique_ptr<Device> device = Make();
        EXPECT_FALSE(created);
        EXPECT_EQ(RendererLog::Get().Count(kError, c.error), 1) << RendererLog::Get().All();
        EXPECT_FALSE(device->frame_fence);
    }
    RendererLog::Get().Clear();  // the failures' own error lines
}

// Checks both ends: what the creation record asked for and what the device then has. With
// half_float true the record says optional and lavapipe turns the feature on; with false it is
// disabled and must stay off.
TEST_F(RendererDevice, SixteenBitFloatsAreAskedOnlyForHalfFloat) {
    for (const bool half_float : {true, false}) {
        SCOPED_TRACE(half_float);
        std::unique_ptr<Device> device = Make(nullptr, half_float);
        ASSERT_TRUE(created);
        EXPECT_EQ(seen_.Features.ShaderFloat16,
                  half_float ? gfx::DEVICE_FEATURE_STATE_OPTIONAL : gfx::DEVICE_FEATURE_STATE_DISABLED);
        EXPECT_EQ(device->render_device->GetDeviceInfo().Features.ShaderFloat16 == gfx::DEVICE_FEATURE_STATE_ENABLED,
                  half_float);
    }
}

TEST_F(RendererDevice, TheDeviceHasTheRenderersPoolsHeapAndThreads) {
    std::unique_ptr<Device> device = Make(nullptr, false, 0);
    ASSERT_TRUE(created);
    gfx::RenderDevice& render_device = *device->render_device;
    EXPECT_EQ(render_device.GetDeviceInfo().Features.OcclusionQueries, gfx::DEVICE_FEATURE_STATE_ENABLED);
    EXPECT_EQ(render_device.GetDeviceInfo().Features.ScalarBlockLayout, gfx::DEVICE_FEATURE_STATE_ENABLED);
    // The references are kept so that each query holds its slot; if they were dropped, slots could
    // come free and the 4,097th query would prove nothing.
    std::vector<gfx::Ref<gfx::Query>> queries;
    for (int i = 0; i < 4096; ++i) queries.push_back(render_device.CreateQuery({"pool", gfx::QUERY_TYPE_OCCLUSION}));
    EXPECT_TRUE(queries.back()) << "the 4,096th occlusion query";
    // The refusal also has to be silent, since an error line would fail the test in TearDown.
    EXPECT_FALSE(render_device.CreateQuery({"pool", gfx::QUERY_TYPE_OCCLUSION})) << "the 4,097th";

    gfx::BufferDesc desc;
    desc.Name = "dynamic";
    desc.Size = 256;
    desc.Usage = gfx::USAGE_DYNAMIC;
    desc.CPUAccessFlags = gfx::CPU_ACCESS_WRITE;
    desc.BindFlags = gfx::BIND_UNIFORM_BUFFER;
    gfx::Ref<gfx::Buffer> buffer = render_device.CreateBuffer(desc);
    // The map makes the dynamic buffer take memory before the report is read, with 256 bytes that
    // hardly add to the total.
    ASSERT_NE(device->context->MapBuffer(buffer.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD), nullptr);
    // The lower bound is 256 MiB (268,435,456 bytes). The upper one leaves less than 64 MiB for
    // all other host-visible memory, so a second heap of that size would be noticed.
    const std::uint64_t host_visible = render_device.GetMemoryReport().HostVisibleAllocated;
    EXPECT_GE(host_visible, 256ull << 20) << "the dynamic heap";
    EXPECT_LT(host_visible, 320ull << 20);
    // Has to come before the loop below, where each Make overwrites seen_. The page is 1 MiB, or
    // 1,048,576 bytes.
    EXPECT_EQ(seen_.DynamicHeapPageSize, 1u << 20);

    // Zero asks for the default of 4 threads; any other count, here 3, is expected as given.
    for (const auto& [asked, expected] : {std::pair{0u, 4u}, std::pair{3u, 3u}}) {
        SCOPED_TRACE(asked);
        std::unique_ptr<Device> threaded = Make(nullptr, false, asked);
        ASSERT_TRUE(created);
        ASSERT_NE(threaded->render_device->GetShaderCompilationThreadPool(), nullptr);
        EXPECT_EQ(threaded->render_device->GetShaderCompilationThreadPool()->thread_count(), expected);
    }
}

// Lavapipe is not an NVIDIA GPU, so "auto" refuses it by vendor, while "on" probes any vendor and
// accepts it. This takes the decision through to the extensions the real device enables.
TEST_F(RendererDevice, PipelineLibrariesOnLavapipeFollowTheKey) {
    struct Case {
        const char* key;
        bool libraries;
        const char* log;
    };
    const Case kCases[] = {{"auto", false, "off: no NVIDIA GPU"}, {"on", true, "on"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        RendererLog::Get().Clear();
        // Set before Make, because the decision is taken during creation. Declared before the
        // device, it also outlives it.
        ScopedKey key("devuvo_z_avezirod_pipeline_library", c.key);
        std::unique_ptr<Device> device = Make();
        ASSERT_TRUE(created) << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().Count(kInfo, std::string(kLibrariesLine) + c.log), 1) << RendererLog::Get().All();
        EXPECT_EQ(device->pipeline_libraries, c.libraries);
        EXPECT_TRUE(device->dynamic_rendering);
        EXPECT_EQ(RendererLog::Get().Count(kInfo, std::string(kDrawingLine) + "dynamic rendering (D130)"), 1);
        // Both extensions must follow the decision together; a refusal may not leave one of them
        // enabled.
        for (const char* extension : {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"}) {
            EXPECT_EQ(device->render_device->IsExtensionEnabled(extension), c.libraries) << extension;
        }
        const PipelineLibraryCounters counts = device->PipelineLibraryCounts();
        // One sum stands for five checks: no pipeline has been made yet, so each counter has to be
        // 0.
        EXPECT_EQ(counts.parts_made + counts.parts_reused + counts.linked + counts.replaced_by_whole + counts.made_whole,
                  0u);
    }
}

// Reaches render passes in two ways, by the key and by a device that lacks the feature, and
// expects a different log text for each so that a reader of the log can tell them apart.
TEST_F(RendererDevice, RenderPassesWhenDynamicRenderingIsOffOrMissing) {
    struct Case {
        const char* name;
        const char* dynamic_key;
        bool masked;
        const char* drawing;
        const char* libraries;
    };
    const Case kCases[] = {
        {"key off", "false", false, "render passes (devuvo_z_avezirod_dynamic_rendering off)",
         "off: dynamic rendering off (D130)"},
        {"device without it", "true", true, "render passes: the device has no dynamic rendering",
         "off: the device has no dynamic rendering (D130)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RendererLog::Get().Clear();
        // With "on" instead of "auto", lavapipe's vendor cannot be the reason for the refusal;
        // only the missing dynamic rendering can.
        ScopedKey libraries("devuvo_z_avezirod_pipeline_library", "on");
        ScopedKey dynamic("devuvo_z_avezirod_dynamic_rendering", c.dynamic_key);
        // mask_ lives as long as the test, so what an earlier case hid is removed first.
        mask_.HiddenFeatures.clear();
        if (c.masked) mask_.HiddenFeatures.push_back("DynamicRendering");
        std::unique_ptr<Device> device = Make();
        ASSERT_TRUE(created) << RendererLog::Get().All();
        EXPECT_FALSE(device->dynamic_rendering);
        EXPECT_FALSE(device->pipeline_libraries);
        EXPECT_EQ(device->render_device->render_pass_cache() != nullptr, true) << "drawing with render passes";
        EXPECT_EQ(RendererLog::Get().Count(kInfo, std::string(kDrawingLine) + c.drawing + " (D130)"), 1)
            << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().Count(kInfo, std::string(kLibrariesLine) + c.libraries), 1)
            << RendererLog::Get().All();
        // With the key off, the feature is not requested at all. In the masked case it is still
        // requested as optional, and the device comes up without it instead of failing.
        EXPECT_EQ(seen_.FeaturesVk.DynamicRendering, c.masked ? gfx::DEVICE_FEATURE_STATE_OPTIONAL
                                                              : gfx::DEVICE_FEATURE_STATE_DISABLED);
    }
}

// The GPU is held from frame `held` on; frame `waits` is the first that must wait for it.
TEST_F(RendererDevice, FramesWaitOnlyForTheFrameTwoBefore) {
    struct Case {
        std::uint64_t held;
        std::uint64_t waits;
    };
    // In the first case frames 1 and 2 go through and frame 3 waits for the held frame 1. In the
    // second the hold starts at frame 8: frame 9 needs only frame 7, which can finish, and frame
    // 10 is the first to wait. The later start shows that the rule holds beyond the first frames.
    for (const Case& c : {Case{1, 3}, Case{8, 10}}) {
        SCOPED_TRACE(c.waits);
        std::unique_ptr<Device> device = Make();
        ASSERT_TRUE(created);
        std::unique_ptr<GpuHold> hold;
        for (std::uint64_t frame = 1; frame < c.waits; ++frame) {
            // Made just before this frame is submitted, so earlier frames can still complete.
            if (frame == c.held) hold = std::make_unique<GpuHold>(*device);
            const double waited = device->SubmitWithoutPresent();
            // Frames 1 and 2 have no frame two before them, so their wait is exactly 0. Later
            // frames may wait briefly for real work, so their time is not checked.
            if (frame < 3) {
                EXPECT_EQ(waited, 0.0) << frame;
            }
        }
        // The call blocks until the hold is released, so it runs on another thread and this one
        // stays free to release it.
        std::future<double> blocked = std::async(std::launch::async, [&] { return device->SubmitWithoutPresent(); });
        EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "frame " << c.waits << " waits";
        // Taken before Release, so the measured time covers the whole stretch from the release to
        // the return.
        const auto released = std::chrono::steady_clock::now();
        hold->Release();
        const double waited = blocked.get();
        const double since_release =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
        // The frame was blocked for about 100 ms; the bound of 50 leaves room for a late start of
        // the thread.
        EXPECT_GE(waited, 50.0) << "the wait counts the time the GPU was held";
        EXPECT_GE(waited, since_release);
        EXPECT_EQ(device->frames_submitted, c.waits);
        // Frame N returns only once frame N - 2 is complete: after frame 3 the fence is at 1 or
        // more, after frame 10 at 8 or more.
        EXPECT_GE(device->frame_fence->GetCompletedValue(), c.waits - 2);
        // GpuHold keeps a reference to the device and uses it in its destructor, so it goes while
        // the device still exists.
        hold.reset();
    }
}

TEST_F(RendererDevice, CountersAfterFiveFrames) {
    std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created);
    for (int i = 0; i < 5; ++i) device->SubmitWithoutPresent();
    const Device::FrameCounts counts = device->FrameCounters();
    EXPECT_EQ(counts.frames_submitted, 5u);
    EXPECT_LE(counts.frames_completed, 5u);
    // The fifth submission waited for frame 3, so 3, 4 or 5 frames may be complete here, depending
    // on how fast the GPU is.
    EXPECT_GE(counts.frames_completed, 3u) << "at most two frames in flight";
    // The GPU may have caught up or not, so only the order of the two values is certain.
    EXPECT_GE(counts.queue_next, counts.queue_completed);
    EXPECT_GT(counts.queue_next, 0u);
}

TEST_F(RendererDevice, GpuIdentityNamesVendorDeviceDriverAndCache) {
    std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created);
    const std::string identity = device->GpuIdentity();
    EXPECT_EQ(identity.substr(0, 6), "10005 ") << identity;
    // Five vendor digits, four for the device, eight for the driver and 32 for the cache UUID make
    // 49, and three spaces bring it to 52.
    EXPECT_EQ(identity.size(), 52u) << identity;
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef "), std::string::npos) << identity;
    EXPECT_EQ(Device().GpuIdentity(), "") << "no render device";

    const std::uint8_t uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // Fixed inputs pin the format: lowercase hex, with the driver version 0x1234 padded to
    // 00001234. The vendor has four digits here, so the length is 51 and not 52 as on lavapipe.
    const std::string formatted = FormatGpuIdentity(0x10de, 0x2684, 0x1234, uuid);
    EXPECT_EQ(formatted, "10de 2684 00001234 00112233445566778899aabbccddeeff");
    EXPECT_EQ(formatted.size(), 51u);
}

// Lavapipe supports the format, so the unmasked pass expects true; hiding the format from the same
// device must turn the answer to false.
TEST_F(RendererDevice, D24S8NeedsDepthAndShaderUse) {
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        mask_.HiddenFormats.clear();
        if (masked) mask_.HiddenFormats.push_back(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
        std::unique_ptr<Device> device = Make();
        ASSERT_TRUE(created);
        EXPECT_EQ(SupportsD24S8(*device->render_device), !masked);
    }
}

// First calls the handler directly to pin its wording and levels, then sends a message through the
// graphics layer to show that Create installed it. Info lines leave out the function, while
// warnings and errors add it in parentheses; a fatal error is logged at the error level. Null
// texts count as empty, so a warning with neither text ends in two spaces and "()".
TEST_F(RendererDevice, GraphicsLayerMessagesReachTheLog) {
    struct Case {
        gfx::DEBUG_MESSAGE_SEVERITY severity;
        const char* message;
        const char* function;
        int level;
        const char* line;
    };
    const Case kCases[] = {
        {gfx::DEBUG_MESSAGE_SEVERITY_INFO, "made", "Make", kInfo, "[devuvo_z_avezirod] graphics layer: made"},
        {gfx::DEBUG_MESSAGE_SEVERITY_WARNING, "slow", "Draw", kWarning, "[devuvo_z_avezirod] graphics layer: slow (Draw)"},
        {gfx::DEBUG_MESSAGE_SEVERITY_ERROR, "bad", "Vulkan", kError, "[devuvo_z_avezirod] graphics layer: bad (Vulkan)"},
        {gfx::DEBUG_MESSAGE_SEVERITY_FATAL_ERROR, "lost", "Submit", kError,
         "[devuvo_z_avezirod] graphics layer: lost (Submit)"},
        {gfx::DEBUG_MESSAGE_SEVERITY_WARNING, nullptr, nullptr, kWarning, "[devuvo_z_avezirod] graphics layer:  ()"},
        {gfx::DEBUG_MESSAGE_SEVERITY_INFO, nullptr, "Make", kInfo, "[devuvo_z_avezirod] graphics layer: "},
    };
    const gfx::DebugMessageCallbackType handler = device_testing::MessageHandler();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        RendererLog::Get().Clear();
        // The file name and line number are passed, but the expected lines do not contain them.
        handler(c.severity, c.message, c.function, "file.cpp", 12);
        EXPECT_EQ(RendererLog::Get().Count(c.level, c.line), 1) << RendererLog::Get().All();
        // Together with the count above, this shows that a message gives one line in all, not a
        // second one at another level.
        EXPECT_EQ(RendererLog::Get().Lines().size(), 1u);
    }
    // Removes the last case's line, so that the checks below start from an empty log.
    RendererLog::Get().Clear();
    // Create installs it: the layer's own reports arrive through it.
    std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created);
    // Goes through the layer's own reporting instead of `handler`, so the line appears only if
    // creating the device connected the two.
    gfx::ReportMessage(gfx::DEBUG_MESSAGE_SEVERITY_WARNING, "from the layer", "Here", "file.cpp", 1);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] graphics layer: from the layer (Here)"), 1);
    RendererLog::Get().Clear();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
