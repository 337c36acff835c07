// The Xlib surface types come with this define; volk's own entry points are not used for them.
#define VK_USE_PLATFORM_XLIB_KHR
#include <X11/Xlib.h>

#include "swap_chain.h"

#include <algorithm>

#include "device_context.h"
#include "format_info.h"
#include "messages.h"
#include "texture.h"
#include "vk_formats.h"

namespace gfx {
namespace {

// The format with the other channel order and the same encoding.
TEXTURE_FORMAT SwappedTwin(TEXTURE_FORMAT format) {
    // A format with no twin gives UNKNOWN. Initialize tries this result as its second candidate
    // and skips it when it has no Vulkan format.
    switch (format) {
        case TEX_FORMAT_RGBA8_UNORM: return TEX_FORMAT_BGRA8_UNORM;
        case TEX_FORMAT_BGRA8_UNORM: return TEX_FORMAT_RGBA8_UNORM;
        case TEX_FORMAT_RGBA8_UNORM_SRGB: return TEX_FORMAT_BGRA8_UNORM_SRGB;
        case TEX_FORMAT_BGRA8_UNORM_SRGB: return TEX_FORMAT_RGBA8_UNORM_SRGB;
        default: return TEX_FORMAT_UNKNOWN;
    }
}

}  // namespace

// Construction only stores the arguments; whatever can fail is in Initialize. When that fails, the
// half-built object is dropped and its destructor frees the handles made so far, which is why
// those are null until created.
Ref<SwapChain> CreateSwapChainVk(RenderDevice& device, DeviceContext& context, const SwapChainDesc& desc,
                                 const NativeWindow& window) {
    Ref<SwapChain> swap_chain(new SwapChain(device, context, desc, window));
    if (!swap_chain->Initialize()) return nullptr;
    return swap_chain;
}

SwapChain::SwapChain(RenderDevice& device, DeviceContext& context, const SwapChainDesc& desc, const NativeWindow& window)
    : DeviceObject(device, "swap chain"), context_(&context), desc_(desc), window_(window) {}

// The handles below are destroyed at once rather than deferred, so the queue must be idle first: a
// submission or present could still be using the semaphores or images. The swap chain goes before
// the surface it was made from, as Vulkan requires.
SwapChain::~SwapChain() {
    RenderDevice& dev = device();
    dev.queue().WaitIdle();
    images_.clear();
    for (VkSemaphore s : acquired_) dev.vk().vkDestroySemaphore(dev.GetVkDevice(), s, nullptr);
    for (VkSemaphore s : rendered_) dev.vk().vkDestroySemaphore(dev.GetVkDevice(), s, nullptr);
    if (swapchain_) dev.vk().vkDestroySwapchainKHR(dev.GetVkDevice(), swapchain_, nullptr);
    if (surface_) vkDestroySurfaceKHR(dev.GetVkInstance(), surface_, nullptr);
}

bool SwapChain::Initialize() {
    RenderDevice& dev = device();
    auto create_surface = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        vkGetInstanceProcAddr(dev.GetVkInstance(), "vkCreateXlibSurfaceKHR"));
    if (!create_surface || !window_.pDisplay || !window_.WindowId) {
        GFX_ERROR("swap chain: no X11 window or no Xlib surface support");
        return false;
    }
    VkXlibSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    info.dpy = static_cast<Display*>(window_.pDisplay);
    info.window = static_cast<Window>(window_.WindowId);
    if (create_surface(dev.GetVkInstance(), &info, nullptr, &surface_) != VK_SUCCESS) {
        // Keeps the destructor from destroying a handle that was not created.
        surface_ = VK_NULL_HANDLE;
        GFX_ERROR("swap chain: could not create the window's surface");
        return false;
    }
    // Presenting is a property of the queue family and surface together, so it can be asked only
    // once the surface exists.
    VkBool32 can_present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(dev.GetVkPhysicalDevice(), dev.GetQueueFamilyIndex(), surface_, &can_present);
    if (!can_present) {
        GFX_ERROR("swap chain: the device's queue cannot present to the window");
        return false;
    }
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev.GetVkPhysicalDevice(), surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev.GetVkPhysicalDevice(), surface_, &count, formats.data());
    // The format asked for, else its twin with the channels swapped; the caller reads GetDesc.
    for (const TEXTURE_FORMAT candidate : {desc_.ColorBufferFormat, SwappedTwin(desc_.ColorBufferFormat)}) {
        // With RGBA8_UNORM asked for and only BGRA8_UNORM offered, the first pass finds nothing,
        // the second matches, and desc_ then says BGRA8_UNORM. A match also needs the sRGB
        // non-linear colour space, since Recreate passes color_space_, which holds that value.
        const VkFormat vk = VkFormatOf(candidate);
        auto it = std::find_if(formats.begin(), formats.end(), [vk](const VkSurfaceFormatKHR& f) {
            return f.format == vk && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        });
        if (vk != VK_FORMAT_UNDEFINED && it != formats.end()) {
            format_ = vk;
            desc_.ColorBufferFormat = candidate;
            break;
        }
    }
    // format_ is set only by a match above, so undefined here means that both candidates failed.
    if (format_ == VK_FORMAT_UNDEFINED) {
        GFX_ERROR("swap chain: the window offers neither {} nor its channel-swapped twin",
                  GetTextureFormatAttribs(desc_.ColorBufferFormat).Name);
        return false;
    }
    // This also succeeds for a window of zero extent, leaving swapchain_ null. Acquire then
    // returns false and presents only end the frame, until a Resize creates the swap chain.
    if (!Recreate(desc_.Width, desc_.Height)) return false;
    return true;
}

// Picks the mode for a sync interval without changing anything, so Present can call it to see
// whether the mode in force is still the right one. A mode counts as available when the surface
// lists it and the device's mask does not hide it.
VkPresentModeKHR SwapChain::ChooseMode(std::uint32_t sync_interval) const {
    RenderDevice& dev = device();
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev.GetVkPhysicalDevice(), surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> supported(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev.GetVkPhysicalDevice(), surface_, &count, supported.data());
    const auto& hidden = dev.create_info().Mask.HiddenPresentModes;
    const auto has = [&](VkPresentModeKHR mode) {
        return std::find(supported.begin(), supported.end(), mode) != supported.end() &&
               std::find(hidden.begin(), hidden.end(), static_cast<std::int32_t>(mode)) == hidden.end();
    };
    // A caller's list takes precedence over the sync interval. With no list, interval 0 tries
    // MAILBOX then IMMEDIATE, while interval 1 leaves the order empty and falls through to FIFO.
    std::vector<VkPresentModeKHR> order = preferred_;
    if (order.empty() && sync_interval == 0) order = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    for (VkPresentModeKHR mode : order) {
        if (has(mode)) return mode;
    }
    return VK_PRESENT_MODE_FIFO_KHR;  // every surface has it
}

bool SwapChain::Recreate(std::uint32_t width, std::uint32_t height) {
    RenderDevice& dev = device();
    // Cleared before anything can fail, so a failed attempt is not repeated until something asks
    // for it again.
    recreate_ = false;
    if (fail_next_recreate_) {
        fail_next_recreate_ = false;
        GFX_ERROR("swap chain: re-creation failed (injected); the previous swap chain stays");
        return false;
    }
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev.GetVkPhysicalDevice(), surface_, &caps) != VK_SUCCESS) {
        GFX_ERROR("swap chain: the surface's capabilities cannot be read");
        return false;
    }
    // The surface normally dictates the extent, and the requested size is then ignored. The value
    // 0xFFFFFFFF means the swap chain decides: a request of 5000 with a maximum of 4096 becomes
    // 4096.
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        extent = {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
                  std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
    }
    if (extent.width == 0 || extent.height == 0) return true;  // a minimised window: presents are skipped
    // With BufferCount 3 and a surface minimum of 4 this gives 4; with a maximum of 2 it gives 2.
    // A maximum of 0 means no upper limit, so it must not be used as a bound.
    std::uint32_t images = std::max(desc_.BufferCount, caps.minImageCount);
    if (caps.maxImageCount) images = std::min(images, caps.maxImageCount);
    const VkPresentModeKHR mode = ChooseMode(sync_interval_);

    auto info = VkInit<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface_;
    info.minImageCount = images;
    info.imageFormat = format_;
    info.imageColorSpace = color_space_;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Colour attachment use is required of a surface by Vulkan, but the transfer uses are optional
    // and are requested only where the surface reports them.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                      (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    // Handing over the old swap chain lets the driver reuse its resources. It is null on the first
    // creation.
    info.oldSwapchain = swapchain_;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (dev.vk().vkCreateSwapchainKHR(dev.GetVkDevice(), &info, nullptr, &created) != VK_SUCCESS) {
        GFX_ERROR("swap chain: re-creation at {}x{} failed; the previous swap chain stays", extent.width, extent.height);
        return false;
    }
    // The driver may create more images than the minimum requested, so the real count sizes the
    // semaphore arrays and is written back to desc_.BufferCount.
    std::uint32_t count = 0;
    dev.vk().vkGetSwapchainImagesKHR(dev.GetVkDevice(), created, &count, nullptr);
    std::vector<VkImage> handles(count);
    dev.vk().vkGetSwapchainImagesKHR(dev.GetVkDevice(), created, &count, handles.data());
    // The new textures are gathered in a local list, so images_ and the other members keep
    // describing the old swap chain until every wrap has succeeded.
    std::vector<Ref<Texture>> textures;
    for (VkImage image : handles) {
        TextureDesc desc;
        desc.Name = "back buffer";
        desc.Width = extent.width;
        desc.Height = extent.height;
        desc.Format = desc_.ColorBufferFormat;
        desc.BindFlags = BIND_RENDER_TARGET;
        // The wrapper does not own the image: it belongs to the swap chain and goes with it.
        Ref<Texture> texture = Texture::Wrap(dev, desc, image, format_);
        if (!texture) {
            dev.vk().vkDestroySwapchainKHR(dev.GetVkDevice(), created, nullptr);
            return false;
        }
        textures.push_back(texture);
    }
    // The old swap chain and its images go once the GPU is done with them.
    if (swapchain_) {
        RenderDevice* owner = &dev;
        VkSwapchainKHR old = swapchain_;
        dev.DeferRelease([owner, old] { owner->vk().vkDestroySwapchainKHR(owner->GetVkDevice(), old, nullptr); });
    }
    images_ = std::move(textures);
    swapchain_ = created;
    present_mode_ = mode;
    preferred_in_force_ = preferred_;
    // An index acquired from the old swap chain means nothing for the new images.
    current_ = -1;
    desc_.Width = extent.width;
    desc_.Height = extent.height;
    desc_.BufferCount = count;
    auto semaphore_info = VkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    // With 3 images this makes 4 acquire semaphores. One must be chosen before the image index is
    // known, so they rotate separately from the images. The arrays only grow, and acquired_use_
    // grows in step; its 0 means that no submission has waited on the semaphore yet.
    while (acquired_.size() < count + 1) {
        VkSemaphore s = VK_NULL_HANDLE;
        dev.vk().vkCreateSemaphore(dev.GetVkDevice(), &semaphore_info, nullptr, &s);
        acquired_.push_back(s);
        acquired_use_.push_back(0);
    }
    while (rendered_.size() < count) {
        VkSemaphore s = VK_NULL_HANDLE;
        dev.vk().vkCreateSemaphore(dev.GetVkDevice(), &semaphore_info, nullptr, &s);
        rendered_.push_back(s);
    }
    return true;
}

// Gets the next image and makes the context's next submission wait until it is ready. On success
// current_ holds its index; on failure current_ is left as it was.
bool SwapChain::Acquire() {
    RenderDevice& dev = device();
    // The result is ignored: after a failure the old swap chain, if there is one, is still tried.
    if (recreate_) Recreate(desc_.Width, desc_.Height);
    if (!swapchain_ || dev.IsDeviceLost()) return false;
    // The second attempt is used only after an out-of-date swap chain has been re-created. The
    // slot is unchanged then, because the failed acquire did not signal its semaphore.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint32_t slot = next_acquire_;
        // The semaphore's last wait must be over before it is signalled again.
        if (acquired_use_[slot] && dev.queue().Wait(acquired_use_[slot]) == FenceWaitResult::DeviceLost) return false;
        std::uint32_t index = 0;
        const VkResult result =
            dev.vk().vkAcquireNextImageKHR(dev.GetVkDevice(), swapchain_, ~0ull, acquired_[slot], VK_NULL_HANDLE, &index);
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            if (!Recreate(desc_.Width, desc_.Height)) return false;
            continue;
        }
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
            dev.queue().CheckResult(result);
            return false;
        }
        // A suboptimal image was still acquired and its semaphore will be signalled, so it is used
        // for this frame and the re-creation waits.
        if (result == VK_SUBOPTIMAL_KHR) recreate_ = true;
        context_->WaitBeforeNextSubmit(acquired_[slot]);
        // Read before the submission happens, so that it is the value of the one that will wait on
        // this semaphore.
        acquired_use_[slot] = dev.queue().GetNextFenceValue();
        // With 4 semaphores the slots run 0, 1, 2, 3, 0.
        next_acquire_ = (slot + 1) % static_cast<std::uint32_t>(acquired_.size());
        current_ = index;
        return true;
    }
    return false;
}

// Null when no image can be acquired, for example on a lost device or while no swap chain exists.
// Repeated calls within a frame return the same view.
TextureView* SwapChain::GetCurrentBackBufferRTV() {
    if (current_ < 0 && !Acquire()) return nullptr;
    return images_[static_cast<std::size_t>(current_)]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
}

// Shared by both ways out of Present, so deferred releases progress even in frames that show
// nothing. On the normal path the rendering was already submitted before the present.
void SwapChain::FrameEnd() {
    context_->Flush();
    context_->FinishFrame();
    device().ReleaseStaleResources(false);
}

void SwapChain::Present(std::uint32_t sync_interval) {
    RenderDevice& dev = device();
    sync_interval_ = sync_interval;
    if (dev.IsDeviceLost() || (current_ < 0 && !Acquire())) {
        FrameEnd();  // nothing to show (lost device, zero extent): the frame still ends
        return;
    }
    Texture& back = *images_[static_cast<std::size_t>(current_)];
    // Unbinding the targets ends open rendering, which must be over before the layout transition
    // is recorded.
    context_->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    StateTransitionDesc to_present(&back, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_PRESENT);
    context_->TransitionResourceStates(1, &to_present);
    const std::uint32_t index = static_cast<std::uint32_t>(current_);
    // An injected result is used up by one present. VK_SUCCESS stands for no injection.
    VkResult result = injected_present_;
    injected_present_ = VK_SUCCESS;
    // Only a present that will wait on it may have its semaphore signalled.
    if (result == VK_SUCCESS) context_->SignalAfterNextSubmit(rendered_[index]);
    // Submits the transition and the semaphore signal; the present below waits on that signal, so
    // this must come first.
    context_->Flush();
    if (result == VK_SUCCESS) {
        auto info = VkInit<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &rendered_[index];
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain_;
        info.pImageIndices = &index;
        // Vulkan requires access to a queue to be serialised, so the lock is held across the
        // present call.
        std::lock_guard lock(dev.queue().mutex());
        result = dev.vk().vkQueuePresentKHR(dev.GetVkQueue(), &info);
    }
    // The image is given up whatever the result, so the next frame acquires anew.
    current_ = -1;
    back.SetState(RESOURCE_STATE_PRESENT);
    // These two results are answered by re-creation and are not passed to CheckResult.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) recreate_ = true;
    else dev.queue().CheckResult(result);
    // A new mode list, or a sync interval that asks for another mode, takes effect from the next frame.
    if (ChooseMode(sync_interval) != present_mode_) recreate_ = true;
    FrameEnd();
    // Runs after the frame end, so the frame that drew to the old images is submitted and finished
    // before they are replaced.
    if (recreate_) Recreate(desc_.Width, desc_.Height);
}

bool SwapChain::Resize(std::uint32_t width, std::uint32_t height, SURFACE_TRANSFORM) {
    // The null check matters after a start with zero extent: a Resize to the recorded size must
    // still create the swap chain.
    if (swapchain_ && width == desc_.Width && height == desc_.Height) return true;
    if (current_ >= 0) {
        // An acquired image must be given back before the swap chain is retired.
        Present(sync_interval_);
    }
    // The arguments count only when the surface leaves the size open; otherwise Recreate takes the
    // surface's own extent.
    return Recreate(width, height);
}

// A zero extent from a minimised window is returned as it is, so callers must distinguish it from
// an empty result.
std::optional<VkExtent2D> SwapChain::GetSurfaceExtent() const {
    if (injected_extent_) return *injected_extent_;
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device().GetVkPhysicalDevice(), surface_, &caps) != VK_SUCCESS ||
        caps.currentExtent.width == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return caps.currentExtent;
}

// Only stores the list. Present notices the change when ChooseMode returns something other than
// present_mode_.
void SwapChain::SetPreferredPresentModes(const std::vector<VkPresentModeKHR>& modes) { preferred_ = modes; }

}  // namespace gfx
