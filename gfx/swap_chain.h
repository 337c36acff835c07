#pragma once
// The swap chain on an X11 window. Present ends open rendering, makes the back buffer presentable,
// submits, presents and then does the frame-end work (Flush, FinishFrame, ReleaseStaleResources).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics_types.h"
#include "ref.h"
#include "render_device.h"

namespace gfx {

class DeviceContext;
class Texture;
class TextureView;

enum SURFACE_TRANSFORM : std::uint8_t { SURFACE_TRANSFORM_OPTIMAL = 0, SURFACE_TRANSFORM_IDENTITY };

struct SwapChainDesc {
    std::uint32_t Width = 0;   // 0: the window's
    std::uint32_t Height = 0;
    TEXTURE_FORMAT ColorBufferFormat = TEX_FORMAT_RGBA8_UNORM;
    TEXTURE_FORMAT DepthBufferFormat = TEX_FORMAT_UNKNOWN;  // no depth buffer is made
    BIND_FLAGS Usage = BIND_RENDER_TARGET;
    SURFACE_TRANSFORM PreTransform = SURFACE_TRANSFORM_OPTIMAL;
    std::uint32_t BufferCount = 3;
    float DefaultDepthValue = 1.0f;
    std::uint8_t DefaultStencilValue = 0;
    bool IsPrimary = true;
};

// An X11 window: the display (a Display*) and the window id.
struct NativeWindow {
    void* pDisplay = nullptr;
    unsigned long WindowId = 0;
};

class SwapChain : public DeviceObject {
public:
    const SwapChainDesc& GetDesc() const { return desc_; }
    // The back buffer of this frame, acquired at its first use after a present.
    TextureView* GetCurrentBackBufferRTV();
    void Present(std::uint32_t sync_interval = 1);
    // False, with one error, when the re-creation failed: the previous swap chain stays in use.
    bool Resize(std::uint32_t width, std::uint32_t height, SURFACE_TRANSFORM transform = SURFACE_TRANSFORM_OPTIMAL);
    // Kept; a list that differs from the one in force re-creates the swap chain once the next
    // present has shown its frame. The first mode the surface supports is taken, FIFO when none is;
    // an empty list prefers MAILBOX, then IMMEDIATE, then FIFO without vertical sync.
    void SetPreferredPresentModes(const std::vector<VkPresentModeKHR>& modes);
    VkPresentModeKHR present_mode() const { return present_mode_; }
    // The window's size as the surface reports it now; nothing when it cannot be read or the surface
    // leaves the size to the swap chain. Reads no window state through the window's own connection.
    std::optional<VkExtent2D> GetSurfaceExtent() const;
    VkSwapchainKHR GetVkSwapChain() const { return swapchain_; }

    // Test seams: the next present answers this result instead of presenting; the next
    // re-creation fails.
    void InjectPresentResult(VkResult result) { injected_present_ = result; }
    void InjectRecreateFailure() { fail_next_recreate_ = true; }
    // GetSurfaceExtent answers `extent` from now on; nothing reads the surface again.
    void InjectSurfaceExtent(VkExtent2D extent) { injected_extent_ = extent; }

    ~SwapChain() override;

private:
    friend Ref<SwapChain> CreateSwapChainVk(RenderDevice&, DeviceContext&, const SwapChainDesc&, const NativeWindow&);
    SwapChain(RenderDevice& device, DeviceContext& context, const SwapChainDesc& desc, const NativeWindow& window);
    bool Initialize();
    bool Recreate(std::uint32_t width, std::uint32_t height);
    VkPresentModeKHR ChooseMode(std::uint32_t sync_interval) const;
    bool Acquire();
    void FrameEnd();

    Ref<DeviceContext> context_;
    SwapChainDesc desc_;
    NativeWindow window_;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR color_space_ = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    std::vector<Ref<Texture>> images_;
    std::vector<VkSemaphore> acquired_;   // one per image plus one: signalled by acquire
    std::vector<VkSemaphore> rendered_;   // one per image: signalled by the submission before present
    std::vector<std::uint64_t> acquired_use_;  // the queue value that last waited on each acquire semaphore
    std::uint32_t next_acquire_ = 0;
    std::int64_t current_ = -1;           // the acquired image, -1 before acquiring
    std::vector<VkPresentModeKHR> preferred_;
    std::vector<VkPresentModeKHR> preferred_in_force_;
    VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
    std::uint32_t sync_interval_ = 1;
    bool recreate_ = false;
    bool recreate_failed_ = false;
    VkResult injected_present_ = VK_SUCCESS;
    bool fail_next_recreate_ = false;
    std::optional<VkExtent2D> injected_extent_;
};

// None, with a message, when the window has no surface the device's queue can present to, or
// offers neither the format asked for nor its channel-swapped twin.
Ref<SwapChain> CreateSwapChainVk(RenderDevice& device, DeviceContext& context, const SwapChainDesc& desc,
                                 const NativeWindow& window);

}  // namespace gfx
