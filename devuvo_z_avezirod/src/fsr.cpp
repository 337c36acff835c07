/*
 * Turns one frame's colour, depth and motion vectors into a recorded upscale, rebuilding the
 * runtime's context whenever the frame no longer fits it. Load has to come first, because it
 * stores the device and the loader lookup that context creation relies on. Dispatch then derives
 * creation flags from the colour format and depth direction, compares them and the sizes with the
 * values CreateContext saved, and records into the Vulkan command buffer. The loader lookup and
 * the message counter are file-wide, so all Fsr objects share them.
 */
#include "fsr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "fidelityfx_support.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Indexed by quality, so the clamp to 4 in RenderSize has to follow this array's length.
constexpr float kQualityDivisors[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};

PFN_vkGetDeviceProcAddr loader_device_proc_addr = nullptr;  // written by Load before any context exists
// Atomic because the runtime may report from several threads at once.
std::atomic<std::uint32_t> message_count{0};
// The callback's signature has no room for an object pointer, which is why the loader lookup sits
// in a file variable.
PFN_vkVoidFunction VKAPI_PTR DeviceFunction(VkDevice device, const char* name) {
    return fidelityfx::LookUpWithCoreName(loader_device_proc_addr, device, name);
}

void Message(std::uint32_t type, const wchar_t* message) {
    fidelityfx::LogMessage(message_count, "FSR 3.1", type, message);
}

// Chooses between the HDR and the non-linear colour path in Dispatch. Formats outside these three,
// RGB10A2 included, take the non-linear one.
bool Hdr(gfx::TEXTURE_FORMAT format) {
    return format == gfx::TEX_FORMAT_RGBA32_FLOAT || format == gfx::TEX_FORMAT_RGBA16_FLOAT ||
           format == gfx::TEX_FORMAT_R11G11B10_FLOAT;
}

}  // namespace

namespace fsr_testing {
void SetClock(std::function<std::int64_t()> clock) { fidelityfx::SetClock(std::move(clock)); }
void ResetMessageCount() { message_count = 0; }
PFN_vkVoidFunction LookUpDeviceFunction(VkDevice device, const char* name) { return DeviceFunction(device, name); }
}  // namespace fsr_testing

// The context is destroyed while the library handle is still held, and the device has to be alive
// at this point because it is used for the destruction.
Fsr::~Fsr() {
    DestroyContext();
    // Another binding may still hold contexts of the runtime: it is never unloaded.
    runtime_.library.Release();
}

void Fsr::RenderSize(std::uint32_t output_width, std::uint32_t output_height, std::uint32_t quality,
                     std::uint32_t& width, std::uint32_t& height) {
    // The division truncates: 1920x1080 at quality 2 gives 1129x635. The lower bound of 1 keeps a
    // tiny output from yielding an empty render size, as 2 / 3.0 would become 0.
    const float divisor = kQualityDivisors[std::min<std::uint32_t>(quality, 4)];
    width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(output_width) / divisor));
    height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(output_height) / divisor));
}

std::uint32_t Fsr::JitterPhaseCount(std::uint32_t render_width, std::uint32_t output_width) {
    const float ratio = static_cast<float>(output_width) / static_cast<float>(std::max<std::uint32_t>(render_width, 1));
    // The count grows with the area ratio, taken from the widths alone: 960 to 1920 is ratio 2 and
    // gives 32 phases, native size gives 8.
    const float count = 8.0f * ratio * ratio;
    const auto phases = static_cast<std::uint32_t>(count);
    // Results of 0 and 1 both become 1, so a caller can divide by the count.
    return phases < 2 ? 1 : phases;
}

// Dispatch refuses colour and output formats that map to 0. A format added here passes that test,
// so Hdr must classify it correctly too.
std::uint32_t Fsr::SurfaceFormat(gfx::TEXTURE_FORMAT format) {
    switch (format) {
        case gfx::TEX_FORMAT_RGBA32_FLOAT: return 3;
        case gfx::TEX_FORMAT_RGBA16_FLOAT: return 4;
        case gfx::TEX_FORMAT_RGB10A2_UNORM: return 17;
        case gfx::TEX_FORMAT_R11G11B10_FLOAT: return 16;
        case gfx::TEX_FORMAT_RGBA8_UNORM: return 10;
        case gfx::TEX_FORMAT_RGBA8_UNORM_SRGB: return 12;
        case gfx::TEX_FORMAT_RG16_FLOAT: return 18;
        case gfx::TEX_FORMAT_R32_FLOAT: return 28;
        case gfx::TEX_FORMAT_BGRA8_UNORM: return 14;
        case gfx::TEX_FORMAT_BGRA8_UNORM_SRGB: return 15;
        default: return 0;
    }
}

// A null texture gives an all-zero description. Otherwise `state` declares the state the image is
// already in; nothing is transitioned here, and the raw image handle does not keep the texture
// alive.
FfxApiResource Fsr::Resource(gfx::Texture* texture, std::uint32_t state, bool writable) {
    FfxApiResource resource{};
    if (!texture) return resource;
    const gfx::TextureDesc& desc = texture->GetDesc();
    resource.resource = reinterpret_cast<void*>(texture->GetVkImage());
    resource.description.type = FFX_API_RESOURCE_TYPE_TEXTURE2D;
    resource.description.format = SurfaceFormat(desc.Format);
    resource.description.width = desc.Width;
    resource.description.height = desc.Height;
    resource.description.depth = 1;
    resource.description.mipCount = 1;
    resource.description.flags = 0;
    resource.description.usage = writable ? FFX_API_RESOURCE_USAGE_UAV : FFX_API_RESOURCE_USAGE_READ_ONLY;
    resource.state = state;
    return resource;
}

bool Fsr::Load(gfx::RenderDevice* device) {
    device_ = device;
    return runtime_.Open("FSR 3.1", false, loader_device_proc_addr);
}

void Fsr::DestroyContext() { runtime_.Destroy(device_, context_); }

// The old context goes first, so a failed creation does not fall back to it.
bool Fsr::CreateContext(std::uint32_t max_render_width, std::uint32_t max_render_height, std::uint32_t upscale_width,
                        std::uint32_t upscale_height, std::uint32_t flags) {
    DestroyContext();
    if (!device_ || !runtime_.create_context || !device_->GetVkDevice()) return false;

    ffxCreateBackendVKDesc backend = fidelityfx::BackendDescription(*device_, &DeviceFunction);

    ffxCreateContextDescUpscale desc{};
    desc.header.type = FFX_API_CREATE_CONTEXT_DESC_TYPE_UPSCALE;
    // The backend description is linked by pointer, so it must stay in scope until create_context
    // returns.
    desc.header.pNext = &backend.header;
    desc.flags = flags;
    desc.maxRenderSize = {max_render_width, max_render_height};
    desc.maxUpscaleSize = {upscale_width, upscale_height};
    desc.fpMessage = &Message;

    ffxContext created = nullptr;
    const ffxReturnCode_t code = runtime_.create_context(&created, &desc.header, nullptr);
    if (code != 0 || !created) {
        REX_LOG_ERROR("[devuvo_z_avezirod] FSR 3.1: the context could not be created (FidelityFX error {})", code);
        return false;
    }
    // Sizes and flags are saved only after success, since Dispatch uses them to decide whether
    // this context still fits.
    context_ = created;
    max_render_width_ = max_render_width;
    max_render_height_ = max_render_height;
    upscale_width_ = upscale_width;
    upscale_height_ = upscale_height;
    flags_ = flags;
    // Makes the next dispatch use the default frame time instead of a gap that spans the rebuild.
    last_dispatch_ns_ = 0;

    if (!version_logged_) {
        version_logged_ = true;
        ffxQueryGetProviderVersion version{};
        version.header.type = FFX_API_QUERY_DESC_TYPE_GET_PROVIDER_VERSION;
        // The return code is not needed: versionName starts null, and the log line prints "?" if
        // it stays so.
        runtime_.query(&context_, &version.header);
        REX_LOG_INFO("[devuvo_z_avezirod] FSR 3.1: AMD's {} upscaler, {}x{} to {}x{}{}{}",
                     version.versionName ? version.versionName : "?", max_render_width, max_render_height,
                     upscale_width, upscale_height, (flags & FFX_UPSCALE_ENABLE_HIGH_DYNAMIC_RANGE) ? ", HDR" : ", LDR",
                     (flags & FFX_UPSCALE_ENABLE_DEPTH_INVERTED) ? ", inverted depth" : "");
    }
    return true;
}

bool Fsr::Dispatch(gfx::DeviceContext* context, const FsrDispatch& record) {
    if (!runtime_.library.IsOpen() || !record.color || !record.depth || !record.motion_vectors || !record.output) return false;
    const gfx::TextureDesc& color = record.color->GetDesc();
    const gfx::TextureDesc& output = record.output->GetDesc();
    if (SurfaceFormat(color.Format) == 0 || SurfaceFormat(output.Format) == 0) {
        REX_LOG_ERROR("[devuvo_z_avezirod] FSR 3.1: a format it does not take (color {}, output {})",
                      static_cast<int>(color.Format), static_cast<int>(output.Format));
        return false;
    }
    const bool hdr = Hdr(color.Format);
    // These are creation flags, so a switch between HDR and LDR colour or a flipped depth
    // direction forces a new context.
    std::uint32_t flags = hdr ? FFX_UPSCALE_ENABLE_HIGH_DYNAMIC_RANGE | FFX_UPSCALE_ENABLE_AUTO_EXPOSURE
                              : FFX_UPSCALE_ENABLE_NON_LINEAR_COLORSPACE;
    if (record.inverted_depth) flags |= FFX_UPSCALE_ENABLE_DEPTH_INVERTED;

    bool reset = record.reset;
    // Sizes must match exactly; a smaller frame does not reuse a larger context. Going from
    // 1280x720 to 1129x635 input therefore rebuilds it.
    const bool reusable = context_ && max_render_width_ == color.Width && max_render_height_ == color.Height &&
                          upscale_width_ == output.Width && upscale_height_ == output.Height && flags_ == flags;
    if (!reusable) {
        if (!CreateContext(color.Width, color.Height, output.Width, output.Height, flags)) return false;
        // A new context has no earlier frames to accumulate from, whatever the caller asked for.
        reset = true;
    }
    // Only recording needs the device context, so the runtime's context may already have been made
    // when this returns.
    if (!context) return false;

    // These states must agree with the ones declared to Resource below, and the transitions must
    // be recorded ahead of the upscale that relies on them.
    const gfx::StateTransitionDesc transitions[] = {
        {record.color, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
        {record.depth, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
        {record.motion_vectors, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
        {record.output, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_UNORDERED_ACCESS},
    };
    context->TransitionResourceStates(4, transitions);

    const std::int64_t now = fidelityfx::NowNanoseconds();
    float delta_ms = last_dispatch_ns_ != 0 ? static_cast<float>(static_cast<double>(now - last_dispatch_ns_) / 1e6)
                                            : 16.7f;
    last_dispatch_ns_ = now;
    // Bounds the step after a stall or a clock that barely moved: a gap of 250,000,000 ns is 250
    // ms and becomes 100, while 0.2 ms becomes 1.
    delta_ms = std::clamp(delta_ms, 1.0f, 100.0f);

    ffxDispatchDescUpscale desc{};
    desc.header.type = FFX_API_DISPATCH_DESC_TYPE_UPSCALE;
    desc.commandList = reinterpret_cast<void*>(context->GetVkCommandBuffer());
    desc.color = Resource(record.color, FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    desc.depth = Resource(record.depth, FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    desc.motionVectors = Resource(record.motion_vectors, FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    desc.output = Resource(record.output, FFX_API_RESOURCE_STATE_UNORDERED_ACCESS, true);
    desc.jitterOffset = {record.jitter[0], record.jitter[1]};
    // The vectors are already in render pixels, so they need no scaling.
    desc.motionVectorScale = {1.0f, 1.0f};
    desc.renderSize = {color.Width, color.Height};
    desc.upscaleSize = {output.Width, output.Height};
    desc.enableSharpening = false;
    desc.sharpness = 0.0f;
    desc.frameTimeDelta = delta_ms;
    desc.preExposure = 1.0f;
    desc.reset = reset;
    desc.cameraNear = record.near_plane;
    desc.cameraFar = record.far_plane;
    desc.cameraFovAngleVertical = record.vertical_fov;
    desc.viewSpaceToMetersFactor = 1.0f;
    // Tells the runtime how LDR colour is encoded, matching the non-linear flag the context was
    // created with.
    desc.flags = hdr ? 0 : FFX_UPSCALE_FLAG_NON_LINEAR_COLOR_SRGB;
    const ffxReturnCode_t code = runtime_.dispatch(&context_, &desc.header);
    // On failure the context, the new timestamp and the recorded transitions all remain.
    if (code != 0) {
        REX_LOG_ERROR("[devuvo_z_avezirod] FSR 3.1: the upscale failed (FidelityFX error {})", code);
        return false;
    }
    return true;
}

}  // namespace devuvo_z_avezirod
