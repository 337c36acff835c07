#pragma once
// Upscaling of the main 3D view from the render resolution: the jittered, HUD-less scene made
// anti-aliased (and in the upscaling modes enlarged) by FSR 3.1 or DLSS, with what a temporal
// upscaler needs and the game does not give: the jitter sequence, motion vectors from the camera's
// reprojection, a normalised depth and the camera's planes and field of view. `Initialize` runs on the
// thread that initialises the renderer, before the render thread starts; everything else on the
// render thread, which also reads and writes the public fields.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fsr.h"
#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/super_resolution.h"
#include "gfx/texture.h"

namespace devuvo_z_avezirod {

// 0 DLSS, 1 FSR 3.1; any value but 1 means DLSS.
using UpscalerProvider = std::uint32_t;
// 0 native (DLAA, or FSR 3.1 at the render size), 1 quality, 2 balanced, 3 performance, 4 ultra performance.
using UpscalerQuality = std::uint32_t;

// A value of devuvo_z_avezirod_antialiasing that starts the upscaler.
struct UpscalerMode {
    const char* text;
    UpscalerQuality quality;
    UpscalerProvider provider;
};
inline constexpr UpscalerMode kUpscalerModes[] = {
    {"dlaa", 0, 0},         {"dlss_quality", 1, 0},    {"dlss_balanced", 2, 0}, {"dlss_performance", 3, 0},
    {"dlss_ultra_performance", 4, 0},                  {"fsr_native", 0, 1},    {"fsr_quality", 1, 1},
    {"fsr_balanced", 2, 1}, {"fsr_performance", 3, 1}, {"fsr_ultra_performance", 4, 1},
};
// The row of `text` (exactly), or none.
const UpscalerMode* FindUpscalerMode(std::string_view text);

// What an upscale leaves for frame generation.
struct FrameGenerationInputs {
    gfx::Ref<gfx::Texture> depth;           // 0 at the near plane, 1 at the far plane
    gfx::Ref<gfx::Texture> motion_vectors;  // render pixels to the last frame
    float jitter[2] = {0, 0};               // render pixels, x right, y down
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float vertical_fov = 1.0f;  // radians
    bool reset = false;
};

// The near and far planes and the vertical field of view of a perspective view-projection in the
// row-vector convention (element (r, c) = m[4r + c]), also one times a rigid view. The outputs stay
// as they are for a matrix that is no such projection.
void CameraFromProjection(const float m[16], float& near_plane, float& far_plane, float& vertical_fov);

// Gauss-Jordan with partial pivoting, element (r, c) = m[4r + c]; false when a pivot is below 1e-12.
bool InvertGaussJordan(const double m[16], double inverse[16]);

// The reprojection of this frame's clip space to the last frame's, for the motion-vector pass.
struct Reprojection {
    float matrix[16] = {};  // row-vector layout
    bool reset = true;
    double view_difference = -1.0;
};
// `vote` is 16 values in the column-vector layout, or null.
Reprojection PlanReprojection(bool history_valid, const float current[16], const float last[16], const double* vote,
                              std::uint32_t output_width, std::uint32_t output_height);

// The uniform block MotionConstants (set 0, binding 0, std140) of both passes.
struct MotionConstants {
    float reprojection[16];  // row by row
    float size[4];           // width, height, 1 / width, 1 / height of the scene
    float jitter[4];
    float depth_range[4];  // the stored depth at the near and at the far plane
};
static_assert(sizeof(MotionConstants) == 112);
MotionConstants MakeMotionConstants(const float reprojection[16], std::uint32_t width, std::uint32_t height,
                                    const float jitter[2], float near_depth, float far_depth);

class Upscaler {
public:
    static constexpr UpscalerProvider kDlss = 0;
    static constexpr UpscalerProvider kFsr = 1;
    using ObjectMotion = std::function<void(gfx::TextureView* motion_target)>;

    Upscaler();
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    // "DLAA", "DLSS Quality" ... for DLSS, "FSR 3.1 Native AA" ... for FSR 3.1 (provider 1); a quality
    // above 4 names the provider alone.
    static const char* QualityName(UpscalerProvider provider, UpscalerQuality quality);
    const char* Name() const { return QualityName(provider, quality); }

    // True when the upscaler runs, drawing the 3D view at its render size for this output size.
    bool Initialize(gfx::RenderDevice* device, std::uint32_t output_width, std::uint32_t output_height,
                    UpscalerQuality quality, UpscalerProvider provider);
    // The next jitter; returns its y.
    float AdvanceJitter();
    bool EnsureResources(gfx::Texture* scene_color, gfx::Texture* scene_depth, gfx::Texture* output);
    // True when `output` holds the upscaled scene. `view_projection` is the view hook's matrix (16
    // values), `vote_reprojection` the camera vote's reprojection (16 values, column-vector layout) or null.
    bool Apply(gfx::DeviceContext* context, gfx::Texture* scene_color, gfx::Texture* scene_depth,
               gfx::TextureView* scene_depth_view, gfx::Texture* output, const float view_projection[16],
               float near_depth, float far_depth, const ObjectMotion& object_motion, const double* vote_reprojection);

    bool ready() const { return ready_; }
    bool failed() const { return failed_; }
    std::uint32_t jitter_phase_count() const { return jitter_phases_; }
    Fsr* fsr() const { return fsr_.get(); }
    gfx::Texture* motion_vectors() const { return motion_vectors_.get(); }
    gfx::Texture* upscaler_depth() const { return upscaler_depth_.get(); }
    gfx::SuperResolution* dlss() const { return dlss_.get(); }

private:
    struct Pass {
        gfx::Ref<gfx::PipelineState> pipeline;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
    };
    bool InitializeFsr(std::uint32_t output_width, std::uint32_t output_height);
    bool InitializeDlss(std::uint32_t output_width, std::uint32_t output_height);
    bool CreatePass(Pass& pass, const char* name, const char* pixel_name, const std::string& pixel_text,
                    gfx::TEXTURE_FORMAT format);
    bool FsrTexturesFit(const gfx::TextureDesc& color, const gfx::TextureDesc& out) const;
    bool DlssFits(const gfx::TextureDesc& color, const gfx::TextureDesc& depth, const gfx::TextureDesc& out) const;
    bool EnsureFsrTextures(const gfx::TextureDesc& color, const gfx::TextureDesc& out);
    bool EnsureDlss(const gfx::TextureDesc& color, const gfx::TextureDesc& depth, const gfx::TextureDesc& out);
    void RunPass(gfx::DeviceContext* context, const Pass& pass, gfx::Texture& target, gfx::TextureView* depth_view,
                 const ObjectMotion* object_motion);
    void StepJitter();

    gfx::RenderDevice* device_ = nullptr;  // not owned
    gfx::Ref<gfx::SuperResolutionFactory> factory_;
    gfx::Ref<gfx::SuperResolution> dlss_;
    bool ready_ = false;
    bool failed_ = false;
    gfx::SuperResolutionVariantId dlss_variant_{};

public:
    UpscalerQuality quality = 0;
    UpscalerProvider provider = 0;

private:
    std::unique_ptr<Fsr> fsr_;
    Pass depth_copy_;
    gfx::Ref<gfx::Texture> upscaler_depth_;
    std::uint8_t dlss_quality_mode_ = 0;

public:
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;

private:
    gfx::Ref<gfx::Buffer> constants_;
    Pass motion_;
    gfx::Ref<gfx::Texture> motion_vectors_;
    gfx::Ref<gfx::Texture> output_;
    std::uint32_t jitter_counter_ = 0;
    std::uint32_t jitter_phases_ = 64;

public:
    float jitter[2] = {0, 0};

private:
    float last_matrix_[16] = {};
    std::int32_t last_stamp_ = -1;  // the jitter counter at the last successful Apply

public:
    // Successful Apply calls; the statistics read it and set it to 0.
    std::uint32_t applied_count = 0;
    // Pixels between the vote's and the view hook's reprojection at the last Apply; -1 when not measured.
    double view_difference = -1.0;
    // Written by the renderer before Initialize.
    bool frame_generation_requested = false;
    FrameGenerationInputs frame_generation_inputs;
};

}  // namespace devuvo_z_avezirod
