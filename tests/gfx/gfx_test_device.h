#pragma once
// Test fixture for the graphics layer: a device on lavapipe with the validation layer, a record of
// the layer's messages, and readback of buffers and textures through the native command buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/engine_factory.h"
#include "gfx/format_info.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "vulkan_validation.h"

namespace gfx::test {

// Every message the layer reports, whatever device reports it (the callback is process-wide).
class MessageLog {
public:
    static MessageLog& Get();
    void Clear();
    int Count(DEBUG_MESSAGE_SEVERITY severity) const;
    // Messages of `severity` or worse that contain `text`.
    int CountContaining(const std::string& text, DEBUG_MESSAGE_SEVERITY severity = DEBUG_MESSAGE_SEVERITY_ERROR) const;
    std::string All(DEBUG_MESSAGE_SEVERITY severity = DEBUG_MESSAGE_SEVERITY_ERROR) const;
    static void Callback(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function, const char* file,
                         int line);

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<DEBUG_MESSAGE_SEVERITY, std::string>> messages_;
};

struct TestDevice {
    Ref<RenderDevice> device;
    Ref<DeviceContext> context;
    stagefire::test::ValidationCounter validation;
    explicit operator bool() const { return bool(device); }
};

EngineVkCreateInfo DefaultCreateInfo();
// Adds VK_KHR_pipeline_library and VK_EXT_graphics_pipeline_library with the feature on.
void EnablePipelineLibraries(EngineVkCreateInfo& info);
// A device made from `info` with validation on, its messenger counting validation errors.
std::unique_ptr<TestDevice> MakeDevice(EngineVkCreateInfo info = DefaultCreateInfo());

// Bytes of one subresource of `texture` (one aspect), tightly packed; leaves it in COPY_SOURCE.
std::vector<std::uint8_t> ReadTexture(TestDevice& d, Texture& texture, std::uint32_t mip = 0, std::uint32_t slice = 0,
                                      VkImageAspectFlags aspect = 0);
// Copies `bytes` (tightly packed, of one aspect) into one subresource of `texture`, through the native
// command buffer, and waits for the copy; leaves the texture in COPY_DEST.
void WriteTexture(TestDevice& d, Texture& texture, const std::vector<std::uint8_t>& bytes, VkImageAspectFlags aspect,
                  std::uint32_t mip = 0, std::uint32_t slice = 0);
std::vector<std::uint8_t> ReadBuffer(TestDevice& d, Buffer& buffer, std::uint64_t offset, std::uint64_t size);

// Records, on the context's command buffer, a wait for `event`: the GPU stops there until the host
// sets it (vkSetEvent), so that a test can hold work back on the GPU.
void HoldTheGpu(TestDevice& d, VkEvent event);

Ref<Texture> MakeTexture(RenderDevice& device, TEXTURE_FORMAT format, std::uint32_t width, std::uint32_t height,
                         BIND_FLAGS bind, std::uint32_t samples = 1);

// Fails the test on any validation error or any error the layer reported.
#define EXPECT_CLEAN(d)                                                                       \
    do {                                                                                      \
        EXPECT_NO_VALIDATION_ERRORS((d).validation);                                          \
        EXPECT_EQ(::gfx::test::MessageLog::Get().Count(::gfx::DEBUG_MESSAGE_SEVERITY_ERROR), 0) \
            << ::gfx::test::MessageLog::Get().All();                                          \
    } while (0)

}  // namespace gfx::test
