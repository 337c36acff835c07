/*
 * Turns the ImGui frames built on the UI thread into draws over the image being presented on the
 * render thread. On the UI side, batches and draws are copied into a building list, which End
 * publishes by swapping it into a slot guarded by a mutex. On the render side, Present attaches to
 * the ImGui drawer once it exists, posts a request for the next frame, takes the newest finished
 * list and has Render upload and draw it. Initialize must succeed first, since Present does
 * nothing without the pipeline and the constants. Textures stay as plain pixels until the render
 * thread first draws them, so the UI thread never touches the device.
 */
#include "overlay.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gfx/sampler.h"
#include "gfx/shader.h"
#include "glsl.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/logging.h"
#include "runtime/runtime.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/presenter.h"
#include "runtime/ui/window.h"
#include "runtime/ui/windowed_app_context.h"

namespace devuvo_z_avezirod {
namespace {

// The uniform block is one vec4, matching the 16-byte constants buffer that Render fills with the
// scale in xy and the offset in zw.
constexpr std::string_view kVertexShader = R"(#version 450
layout(set = 0, binding = 0, std140) uniform OverlayConstants { vec4 scale_offset; };
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
    v_uv = in_uv;
    v_color = in_color;
    gl_Position = vec4(in_position * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

// The texel multiplies the vertex colour, so untextured draws need a texture that samples as 1
// everywhere; that is what white_ supplies.
constexpr std::string_view kPixelShader = R"(#version 450
layout(set = 0, binding = 1) uniform sampler2D overlay_texture;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = v_color * texture(overlay_texture, v_uv); }
)";

// ImGui's triangles index at most this many vertices per batch with 16-bit indices.
constexpr std::uint32_t kMaxGeneratedIndices = 65536;
// Smallest size EnsureBuffer allocates: 65536 bytes hold 3276 vertices of 20 bytes or 32768
// indices of 2 bytes, so small lists do not cause repeated reallocation.
constexpr std::uint32_t kMinBufferBytes = 64 * 1024;

float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

void Overlay::DrawList::Clear() {
    coordinate_width = coordinate_height = 0.0f;
    vertices.clear();
    indices.clear();
    draws.clear();
}

// Rounding outward keeps partly covered pixels. With 1280 x 720 coordinates on a 1920 x 1080
// target the scale is 1.5, so a clip from 101 to 201 becomes 151.5 to 301.5 and then pixels 151 to
// 302. A clipped draw needs coordinate sizes above zero, because they are divisors here; Render
// checks that before calling.
bool OverlayScissor(const Overlay::DrawCommand& draw, float coordinate_width, float coordinate_height,
                    std::uint32_t width, std::uint32_t height, gfx::Rect& rect) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    if (!draw.clip) {
        rect = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        return width > 0 && height > 0;
    }
    const float sx = w / coordinate_width, sy = h / coordinate_height;
    // A value that is not finite would survive the clamps as NaN, and NaN has no integer: it counts as 0.
    const float left = std::clamp(std::floor(FiniteOrZero(draw.clip_left) * sx), 0.0f, w);
    const float top = std::clamp(std::floor(FiniteOrZero(draw.clip_top) * sy), 0.0f, h);
    const float right = std::clamp(std::ceil(FiniteOrZero(draw.clip_right) * sx), 0.0f, w);
    const float bottom = std::clamp(std::ceil(FiniteOrZero(draw.clip_bottom) * sy), 0.0f, h);
    // The comparisons are negated so that a NaN edge also counts as empty instead of reaching the
    // integer casts below.
    if (!(right > left) || !(bottom > top)) return false;
    rect = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
            static_cast<std::int32_t>(bottom)};
    return true;
}

// ---- the hand-off between the UI thread and the render thread

void OverlayHandOff::Begin(float coordinate_width, float coordinate_height) {
    building_.Clear();
    building_.coordinate_width = coordinate_width;
    building_.coordinate_height = coordinate_height;
    vertex_base_ = index_base_ = 0;
}

// The bases are the list sizes before this batch is added, and AddDraw uses them to turn
// batch-relative offsets into list offsets. The 16-bit index values are copied unchanged, so each
// batch can number its vertices from 0 however long the whole list grows.
void OverlayHandOff::AppendBatch(const rex::ui::ImmediateDrawBatch& batch) {
    vertex_base_ = static_cast<std::uint32_t>(building_.vertices.size());
    index_base_ = static_cast<std::uint32_t>(building_.indices.size());
    if (batch.vertices && batch.vertex_count > 0) {
        // The runtime's vertex is not a trivial type (its members have defaults), so a ranged insert
        // copies member by member; ours is, and the batch is one block copy into uninitialised storage.
        const std::size_t old_size = building_.vertices.size();
        building_.vertices.resize(old_size + static_cast<std::size_t>(batch.vertex_count));
        std::memcpy(building_.vertices.data() + old_size, batch.vertices,
                    static_cast<std::size_t>(batch.vertex_count) * sizeof(Overlay::Vertex));
    }
    if (batch.indices && batch.index_count > 0) {
        building_.indices.insert(building_.indices.end(), batch.indices, batch.indices + batch.index_count);
    } else if (batch.vertex_count > 0) {
        // Render only issues indexed draws, so a batch without indices gets the sequence 0, 1, 2
        // and so on: 6 vertices give 0 to 5. The cap keeps the largest value at 65535; one more
        // would wrap to 0 in the cast.
        const std::uint32_t count = std::min(static_cast<std::uint32_t>(batch.vertex_count), kMaxGeneratedIndices);
        for (std::uint32_t i = 0; i < count; ++i) building_.indices.push_back(static_cast<std::uint16_t>(i));
    }
}

void OverlayHandOff::AddDraw(const rex::ui::ImmediateDraw& draw, std::shared_ptr<Overlay::TextureEntry> texture) {
    Overlay::DrawCommand& command = building_.draws.emplace_back();
    // If 100 vertices and 300 indices preceded this batch, a draw with index offset 6 and base
    // vertex 0 is stored as first index 306 and base vertex 100.
    command.first_index = draw.index_offset + index_base_;
    command.index_count = draw.count;
    command.base_vertex = draw.base_vertex + static_cast<std::int32_t>(vertex_base_);
    // The command holds a share of the entry, so a texture the UI thread destroys stays alive
    // until the lists that draw it are cleared.
    command.texture = std::move(texture);
    command.clip = draw.scissor;
    command.clip_left = draw.scissor_left;
    command.clip_top = draw.scissor_top;
    command.clip_right = draw.scissor_right;
    command.clip_bottom = draw.scissor_bottom;
}

void OverlayHandOff::Finish() {
    {
        // Only a swap happens under the lock, so neither thread waits while the other builds or
        // draws a list. A frame the render thread has not yet taken is replaced, so the newest one
        // wins.
        std::lock_guard lock(mutex_);
        std::swap(building_, finished_);
        finished_ready_ = true;
    }
    // What the slot held (an untaken frame, or the render thread's old list) is reused; its texture
    // shares are dropped here, outside the lock.
    building_.Clear();
}

bool OverlayHandOff::TakeFinished(DrawList& presented) {
    std::lock_guard lock(mutex_);
    if (!finished_ready_) return false;
    std::swap(presented, finished_);
    // The slot now holds the list that was presented before. Without this reset the next call
    // would swap that older frame back in.
    finished_ready_ = false;
    return true;
}

// ---- the UI thread's slots

Overlay::Overlay() : hand_off_(std::make_unique<OverlayHandOff>()) {}

// Defined here because OverlayHandOff is still an incomplete type where Overlay declares its
// unique_ptr, and deleting it needs the full definition.
Overlay::~Overlay() = default;

std::unique_ptr<rex::ui::ImmediateTexture> Overlay::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                                  rex::ui::ImmediateTextureFilter, bool,
                                                                  const std::uint8_t* pixels) {
    // No device object is made here; EnsureTexture does that on the render thread. The filter and
    // repeat arguments are ignored, since the pipeline's one immutable sampler applies to every
    // overlay texture.
    auto entry = std::make_shared<TextureEntry>();
    entry->width = width;
    entry->height = height;
    // The pixels are copied, four bytes each, because the upload happens later on another thread.
    // With null pixels the entry stays empty, and EnsureTexture then refuses it, so its draws are
    // skipped.
    if (pixels) entry->pixels.assign(pixels, pixels + std::size_t{4} * width * height);
    return std::make_unique<Texture>(width, height, std::move(entry));
}

void Overlay::Begin(rex::ui::AppUIDrawContext& context, float coordinate_width, float coordinate_height) {
    ImmediateDrawer::Begin(context, coordinate_width, coordinate_height);
    hand_off_->Begin(coordinate_width, coordinate_height);
}

void Overlay::BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) { hand_off_->AppendBatch(batch); }

void Overlay::Draw(const rex::ui::ImmediateDraw& draw) {
    // The pipeline's topology is a triangle list, so other primitives are dropped here, as are
    // empty draws.
    if (draw.primitive_type != rex::ui::ImmediatePrimitiveType::kTriangles || draw.count == 0) return;
    std::shared_ptr<TextureEntry> entry;
    if (draw.texture) {
        // Only textures made by CreateTexture carry a TextureEntry. A draw with any other kind is
        // dropped, while a draw with no texture goes on with a null entry and is drawn white.
        const auto* texture = dynamic_cast<const Texture*>(draw.texture);
        if (!texture) return;
        entry = texture->entry();
    }
    hand_off_->AddDraw(draw, std::move(entry));
}

// Nothing to close: the next batch sets its own bases, and the list is published only in End.
void Overlay::EndDrawBatch() {}

void Overlay::End() {
    ImmediateDrawer::End();
    hand_off_->Finish();
}

// ---- the render thread

bool Overlay::Initialize(gfx::RenderDevice* device, gfx::TEXTURE_FORMAT format) {
    device_ = device;
    if (!device_) return false;
    gfx::Ref<gfx::Shader> vertex_shader = CreateGlslShader(*device_, 0, kVertexShader, "overlay vs", "DevuvoZAvezirod overlay VS");
    gfx::Ref<gfx::Shader> pixel_shader = CreateGlslShader(*device_, 1, kPixelShader, "overlay ps", "DevuvoZAvezirod overlay PS");
    if (!vertex_shader || !pixel_shader) return false;

    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = "DevuvoZAvezirod overlay";
    info.pVS = vertex_shader;
    info.pPS = pixel_shader;
    gfx::GraphicsPipelineDesc& graphics = info.GraphicsPipeline;
    gfx::RenderTargetBlendDesc& blend = graphics.BlendDesc.RenderTargets[0];
    // Colour is blended by source alpha, while the alpha channel accumulates coverage: 0.5 over
    // 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, and an opaque target stays at 1.
    blend.BlendEnable = true;
    blend.SrcBlend = gfx::BLEND_FACTOR_SRC_ALPHA;
    blend.DestBlend = gfx::BLEND_FACTOR_INV_SRC_ALPHA;
    blend.BlendOp = gfx::BLEND_OPERATION_ADD;
    blend.SrcBlendAlpha = gfx::BLEND_FACTOR_ONE;
    blend.DestBlendAlpha = gfx::BLEND_FACTOR_INV_SRC_ALPHA;
    blend.BlendOpAlpha = gfx::BLEND_OPERATION_ADD;
    blend.RenderTargetWriteMask = 0xF;
    graphics.RasterizerDesc.FillMode = gfx::FILL_MODE_SOLID;
    // Triangles of either winding are drawn, so the flip of y in the vertex shader's scale cannot
    // make them vanish.
    graphics.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    graphics.RasterizerDesc.DepthClipEnable = true;
    graphics.RasterizerDesc.ScissorEnable = true;
    // Render binds no depth target; overlapping draws are layered purely by their order in the
    // list.
    graphics.DepthStencilDesc.DepthEnable = false;
    graphics.DepthStencilDesc.StencilEnable = false;
    // Must match Overlay::Vertex: position, texture coordinates, then four colour bytes normalised
    // so that 255 reads as 1.0 in the shader.
    graphics.InputLayout = {
        {0, 0, 2, gfx::VT_FLOAT32, false},
        {1, 0, 2, gfx::VT_FLOAT32, false},
        {2, 0, 4, gfx::VT_UINT8, true},
    };
    graphics.PrimitiveTopology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    graphics.NumViewports = 1;
    graphics.NumRenderTargets = 1;
    graphics.RTVFormats[0] = format;
    graphics.SampleCount = 1;
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    // The constants buffer is static and set once on the pipeline, below. The texture is mutable,
    // so each TextureEntry gets a binding of its own and changing texture means committing another
    // binding.
    layout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    layout.Variables.push_back({gfx::SHADER_TYPE_PIXEL, "overlay_texture", gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE});
    gfx::ImmutableSamplerDesc sampler;
    sampler.ShaderStages = gfx::SHADER_TYPE_PIXEL;
    sampler.SamplerOrTextureName = "overlay_texture";
    sampler.Desc.Name = "DevuvoZAvezirod overlay sampler";
    sampler.Desc.MinFilter = sampler.Desc.MagFilter = sampler.Desc.MipFilter = gfx::FILTER_TYPE_LINEAR;
    sampler.Desc.AddressU = sampler.Desc.AddressV = sampler.Desc.AddressW = gfx::TEXTURE_ADDRESS_CLAMP;
    sampler.Desc.MinLOD = 0.0f;
    sampler.Desc.MaxLOD = std::numeric_limits<float>::max();
    layout.ImmutableSamplers.push_back(sampler);
    pipeline_ = device_->CreateGraphicsPipelineState(info);
    // A pipeline that exists but is not ready is dropped as well, so later code can take a
    // non-null pipeline_ as usable.
    if (!pipeline_ || pipeline_->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) {
        pipeline_ = {};
        return false;
    }

    constants_ = CreateDynamicBuffer(*device_, "DevuvoZAvezirod overlay constants", 16, gfx::BIND_UNIFORM_BUFFER);
    if (constants_) {
        if (gfx::ShaderResourceVariable* block =
                pipeline_->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "OverlayConstants")) {
            block->Set(constants_.get());
        }
    }
    // Stands in for draws without a texture, leaving the vertex colour unchanged. It goes through
    // EnsureTexture like any other entry and is uploaded at its first use.
    white_ = std::make_shared<TextureEntry>();
    white_->width = white_->height = 1;
    white_->pixels.assign(4, 0xFF);
    return constants_ != nullptr;
}

// Present calls this on each frame until the kernel, runtime, drawer and window are all there;
// storing drawer_ ends the retries. The drawer itself is changed only in the posted call, on the
// UI thread. That call holds raw pointers, so the overlay and the drawer must outlive it.
void Overlay::Attach(rex::ui::Window* window) {
    rex::system::KernelState* kernel = rex::system::kernel_state();
    rex::Runtime* runtime = kernel ? kernel->runtime() : nullptr;
    rex::ui::ImGuiDrawer* drawer = runtime ? runtime->imgui_drawer() : nullptr;
    if (!drawer || !window) return;
    drawer_.store(drawer, std::memory_order_release);
    window->app_context().CallInUIThreadDeferred([this, drawer] {
        drawer->SetPresenter(nullptr);
        drawer->SetImmediateDrawer(this);
    });
    REX_LOG_INFO("[devuvo_z_avezirod] the SDK's dialogs (ImGui) are drawn over DevuvoZAvezirod's frames");
}

void Overlay::RequestFrame(rex::ui::Window* window) {
    // While a request is still queued, further presents post nothing, so a slow UI thread does not
    // collect a backlog of frames.
    if (!hand_off_->MarkRequested()) return;
    rex::ui::ImGuiDrawer* drawer = drawer_.load(std::memory_order_acquire);
    const bool posted = window->app_context().CallInUIThreadDeferred([this, drawer, window] {
        // Cleared before drawing, so the render thread can queue the next frame while this one is
        // being built.
        hand_off_->ClearRequested();
        if (!drawer->HasDialogs()) {
            hand_off_->SetDialogsVisible(false);
            return;
        }
        rex::ui::AppUIDrawContext context(nullptr, window->physical_width(), window->physical_height());
        drawer->Draw(context);
        // Set only after the draw, so that by the time Present sees the flag turn on, the new
        // frame has been handed off rather than one left from an earlier dialog.
        hand_off_->SetDialogsVisible(true);
    });
    // A closed queue runs nothing more: no request is outstanding.
    if (!posted) hand_off_->ClearRequested();
}

void Overlay::Present(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width,
                      std::uint32_t height, rex::ui::Window* window) {
    if (!pipeline_ || !constants_ || !context || !target) return;
    if (!drawer_.load(std::memory_order_acquire)) Attach(window);
    if (!drawer_.load(std::memory_order_acquire) || !window) return;
    RequestFrame(window);
    if (hand_off_->dialogs_visible()) {
        // The result is not needed: when no new frame is ready, presented_ keeps the last one and
        // it is drawn again, so the dialogs do not flicker when the UI thread falls behind.
        hand_off_->TakeFinished(presented_);
        if (width != 0 && height != 0 && !presented_.draws.empty()) Render(context, target, width, height, presented_);
    } else {
        // Drops the old frame's texture shares and ensures that it is not drawn again when dialogs
        // return.
        presented_.draws.clear();
    }
}

// Grows by at least doubling and never shrinks: a first request of 10000 bytes gives 65536, and a
// later one of 70000 gives 131072. Old contents are not carried over, as Render rewrites the whole
// list after this call. If creation fails the capacity stays 0, so the next call tries again.
bool Overlay::EnsureBuffer(gfx::Ref<gfx::Buffer>& buffer, std::uint32_t& capacity, std::uint64_t bytes,
                           gfx::BIND_FLAGS binding, const char* name) {
    if (buffer && capacity >= bytes) return true;
    const std::uint64_t grown = std::max<std::uint64_t>({bytes, std::uint64_t{capacity} * 2, kMinBufferBytes});
    if (grown > std::numeric_limits<std::uint32_t>::max()) return false;
    buffer = {};
    capacity = 0;
    buffer = CreateDynamicBuffer(*device_, name, grown, binding);
    if (buffer) capacity = static_cast<std::uint32_t>(grown);
    return buffer != nullptr;
}

// The entry is changed only once every step has succeeded. A failure therefore leaves the pixels
// in place, and the next draw that uses the entry tries again.
bool Overlay::EnsureTexture(TextureEntry& entry) {
    if (entry.binding) return true;
    // The pixel count guards the upload, which reads width * height * 4 bytes: a 2 x 2 texture
    // needs 16.
    if (entry.width == 0 || entry.height == 0 ||
        entry.pixels.size() < std::size_t{4} * entry.width * entry.height || !pipeline_) {
        return false;
    }
    gfx::TextureDesc desc;
    desc.Name = "DevuvoZAvezirod overlay texture";
    desc.Type = gfx::RESOURCE_DIM_TEX_2D;
    desc.Width = entry.width;
    desc.Height = entry.height;
    desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.MipLevels = 1;
    desc.SampleCount = 1;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
    desc.Usage = gfx::USAGE_IMMUTABLE;
    gfx::TextureSubResData level;
    level.pData = entry.pixels.data();
    level.Stride = std::uint64_t{4} * entry.width;
    const gfx::TextureData data{&level, 1};
    gfx::Ref<gfx::Texture> texture = device_->CreateTexture(desc, &data);
    if (!texture) return false;
    gfx::Ref<gfx::ShaderResourceBinding> binding = pipeline_->CreateShaderResourceBinding(true);
    if (!binding) return false;
    gfx::ShaderResourceVariable* variable = binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "overlay_texture");
    gfx::TextureView* view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    if (!variable || !view) return false;
    variable->Set(view);
    entry.texture = std::move(texture);
    entry.binding = std::move(binding);
    entry.pixels = {};
    return true;
}

void Overlay::Render(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width,
                     std::uint32_t height, const DrawList& list) {
    if (!pipeline_ || !constants_ || !context || !target) return;
    // Written as negated comparisons so that NaN sizes are refused too. Both sizes are divisors
    // below and in OverlayScissor.
    if (!(list.coordinate_width > 0.0f) || !(list.coordinate_height > 0.0f) || list.vertices.empty() ||
        list.indices.empty()) {
        return;
    }
    const std::uint64_t vertex_bytes = (list.vertices.size() * sizeof(Vertex)) & ~std::uint64_t{3};
    const std::uint64_t index_bytes = (list.indices.size() * sizeof(std::uint16_t)) & ~std::uint64_t{1};
    if (!EnsureBuffer(vertex_buffer_, vertex_capacity_, vertex_bytes, gfx::BIND_VERTEX_BUFFER,
                      "DevuvoZAvezirod overlay vertices") ||
        !EnsureBuffer(index_buffer_, index_capacity_, index_bytes, gfx::BIND_INDEX_BUFFER,
                      "DevuvoZAvezirod overlay indices")) {
        return;
    }
    // Discarding the old contents lets each frame rewrite the buffer from its start. All uploads
    // come before any state is set, so a failed map returns without having changed the context's
    // targets or pipeline.
    void* vertices = context->MapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!vertices) return;
    std::memcpy(vertices, list.vertices.data(), vertex_bytes);
    context->UnmapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE);
    void* indices = context->MapBuffer(index_buffer_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!indices) return;
    std::memcpy(indices, list.indices.data(), index_bytes);
    context->UnmapBuffer(index_buffer_.get(), gfx::MAP_WRITE);
    // Maps coordinates to clip space with y flipped. For 1280 x 720, x = 640 gives 640 * 2 / 1280
    // - 1 = 0, while y = 0 gives 1 and y = 720 gives -1.
    const float scale_offset[4] = {2.0f / list.coordinate_width, -2.0f / list.coordinate_height, -1.0f, 1.0f};
    void* constants = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!constants) return;
    std::memcpy(constants, scale_offset, sizeof scale_offset);
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);

    context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->SetPipelineState(pipeline_.get());
    gfx::Viewport viewport;
    viewport.Width = static_cast<float>(width);
    viewport.Height = static_cast<float>(height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    context->SetViewports(1, &viewport);
    gfx::Buffer* vertex_buffer = vertex_buffer_.get();
    const std::uint64_t offset = 0;
    context->SetVertexBuffers(0, 1, &vertex_buffer, &offset, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              gfx::SET_VERTEX_BUFFERS_FLAG_RESET);
    context->SetIndexBuffer(index_buffer_.get(), 0, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

    // Remembers the last committed entry so that consecutive draws with the same texture skip the
    // commit. The raw pointer stays valid because the list and white_ hold shares for the whole
    // loop.
    const TextureEntry* committed = nullptr;
    for (const DrawCommand& draw : list.draws) {
        if (draw.index_count == 0) continue;
        TextureEntry& entry = draw.texture ? *draw.texture : *white_;
        // A texture that cannot be made costs only its own draws; the rest of the list is still
        // drawn.
        if (!EnsureTexture(entry)) continue;
        gfx::Rect scissor;
        if (!OverlayScissor(draw, list.coordinate_width, list.coordinate_height, width, height, scissor)) continue;
        context->SetScissorRects(1, &scissor);
        if (&entry != committed) {
            context->CommitShaderResources(entry.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            committed = &entry;
        }
        gfx::DrawIndexedAttribs attribs;
        attribs.NumIndices = draw.index_count;
        attribs.IndexType = gfx::VT_UINT16;
        attribs.FirstIndexLocation = draw.first_index;
        attribs.BaseVertex = draw.base_vertex;
        attribs.NumInstances = 1;
        context->DrawIndexed(attribs);
    }
}

}  // namespace devuvo_z_avezirod
