// A draw with a ready pipeline, from its viewport to the host draw call: the guest memory and textures
// it reads made current, its four constant uploads, its textures and samplers, the render targets and
// dynamic state (each set only when it changed), the draw itself, and what object motion and the
// camera vote learn from it.
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xxhash.h>

#include "device.h"
#include "dynamic_buffer.h"
#include "guest_memory.h"
#include "guest_textures.h"
#include "pipelines.h"
#include "primitives.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "rex/graphics/texture_fetch.h"
#include "runtime/logging.h"
#include "targets.h"
#include "texture_bindings.h"

namespace devuvo_z_avezirod {

namespace regs = rex::graphics::registers;
namespace draw_util = rex::graphics::draw_util;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::SpirvShader;

namespace {

// The first bound colour target, else the depth target.
const HostTarget* ReferenceTarget(const PreparedDraw& draw) {
    // The lowest bound slot wins: with bound_colors 0b0110 slot 1 is returned. A slot marked as
    // bound may still hold null, which SubmitDraw then refuses like a draw without targets.
    for (int i = 0; i < 4; ++i) {
        if ((draw.built.bound_colors >> i) & 1) return draw.targets[i];
    }
    return draw.built.depth_bound ? draw.targets[4] : nullptr;
}

// The union of both stages' masks, so a texture read by either shader is updated before the draw.
std::uint32_t UsedTextures(const PreparedDraw& draw) {
    return draw.vertex_shader->used_texture_mask() | (draw.pixel_shader ? draw.pixel_shader->used_texture_mask() : 0);
}

// What a texture must be in to be read without a transition.
bool Readable(const gfx::TextureView* view) {
    // An empty slot has nothing to transition and must not force one for the others.
    if (!view) return true;
    const gfx::Texture* texture = view->GetTexture();
    const gfx::RESOURCE_STATE state = texture->GetState();
    // A texture whose state is unknown is left out of the transitions and counts as readable.
    if (state == gfx::RESOURCE_STATE_UNKNOWN) return true;
    const bool depth = (texture->GetDesc().BindFlags & gfx::BIND_DEPTH_STENCIL) != 0;
    // The state is a set of flags, so one matching bit is enough. A depth texture is read in the
    // depth-read state, other textures in the shader-resource state.
    return (state & (depth ? gfx::RESOURCE_STATE_DEPTH_READ : gfx::RESOURCE_STATE_SHADER_RESOURCE)) != 0;
}

// Casts each object to a texture view without checking, so the list may hold only texture views or
// nulls, never samplers.
template <typename Views>
bool AllReadable(const Views& views) {
    return std::all_of(views.begin(), views.end(),
                       [](const auto* object) { return Readable(static_cast<const gfx::TextureView*>(object)); });
}

// The key object motion matches a draw by, hashed over its 24 bytes.
struct ObjectMotionKey {
    std::uint64_t vertex_hash;
    std::uint32_t first_vertex_address;
    std::uint32_t dma_base;
    std::uint32_t guest_vertex_count;
    std::uint32_t index_source;
};
// The key is hashed as raw bytes. One 8-byte and four 4-byte fields give 24 bytes with no padding,
// whose undefined content would otherwise make equal draws hash differently.
static_assert(sizeof(ObjectMotionKey) == 24);

}  // namespace

// Returns false when nothing was drawn. Missing or empty inputs are refused before any upload or
// state change; a failed binding or an unknown index source stops it later, and those two count
// themselves in stats.failed. The order matters: the uploads also record the vertex constants that
// the view search and FeedMotion read, and the targets are set before the resources are committed.
bool DrawPath::SubmitDraw(const PreparedDraw& draw) {
    const rex::graphics::GpuRegisterFile& registers = *registers_;
    gfx::DeviceContext& context = *device_->context;
    const HostTarget* reference = ReferenceTarget(draw);
    if (!reference || !draw.vertex_shader || !draw.pipeline) return false;

    // The device's limit is in host pixels while the registers describe guest pixels, so it is
    // converted with the target's own scale, which may differ from the global render scale.
    const std::uint32_t x_limit = LargestGuestViewport(device_->max_viewport_width, reference->scale[0]);
    const std::uint32_t y_limit = LargestGuestViewport(device_->max_viewport_height, reference->scale[1]);
    draw_util::HostViewportParams viewport;
    draw_util::HostViewport(registers, x_limit, y_limit, viewport);
    if (viewport.width == 0 || viewport.height == 0) return false;
    draw_util::ScissorBox scissor;
    draw_util::ScissorRect(registers, scissor);
    if (scissor.width == 0 || scissor.height == 0) return false;

    const std::uint32_t used_textures = UsedTextures(draw);
    guest_textures_->UpdateTextures(used_textures);
    std::uint32_t first_vertex_address = 0;
    MakeGuestMemoryCurrent(draw, first_vertex_address);

    const GamePipelineDescription& description = draw.built.description;
    // Fills the values that UploadConstants copies to the buffer, so it has to come first.
    UpdateSystemConstants(registers, draw.primitives, viewport, draw.polygonal, used_textures,
                          draw.built.alpha_to_coverage_by_blend, description.depth_test && description.depth_write,
                          reference->scale);
    UploadConstants(draw);

    // Compensates for a target drawn at less than the render scale, using the horizontal scale
    // only. With a render scale of 2 and a target scale of 1 the bias is log2(1 / 2) = -1, which
    // selects a mip one level sharper; a target that is not reduced gets 0.
    const float lod_bias = reference->reduced ? std::log2(reference->scale[0] / render_scale_[0]) : 0.0f;
    bool binding_changed = false;
    const void* resources = nullptr;
    if (!BindTexturesAndSamplers(draw, lod_bias, binding_changed, resources)) return false;
    // Must precede CommitResources: a change of targets clears last_committed, and so makes the
    // commit below happen even for unchanged resources.
    SetTargets(draw);
    context.SetPipelineState(draw.pipeline->state.get());
    CommitResources(draw, resources, binding_changed);
    draw.pipeline->last_drawn_frame = device_->frames_submitted;

    // Only targets of exactly the screen's guest size take part in the view search, the jitter and
    // the motion; shadow maps and other sizes stay out.
    const bool screen_draw =
        reference->guest_width == screen_size[0] && reference->guest_height == screen_size[1];
    const std::uint32_t guest_size[2] = {reference->guest_width, reference->guest_height};
    const HostPlacement place = PlaceOnHost(reference->scale, guest_size, fit_unequal_scale);
    DrawViewport host_viewport = HostViewportOf(viewport, place);
    // Looks for the view-projection matrix in this draw's vertex constants until one is found.
    // Draws that do not write depth are passed over, and an empty recording, as when neither
    // object motion nor the camera vote is on, gives nothing to search.
    if (view_search_pending && screen_draw && !jitter_screen_draws && description.depth_write &&
        !recorded_constants.empty()) {
        const auto* constants = reinterpret_cast<const FloatConstant*>(recorded_constants.data());
        const auto count = static_cast<std::uint32_t>(recorded_constant_numbers.size());
        std::uint32_t position = 0;
        bool transposed = false;
        if (FindViewProjection(constants, recorded_constant_numbers.data(), count, position, transposed)) {
            // Set before the jitter test below, so the draw that revealed the view matrix is
            // already jittered itself when jitter_after_view is set.
            jitter_screen_draws = jitter_after_view;
            view_search_pending = false;
            view_found = true;
            view_matrix = MatrixFromConstants(constants, position, transposed);
        }
    }
    // The offset is in host pixels and moves the viewport alone; the scissor keeps its place. The
    // depth range kept here is that of the latest jittered draw.
    if (screen_draw && jitter_screen_draws) {
        host_viewport.x += jitter[0];
        host_viewport.y += jitter[1];
        jittered_depth_range[0] = host_viewport.min_depth;
        jittered_depth_range[1] = host_viewport.max_depth;
    }
    const DrawScissor host_scissor = HostScissorOf(scissor, place);
    SetViewportAndScissor(host_viewport, host_scissor);

    if (description.stencil_test) context.SetStencilRef(draw.built.stencil_reference);
    float blend_factors[4];
    // Copies four consecutive registers, starting with red, bit for bit as floats.
    std::memcpy(blend_factors, &registers.values[regs::RB_BLEND_RED], sizeof(blend_factors));
    context.SetBlendFactors(blend_factors);

    gfx::Buffer* index_buffer = nullptr;
    std::uint64_t index_offset = 0;
    if (!IssueDraw(draw, index_buffer, index_offset)) return false;

    // Runs after the draw so that only draws really issued are learned from. The viewport passed
    // on includes the jitter, and the index buffer and offset are those IssueDraw chose.
    if (screen_draw && (jitter_screen_draws || object_motion || camera_vote) && description.depth_write &&
        !recorded_constants.empty()) {
        FeedMotion(draw, first_vertex_address, host_viewport, host_scissor, index_buffer, index_offset);
    }
    return true;
}

// Brings everything the vertex shader reads from guest memory into the host copy, then moves the
// copy counters into the frame's statistics. first_vertex_address gets the first vertex buffer's
// byte address divided by 4 and keeps the caller's value when the shader has no vertex buffer.
void DrawPath::MakeGuestMemoryCurrent(const PreparedDraw& draw, std::uint32_t& first_vertex_address) {
    const rex::graphics::GpuRegisterFile& registers = *registers_;
    gfx::DeviceContext* context = device_->context.get();
    bool first = true;
    ForEachVertexBuffer(draw.vertex_shader->analysis().constants, registers,
                        [&](std::uint32_t address, std::uint32_t size) {
                            // A range leaving guest memory is refused whole: the draw goes on with what is current.
                            guest_memory_->EnsureRangeCurrent(address, size);
                            if (first) first_vertex_address = address / 4;
                            first = false;
                        });
    // Written after the ranges above, so that the bytes captured with the draw are what the host
    // copy holds in the end.
    for (const CapturedData& captured : draw.captured) {
        if (guest_memory_->WriteCapturedData(context, captured.address, captured.bytes, captured.length)) {
            ++stats.inline_restored;
        }
    }
    if (primitives_->UploadConverted()) ++stats.copies;
    // Any difference means at least one copy was made since the draw began, preparation included.
    // It runs ahead of the statistics below, so the copies it causes are counted with this draw.
    if (upload_ahead && guest_memory_->upload_generation() != draw.memory_copies_at_start) upload_ahead();

    GuestMemory& memory = *guest_memory_;
    // Each counter is read and set to 0 in one step, so no copy is counted for two draws.
    stats.copies += static_cast<std::uint32_t>(std::exchange(memory.upload_count, 0));
    stats.bytes_uploaded += std::exchange(memory.uploaded_bytes, 0);
    stats.bytes_unchanged += std::exchange(memory.skipped_bytes, 0);
    stats.bytes_compared += std::exchange(memory.compared_bytes, 0);
    // Last, because the copies above need the buffer writable and the draw needs it readable.
    memory.MakeReadable(context);
}

void DrawPath::UploadConstants(const PreparedDraw& draw) {
    const rex::graphics::GpuRegisterFile& registers = *registers_;
    gfx::DeviceContext& context = *device_->context;
    WriteDynamicBuffer(context, system_constants_.get(), &system_constant_values, kSystemConstantsSize);

    // The lists describe the current draw only. Clearing them here leaves them empty when the
    // vertex shader has no float constants, which the view search and FeedMotion take as nothing
    // to learn.
    recorded_constants.clear();
    recorded_constant_numbers.clear();
    UploadFloatConstants(*draw.vertex_shader, kVertexStage, *draw.pipeline);
    if (draw.pixel_shader) UploadFloatConstants(*draw.pixel_shader, kPixelStage, *draw.pipeline);

    const std::uint32_t* bool_loop = &registers.values[regs::SHADER_CONSTANT_BOOL_000_031];
    const auto frame = static_cast<std::int64_t>(device_->frames_submitted);
    // Unchanged values are skipped within a frame, but the first draw of each frame uploads them
    // again whatever they are. The comparison copy and the frame number move only after a
    // successful write, so a failed one is retried at the next draw.
    if (frame != bool_loop_upload_frame || std::memcmp(bool_loop, last_bool_loop_, kBoolLoopConstantsSize) != 0) {
        if (WriteDynamicBuffer(context, bool_loop_constants_.get(), bool_loop, kBoolLoopConstantsSize)) {
            std::memcpy(last_bool_loop_, bool_loop, kBoolLoopConstantsSize);
            ++context_calls.bool_loop_uploads;
            bool_loop_upload_frame = frame;
        }
    }

    WriteDynamicBuffer(context, fetch_constants_.get(), &registers.values[regs::SHADER_CONSTANT_FETCH_00_0],
                       kFetchConstantsSize);
}

// Packs the constants the shader uses, as its bitmap says, into the pipeline's buffer for that
// stage. A shader without float constants needs no buffer and returns at once; a buffer that
// cannot be mapped leaves the recording empty too.
void DrawPath::UploadFloatConstants(SpirvShader& shader, int stage, GamePipeline& pipeline) {
    const rex::graphics::UcodeConstantUsage& usage = shader.analysis().constants;
    if (usage.float_count == 0) return;
    gfx::Buffer* buffer =
        (stage == kVertexStage ? pipeline.vertex_float_constants : pipeline.pixel_float_constants).get();
    gfx::DeviceContext& context = *device_->context;
    auto* mapped = static_cast<std::uint8_t*>(context.MapBuffer(buffer, gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
    if (!mapped) return;
    const rex::graphics::GpuRegisterFile& registers = *registers_;
    // The two stages have separate banks: the shader's constant 0 is register constant 0 for the
    // vertex stage and 256 for the pixel stage.
    const std::uint32_t base = stage == kVertexStage ? regs::SHADER_CONSTANT_000_X : regs::SHADER_CONSTANT_256_X;
    // Only vertex constants are recorded, since matrices that place an object are looked for
    // there, and only while a feature that compares them is on.
    const bool record = stage == kVertexStage && (object_motion || camera_vote);

    // A constant that holds the size of a texture the game made at its own size, which is larger on
    // the host: the shader gets the host size, the game's registers keep theirs.
    struct Lookup {
        TextureBindings* bindings;
        const rex::graphics::GpuRegisterFile* registers;
    } lookup{texture_bindings_.get(), &registers};
    // This lambda captures nothing; its state arrives through the context pointer, which refers to
    // the lookup above and is valid only during the call below. False means the fetch constant
    // names no resolved texture, so there is no host size to substitute.
    const ResolvedSizesAt sizes_at = [](void* context, std::uint32_t fetch_constant, TextureSizes& sizes) {
        const auto& [bindings, file] = *static_cast<Lookup*>(context);
        const auto fetch = rex::graphics::TextureFetchConstant::FromRegisters(*file, fetch_constant);
        const ResolvedTexture* resolved = bindings->ResolvedTextureFor(fetch);
        if (!resolved) return false;
        sizes = {resolved->host_width, resolved->host_height, resolved->guest_width, resolved->guest_height};
        return true;
    };
    const TextureSizeMatch match = FindTextureSizeConstant(
        std::span(texture_size_constants, texture_size_constant_count), static_cast<std::uint32_t>(stage), usage,
        shader.used_texture_mask(), &registers.values[base], sizes_at, &lookup);
    const ConstantReplacement& replacement = match.replacement;
    // Logged for the first match only, as the same constant may be replaced at every draw.
    if (match.entry && !texture_size_constant_logged_) {
        texture_size_constant_logged_ = true;
        REX_LOG_INFO(
            "[devuvo_z_avezirod] the {} shader's c{} holds the size of the texture at fetch constant {}: its host "
            "size {}x{} instead of the game's {}x{} (D93)",
            stage == kVertexStage ? "vertex" : "pixel", match.entry->float_constant, match.entry->fetch_slot,
            match.sizes.host_width, match.sizes.host_height, match.sizes.guest_width, match.sizes.guest_height);
    }
    PackFloatConstants(&registers.values[base], usage.float_bitmap, replacement, mapped,
                       record ? &recorded_constants : nullptr, record ? &recorded_constant_numbers : nullptr);
    context.UnmapBuffer(buffer, gfx::MAP_WRITE);
}

// Finds the texture and sampler objects for both stages and attaches them in one of two ways. A
// pipeline with binding sets gathers them into a list and gets the set kept for that list; any
// other writes its own variables where the object changed. The resources pointer, to the set or
// the pipeline, is what CommitResources compares, and binding_changed is only ever raised by the
// second way.
bool DrawPath::BindTexturesAndSamplers(const PreparedDraw& draw, float lod_bias, bool& binding_changed,
                                       const void*& resources) {
    const rex::graphics::GpuRegisterFile& registers = *registers_;
    GamePipeline& pipeline = *draw.pipeline;
    const bool binding_cache = pipeline.uses_binding_sets;
    if (binding_cache) binding_objects_.clear();
    // Into the binding-set list, or through the variables whose object changed; true when one was set.
    const auto bind = [&](const std::vector<std::uint32_t>& words,
                          const std::vector<gfx::ShaderResourceVariable*>& variables,
                          std::vector<gfx::DeviceObject*>& bound, auto&& object_for) {
        bool written = false;
        for (std::size_t i = 0; i < words.size(); ++i) {
            gfx::ShaderResourceVariable* variable = i < variables.size() ? variables[i] : nullptr;
            if (!variable) {
                // The empty entry keeps the list's positions fixed: each word adds exactly one
                // entry, so equal lists mean equal bindings.
                if (binding_cache) binding_objects_.push_back(nullptr);
                continue;
            }
            // The low five bits of a word are the fetch constant, 0 to 31. The texture lookup
            // below also uses bits 5-6 and bit 7: the word 0xA3 gives fetch constant 3, then 1,
            // then 1.
            const auto fetch = rex::graphics::TextureFetchConstant::FromRegisters(registers, words[i] & 31);
            gfx::DeviceObject* object = object_for(words[i], fetch);
            if (binding_cache) {
                binding_objects_.push_back(object);
            } else if (bound[i] != object) {
                variable->Set(object);
                bound[i] = object;
                ++stats.bindings_set;
                written = true;
            }
        }
        return written;
    };
    SpirvShader* const shaders[2] = {draw.vertex_shader, draw.pixel_shader};
    // The list is built as vertex textures, vertex samplers, pixel textures, pixel samplers; a
    // missing pixel shader adds nothing.
    for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
        const SpirvShader* shader = shaders[stage];
        if (!shader) continue;
        const bool textures_set = bind(shader->texture_bindings_for_host(), pipeline.texture_variables[stage],
                                       pipeline.bound_textures[stage], [&](std::uint32_t word, const auto& fetch) {
                                           return static_cast<gfx::DeviceObject*>(texture_bindings_->TextureFor(
                                               word & 31, fetch, (word >> 5) & 3, (word >> 7) & 1));
                                       });
        const bool samplers_set = bind(shader->sampler_bindings_for_host(), pipeline.sampler_variables[stage],
                                       pipeline.bound_samplers[stage], [&](std::uint32_t word, const auto& fetch) {
                                           return static_cast<gfx::DeviceObject*>(
                                               texture_bindings_->SamplerFor(fetch, word, lod_bias));
                                       });
        if (textures_set) pipeline.textures_bound_directly = true;
        binding_changed = binding_changed || textures_set || samplers_set;
    }
    if (!binding_cache) {
        resources = &pipeline;
        return true;
    }
    bool created = false;
    BindingSet* set = pipeline_cache_->GetBinding(&pipeline, binding_objects_, device_->frames_submitted, &created);
    if (!set) {
        ++stats.failed;
        return false;
    }
    if (created) ++stats.binding_sets_created;
    resources = set;
    return true;
}

// Compares the views with those last set and leaves the context alone when they match. Clearing
// targets_valid elsewhere forces the next draw to set them again.
void DrawPath::SetTargets(const PreparedDraw& draw) {
    gfx::TextureView* colors[4] = {};
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (((draw.built.bound_colors >> i) & 1) && draw.targets[i]) {
            colors[i] = draw.targets[i]->target_view;
            // The count reaches to the highest bound slot, with gaps left null: slots 0 and 2 give
            // a count of 3 and a null slot 1. A depth-only draw has a count of 0.
            count = i + 1;
        }
    }
    gfx::TextureView* depth = draw.built.depth_bound && draw.targets[4] ? draw.targets[4]->target_view : nullptr;
    if (targets_valid && count == last_target_count_ && depth == last_depth_target_ &&
        std::equal(colors, colors + 4, last_color_targets_)) {
        return;
    }
    device_->context->SetRenderTargets(count, colors, depth, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++context_calls.render_targets;
    std::copy(colors, colors + 4, last_color_targets_);
    last_depth_target_ = depth;
    last_target_count_ = count;
    targets_valid = true;
    // New targets make the remembered viewport, scissor and committed resources stale, so all
    // three are sent again for this draw.
    viewport_valid = false;
    last_committed = nullptr;
}

// Skips the commit when the same resources are already committed and every texture is still
// readable. A texture drawn to since the last commit is no longer readable, so the same set is
// then committed again with transitions.
void DrawPath::CommitResources(const PreparedDraw& draw, const void* resources, bool binding_changed) {
    GamePipeline& pipeline = *draw.pipeline;
    gfx::ShaderResourceBinding* binding = nullptr;
    bool readable = true;
    if (pipeline.uses_binding_sets) {
        const auto* set = static_cast<const BindingSet*>(resources);
        readable = AllReadable(set->textures);
        if (readable && last_committed == set) return;
        binding = set->binding.get();
    } else {
        readable = AllReadable(pipeline.bound_textures[kVertexStage]) && AllReadable(pipeline.bound_textures[kPixelStage]);
        // The pipeline pointer stays the same when its variables change, so binding_changed has to
        // be tested here. A binding set is found by its objects, so its pointer alone is enough
        // above.
        if (!binding_changed && readable && last_committed == &pipeline) return;
        binding = pipeline.binding.get();
    }
    device_->context->CommitShaderResources(binding, readable ? gfx::RESOURCE_STATE_TRANSITION_MODE_NONE
                                                              : gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    last_committed = resources;
    ++stats.commits;
}

// Viewport and scissor are compared separately but share one validity flag, which is why it is
// raised only after both checks.
void DrawPath::SetViewportAndScissor(const DrawViewport& viewport, const DrawScissor& scissor) {
    gfx::DeviceContext& context = *device_->context;
    if (!viewport_valid || viewport != last_viewport_) {
        const gfx::Viewport host{viewport.x, viewport.y, viewport.width, viewport.height, viewport.min_depth,
                                 viewport.max_depth};
        context.SetViewports(1, &host);
        ++context_calls.viewports;
        last_viewport_ = viewport;
    }
    if (!viewport_valid || scissor != last_scissor_) {
        const gfx::Rect rect{scissor.left, scissor.top, scissor.right, scissor.bottom};
        context.SetScissorRects(1, &rect);
        ++context_calls.scissors;
        last_scissor_ = scissor;
    }
    viewport_valid = true;
}

bool DrawPath::IssueDraw(const PreparedDraw& draw, gfx::Buffer*& index_buffer, std::uint64_t& index_offset) {
    const rex::graphics::ProcessedPrimitives& primitives = draw.primitives;
    gfx::DeviceContext& context = *device_->context;
    switch (primitives.index_source) {
        case PrimitiveProcessor::kSourceNone:
            break;
        case PrimitiveProcessor::kSourceGuestBuffer:
            index_buffer = guest_memory_->buffer();
            // The guest address serves directly as the byte offset, since this buffer is addressed
            // like guest memory.
            index_offset = primitives.guest_index_address;
            break;
        case PrimitiveProcessor::kSourceConverted:
        case PrimitiveProcessor::kSourceBuiltin:
        case PrimitiveProcessor::kSourceGuestBufferWithBuiltin: {
            // These three sources all end in a host buffer owned by the primitives, which says
            // where the indices lie.
            const HostIndices indices = primitives_->Resolve(primitives);
            index_buffer = indices.buffer;
            index_offset = indices.offset;
            break;
        }
        default:
            ++stats.failed;
            return false;
    }
    // Without indices the vertices are drawn in order, and the caller's index buffer stays null,
    // which FeedMotion passes on.
    if (!index_buffer) {
        gfx::DrawAttribs attribs;
        attribs.NumVertices = primitives.host_vertex_count;
        context.Draw(attribs);
        return true;
    }
    context.SetIndexBuffer(index_buffer, index_offset, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::DrawIndexedAttribs attribs;
    attribs.NumIndices = primitives.host_vertex_count;
    attribs.IndexType = primitives.host_index_width == 1 ? gfx::VT_UINT32 : gfx::VT_UINT16;
    context.DrawIndexed(attribs);
    return true;
}

// Matches the draw with the same one seen before, offers its camera movement to the vote and keeps
// it for the motion pass when it moved by itself. Learning comes before the early returns, so
// draws that are not kept still contribute.
void DrawPath::FeedMotion(const PreparedDraw& draw, std::uint32_t first_vertex_address, const DrawViewport& viewport,
                          const DrawScissor& scissor, gfx::Buffer* index_buffer, std::uint64_t index_offset) {
    const ObjectMotionKey key{draw.vertex_shader->hash(), first_vertex_address,
                              (*registers_)[regs::VGT_DMA_BASE], draw.primitives.guest_vertex_count,
                              draw.primitives.index_source};
    const std::uint64_t hash = XXH3_64bits(&key, sizeof(key));
    const auto count = static_cast<std::uint32_t>(recorded_constant_numbers.size());
    const std::uint8_t* last = nullptr;
    const std::uint8_t* moved =
        object_motion_state.AddDraw(hash, recorded_constants.data(), recorded_constant_numbers.data(), count, last);

    const auto* constants = reinterpret_cast<const FloatConstant*>(recorded_constants.data());
    const Matrix4* reprojection = nullptr;
    std::uint32_t position = 0;
    // The matrix is located in the current constants and read at the same position and orientation
    // from the earlier ones, so both describe the same thing. Without earlier constants there is
    // nothing to offer.
    if (camera_vote && last) {
        bool transposed = false;
        if (FindViewProjection(constants, recorded_constant_numbers.data(), count, position, transposed)) {
            const Matrix4 previous =
                MatrixFromConstants(reinterpret_cast<const FloatConstant*>(last), position, transposed);
            const Matrix4 current = MatrixFromConstants(constants, position, transposed);
            reprojection = camera_vote_state.Offer(current, previous);
        }
    }
    // Leaves when the draw has not moved, object motion is off, or the vertex shader reads
    // textures, whose contents the recorded constants do not describe.
    if (!moved || !object_motion || !draw.vertex_shader->texture_bindings_for_host().empty()) return;
    if (reprojection) {
        // A draw that only moved with the camera is drawn by the camera's motion.
        Matrix4 winner;
        std::uint32_t votes = 0, offers = 0;
        // The range covers the four constants of the view-projection matrix.
        if (object_motion_state.SameRanges(recorded_constants.data(), moved, position, position + 4)) {
            // The winner needs at least 8 votes and half of all offers: 10 of 20 passes, 10 of 21
            // does not, and neither does 7 of 7. If it falls short or differs from this draw's
            // movement, the draw is kept together with its own reprojection.
            if (camera_vote_state.Winner(winner, votes, offers) && votes >= 8 && 2 * votes >= offers &&
                SameViewMotion(*reprojection, winner, screen_size[0], screen_size[1], kCameraMotionTolerance)) {
                ++stats.camera_motion_draws;
                return;
            }
        } else {
            // More than the camera changed, so the camera's reprojection does not describe this
            // draw and it is kept with its earlier constants alone.
            reprojection = nullptr;
        }
    }
    const bool index_32bit = draw.primitives.host_index_width == 1;
    KeepMotionDraw(*draw.vertex_shader, draw.vertex_modification, draw.built.description, moved, viewport, scissor,
                   index_buffer, index_offset, index_32bit, draw.primitives.host_vertex_count, reprojection);
}

}  // namespace devuvo_z_avezirod
