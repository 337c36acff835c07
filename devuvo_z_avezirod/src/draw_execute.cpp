// One game draw up to a ready pipeline: the draw's register overrides, its shaders, primitives and
// translations, the waits a draw may spend on them, the pipeline description and the game pipeline.
// SubmitDraw takes it on from there.
#include "draw.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "device.h"
#include "devuvo_z_avezirod.h"
#include "draw_modifications.h"
#include "guest_memory.h"
#include "pipelines.h"
#include "primitives.h"
#include "shaders.h"
#include "storage.h"
#include "targets.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"

// The limit on logged draws. DrawInternal reads it on every draw that gets past primitive
// processing, and zero or a negative value logs none.
REX_DECLARE_int32(devuvo_z_avezirod_draw_log);

namespace devuvo_z_avezirod {

namespace regs = rex::graphics::registers;
namespace draw_util = rex::graphics::draw_util;
using rex::graphics::GpuRegisterFile;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::ProcessedPrimitives;
using rex::graphics::ShaderType;
using rex::graphics::SpirvShader;

namespace {

// The sleep between two looks at a pending translation or pipeline. A full wait of three seconds
// is therefore at most about 15000 polls.
constexpr std::chrono::microseconds kPollInterval{200};
// One budget for the whole draw: the waits for translations and for the pipeline are both measured
// from the same start time.
constexpr std::chrono::seconds kLongestWait{3};
// Shorter waits still enter the statistics; only the log line is held back.
constexpr double kWaitWorthALineMs = 50.0;
// Caps the logged program. Each dword takes nine characters, a blank and eight hex digits, so the
// dump stays within 4608.
constexpr std::uint32_t kOriginDwords = 512;

// Register values a draw replaces while it runs, put back in the reverse order when the scope ends,
// also when the draw is left by an exception.
class RegisterOverrides {
public:
    explicit RegisterOverrides(GpuRegisterFile& registers) : registers_(registers) {}
    ~RegisterOverrides() {
        // Going backwards matters when one register is set twice: with 5 replaced by 6 and then by
        // 7, the saved values are 5 and 6, and restoring 6 first and 5 last leaves the game's own
        // value.
        for (std::size_t i = count_; i-- > 0;) registers_[saved_[i].number] = saved_[i].value;
    }
    RegisterOverrides(const RegisterOverrides&) = delete;
    RegisterOverrides& operator=(const RegisterOverrides&) = delete;

    // Saves the current value before overwriting it. A scope has room for four calls, and nothing
    // here checks the count. A tiled draw uses all four, so another override in Draw needs a
    // larger `saved_`.
    void Set(std::uint32_t number, std::uint32_t value) {
        saved_[count_++] = {number, registers_[number]};
        registers_[number] = value;
    }

private:
    struct Saved {
        std::uint32_t number = 0;
        std::uint32_t value = 0;
    };
    GpuRegisterFile& registers_;
    std::array<Saved, 4> saved_{};
    std::size_t count_ = 0;
};

// Tells whether a guest primitive type is drawn as polygons, which rasterization, the polygon
// offset and the pipeline description depend on. A patch type counts when the low two bits of
// VGT_OUTPUT_PATH_CNTL are 1; otherwise it is judged by its number in the switch, like the other
// types.
bool IsPolygonal(const GpuRegisterFile& registers, std::uint32_t primitive_type) {
    const bool patch = primitive_type == PrimitiveProcessor::kTrianglePatch ||
                       primitive_type == PrimitiveProcessor::kQuadPatch;
    if ((registers[regs::VGT_OUTPUT_PATH_CNTL] & 3) == 1 && patch) return true;
    switch (primitive_type) {
        case 4: case 5: case 6: case 7: case 13: case 14: case 15: return true;
        default: return false;
    }
}

// Checked against the type primitive processing chose, not the guest's. A type outside these five
// fails the draw before any translation is requested for it.
bool HostPrimitiveSupported(std::uint32_t type) {
    return type == PrimitiveProcessor::kPointList || type == PrimitiveProcessor::kLineList ||
           type == PrimitiveProcessor::kLineStrip || type == PrimitiveProcessor::kTriangleList ||
           type == PrimitiveProcessor::kTriangleStrip;
}

// Reduces a host target to what the pipeline description compares and stores. A null slot gives
// the default description with nothing filled in. The kind flags are independent bits, so one
// target can carry several, and BuildPipelineDescription can answer kKindsDiffer for targets that
// do not go together.
DescriptionTarget DescriptionTargetOf(const HostTarget* target) {
    DescriptionTarget out;
    if (!target) return out;
    out.exists = true;
    out.format = static_cast<gfx::TEXTURE_FORMAT>(target->host_format);
    out.sample_count = static_cast<std::uint8_t>(target->sample_count);
    out.kind_flags = static_cast<std::uint8_t>((target->reduced ? kTargetReduced : 0) |
                                               (target->shadow ? kTargetShadowMap : 0) |
                                               (target->native ? kTargetNativeReducedCopy : 0));
    out.scale_x = target->scale[0];
    out.scale_y = target->scale[1];
    return out;
}

// Only the enabled state counts; an optional feature is treated as absent.
bool FeatureOn(gfx::DEVICE_FEATURE_STATE state) { return state == gfx::DEVICE_FEATURE_STATE_ENABLED; }

// Where a program whose analysis failed came from, with its first dwords as the guest reads them.
void LogProgramOrigin(const char* stage, const ShaderProgram& program) {
    std::string dwords;
    const std::size_t count = std::min<std::size_t>(program.microcode.size(), kOriginDwords);
    dwords.reserve(count * 9);
    for (std::size_t i = 0; i < count; ++i) {
        // The bytes are swapped for printing: a dword held as 0x78563412 is logged as 12345678.
        fmt::format_to(std::back_inserter(dwords), " {:08X}", __builtin_bswap32(program.microcode[i]));
    }
    REX_LOG_ERROR("[devuvo_z_avezirod] the {} program came from {} at {:#x} (packet {:#x}) in {}:{}", stage,
                  program.immediate ? "IM_LOAD_IMMEDIATE" : "IM_LOAD", program.address, program.load_packet,
                  CallName(program.kind), dwords);
}

}  // namespace

// Counts the draw, sets the register overrides and runs DrawInternal inside their scope.
// SubmitDraw is called from there, so it sees the overridden registers too, and the game's values
// return only when this method is left.
void DrawPath::Draw(const ShaderProgram& vertex_program, const ShaderProgram& pixel_program,
                    std::span<const CapturedData> captured, HostTarget* const targets[5], bool tiled) {
    ++stats.draw_calls;
    GpuRegisterFile& registers = *registers_;
    RegisterOverrides overrides(registers);
    // The draw renders into host targets of their own sample count; the game's MSAA still decides how
    // alpha to coverage is drawn.
    const std::uint32_t surface_info = registers[regs::RB_SURFACE_INFO];
    // Must be read before the override below clears the same bits. With RB_SURFACE_INFO at
    // 0x00020500 this keeps 2, and the register then reads 0x00000500 for the rest of the draw.
    game_msaa_samples_ = (surface_info >> 16) & 3;
    overrides.Set(regs::RB_SURFACE_INFO, surface_info & ~(3u << 16));
    if (tiled) {
        // A tiled pass is drawn once into the whole target instead of tile by tile.
        overrides.Set(regs::PA_SC_WINDOW_OFFSET, 0);
        // Clears the corner but keeps the top bit as the game set it.
        overrides.Set(regs::PA_SC_WINDOW_SCISSOR_TL, registers[regs::PA_SC_WINDOW_SCISSOR_TL] & 0x80000000u);
        // Each half holds 0x2000, which is 8192, so together with the cleared top-left corner the
        // window no longer limits the draw to one tile.
        overrides.Set(regs::PA_SC_WINDOW_SCISSOR_BR, 0x20002000);
    }
    // The gap between `draw_calls` and `drawn` is wider than the failures: it also holds skipped
    // draws and those that end early without a counter of their own.
    if (DrawInternal(vertex_program, pixel_program, captured, targets)) ++stats.drawn;
}

SpirvShader* DrawPath::CachedShader(std::uint32_t type, const ShaderProgram& program, bool& analysis_failed) {
    // Cleared first because a hit in the lookup returns without asking the shader cache, and the
    // caller must not see an old value.
    analysis_failed = false;
    if (SpirvShader* shader = shader_lookup_.Find(program.hash, type)) return shader;
    SpirvShader* shader = shader_cache_->Get(type, program.microcode.data(),
                                             static_cast<std::uint32_t>(program.microcode.size()), program.hash,
                                             &analysis_failed);
    // Only found shaders are remembered, so a program that gave none is put to the shader cache
    // again by the next draw that uses it.
    if (shader) shader_lookup_.Store(program.hash, type, shader);
    return shader;
}

gfx::Shader* DrawPath::CachedTranslation(SpirvShader& shader, std::uint64_t modification, bool& pending) {
    pending = false;
    if (gfx::Shader* host = translation_lookup_.Find(&shader, modification)) return host;
    gfx::Shader* host = shader_cache_->RequestTranslation(shader, modification, pending);
    // A pending or failed translation is not stored. The lookup therefore cannot hide a
    // translation that finishes later, and the wait loop in DrawInternal can poll through this
    // method.
    if (host) translation_lookup_.Store(&shader, modification, host);
    return host;
}

std::unique_ptr<ShaderCache> DrawPath::UseShaderCache(std::unique_ptr<ShaderCache> cache) {
    // The new cache takes over the pipeline storage of the one it replaces, so translations and
    // storage stay connected after the swap. With either cache missing there is nothing to hand
    // over.
    if (cache && shader_cache_) cache->set_storage(shader_cache_->storage());
    std::swap(cache, shader_cache_);
    return cache;
}

// Finds the shaders, processes the primitives, requests the translations, builds the description
// and gets the pipeline, in that order, since each step needs results of the earlier ones. The
// cheap rejections come first. A false return means nothing was drawn, and only some of these
// returns touch a counter.
bool DrawPath::DrawInternal(const ShaderProgram& vertex_program, const ShaderProgram& pixel_program,
                            std::span<const CapturedData> captured, HostTarget* const targets[5]) {
    const GpuRegisterFile& registers = *registers_;
    const std::uint32_t mode = registers[regs::RB_MODECONTROL] & 7;
    // Other modes are not drawn by this path and do not count as failures.
    if (mode != draw_util::kEdramModeColorDepth && mode != draw_util::kEdramModeDepthOnly) return false;
    if (vertex_program.microcode.empty()) return false;

    PreparedDraw draw;
    draw.targets = targets;
    draw.captured = captured;
    // Taken before any step below can copy guest memory, so the count handed to SubmitDraw is the
    // one from the draw's start.
    draw.memory_copies_at_start = guest_memory_->upload_generation();

    // The shader of a program, or none when the draw stops there: a failed analysis is counted, memory
    // export (not supported) is not.
    const auto find_shader = [&](ShaderType type, const ShaderProgram& program, bool& export_warned) -> SpirvShader* {
        const char* stage = type == ShaderType::kVertex ? "vertex" : "pixel";
        bool analysis_failed = false;
        SpirvShader* shader = CachedShader(static_cast<std::uint32_t>(type), program, analysis_failed);
        // Every missing shader counts as a failure, but the program is dumped only when its
        // analysis was the reason.
        if (!shader) {
            if (analysis_failed) LogProgramOrigin(stage, program);
            ++stats.failed;
            return nullptr;
        }
        if (shader->analysis().export_data_written != 0) {
            // The exchange sets the flag and returns its former value, so the first such shader
            // logs and the later ones stay quiet. Vertex and pixel shaders have a flag each.
            if (!std::exchange(export_warned, true)) {
                REX_LOG_WARN("[devuvo_z_avezirod] a {} shader uses memory export: not supported yet", stage);
            }
            return nullptr;
        }
        return shader;
    };
    SpirvShader* vertex_shader = find_shader(ShaderType::kVertex, vertex_program, warned_.vertex_export);
    if (!vertex_shader) return false;

    const std::uint32_t primitive_type = registers[regs::VGT_DRAW_INITIATOR] & 0x3F;
    draw.polygonal = IsPolygonal(registers, primitive_type);
    // Tested before the pixel shader lookup and primitive processing, to spare a draw that cannot
    // rasterize that work. It ends without a count.
    if (!draw_util::DrawMayRasterize(registers, draw.polygonal)) return false;

    SpirvShader* pixel_shader = nullptr;
    // A depth-only mode or an empty pixel program leaves `pixel_shader` null, which is a valid
    // draw without a pixel stage. A pixel program that is present but yields no usable shader ends
    // the draw instead.
    if (mode == draw_util::kEdramModeColorDepth && !pixel_program.microcode.empty()) {
        pixel_shader = find_shader(ShaderType::kPixel, pixel_program, warned_.pixel_export);
        if (!pixel_shader) return false;
        // What the shader would add beyond depth and stencil is nothing: the draw goes on depth-only.
        if (!draw_util::PixelShaderNeeded(pixel_shader->analysis(), registers)) pixel_shader = nullptr;
    }
    std::uint32_t interpolator_mask = 0;
    std::int32_t param_gen = kNoParamGen;
    if (pixel_shader) {
        std::uint32_t param_gen_interpolator = 0xFFFFFFFFu;
        // Keeps the interpolators that the vertex shader writes and the pixel shader also reads:
        // 0b0111 written and 0b0101 read give 0b0101. Both modifications below get this one mask,
        // so the two stages agree on what passes between them. Without a pixel shader it stays 0.
        interpolator_mask = vertex_shader->analysis().interpolators_written &
                            pixel_shader->PixelInputMask(registers[regs::SQ_PROGRAM_CNTL],
                                                         registers[regs::SQ_CONTEXT_MISC], param_gen_interpolator);
        // If PixelInputMask leaves the value untouched, 0xFFFFFFFF becomes -1 here.
        param_gen = static_cast<std::int32_t>(param_gen_interpolator);
    }
    draw.depth_control = draw_util::EffectiveDepthControl(registers);

    if (!primitives_->Process(draw.primitives)) {
        if (!std::exchange(warned_.primitives, true)) {
            REX_LOG_WARN("[devuvo_z_avezirod] primitive processing failed (primitive type {})", primitive_type);
        }
        ++stats.failed;
        return false;
    }
    const ProcessedPrimitives& primitives = draw.primitives;
    const std::int32_t draws_to_log = FLAGS_devuvo_z_avezirod_draw_log.get();
    if (draws_to_log > 0 && draws_logged_ < static_cast<std::uint32_t>(draws_to_log)) {
        // Raised before the line is written, so logged draws are numbered from 1. The line comes
        // before the checks below and therefore also shows draws that end there. A PS hash of 0
        // means no pixel shader is used.
        ++draws_logged_;
        REX_LOG_INFO(
            "[devuvo_z_avezirod] draw {}: VGT_DRAW_INITIATOR {:08X} DMA base {:08X} size {:08X}; guest {} x{} -> "
            "host {} x{}, index buffer type {}, VS type {}, VS {:016X} PS {:016X}",
            draws_logged_, registers[regs::VGT_DRAW_INITIATOR], registers[regs::VGT_DMA_BASE],
            registers[regs::VGT_DMA_SIZE], primitives.guest_primitive_type, primitives.guest_vertex_count,
            primitives.host_primitive_type, primitives.host_vertex_count, primitives.index_source,
            primitives.host_vertex_shader_type, vertex_shader->hash(), pixel_shader ? pixel_shader->hash() : 0);
    }
    // An empty draw is a normal outcome and, unlike an unsupported primitive type, is not counted
    // as failed.
    if (primitives.host_vertex_count == 0) return false;
    if (!HostPrimitiveSupported(primitives.host_primitive_type)) {
        if (!std::exchange(warned_.host_primitive, true)) {
            REX_LOG_WARN("[devuvo_z_avezirod] host primitive type {} not supported", primitives.host_primitive_type);
        }
        ++stats.failed;
        return false;
    }

    // The two translations.
    const rex::graphics::ShaderTranslator* translator = shader_cache_->translator();
    const std::uint32_t program_cntl = registers[regs::SQ_PROGRAM_CNTL];
    // SQ_PROGRAM_CNTL holds both stages' register fields: the low six bits for the vertex shader
    // and bits 8 to 13 for the pixel shader. A value of 0x0A05 gives 5 here and 10 below.
    const std::uint32_t vertex_registers = DynamicRegisterCount(vertex_shader->analysis(), program_cntl & 0x3F);
    const std::uint64_t vertex_default =
        translator ? translator->DefaultVertexModification(vertex_registers, primitives.host_vertex_shader_type) : 0;
    // This value selects the translation and later goes into the stored pipeline key, so it must
    // not change between the two.
    draw.vertex_modification = VertexModification(vertex_default, registers, vertex_shader->analysis(), primitives,
                                                  interpolator_mask, param_gen)
                                   .value();
    // Asks for a translation; false when it failed for good, which fails the draw.
    const auto translate = [&](SpirvShader& shader, std::uint64_t modification, gfx::Shader*& host, bool& pending) {
        host = CachedTranslation(shader, modification, pending);
        // A null host shader has two meanings: with `pending` set it is still being made and the
        // draw may go on, without it the translation has failed.
        if (host || pending) return true;
        ++stats.failed;
        return false;
    };
    // Both stages are requested before any waiting starts, so the pixel translation can be under
    // way while the vertex one is still pending.
    bool vertex_pending = false;
    gfx::Shader* host_vertex = nullptr;
    if (!translate(*vertex_shader, draw.vertex_modification, host_vertex, vertex_pending)) return false;
    bool pixel_pending = false;
    gfx::Shader* host_pixel = nullptr;
    if (pixel_shader) {
        const std::uint32_t pixel_registers =
            DynamicRegisterCount(pixel_shader->analysis(), (program_cntl >> 8) & 0x3F);
        const std::uint64_t pixel_default = translator ? translator->DefaultPixelModification(pixel_registers) : 0;
        draw.pixel_modification = PixelModification(pixel_default, registers, pixel_shader->analysis(),
                                                    primitives.guest_primitive_type, interpolator_mask, param_gen)
                                      .value();
        if (!translate(*pixel_shader, draw.pixel_modification, host_pixel, pixel_pending)) return false;
    }

    // Waiting: only where the executor allows it, and never past three seconds from here.
    const DrawWaitClock::TimePoint t0 = wait_clock.now();
    // Counts a draw given up only because something was not ready in time. These are kept apart
    // from failures, and those in a steady pass are also counted separately. It returns false so
    // that callers can return its result directly.
    const auto skip = [&](std::uint32_t& counter) {
        ++counter;
        if (steady_pass) ++stats.steady_skips;
        return false;
    };
    bool waited = false;
    if (vertex_pending || pixel_pending) {
        // The translations have already been requested, so a later draw with the same shaders may
        // find them finished.
        if (!wait_for_pipelines) return skip(stats.skipped_translating);
        while (vertex_pending || pixel_pending) {
            // The deadline is checked before each sleep, so the wait can overrun it by about one
            // poll.
            if (wait_clock.now() - t0 >= kLongestWait) return skip(stats.skipped_translating);
            wait_clock.sleep(kPollInterval);
            // Only a stage still pending is asked for again, and each request refreshes its flag.
            // A translation that fails during the wait ends the draw as a failure at once instead
            // of using up the time.
            if (vertex_pending && !translate(*vertex_shader, draw.vertex_modification, host_vertex, vertex_pending)) {
                return false;
            }
            if (pixel_pending && !translate(*pixel_shader, draw.pixel_modification, host_pixel, pixel_pending)) {
                return false;
            }
        }
        waited = true;
    }

    DescriptionInputs inputs;
    inputs.registers = registers_;
    inputs.polygonal = draw.polygonal;
    inputs.host_primitive = primitives.host_primitive_type;
    inputs.vertex_shader = host_vertex;
    inputs.pixel_shader = host_pixel;
    // The first four slots are the color targets and the fifth is depth; any of them may be null.
    for (int i = 0; i < 4; ++i) inputs.color[i] = DescriptionTargetOf(targets[i]);
    inputs.depth = DescriptionTargetOf(targets[4]);
    // Without a pixel shader nothing may be written to color, so the mask is 0 whatever the
    // registers say.
    inputs.color_mask =
        pixel_shader ? draw_util::EffectiveColorMask(registers, pixel_shader->analysis().color_targets_written) : 0;
    inputs.depth_control = draw.depth_control;
    draw_util::PolygonOffset(registers, draw.polygonal, inputs.polygon_offset_scale, inputs.polygon_offset);
    const gfx::DeviceFeatures& features = device_->render_device->GetDeviceInfo().Features;
    inputs.wireframe_fill = FeatureOn(features.WireframeFill);
    inputs.depth_clamp = FeatureOn(features.DepthClamp);
    // Has to come from the saved field: RB_SURFACE_INFO already reads as zero in these bits.
    inputs.game_msaa_samples = game_msaa_samples_;
    inputs.atc_blend_allowed = atc_blend_allowed_;
    inputs.atc_blend_always = atc_blend_always_;
    draw.built = BuildPipelineDescription(inputs);
    switch (draw.built.result) {
        case DescriptionResult::kDrawn: break;
        // Having no target to draw into has its own counter and is not a failure.
        case DescriptionResult::kNothingToDrawInto: ++stats.without_targets; return false;
        case DescriptionResult::kSampleCountsDiffer:
            if (!std::exchange(warned_.sample_counts, true)) {
                REX_LOG_WARN("[devuvo_z_avezirod] color and depth targets with different sample counts");
            }
            ++stats.failed;
            return false;
        case DescriptionResult::kKindsDiffer:
            if (!std::exchange(warned_.scales, true)) {
                REX_LOG_WARN(
                    "[devuvo_z_avezirod] color and depth targets at different scales (one reduced, D49, a shadow "
                    "map, D92, or a native reduced copy of the screen, D127)");
            }
            ++stats.failed;
            return false;
    }

    bool created = false;
    GamePipeline* pipeline = pipeline_cache_->Get(draw.built.description, vertex_shader, pixel_shader, &created, false);
    // Handled before the null check, so whatever Get reports as created is recorded even if no
    // pipeline came back.
    if (created) {
        if (storage_) {
            // The key names shaders by hash and modification instead of by pointer, so it still
            // has meaning in a later run. A pixel hash of 0 stands for a draw without a pixel
            // shader.
            PipelineKey key{};
            key.vertex_shader_hash = vertex_shader->hash();
            key.vertex_shader_modification = draw.vertex_modification;
            key.pixel_shader_hash = pixel_shader ? pixel_shader->hash() : 0;
            key.pixel_shader_modification = draw.pixel_modification;
            key.description = draw.built.description;
            storage_->AddPipeline(key);
        }
        // Counted even with the storage closed, because it also restarts the quiet frames that
        // hold back saving the driver's pipeline cache.
        CountNewPipeline();
    }
    if (!pipeline) {
        if (!std::exchange(warned_.pipeline_creation, true)) {
            REX_LOG_WARN("[devuvo_z_avezirod] pipeline creation failed (more failures are not logged)");
        }
        ++stats.failed;
        return false;
    }
    // Uses what is left of the three seconds. If the translations took them all, the loop does not
    // sleep, and the pipeline gets only the readiness check below.
    if (wait_for_pipelines) {
        while (!pipeline->failed && !pipeline_cache_->Ready(pipeline) && wait_clock.now() - t0 < kLongestWait) {
            wait_clock.sleep(kPollInterval);
            waited = true;
        }
    }
    if (waited) {
        // Measured from `t0`, so it includes building the description and getting the pipeline as
        // well as the sleeps.
        const double elapsed = std::chrono::duration<double, std::milli>(wait_clock.now() - t0).count();
        ++stats.waited;
        stats.waited_ms += elapsed;
        stats.waited_ms_max = std::max(stats.waited_ms_max, elapsed);
        if (elapsed >= kWaitWorthALineMs) {
            const HostTarget* first = nullptr;
            // Picks the first target present, color slots before depth, to identify the pass in
            // the log; with none the line shows zeros.
            for (int i = 0; i < 5 && !first; ++i) first = targets[i];
            REX_LOG_INFO("[devuvo_z_avezirod] a draw waited {:.0f} ms for its pipeline (D101): target {}x{}{}, "
                         "drawn on {} frames",
                         elapsed, first ? first->guest_width : 0, first ? first->guest_height : 0,
                         first && first->depth ? " depth" : "", first ? first->frames_in_a_row : 0);
        }
    }
    // Reached with or without a wait. A failed pipeline counts as a failure on every draw that
    // uses it, while one still compiling is only skipped and can be drawn later.
    if (!pipeline_cache_->Ready(pipeline)) {
        if (pipeline->failed) {
            ++stats.failed;
            return false;
        }
        return skip(stats.skipped_compiling);
    }

    // Completes the prepared draw, now that the pipeline is known to be ready. `targets` and
    // `captured` still point at the caller's data, so a PreparedDraw must not outlive this call.
    draw.vertex_shader = vertex_shader;
    draw.pixel_shader = pixel_shader;
    draw.pipeline = pipeline;
    return SubmitDraw(draw);
}

}  // namespace devuvo_z_avezirod
