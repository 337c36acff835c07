#pragma once
// Antialiasing of the finished scene before the HUD: FXAA or our SMAA, once per frame at the resolve
// that ends the scene, when no upscaler runs. `Initialize` runs on the thread that initialises the
// renderer; `Apply` on the render thread, which also reads and zeroes the applied count. `Apply`
// leaves no target bound but changes the viewport, pipeline and bindings: callers set again what they
// rely on.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"

namespace devuvo_z_avezirod {

enum class AntialiasingMode : std::uint32_t { kOff = 0, kFxaa = 1, kSmaa = 2 };

// The uniform block "AAConstants" (set 0, binding 0).
struct AAConstants {
    float rt_metrics[4];  // 1 / width, 1 / height, width, height of the scene
};
static_assert(sizeof(AAConstants) == 16);
// "DevuvoZAvezirod antialiasing constants": uniform, dynamic, written by the CPU.
gfx::BufferDesc ConstantsBufferDesc();

// The vertex and pixel text of the FXAA pass.
std::string FxaaVertexText();
std::string FxaaPixelText();

class Antialiasing {
public:
    // One full-screen pass: usable when both objects exist.
    struct Pass {
        gfx::Ref<gfx::PipelineState> pipeline;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
        bool usable() const { return pipeline && binding; }
    };
    struct SamplerUse {
        const char* name;
        bool linear;
    };

    Antialiasing();
    ~Antialiasing();

    // "off", "fxaa" or "smaa" exactly; anything else is SMAA, with a warning.
    static AntialiasingMode ParseMode(std::string_view text);
    static std::string_view ModeName(AntialiasingMode mode);
    // Vertex (stage 0) or pixel text of one SMAA stage around a pass's main.
    static std::string SmaaSource(std::uint32_t stage, std::string_view main_text);

    // False, with the mode set to off, when what the mode needs cannot be made.
    bool Initialize(gfx::RenderDevice* device, AntialiasingMode mode);
    // Draws the antialiased `scene` into `target`; nothing when off or when this frame's objects are missing.
    void Apply(gfx::DeviceContext* context, gfx::Texture* scene, gfx::TextureView* target);

    bool CreatePass(Pass& pass, std::string_view name, std::string_view vertex_text, std::string_view pixel_text,
                    const std::vector<SamplerUse>& samplers, gfx::TEXTURE_FORMAT format);
    // The pass that writes the target for this scene format; none when it failed (then or before).
    const Pass* FinalPass(gfx::TEXTURE_FORMAT format);
    bool EnsureTargets(std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format);

    AntialiasingMode mode() const { return mode_; }

    gfx::Texture* input_texture() const { return input_.get(); }
    gfx::Texture* edges_texture() const { return edges_.get(); }
    gfx::Texture* weights_texture() const { return weights_.get(); }
    gfx::Texture* area_texture() const { return area_.get(); }
    gfx::Texture* search_texture() const { return search_.get(); }
    std::size_t final_pass_count() const { return final_passes_.size(); }

private:
    void Run(gfx::DeviceContext* context, const Pass& pass, gfx::TextureView* target, bool clear);

    gfx::RenderDevice* device_ = nullptr;  // not owned
    AntialiasingMode mode_ = AntialiasingMode::kOff;
    gfx::Ref<gfx::Buffer> constants_;
    Pass edges_pass_;
    Pass weights_pass_;
    std::map<std::uint16_t, Pass> final_passes_;  // by target format; an empty pass: it failed
    gfx::Ref<gfx::Texture> area_;
    gfx::Ref<gfx::Texture> search_;
    gfx::Ref<gfx::Texture> input_;
    gfx::Ref<gfx::Texture> edges_;
    gfx::Ref<gfx::Texture> weights_;

public:
    // Completed `Apply` calls; the statistics read it and set it back to 0 on the render thread.
    std::uint32_t applied_count = 0;
};

}  // namespace devuvo_z_avezirod
