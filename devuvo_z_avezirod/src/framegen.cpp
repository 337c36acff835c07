/*
 * Makes an interpolated picture between game frames with the FidelityFX runtime. After Load, each
 * frame runs Prepare, then Generate, then CountPresented: Prepare hands over depth and motion
 * vectors and builds the context when sizes change, Generate records the interpolation into a
 * texture of its own, and CountPresented moves on to the next frame number. The two passes are
 * tied together by that number and by a flag that Prepare sets and Generate uses up. Any break in
 * the sequence makes the next generation a reset, whose picture is not offered for presentation.
 */
#include "framegen.h"

#include <algorithm>
#include <atomic>

#include "fidelityfx_support.h"
#include "fsr.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Kept outside the class because DeviceFunction, which the runtime calls, has no parameter for an
// object.
PFN_vkGetDeviceProcAddr loader_device_proc_addr = nullptr;  // written by Load before any context exists
std::atomic<std::uint32_t> message_count{0};
// Lines that would otherwise repeat every frame.
bool prepare_failure_logged = false;
// Separate from the prepare flag, so a failure of one pass does not silence the first failure of
// the other.
bool dispatch_failure_logged = false;
// Counts over all contexts of the run; RepeatSuffix stops the error line after the 32nd refusal.
std::uint32_t creation_failures = 0;
std::int64_t last_prepare_ns = 0;  // 0: none yet

void LogOncePerRun(bool& logged, const char* what, ffxReturnCode_t code) {
    if (logged) return;
    logged = true;
    REX_LOG_ERROR("[devuvo_z_avezirod] frame generation: {} (FidelityFX error {})", what, code);
}

PFN_vkVoidFunction VKAPI_PTR DeviceFunction(VkDevice device, const char* name) {
    return fidelityfx::LookUpWithCoreName(loader_device_proc_addr, device, name);
}

void Message(std::uint32_t type, const wchar_t* message) {
    fidelityfx::LogMessage(message_count, "frame generation", type, message);
}

}  // namespace

namespace framegen_testing {
// Also forgets the time of the last Prepare, so the next one starts from the default frame time.
void ResetLogLimits() {
    message_count = 0;
    prepare_failure_logged = false;
    dispatch_failure_logged = false;
    creation_failures = 0;
    last_prepare_ns = 0;
}
PFN_vkVoidFunction LookUpDeviceFunction(VkDevice device, const char* name) { return DeviceFunction(device, name); }
}  // namespace framegen_testing

FrameGeneration::FrameGeneration() = default;

// The context goes first, while the library and its entry points are still there to destroy it.
FrameGeneration::~FrameGeneration() {
    DestroyContext();
    // Another binding may still hold contexts of the runtime: it is never unloaded.
    runtime_.library.Release();
}

// A format without a case gives 0, so a texture of a new format needs its own case here before it
// can be described to the runtime.
std::uint32_t FrameGeneration::SurfaceFormat(gfx::TEXTURE_FORMAT format) {
    switch (format) {
        case gfx::TEX_FORMAT_RGBA8_UNORM: return 10;
        case gfx::TEX_FORMAT_RG16_FLOAT: return 18;
        case gfx::TEX_FORMAT_R32_FLOAT: return 28;
        case gfx::TEX_FORMAT_BGRA8_UNORM: return 14;
        default: return 0;
    }
}

// Takes the description the upscaler's binding builds and replaces its format with this binding's
// own mapping; a null texture keeps what Fsr::Resource returned.
FfxApiResource FrameGeneration::Resource(gfx::Texture* texture, std::uint32_t state, bool writable) {
    FfxApiResource resource = Fsr::Resource(texture, state, writable);
    if (texture) resource.description.format = SurfaceFormat(texture->GetDesc().Format);
    return resource;
}

bool FrameGeneration::Load(gfx::RenderDevice* device) {
    device_ = device;
    return runtime_.Open("frame generation", true, loader_device_proc_addr);
}

void FrameGeneration::DestroyContext() { runtime_.Destroy(device_, context_); }

// The old context is destroyed before anything can fail, so false leaves none behind and the next
// Prepare tries again. Destroying waits for the GPU, which makes a change of size costly.
bool FrameGeneration::CreateContext(std::uint32_t display_width, std::uint32_t display_height,
                                    std::uint32_t max_render_width, std::uint32_t max_render_height) {
    DestroyContext();
    if (!device_ || !runtime_.create_context || !device_->GetVkDevice()) return false;

    // Both descriptions are locals that the chain links by address, so they must live until
    // create_context returns.
    ffxCreateBackendVKDesc backend = fidelityfx::BackendDescription(*device_, &DeviceFunction);

    ffxCreateContextDescFrameGeneration desc{};
    desc.header.type = FFX_API_CREATE_CONTEXT_DESC_TYPE_FRAMEGENERATION;
    desc.header.pNext = &backend.header;
    desc.flags = 0;
    desc.displaySize = {display_width, display_height};
    desc.maxRenderSize = {max_render_width, max_render_height};
    desc.backBufferFormat = SurfaceFormat(gfx::TEX_FORMAT_RGBA8_UNORM);

    ffxContext created = nullptr;
    const ffxReturnCode_t code = runtime_.create_context(&created, &desc.header, nullptr);
    if (code != 0 || !created) {
        // Tried again every frame: a runtime that keeps refusing must not fill the log.
        if (const char* suffix = fidelityfx::RepeatSuffix(++creation_failures)) {
            REX_LOG_ERROR("[devuvo_z_avezirod] frame generation: the context could not be created (FidelityFX error {}){}",
                          code, suffix);
        }
        return false;
    }
    // Context and sizes are stored only after success; Prepare compares these sizes to decide
    // whether the context still fits.
    context_ = created;
    display_width_ = display_width;
    display_height_ = display_height;
    max_render_width_ = max_render_width;
    max_render_height_ = max_render_height;

    ffxConfigureDescGlobalDebug1 debug{};
    debug.header.type = FFX_API_CONFIGURE_DESC_TYPE_GLOBALDEBUG1;
    debug.fpMessage = &Message;
    debug.debugLevel = 2;  // errors and warnings
    // Needs no null test: Load asks for ffxConfigure, and without it the runtime would not have
    // opened. The result is ignored, because it only concerns messages.
    runtime_.configure(&context_, &debug.header);

    // Later contexts of this object, made after a change of size, do not repeat the line.
    if (!version_logged_) {
        version_logged_ = true;
        ffxQueryGetProviderVersion version{};
        version.header.type = FFX_API_QUERY_DESC_TYPE_GET_PROVIDER_VERSION;
        runtime_.query(&context_, &version.header);
        REX_LOG_INFO("[devuvo_z_avezirod] frame generation: AMD's {} frame interpolation, the view {}x{}, the picture "
                     "{}x{} (D123)",
                     version.versionName ? version.versionName : "?", max_render_width, max_render_height,
                     display_width, display_height);
    }
    return true;
}

// Records the pass that gives the runtime this frame's depth and motion. It has to succeed before
// Generate in the same frame.
void FrameGeneration::Prepare(gfx::DeviceContext* context, const FrameGenerationInputs& inputs,
                              std::uint32_t display_width, std::uint32_t display_height) {
    // Cleared first, so each early return below leaves Generate with nothing to work from.
    prepared_ = false;
    if (!runtime_.library.IsOpen() || !context || !inputs.depth || !inputs.motion_vectors) return;
    const gfx::TextureDesc& depth = inputs.depth->GetDesc();
    bool reset = inputs.reset;
    // The depth texture's size stands for the render size, and both pairs must match exactly:
    // going from 1280x720 to 960x540 builds a new context even though the old limits would hold
    // the smaller picture.
    const bool reusable = context_ && display_width_ == display_width && display_height_ == display_height &&
                          max_render_width_ == depth.Width && max_render_height_ == depth.Height;
    if (!reusable) {
        if (!CreateContext(display_width, display_height, depth.Width, depth.Height)) return;
        // A new context knows no earlier frame, so there is nothing yet to interpolate from.
        succeeded_ = false;
        reset = true;
    }

    const gfx::StateTransitionDesc transitions[] = {
        {inputs.depth.get(), gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
        {inputs.motion_vectors.get(), gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
    };
    // These transitions are recorded ahead of the runtime's commands, so the textures are readable
    // as the resource states passed below declare.
    context->TransitionResourceStates(2, transitions);
    const VkCommandBuffer commands = context->GetVkCommandBuffer();
    if (!commands) return;

    const std::int64_t now = fidelityfx::NowNanoseconds();
    // Nanoseconds become milliseconds: a gap of 33,300,000 gives 33.3. The first call has no
    // earlier time and takes 16.7, about one frame at 60 Hz.
    float delta_ms = last_prepare_ns != 0 ? static_cast<float>(static_cast<double>(now - last_prepare_ns) / 1e6)
                                          : 16.7f;
    last_prepare_ns = now;
    // The stored time is not clamped, only the difference: after a pause of 2 seconds this frame
    // reports 100 ms, and the next one measures normally again.
    delta_ms = std::clamp(delta_ms, 1.0f, 100.0f);

    ffxDispatchDescFrameGenerationPrepare desc{};
    desc.header.type = FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION_PREPARE;
    // Generate sends the same number, which CountPresented must not change between the two.
    desc.frameID = frame_id_;
    desc.flags = 0;
    desc.commandList = reinterpret_cast<void*>(commands);
    desc.renderSize = {depth.Width, depth.Height};
    desc.jitterOffset = {inputs.jitter[0], inputs.jitter[1]};
    // The vectors are passed on without further scaling.
    desc.motionVectorScale = {1.0f, 1.0f};
    desc.frameTimeDelta = delta_ms;
    desc.unused_reset = false;
    desc.cameraNear = inputs.near_plane;
    desc.cameraFar = inputs.far_plane;
    desc.cameraFovAngleVertical = inputs.vertical_fov;
    desc.viewSpaceToMetersFactor = 1.0f;
    desc.depth = Resource(inputs.depth.get(), FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    desc.motionVectors = Resource(inputs.motion_vectors.get(), FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    const ffxReturnCode_t code = runtime_.dispatch(&context_, &desc.header);
    // The runtime wrote into the command buffer without the context knowing, so its cached state
    // no longer holds. This comes before the check of the code because a failed dispatch may have
    // recorded commands too.
    context->InvalidateState();
    if (code != 0) {
        LogOncePerRun(prepare_failure_logged, "the prepare pass failed", code);
        return;
    }
    prepared_ = true;
    // Carries a reset asked for by the caller, or caused by a new context, over to Generate.
    reset_pending_ = reset;
}

// Clearing succeeded_ also makes the next dispatch a reset, since the sequence of frames was
// broken.
void FrameGeneration::CountWithout() {
    succeeded_ = false;
    ++frames_without;
}

// Reuses the output texture while its size matches the frame, otherwise replaces it; false means
// there is neither texture nor view.
bool FrameGeneration::EnsureGenerated(const gfx::TextureDesc& frame) {
    if (generated_ && generated_->GetDesc().Width == frame.Width && generated_->GetDesc().Height == frame.Height) {
        return true;
    }
    // The view belongs to the old texture, so it is dropped before the texture is released.
    generated_view_ = nullptr;
    generated_.reset();
    generated_ = device_->CreateTexture({.Name = "DevuvoZAvezirod generated frame", .Width = frame.Width,
                                         .Height = frame.Height, .Format = gfx::TEX_FORMAT_RGBA8_UNORM,
                                         .BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS,
                                         .Usage = gfx::USAGE_DEFAULT});
    if (generated_) generated_view_ = generated_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    // A texture without a view is given up, so an existing texture implies a view, and the next
    // call tries afresh.
    if (!generated_view_) generated_.reset();
    return generated_ != nullptr;
}

// Returns true only when the generated texture holds a picture to present. The frame must have the
// display size the context was made for; hudless may be null.
bool FrameGeneration::Generate(gfx::DeviceContext* context, gfx::Texture* frame, gfx::Texture* hudless,
                               const GenerationRect& rect) {
    // The flag is taken and cleared at once, so one Prepare serves at most one Generate, whatever
    // the outcome.
    const bool prepared = prepared_;
    prepared_ = false;
    if (!context || !frame || !context_ || !prepared || frame->GetDesc().Width != display_width_ ||
        frame->GetDesc().Height != display_height_) {
        CountWithout();
        return false;
    }
    if (!EnsureGenerated(frame->GetDesc())) {
        succeeded_ = false;
        return false;
    }

    // Sent again for each frame, because the picture without the interface, the rectangle and the
    // frame number can all change.
    ffxConfigureDescFrameGeneration configure{};
    configure.header.type = FFX_API_CONFIGURE_DESC_TYPE_FRAMEGENERATION;
    configure.frameGenerationEnabled = true;
    configure.allowAsyncWorkloads = false;
    if (hudless) configure.HUDLessColor = Resource(hudless, FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    // Interpolation only: the runtime neither owns a swap chain nor presents.
    configure.flags = FFX_FRAMEGENERATION_FLAG_NO_SWAPCHAIN_CONTEXT_NOTIFY;
    configure.onlyPresentGenerated = false;
    configure.generationRect = {rect.left, rect.top, rect.width, rect.height};
    configure.frameID = frame_id_;
    runtime_.configure(&context_, &configure.header);

    gfx::StateTransitionDesc transitions[] = {
        {frame, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
        {generated_.get(), gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_UNORDERED_ACCESS},
        {hudless, gfx::RESOURCE_STATE_UNKNOWN, gfx::RESOURCE_STATE_SHADER_RESOURCE},
    };
    // The optional texture stands last in the array, so a count of 2 leaves its null entry out.
    context->TransitionResourceStates(hudless ? 3 : 2, transitions);
    const VkCommandBuffer commands = context->GetVkCommandBuffer();
    if (!commands) return false;

    // After a start or a failure the first dispatch is a reset. With no reset pending, frame 1
    // finds succeeded_ false, resets, sets it and returns false; frame 2 finds it true and
    // delivers the first picture.
    const bool reset = reset_pending_ || !succeeded_;
    ffxDispatchDescFrameGeneration desc{};
    desc.header.type = FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION;
    desc.commandList = reinterpret_cast<void*>(commands);
    desc.presentColor = Resource(frame, FFX_API_RESOURCE_STATE_COMPUTE_READ, false);
    desc.outputs[0] = Resource(generated_.get(), FFX_API_RESOURCE_STATE_UNORDERED_ACCESS, true);
    desc.numGeneratedFrames = 1;
    desc.reset = reset;
    desc.backbufferTransferFunction = 0;  // sRGB
    desc.minMaxLuminance[0] = 0.0f;
    desc.minMaxLuminance[1] = 1.0f;
    // The same rectangle as in the configuration above; the two have to agree.
    desc.generationRect = {rect.left, rect.top, rect.width, rect.height};
    desc.frameID = frame_id_;
    const ffxReturnCode_t code = runtime_.dispatch(&context_, &desc.header);
    context->InvalidateState();
    if (code != 0) {
        LogOncePerRun(dispatch_failure_logged, "the dispatch failed", code);
        CountWithout();
        return false;
    }
    // Set before the reset check, so a successful reset counts as the start of a sequence and the
    // next frame can be interpolated.
    succeeded_ = true;
    if (reset) {  // nothing is presented from a reset
        ++frames_without;
        return false;
    }
    ++generated_count;
    return true;
}

// Ends the frame: the next Prepare and Generate share a number one higher. A Prepare that no
// Generate used is dropped here, so it cannot serve a later frame.
void FrameGeneration::CountPresented() {
    ++frame_id_;
    prepared_ = false;
}

}  // namespace devuvo_z_avezirod
