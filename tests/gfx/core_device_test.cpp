// Device creation, feature negotiation, fences and device loss on lavapipe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "gfx/fence.h"
#include "gfx_test_device.h"

namespace gfx::test {
namespace {

// The message log is shared by the whole process. Clearing it before each test keeps the message
// counts from including what earlier tests logged.
class GfxDevice : public ::testing::Test {
protected:
    void SetUp() override { MessageLog::Get().Clear(); }
};

// Changes the entries of Features but not those of FeaturesVk, which keep the values of
// DefaultCreateInfo. With optional entries, a feature that the device lacks would come back
// disabled instead of making creation fail, so the caller has to check the resulting states.
EngineVkCreateInfo EverythingOptional() {
    EngineVkCreateInfo info = DefaultCreateInfo();
    ForEachFeature(info.Features, [](const char*, DEVICE_FEATURE_STATE& state) { state = DEVICE_FEATURE_STATE_OPTIONAL; });
    return info;
}

TEST_F(GfxDevice, CreationReportsEveryFeatureAndTheDevicesLimits) {
    auto d = MakeDevice(EverythingOptional());
    ASSERT_TRUE(*d) << MessageLog::Get().All();
    const RenderDeviceInfo& info = d->device->GetDeviceInfo();
    EXPECT_EQ(info.Type, RENDER_DEVICE_TYPE_VULKAN);
    EXPECT_GE(info.APIVersion, VK_API_VERSION_1_3);
    // A copy, because the visitor takes each state by mutable reference and the device's info is
    // const.
    DeviceFeatures features = info.Features;
    ForEachFeature(features, [](const char* name, DEVICE_FEATURE_STATE& state) {
        EXPECT_EQ(state, DEVICE_FEATURE_STATE_ENABLED) << name;
    });
    EXPECT_EQ(d->device->GetDeviceFeaturesVk().DynamicRendering, DEVICE_FEATURE_STATE_ENABLED);
    EXPECT_EQ(d->device->GetDeviceFeaturesVk().HostImageCopy, DEVICE_FEATURE_STATE_DISABLED);

    const GraphicsAdapterInfo& adapter = d->device->GetAdapterInfo();
    // Asks Vulkan directly, so the adapter info is compared with the driver's own answers and not
    // with a second copy from the engine.
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(d->device->GetVkPhysicalDevice(), &properties);
    EXPECT_EQ(adapter.MaxStorageBufferRange, properties.limits.maxStorageBufferRange);
    EXPECT_EQ(adapter.MaxStorageBufferRange, 134217728u);  // lavapipe's
    EXPECT_EQ(adapter.MinStorageBufferOffsetAlignment, properties.limits.minStorageBufferOffsetAlignment);
    EXPECT_EQ(adapter.MinUniformBufferOffsetAlignment, properties.limits.minUniformBufferOffsetAlignment);
    EXPECT_EQ(adapter.Description, properties.deviceName);
    EXPECT_EQ(adapter.VendorId, properties.vendorID);
    EXPECT_EQ(0, std::memcmp(adapter.PipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE));
    EXPECT_EQ(adapter.MaxTexture2DDimension, properties.limits.maxImageDimension2D);
    EXPECT_NE(d->device->GetVkDevice(), VK_NULL_HANDLE);
    EXPECT_NE(d->device->GetVkQueue(), VK_NULL_HANDLE);
    EXPECT_EQ(d->device->CreateSuperResolutionFactory(), nullptr);
    EXPECT_CLEAN(*d);
}

TEST_F(GfxDevice, HiddenFeaturesAreNegotiated) {
    EngineVkCreateInfo optional = DefaultCreateInfo();
    // Hiding a feature makes the engine treat it as unsupported. When it is optional, creation
    // goes on and reports it as disabled, and features that are not hidden are unaffected.
    optional.Features.DepthClamp = DEVICE_FEATURE_STATE_OPTIONAL;
    optional.Mask.HiddenFeatures = {"DepthClamp"};
    auto without_clamp = MakeDevice(optional);
    ASSERT_TRUE(*without_clamp);
    EXPECT_EQ(without_clamp->device->GetDeviceInfo().Features.DepthClamp, DEVICE_FEATURE_STATE_DISABLED);
    EXPECT_EQ(without_clamp->device->GetDeviceInfo().Features.IndependentBlend, DEVICE_FEATURE_STATE_ENABLED);
    EXPECT_CLEAN(*without_clamp);

    MessageLog::Get().Clear();
    EngineVkCreateInfo required = DefaultCreateInfo();
    // The default request does not make this feature optional, so hiding it must make creation
    // fail, with one message that names it.
    required.Mask.HiddenFeatures = {"IndependentBlend"};
    auto refused = MakeDevice(required);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(MessageLog::Get().CountContaining("IndependentBlend"), 1) << MessageLog::Get().All();

    MessageLog::Get().Clear();
    EngineVkCreateInfo not_asked = DefaultCreateInfo();
    // A feature that is not asked for stays off even where the device has it; the first test sees
    // WireframeFill enabled on the same driver.
    not_asked.Features.WireframeFill = DEVICE_FEATURE_STATE_DISABLED;
    not_asked.FeaturesVk.DynamicRendering = DEVICE_FEATURE_STATE_DISABLED;
    auto plain = MakeDevice(not_asked);
    ASSERT_TRUE(*plain);
    EXPECT_EQ(plain->device->GetDeviceInfo().Features.WireframeFill, DEVICE_FEATURE_STATE_DISABLED);
    EXPECT_EQ(plain->device->GetDeviceFeaturesVk().DynamicRendering, DEVICE_FEATURE_STATE_DISABLED);
    // With dynamic rendering off, the device must have a render pass cache.
    EXPECT_NE(plain->device->render_pass_cache(), nullptr);
}

TEST_F(GfxDevice, ExtraExtensionsWithTheirFeatureChain) {
    // The create info points to this struct, so it has to stay alive until MakeDevice returns.
    VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT library{};
    library.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
    library.graphicsPipelineLibrary = VK_TRUE;
    EngineVkCreateInfo info = DefaultCreateInfo();
    // Both names are needed, because Vulkan makes the graphics pipeline library extension depend
    // on VK_KHR_pipeline_library.
    info.DeviceExtensionNames = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
    info.pDeviceExtensionFeatures = &library;
    auto d = MakeDevice(info);
    ASSERT_TRUE(*d) << MessageLog::Get().All();
    EXPECT_TRUE(d->device->IsExtensionEnabled("VK_KHR_pipeline_library"));
    EXPECT_TRUE(d->device->IsExtensionEnabled("VK_EXT_graphics_pipeline_library"));
    EXPECT_FALSE(d->device->IsExtensionEnabled("VK_EXT_no_such_extension"));
    EXPECT_CLEAN(*d);

    MessageLog::Get().Clear();
    EngineVkCreateInfo missing = DefaultCreateInfo();
    // An extension that cannot be found makes creation fail rather than being skipped, and the one
    // message says which it was.
    missing.DeviceExtensionNames = {"VK_EXT_no_such_extension"};
    EXPECT_FALSE(*MakeDevice(missing));
    EXPECT_EQ(MessageLog::Get().CountContaining("VK_EXT_no_such_extension"), 1);
}

TEST_F(GfxDevice, TwoDevicesInOneProcessEachClearAndReadBack) {
    auto first = MakeDevice();
    auto second = MakeDevice();
    ASSERT_TRUE(*first && *second);
    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 1};
    Ref<Texture> a = MakeTexture(*first->device, TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    Ref<Texture> b = MakeTexture(*second->device, TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_RENDER_TARGET);
    // Both clears are recorded before either texture is read, and the colours differ, so state
    // shared between the devices would show up as the wrong colour.
    first->context->ClearRenderTarget(a->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), red,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    second->context->ClearRenderTarget(b->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), blue,
                                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const auto pixels_a = ReadTexture(*first, *a);
    const auto pixels_b = ReadTexture(*second, *b);
    // Four bytes are one RGBA8 texel. The first texel of one texture and the last of the other are
    // compared.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels_a.begin(), pixels_a.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixels_b.end() - 4, pixels_b.end()), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_CLEAN(*first);
    EXPECT_CLEAN(*second);
}

TEST_F(GfxDevice, FencesAndQueueValues) {
    auto d = MakeDevice();
    ASSERT_TRUE(*d);
    Ref<Fence> fence = d->device->CreateFence({"frames", FENCE_TYPE_CPU_WAIT_ONLY});
    ASSERT_TRUE(fence);
    EXPECT_EQ(fence->GetCompletedValue(), 0u);
    // The signal is queued in the context and reaches the GPU with the next submission. The
    // completed value starts at 0, so 3 can come only from this signal.
    d->context->EnqueueSignal(fence.get(), 3);
    // Not flushed: the wait submits first, so it returns instead of waiting forever.
    EXPECT_EQ(fence->Wait(3), FenceWaitResult::Reached);
    EXPECT_EQ(fence->GetCompletedValue(), 3u);

    CommandQueue& queue = d->context->LockCommandQueue();
    const std::uint64_t next = queue.GetNextFenceValue();
    d->context->UnlockCommandQueue();
    // Each flush must use up exactly one queue fence value, even with no commands recorded, so the
    // next value goes from next + 1 to next + 3. The queue is unlocked again before the following
    // flush.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        d->context->Flush();
        CommandQueue& q = d->context->LockCommandQueue();
        EXPECT_EQ(q.GetNextFenceValue(), next + i);
        d->context->UnlockCommandQueue();
    }
    d->context->WaitForIdle();
    CommandQueue& q = d->context->LockCommandQueue();
    // The next value has not been submitted yet, so on an idle queue the last completed one is
    // just below it.
    EXPECT_EQ(q.GetCompletedFenceValue(), q.GetNextFenceValue() - 1);
    d->context->UnlockCommandQueue();
    EXPECT_CLEAN(*d);
}

TEST_F(GfxDevice, LostDeviceEndsWaitsAndDropsSubmissions) {
    auto d = MakeDevice();
    ASSERT_TRUE(*d);
    Ref<Fence> fence = d->device->CreateFence({"frames", FENCE_TYPE_CPU_WAIT_ONLY});
    // The loss is injected before the first submission, so the flush below is where the context
    // runs into it.
    d->device->InjectDeviceLoss();
    d->context->EnqueueSignal(fence.get(), 1);
    d->context->Flush();
    EXPECT_TRUE(d->device->IsDeviceLost());
    // Timing starts once the loss is known. Everything up to the check must then return promptly;
    // a wait for value 2, which can no longer be signalled, would otherwise hang.
    const auto start = std::chrono::steady_clock::now();
    d->context->EnqueueSignal(fence.get(), 2);
    EXPECT_EQ(fence->Wait(2), FenceWaitResult::DeviceLost);
    for (int i = 0; i < 5; ++i) d->context->Flush();
    d->device->IdleGPU();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The loss is reported once, although the five later flushes and the idle call meet the same
    // lost device.
    EXPECT_EQ(MessageLog::Get().CountContaining("lost"), 1) << MessageLog::Get().All();
    EXPECT_NO_VALIDATION_ERRORS(d->validation);
}

}  // namespace
}  // namespace gfx::test
