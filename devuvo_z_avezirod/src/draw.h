#pragma once
// The draw path: a game draw turned into a host draw with its shaders, pipeline and bindings.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/shader.h"
#include "camera_vote.h"
#include "draw_lookup.h"
#include "draw_prepared.h"
#include "draw_submit_rules.h"
#include "draw_stats.h"
#include "draw_wait_clock.h"
#include "motion_draw.h"
#include "pipeline_key.h"
#include "object_motion.h"
#include "profile.h"
#include "rex/graphics/shared_memory.h"
#include "rex/graphics/xe_system_constants.h"
#include "runtime/cvar_define.h"
#include "state_programs.h"

namespace rex::graphics {
class GpuRegisterFile;
class SpirvShader;
}
namespace rex::memory {
class Memory;
}

// Whether translations read the render scale from each draw's constants (D128); the shader cache and
// the pipeline tool modes read it.
REX_DECLARE_bool(devuvo_z_avezirod_scale_in_constants);

namespace devuvo_z_avezirod {

class Device;
class GuestMemory;
class GuestTextures;
class PipelineCache;
class PipelineStorage;
class Primitives;
class ResolvedTextures;
class ShaderCache;
class TextureBindings;
struct HostTarget;

// A pipeline of an earlier run waiting for its translations; the description's first 16 bytes receive
// the host shaders when it is created.
struct StoredPipeline {
    rex::graphics::SpirvShader* vertex_shader = nullptr;  // held by the shader cache
    std::uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel_shader = nullptr;  // none for a draw without one
    std::uint64_t pixel_modification = 0;
    GamePipelineDescription description{};
};

// How alpha to coverage is drawn on targets without MSAA, from devuvo_z_avezirod_alpha_to_coverage.
struct AlphaToCoverage {
    bool blend_allowed = true;
    bool blend_always = false;
    const char* description = "";  // the rest of the "alpha to coverage: " line
};
// Exact, case-sensitive: any text but "blend" and "dither" acts as "auto".
AlphaToCoverage ReadAlphaToCoverage(std::string_view value);

// Guest data a draw command carries with it: `length` bytes copied from `address`.
struct CapturedData {
    std::uint32_t address = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

class DrawPath {
public:
    static constexpr std::uint32_t kSystemConstantsSize = 536;
    static constexpr std::uint32_t kBoolLoopConstantsSize = 160;
    static constexpr std::uint32_t kFetchConstantsSize = 768;
    static constexpr std::uint32_t kMotionConstantsSize = 16;

    DrawPath();
    ~DrawPath();
    DrawPath(const DrawPath&) = delete;
    DrawPath& operator=(const DrawPath&) = delete;

    // False at the first step that fails; what was made is left to the destructor.
    bool Initialize(Device* device, rex::graphics::GpuRegisterFile* registers, rex::memory::Memory* memory,
                    ResolvedTextures* resolved, const float render_scale[2], const std::filesystem::path& storage_base);
    void Draw(const ShaderProgram& vertex_program, const ShaderProgram& pixel_program,
              std::span<const CapturedData> captured, HostTarget* const targets[5], bool tiled);
    // The shader of `program` (type 0 vertex, 1 pixel), or none with `analysis_failed` telling why.
    rex::graphics::SpirvShader* CachedShader(std::uint32_t type, const ShaderProgram& program, bool& analysis_failed);
    // The host shader of a translation, or none: `pending` while it is still being made.
    gfx::Shader* CachedTranslation(rex::graphics::SpirvShader& shader, std::uint64_t modification, bool& pending);
    // Test seam: puts an initialised shader cache in place of the one Initialize made (a test's own
    // translator is chosen before a cache starts its workers); the one replaced is handed back. The
    // lookups keep what they found in it, so its owner keeps it while this path draws.
    std::unique_ptr<ShaderCache> UseShaderCache(std::unique_ptr<ShaderCache> cache);
    // A draw whose pipeline is ready, from its viewport to the host draw call; true when it was drawn.
    bool SubmitDraw(const PreparedDraw& draw);
    // A draw object motion matched with a moving draw of the last frame, kept to be drawn again into the
    // motion target; `reprojection` is its camera reprojection or null.
    void KeepMotionDraw(rex::graphics::SpirvShader& vertex_shader, std::uint64_t vertex_modification,
                        const GamePipelineDescription& description, const std::uint8_t* last_constants,
                        const DrawViewport& viewport, const DrawScissor& scissor, gfx::Buffer* index_buffer,
                        std::uint64_t index_offset, bool index_32bit, std::uint32_t count,
                        const Matrix4* reprojection);
    // Draws the kept motion draws into the motion target; the number drawn.
    std::uint32_t DrawMotion(gfx::TextureView* target, gfx::TextureView* depth);
    // After the frame's last draw.
    void EndFrame();
    // The counts since the last call, zeroed.
    DrawStats TakeStats();
    // The guest address of the last resolved texture a draw read, or 0; resets it.
    std::uint32_t TakeLastResolvedRead();
    void CollectDrawRanges(const ShaderProgram& vertex_program, const rex::graphics::GpuRegisterFile& registers,
                           GuestRanges& ranges);
    void UploadRangesAhead(const GuestRanges& ranges, std::uint32_t draws);
    void EndUploadAhead();
    // The draw's XeSystemConstants from the registers and what the draw found; members it does not
    // name keep their values.
    void UpdateSystemConstants(const rex::graphics::GpuRegisterFile& registers,
                               const rex::graphics::ProcessedPrimitives& primitives,
                               const rex::graphics::draw_util::HostViewportParams& viewport, bool polygonal,
                               std::uint32_t used_texture_mask, bool alpha_to_coverage_by_blend,
                               bool depth_tested_and_written, const float reference_scale[2]);

    static constexpr std::uint32_t kStoredPerFrame = 64;
    static constexpr std::uint32_t kQuietFramesBeforeSave = 600;
    static constexpr std::uint32_t kFramesBetweenSaves = 18000;

    // The storage's part of a frame end, first among its steps: stored pipelines prepared, the storage
    // flushed, and the driver's pipeline cache saved when the policy says so.
    void EndFrameStorage();
    // At the run's end, once nothing executes render commands any more and before the draw path goes:
    // the storage writes what it queued since the last frame end, and the driver's pipeline cache is
    // saved, on the calling thread, when it differs from what was loaded or last saved, or when no file
    // held bytes the driver took. Waits for a save in progress first. Touches neither guest memory nor
    // the graphics system.
    void KeepForTheNextRun();
    // Ends and joins the draw path's own threads (a save, the translation workers, the mapping of guest
    // memory ahead) and touches no guest memory: for a draw path left to the process's end.
    void StopThreads();
    // Every creation of a game pipeline: the cache is saved only once pipelines stop being made.
    void CountNewPipeline() {
        ++new_pipelines_;
        quiet_frames_ = 0;
    }
    std::size_t pending_stored_count() const { return pending_stored_.size(); }
    const std::vector<StoredPipeline>& pending_stored() const { return pending_stored_; }

    // Read-only counts for the statistics, each 0 while its owner does not exist.
    std::size_t shader_count() const;
    std::size_t pipeline_count() const;
    std::uint64_t guest_texture_loads() const;
    std::uint64_t guest_texture_bytes_loaded() const;
    std::uint64_t guest_textures_unchanged() const;
    std::uint64_t guest_textures_unsupported() const;
    std::uint64_t guest_textures_live() const;
    std::uint64_t guest_texture_live_bytes() const;
    gfx::PipelineStateCache* pipeline_state_cache() const { return pipeline_state_cache_.get(); }
    const std::filesystem::path& pipeline_cache_path() const { return pipeline_cache_path_; }
    PipelineStorage* storage() const { return storage_.get(); }
    bool saving() const { return saving_.load(); }
    // Test seam, before Initialize: called with the number of each step from 3 to 8 once its
    // collaborator exists and before it is initialised, so a test can make that step fail.
    void set_step_hook(std::function<void(int step)> hook) { step_hook_ = std::move(hook); }
    // Test seam, before a save starts: called on the saver thread before it writes, so that a test can
    // hold a save in progress.
    void set_save_hook(std::function<void()> hook) { save_hook_ = std::move(hook); }
    // Waits for a save that runs.
    void JoinSaver() {
        if (saver_.joinable()) saver_.join();
    }

    // The collaborators, made by Initialize in this order.
    Device* device() const { return device_; }
    GuestMemory* guest_memory() const { return guest_memory_.get(); }
    GuestTextures* guest_textures() const { return guest_textures_.get(); }
    Primitives* primitives() const { return primitives_.get(); }
    ShaderCache* shader_cache() const { return shader_cache_.get(); }
    PipelineCache* pipeline_cache() const { return pipeline_cache_.get(); }
    TextureBindings* texture_bindings() const { return texture_bindings_.get(); }
    gfx::Buffer* system_constants() const { return system_constants_.get(); }
    gfx::Buffer* bool_loop_constants() const { return bool_loop_constants_.get(); }
    gfx::Buffer* fetch_constants() const { return fetch_constants_.get(); }
    gfx::Buffer* motion_constants() const { return motion_constants_.get(); }
    const float* render_scale() const { return render_scale_; }
    bool atc_blend_allowed() const { return atc_blend_allowed_; }
    bool atc_blend_always() const { return atc_blend_always_; }

    // Per-draw inputs, written by the frame executor before each Draw.
    bool fit_unequal_scale = false;
    bool wait_for_pipelines = false;
    bool steady_pass = false;
    bool jitter_screen_draws = false;
    float jitter[2] = {0, 0};
    std::uint32_t screen_size[2] = {0, 0};
    bool view_search_pending = false;
    bool jitter_after_view = false;
    bool object_motion = false;
    bool camera_vote = false;
    // Set by a draw that found the main view; the executor reads and clears it.
    bool view_found = false;

    // Motion and camera state. The executor sets the switches above and the camera winner for the
    // frame; each draw with motion hooks records its vertex float constants here, packed, with the
    // constant number of each.
    CameraVote camera_vote_state;
    // The main view's view-projection, written by the draw that found it.
    Matrix4 view_matrix;
    bool camera_winner_valid = false;
    Matrix4 camera_winner;  // the winner's average reprojection
    ObjectMotion object_motion_state;
    std::vector<std::uint8_t> recorded_constants;
    std::vector<std::uint8_t> recorded_constant_numbers;
    // Made at the first kept motion draw; after one failure never tried again.
    gfx::Shader* motion_pixel_shader() const { return motion_pixel_shader_.get(); }
    bool motion_shader_failed() const { return motion_shader_failed_; }
    const std::vector<MotionDraw>& motion_draws() const { return motion_draws_; }
    const std::vector<std::uint8_t>& motion_data() const { return motion_data_; }
    // Test seam, before the first kept motion draw: the motion pixel shader's GLSL.
    void set_motion_shader_source(std::string source) { motion_shader_source_ = std::move(source); }

    // The immediate context's state the draw path last set; whoever draws past it clears them.
    bool targets_valid = false;
    bool viewport_valid = false;
    const void* last_committed = nullptr;
    // The draw's XeSystemConstants as the submission last filled them, and the device frame of the
    // last bool/loop upload (-1: the next draw uploads them again).
    rex::graphics::XeSystemConstants system_constant_values{};
    std::int64_t bool_loop_upload_frame = -1;

    // Set by the executor after Initialize.
    void (*upload_ahead)() = nullptr;
    const TextureSizeConstant* texture_size_constants = nullptr;
    std::uint32_t texture_size_constant_count = 0;

    // The viewport depth range of the last draw that got the jitter; the executor reads it.
    float jittered_depth_range[2] = {0, 1};

    DrawStats stats;
    // The context calls the elision saves, counted for whoever checks it.
    ContextCalls context_calls;

    // The clock and sleep of the waits for translations and pipelines; tests replace them.
    DrawWaitClock wait_clock;

private:
    // From the draw mode to a ready pipeline; true when SubmitDraw drew it.
    bool DrawInternal(const ShaderProgram& vertex_program, const ShaderProgram& pixel_program,
                      std::span<const CapturedData> captured, HostTarget* const targets[5]);
    // The submission's steps (draw_submit.cpp).
    void MakeGuestMemoryCurrent(const PreparedDraw& draw, std::uint32_t& first_vertex_address);
    void UploadConstants(const PreparedDraw& draw);
    void UploadFloatConstants(rex::graphics::SpirvShader& shader, int stage, GamePipeline& pipeline);
    // False when no binding set can be made.
    bool BindTexturesAndSamplers(const PreparedDraw& draw, float lod_bias, bool& binding_changed,
                                 const void*& resources);
    void SetTargets(const PreparedDraw& draw);
    void CommitResources(const PreparedDraw& draw, const void* resources, bool binding_changed);
    void SetViewportAndScissor(const DrawViewport& viewport, const DrawScissor& scissor);
    // False for an unknown index source.
    bool IssueDraw(const PreparedDraw& draw, gfx::Buffer*& index_buffer, std::uint64_t& index_offset);
    void FeedMotion(const PreparedDraw& draw, std::uint32_t first_vertex_address, const DrawViewport& viewport,
                    const DrawScissor& scissor, gfx::Buffer* index_buffer, std::uint64_t index_offset);

    void OpenStorage(const std::filesystem::path& storage_base);
    void PrepareStored();
    void ApplySavingPolicy();
    void SavePipelineCache();
    // The saver thread's body: it touches only its arguments and the two flags.
    void SaveOnThread(gfx::Ref<gfx::PipelineStateCache> cache, std::filesystem::path path, std::uint32_t new_pipelines);
    void ReachedStep(int step) {
        if (step_hook_) step_hook_(step);
    }
    bool MakeMotionPixelShader();
    void DrawMotionDraw(gfx::DeviceContext& context, const MotionDraw& draw);
    void DropIdleBindingSets(std::uint64_t frame);
    void ReleaseIdleTextures(std::uint64_t frame);

    Device* device_ = nullptr;
    rex::graphics::GpuRegisterFile* registers_ = nullptr;
    float render_scale_[2] = {1, 1};
    ResolvedTextures* resolved_ = nullptr;
    // Owned; destroyed in the reverse order.
    std::unique_ptr<GuestMemory> guest_memory_;
    std::unique_ptr<GuestTextures> guest_textures_;
    std::unique_ptr<Primitives> primitives_;
    std::unique_ptr<ShaderCache> shader_cache_;
    std::unique_ptr<PipelineCache> pipeline_cache_;
    std::unique_ptr<TextureBindings> texture_bindings_;
    std::unique_ptr<PipelineStorage> storage_;  // only while the storage is open

    // Stored pipelines and the driver's pipeline cache.
    std::vector<StoredPipeline> pending_stored_;
    std::uint32_t stored_pipeline_count_ = 0;
    std::int64_t storage_opened_at_ = 0;
    gfx::Ref<gfx::PipelineStateCache> pipeline_state_cache_;
    std::filesystem::path pipeline_cache_path_;
    std::uint32_t new_pipelines_ = 0;
    std::uint32_t quiet_frames_ = 0;
    std::uint32_t frames_since_save_ = 0x7FFFFFFF;  // the first save is not held back
    std::thread saver_;
    std::atomic<bool> saving_{false};
    std::atomic<bool> save_failed_{false};
    // The hash of the cache's bytes as the driver took them at the start or as they were last saved;
    // none while no file holds bytes the driver takes. Written by OpenStorage and by the saver thread,
    // read once that is joined.
    std::optional<std::uint64_t> kept_cache_hash_;

    gfx::Ref<gfx::Buffer> system_constants_;
    gfx::Ref<gfx::Buffer> bool_loop_constants_;
    gfx::Ref<gfx::Buffer> fetch_constants_;
    gfx::Ref<gfx::Buffer> motion_constants_;

    gfx::Ref<gfx::Shader> motion_pixel_shader_;
    bool motion_shader_failed_ = false;
    std::string motion_shader_source_ = MotionPixelShaderSource();
    std::vector<MotionDraw> motion_draws_;
    std::vector<std::uint8_t> motion_data_;

    bool atc_blend_allowed_ = true;
    bool atc_blend_always_ = false;

    // Lookup caches in front of the shader cache, kept for the run (renderer thread only).
    ShaderLookup shader_lookup_;
    TranslationLookup translation_lookup_;
    // RB_SURFACE_INFO bits 16-17 as the game set them, for the draw in progress.
    std::uint32_t game_msaa_samples_ = 0;
    // Draws logged by devuvo_z_avezirod_draw_log, and the warnings given once in the run.
    std::uint32_t draws_logged_ = 0;
    struct WarnedOnce {
        bool vertex_export = false;
        bool pixel_export = false;
        bool primitives = false;
        bool host_primitive = false;
        bool sample_counts = false;
        bool scales = false;
        bool pipeline_creation = false;
    } warned_;
    std::function<void(int step)> step_hook_;
    std::function<void()> save_hook_;
    // Draw state: what the context last had bound, and the list of
    // textures and samplers that keys binding-set lookups.
    gfx::TextureView* last_color_targets_[4] = {};
    gfx::TextureView* last_depth_target_ = nullptr;
    std::uint32_t last_target_count_ = 0;
    std::vector<gfx::DeviceObject*> binding_objects_;
    bool binding_overflow_logged_ = false;
    bool texture_size_constant_logged_ = false;

    // The viewport, scissor and bool/loop constants last set, with the frame of that upload.
    DrawViewport last_viewport_{};
    DrawScissor last_scissor_{};
    std::uint8_t last_bool_loop_[kBoolLoopConstantsSize] = {};

    // The ranges of an upload-ahead batch in the guest memory's form.
    std::vector<rex::graphics::SharedMemory::Range> ahead_ranges_;
};

// The bytes of a motion draw's data, in this order from its data offset: this frame's packed constants
// and the last frame's (`constants_size` each), then the draw's system, bool/loop and fetch constants.
inline constexpr std::uint64_t MotionDataSize(std::uint32_t constants_size) {
    return std::uint64_t{2} * constants_size + DrawPath::kSystemConstantsSize + DrawPath::kBoolLoopConstantsSize +
           DrawPath::kFetchConstantsSize;
}

}  // namespace devuvo_z_avezirod
