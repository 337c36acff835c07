#pragma once
// Scaling of the finished image into the window when the internal resolution is lower, and its
// sharpening: bilinear with CAS, FSR 1 (EASU steps, then RCAS) or NIS (scaler steps or the
// sharpener). `Initialize` runs on the thread that initialises the renderer, everything else on the
// render thread. When `Apply` returns false the caller draws the frame itself.
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "blit.h"
#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/shader.h"
#include "gfx/texture.h"

namespace devuvo_z_avezirod {

enum class ScalingFilter : std::uint32_t { kBilinear = 0, kFsr = 1, kNis = 2 };

enum class ScalingPass : std::uint8_t { kEasu = 0, kRcas = 1, kCas = 2, kNisScaler = 3, kNisSharpen = 4 };
inline constexpr std::size_t kScalingPassCount = 5;

// What follows "DevuvoZAvezirod " in the pass's shader and pipeline names; "?" for other values.
std::string_view ScalingPassName(ScalingPass pass);
inline bool IsNisPass(ScalingPass pass) { return pass == ScalingPass::kNisScaler || pass == ScalingPass::kNisSharpen; }

// The uniform block of the graphics passes (std140).
struct ScalingConstants {
    std::int32_t origin[4];  // the output rectangle's x, y in its target
    float size[4];           // input width, height; output width, height
    float param[4];          // the pass's sharpness
};
static_assert(sizeof(ScalingConstants) == 48);

// The uniform block of the NIS passes, followed by zeros up to 256 bytes.
struct NisConstants {
    float kDetectRatio, kDetectThres, kMinContrastRatio, kRatioNorm, kContrastBoost, kEps;
    float kSharpStartY, kSharpScaleY, kSharpStrengthMin, kSharpStrengthScale, kSharpLimitMin, kSharpLimitScale;
    float kScaleX, kScaleY, kDstNormX, kDstNormY, kSrcNormX, kSrcNormY;
    std::uint32_t kInputViewportOriginX, kInputViewportOriginY, kInputViewportWidth, kInputViewportHeight;
    std::uint32_t kOutputViewportOriginX, kOutputViewportOriginY, kOutputViewportWidth, kOutputViewportHeight;
    float reserved0, reserved1;
};
static_assert(sizeof(NisConstants) == 112);
inline constexpr std::uint32_t kNisConstantsBytes = 256;

// The constants of one NIS pass at `sharpness` (clamped to 0..1) from an input of `input` texels in a
// texture of `texture` texels to an output of `output`; equal sizes sharpen.
NisConstants NisConstantsFor(float sharpness, std::pair<std::uint32_t, std::uint32_t> input,
                             std::pair<std::uint32_t, std::uint32_t> texture,
                             std::pair<std::uint32_t, std::uint32_t> output);

struct ScalingSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const ScalingSize&, const ScalingSize&) = default;
};

class Scaling {
public:
    // A pipeline and its binding; usable when the binding exists.
    struct Pipeline {
        gfx::Ref<gfx::PipelineState> pipeline;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
        explicit operator bool() const { return bool(binding); }
    };

    Scaling();
    ~Scaling();
    Scaling(const Scaling&) = delete;
    Scaling& operator=(const Scaling&) = delete;

    // "bilinear", "fsr" or "nis", exactly; anything else is bilinear, with a warning.
    static ScalingFilter ParseFilter(std::string_view text);
    static std::string_view FilterName(ScalingFilter filter);

    // Settles the filter and its sharpness (negative or NaN: the filter's default) and builds the
    // shaders. False, with the part disabled, when something could not be made.
    bool Initialize(gfx::RenderDevice* device, ScalingFilter filter, float sharpness);
    // Draws `source` (its top-left `width` x `height`) into `rect` of `target`; false when the caller
    // must draw the frame.
    bool Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, std::uint32_t width,
               std::uint32_t height, gfx::TextureView* target, const BlitTargetRect& rect);

    gfx::Shader* GetShader(ScalingPass pass);
    // None when it cannot be built; a failed key is not built again. `format` counts for the graphics
    // passes only.
    const Pipeline* GetPipeline(ScalingPass pass, std::uint16_t format);
    // Slot 0..2, recreated when its size differs; none when it cannot be made.
    gfx::Texture* Intermediate(std::uint32_t slot, std::uint32_t width, std::uint32_t height);
    // The sizes of the upscaling steps, each at most 2x the one before in its larger direction.
    static std::vector<ScalingSize> UpscaleSteps(ScalingSize input, ScalingSize output);
    // One graphics pass; false when it drew nothing.
    bool DrawPass(gfx::DeviceContext* context, ScalingPass pass, gfx::TextureView* source, ScalingSize input,
                  gfx::TextureView* target, const BlitTargetRect& rect, float sharpness);
    // One NIS pass (the sharpener for equal sizes); false when it drew nothing.
    bool DispatchNis(gfx::DeviceContext* context, gfx::TextureView* source, ScalingSize input, ScalingSize output,
                     gfx::Texture* output_texture, float sharpness);

    bool enabled() const { return enabled_; }
    ScalingFilter filter() const { return filter_; }
    float rcas_stops() const { return rcas_stops_; }
    float nis_sharpness() const { return nis_sharpness_; }
    float cas_sharpness() const { return cas_sharpness_; }
    std::uint32_t nis_block_width() const { return nis_block_width_; }
    std::uint32_t nis_scaler_block_height() const { return nis_scaler_block_height_; }
    std::uint32_t nis_sharpen_block_height() const { return nis_sharpen_block_height_; }
    std::uint32_t nis_thread_group_size() const { return nis_thread_group_size_; }
    std::size_t pipeline_count() const { return pipelines_.size(); }
    // Frames drawn by `Apply`; the statistics read it and set it to 0.
    std::uint32_t& applied_count() { return applied_count_; }

    // Test seam: the adapter vendor `Initialize` sizes the NIS groups by, in place of the device's.
    void OverrideVendorId(std::uint32_t vendor) { vendor_override_ = vendor; }

private:
    using PipelineKey = std::pair<std::uint8_t, std::uint16_t>;  // pass, render-target format
    bool CreateNisResources();
    bool BuildGraphicsPipeline(ScalingPass pass, std::uint16_t format, Pipeline& entry);
    bool BuildComputePipeline(ScalingPass pass, Pipeline& entry);
    bool ApplyNis(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, ScalingSize input,
                  gfx::TextureView* target, const BlitTargetRect& rect, std::string& description);
    bool ApplyFsr(gfx::DeviceContext* context, gfx::TextureView* source, ScalingSize input, gfx::TextureView* target,
                  const BlitTargetRect& rect, std::string& description);
    bool ApplyCas(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, ScalingSize input,
                  gfx::TextureView* target, const BlitTargetRect& rect, std::string& description);

    gfx::RenderDevice* device_ = nullptr;  // not owned
    ScalingFilter filter_ = ScalingFilter::kBilinear;
    bool enabled_ = false;
    float rcas_stops_ = -1.0f;  // negative: no RCAS pass
    float nis_sharpness_ = 0.5f;
    float cas_sharpness_ = -1.0f;  // negative: no CAS
    std::uint32_t nis_block_width_ = 32;
    std::uint32_t nis_scaler_block_height_ = 24;
    std::uint32_t nis_sharpen_block_height_ = 32;
    std::uint32_t nis_thread_group_size_ = 128;
    gfx::Ref<gfx::Buffer> constants_;
    gfx::Ref<gfx::Buffer> nis_constants_;
    gfx::Ref<gfx::Texture> nis_scaler_coefficients_;
    gfx::Ref<gfx::Texture> nis_usm_coefficients_;
    gfx::Ref<gfx::Shader> vertex_shader_;
    std::array<gfx::Ref<gfx::Shader>, kScalingPassCount> shaders_;  // by pass, filled on first use
    std::map<PipelineKey, Pipeline> pipelines_;  // an entry without binding: its build failed
    std::array<gfx::Ref<gfx::Texture>, 3> intermediates_;
    std::uint32_t applied_count_ = 0;
    bool sizes_logged_ = false;
    std::uint32_t logged_input_width_ = 0, logged_input_height_ = 0;
    std::uint32_t logged_output_width_ = 0, logged_output_height_ = 0;
    std::uint32_t vendor_override_ = 0;  // 0: the device's
};

}  // namespace devuvo_z_avezirod
