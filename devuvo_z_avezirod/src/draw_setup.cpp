// The draw path's set-up and teardown, and its configuration keys.
#include "draw.h"
#include "dynamic_buffer.h"

#include <utility>

#include "device.h"
#include "guest_memory.h"
#include "guest_textures.h"
#include "pipelines.h"
#include "primitives.h"
#include "shaders.h"
#include "storage.h"
#include "targets.h"
#include "texture_bindings.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"

REX_DEFINE_int32(devuvo_z_avezirod_draw_log, 0, "DevuvoZAvezirod",
                 "Bring-up: log the first N draws DevuvoZAvezirod processes (primitive, indices, shaders)");
REX_DEFINE_string(devuvo_z_avezirod_alpha_to_coverage, "auto", "DevuvoZAvezirod",
                  "Alpha to coverage on targets without MSAA (D69, D114): auto (blend on surfaces the game draws with "
                  "MSAA, dither on those it draws at 1x), blend (the color blended by its alpha, depth written where "
                  "the alpha is at least 0.5: close to the game's MSAA) or dither (the shader's 2x2 pattern, as on "
                  "the console without MSAA)");
REX_DEFINE_bool(devuvo_z_avezirod_scale_in_constants, true, "DevuvoZAvezirod",
                "The translated shaders read the render scale they revert from each draw's constants (read at "
                "startup, D128): one translation, and so one driver pipeline cache, for every window size and "
                "internal resolution, and a draw at another scale (reduced, a shadow map, a native copy of the "
                "screen) reads its pixel position right; false: the scale is written into each translation");

namespace devuvo_z_avezirod {

// Any value other than the exact strings "dither" and "blend" acts as "auto", so a misspelt
// setting falls back instead of failing. For "auto" the result is blend_allowed true and
// blend_always false, for "blend" both are true, for "dither" both are false.
AlphaToCoverage ReadAlphaToCoverage(std::string_view value) {
    AlphaToCoverage mode;
    mode.blend_allowed = value != "dither";
    mode.blend_always = value == "blend";
    if (mode.blend_always) {
        mode.description = "blended by alpha, depth where alpha >= 0.5 (D69)";
    } else if (mode.blend_allowed) {
        mode.description =
            "blended by alpha on surfaces with MSAA in the game (D69), the shader's 2x2 dither at 1x as on the "
            "console (D114)";
    } else {
        mode.description = "the shader's 2x2 dither, as at 1x on the console";
    }
    return mode;
}

DrawPath::DrawPath() = default;

// Hands the address over once: the exchange leaves 0 behind, so a second call without a new
// resolved read in between returns 0, the same answer as before the texture bindings exist.
std::uint32_t DrawPath::TakeLastResolvedRead() {
    if (!texture_bindings_) return 0;
    return std::exchange(texture_bindings_->last_packed_resolve_address, 0u);
}

// The counters from here to guest_texture_live_bytes answer 0 while their owner does not exist, so
// they can be read before Initialize, after one that stopped early and during teardown.
std::size_t DrawPath::shader_count() const { return shader_cache_ ? shader_cache_->shader_count() : 0; }
std::size_t DrawPath::pipeline_count() const { return pipeline_cache_ ? pipeline_cache_->pipeline_count() : 0; }
std::uint64_t DrawPath::guest_texture_loads() const {
    return guest_textures_ ? guest_textures_->statistics().loads : 0;
}
std::uint64_t DrawPath::guest_texture_bytes_loaded() const {
    return guest_textures_ ? guest_textures_->statistics().bytes_loaded : 0;
}
std::uint64_t DrawPath::guest_textures_unchanged() const {
    return guest_textures_ ? guest_textures_->statistics().skipped_unchanged : 0;
}
std::uint64_t DrawPath::guest_textures_unsupported() const {
    return guest_textures_ ? guest_textures_->statistics().unsupported : 0;
}
std::uint64_t DrawPath::guest_textures_live() const {
    return guest_textures_ ? guest_textures_->statistics().live_textures : 0;
}
std::uint64_t DrawPath::guest_texture_live_bytes() const {
    return guest_textures_ ? guest_textures_->statistics().live_bytes : 0;
}

DrawPath::~DrawPath() {
    // The saving thread runs a member function of this object and writes its members, so it must
    // have ended before any of them is released.
    if (saver_.joinable()) saver_.join();
    // Before the guest memory goes: its invalidations must no longer reach the resolved textures.
    if (resolved_ && guest_memory_) resolved_->AttachGuestMemory(nullptr);
    motion_data_.clear();
    motion_draws_.clear();
    recorded_constant_numbers.clear();
    recorded_constants.clear();
    motion_constants_ = nullptr;
    motion_pixel_shader_ = nullptr;
    fetch_constants_ = nullptr;
    bool_loop_constants_ = nullptr;
    system_constants_ = nullptr;
    pipeline_cache_path_.clear();
    pipeline_state_cache_ = nullptr;
    pending_stored_.clear();
    // What the storage queued since the last frame end was written by KeepForTheNextRun at the
    // teardown; a draw path destroyed without one drops it with the storage.
    if (shader_cache_) shader_cache_->set_storage(nullptr);
    storage_.reset();
    // Users go before what they use: the bindings hold a plain pointer to the guest textures, and
    // the primitives and the guest textures hold references to the guest memory, which is
    // therefore released last.
    texture_bindings_.reset();
    pipeline_cache_.reset();
    shader_cache_.reset();
    primitives_.reset();
    guest_textures_.reset();
    guest_memory_.reset();
}

// Ends the background work but keeps the objects, so the draw path can still be queried and
// destroyed normally afterwards. The null checks let it run after an Initialize that stopped part
// way.
void DrawPath::StopThreads() {
    JoinSaver();
    if (shader_cache_) shader_cache_->StopWorkers();
    if (guest_memory_) guest_memory_->StopMappingAhead();
}

// Builds the parts in dependency order, each handed the ones before it. On false the parts already
// made stay in their members until the destructor releases them. The device, registers, memory and
// resolved textures are borrowed and must outlive this object; render_scale must point to two
// floats, which are copied.
bool DrawPath::Initialize(Device* device, rex::graphics::GpuRegisterFile* registers, rex::memory::Memory* memory,
                          ResolvedTextures* resolved, const float render_scale[2],
                          const std::filesystem::path& storage_base) {
    if (!device || !device->render_device || !device->context || !registers || !memory || !resolved) return false;
    device_ = device;
    registers_ = registers;
    render_scale_[0] = render_scale[0];
    render_scale_[1] = render_scale[1];
    gfx::RenderDevice& render_device = *device->render_device;
    gfx::DeviceContext& context = *device->context;

    guest_memory_ = std::make_unique<GuestMemory>(*memory, render_device, &context);
    if (!guest_memory_->Initialize()) return false;
    // Kept only once the guest memory is ready. The destructor uses this pointer to detach the
    // guest memory again, so the resolved textures must still exist at that time.
    resolved_ = resolved;
    resolved_->AttachGuestMemory(guest_memory_.get());

    primitives_ = std::make_unique<Primitives>(*registers, *memory, *guest_memory_, render_device, context);
    ReachedStep(3);
    if (!primitives_->Initialize()) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not initialize primitive processing");
        return false;
    }

    shader_cache_ = std::make_unique<ShaderCache>();
    ReachedStep(4);
    if (!shader_cache_->Initialize(render_device, {render_scale_[0], render_scale_[1]},
                                   FLAGS_devuvo_z_avezirod_scale_in_constants.get(), 0)) {
        return false;
    }

    guest_textures_ = std::make_unique<GuestTextures>(*registers, *guest_memory_, *resolved, render_device, &context);
    ReachedStep(5);
    if (!guest_textures_->Initialize()) return false;
    // The frame being recorded is the one after those submitted: with none submitted yet it is
    // frame 1. Without a fence the completed value is 0, so no frame counts as finished.
    const std::uint64_t completed = device->frame_fence ? device->frame_fence->GetCompletedValue() : 0;
    guest_textures_->StartFrame(device->frames_submitted + 1, completed);

    texture_bindings_ = std::make_unique<TextureBindings>();
    ReachedStep(6);
    // Takes the guest textures as a plain pointer, so they have to be initialized before and
    // destroyed after the bindings.
    if (!texture_bindings_->Initialize(&render_device, resolved, guest_textures_.get())) return false;

    ReachedStep(7);
    // One buffer of each kind serves all pipelines, rewritten between draws. Float constants are
    // different: UploadFloatConstants writes them to buffers that belong to the pipeline.
    system_constants_ = CreateDynamicBuffer(render_device, "DevuvoZAvezirod system constants", kSystemConstantsSize);
    bool_loop_constants_ =
        CreateDynamicBuffer(render_device, "DevuvoZAvezirod bool/loop constants", kBoolLoopConstantsSize);
    fetch_constants_ = CreateDynamicBuffer(render_device, "DevuvoZAvezirod fetch constants", kFetchConstantsSize);
    motion_constants_ = CreateDynamicBuffer(render_device, "DevuvoZAvezirod motion constants", kMotionConstantsSize);
    if (!system_constants_ || !bool_loop_constants_ || !fetch_constants_ || !motion_constants_) return false;

    // Only plain pointers are passed on; the draw path keeps ownership of the buffers and the
    // guest memory keeps its views. The guest memory may be exposed through several views, which
    // are listed in its own order.
    PipelineCache::SharedBuffers shared;
    for (gfx::BufferView* view : guest_memory_->shader_resource_range_views()) shared.guest_memory.push_back(view);
    shared.system_constants = system_constants_.get();
    shared.bool_loop_constants = bool_loop_constants_.get();
    shared.fetch_constants = fetch_constants_.get();
    shared.motion_constants = motion_constants_.get();
    pipeline_cache_ = std::make_unique<PipelineCache>();
    ReachedStep(8);
    // Without its shared signature every pipeline gets a layout of its own: the set-up goes on.
    pipeline_cache_->Initialize(render_device, shared, device->pipeline_libraries);

    // Needs both caches: it hands the driver's cache to the pipeline cache and requests stored
    // translations from the shader cache. It returns nothing, so unusable storage does not fail
    // the set-up, and an empty base path leaves storage off.
    if (!storage_base.empty()) OpenStorage(storage_base);

    const AlphaToCoverage atc = ReadAlphaToCoverage(FLAGS_devuvo_z_avezirod_alpha_to_coverage_storage_().get());
    atc_blend_allowed_ = atc.blend_allowed;
    atc_blend_always_ = atc.blend_always;
    REX_LOG_INFO("[devuvo_z_avezirod] alpha to coverage: {}", atc.description);
    return true;
}

}  // namespace devuvo_z_avezirod
