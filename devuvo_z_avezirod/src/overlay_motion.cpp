/*
 * Matches each 2D draw with a draw of the last frame that has the same key, shape and nearest
 * centroid, and renders the position differences as motion vectors. Two frame sets swap roles
 * through current_: AddDraw fills one while reading the other, and Draw ends the frame by swapping
 * them. In between, Draw lets the callback edit the positions, flattens the set to triangles with
 * Stage, and converts each vertex with ToTarget straight into the mapped vertex buffer. The grids
 * that speed up matching hold indices into the last set, so they must be dropped whenever that set
 * changes.
 */
#include "overlay_motion.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fullscreen_pass.h"
#include "glsl.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

constexpr const char* kPipelineName = "DevuvoZAvezirod overlay motion";
constexpr const char* kVertexName = "DevuvoZAvezirod overlay motion VS";
constexpr const char* kPixelName = "DevuvoZAvezirod overlay motion PS";
constexpr std::uint64_t kMinimumVertexBytes = 65536;
// Four floats: position at offset 0, motion at offset 8. Stage, ToTarget, the input layout and the
// vertex count in Draw all depend on this size.
constexpr std::uint32_t kVertexBytes = 16;
// Keys with at most this many draws in the last frame are matched by scanning their list.
constexpr std::size_t kScannedDraws = 32;
constexpr double kGridCell = 64;  // the match distance: a match lies in a neighbouring cell at most

// Read only by MakePipeline, which Draw calls while it has no pipeline, so setting it does not
// affect a pipeline that already exists.
bool fail_pipeline = false;

// Positions arrive in clip space from ToTarget, so the shader needs no constants.
constexpr const char* kVertexText = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_motion;
layout(location = 0) out vec2 v_motion;
void main() {
    v_motion = in_motion;
    gl_Position = vec4(in_position, 0.0, 1.0);
}
)";

// Motion is interpolated over the triangle, so corners that moved by different amounts blend.
// Depth is written as a colour output, not through a depth buffer.
constexpr const char* kPixelText = R"(#version 450
layout(location = 0) in vec2 v_motion;
layout(location = 0) out vec2 out_motion;
layout(location = 1) out float out_depth;
void main() {
    out_motion = v_motion;
    out_depth = 0.0;
}
)";

}  // namespace

namespace overlay_motion_testing {
void FailPipeline(bool fail) { fail_pipeline = fail; }
}  // namespace overlay_motion_testing

// The four containers are cleared together because records index into the position arrays and
// key_map indexes into records.
void OverlayMotion::FrameSet::Clear() {
    records.clear();
    positions.clear();
    last_positions.clear();
    key_map.clear();
}

OverlayMotion::OverlayMotion() = default;
OverlayMotion::~OverlayMotion() = default;

// Copies the positions, so the caller's array is not needed after the call. Matching does not use
// up the last frame's draw: two draws of this frame may both match the same one.
void OverlayMotion::AddDraw(std::uint64_t key, std::uint64_t tag, std::uint32_t primitive_type, const float* positions,
                            std::uint32_t vertices) {
    // Stage steps through quads four vertices at a time and would read past the draw if one were
    // incomplete. A quad list of 6 vertices is dropped here and not counted.
    const bool fits = (primitive_type == kTriangleList && vertices % 3 == 0) ||
                      (primitive_type == kQuadList && vertices % 4 == 0);
    if (!fits || vertices == 0 || !positions) return;

    FrameSet& set = sets_[current_];
    const FrameSet& previous = sets_[current_ ^ 1u];
    // `first` counts floats, not vertices: after one draw of 4 vertices the next record starts at
    // 8.
    DrawRecord record{.key = key, .tag = tag, .primitive_type = primitive_type,
                      .first = static_cast<std::uint32_t>(set.positions.size()), .vertex_count = vertices};
    // The centroid is the plain mean of the vertices: corners (0,0), (10,0), (10,10), (0,10) give
    // (5,5).
    float sum[2] = {0, 0};
    for (std::uint32_t i = 0; i < vertices; ++i) {
        sum[0] += positions[2 * i];
        sum[1] += positions[2 * i + 1];
    }
    record.centroid[0] = sum[0] / static_cast<float>(vertices);
    record.centroid[1] = sum[1] / static_cast<float>(vertices);
    set.positions.insert(set.positions.end(), positions, positions + 2 * std::size_t{vertices});
    ++draw_count;

    const DrawRecord* chosen = nullptr;
    if (auto found = previous.key_map.find(key); found != previous.key_map.end()) {
        // The limit itself is not a match: draws exactly 64 units apart have distance 4096, which
        // is not below the start value while nothing is chosen.
        float best = kMatchDistanceSquared;
        std::uint32_t chosen_index = 0;
        const auto consider = [&](std::uint32_t index) {
            const DrawRecord& candidate = previous.records[index];
            // The last positions are copied vertex for vertex, so a candidate must have the same
            // count and primitive type.
            if (candidate.vertex_count != vertices || candidate.primitive_type != primitive_type) return;
            const float dx = candidate.centroid[0] - record.centroid[0];
            const float dy = candidate.centroid[1] - record.centroid[1];
            // A NaN distance fails both comparisons below, so such a candidate is never chosen.
            const float distance = dx * dx + dy * dy;
            // Strictly below the best: the first of equal distances stays, whatever order they are met in.
            if (distance < best || (chosen && distance == best && index < chosen_index)) {
                best = distance;
                chosen = &candidate;
                chosen_index = index;
            }
        };
        // Both paths go through `consider` and choose the same draw; the grid only reduces the
        // candidates. Width 0 means GridOf declined, and the list is scanned after all.
        const KeyGrid* grid = found->second.size() > kScannedDraws ? &GridOf(key, found->second) : nullptr;
        if (!grid || grid->width == 0) {
            for (const std::uint32_t index : found->second) consider(index);
        } else if (std::isfinite(record.centroid[0]) && std::isfinite(record.centroid[1])) {
            // With origin 100 and centroid 230, (230 - 100) / 64 is 2.03, so the draw falls in
            // cell 2, which spans 228 to 292.
            const double cell_x = std::floor((record.centroid[0] - grid->origin[0]) / kGridCell);
            const double cell_y = std::floor((record.centroid[1] - grid->origin[1]) / kGridCell);
            const double last_x = grid->width - 1.0, last_y = grid->height - 1.0;
            // A draw one cell outside the grid can still be within 64 units of an edge cell; two
            // cells outside it cannot. Testing in double first also keeps the casts below within
            // the range of the unsigned type.
            if (cell_x >= -1 && cell_x <= last_x + 1 && cell_y >= -1 && cell_y <= last_y + 1) {
                const auto x0 = static_cast<std::uint32_t>(std::max(cell_x - 1, 0.0));
                const auto x1 = static_cast<std::uint32_t>(std::min(cell_x + 1, last_x));
                const auto y0 = static_cast<std::uint32_t>(std::max(cell_y - 1, 0.0));
                const auto y1 = static_cast<std::uint32_t>(std::min(cell_y + 1, last_y));
                const auto consider_cell = [&](std::uint32_t x, std::uint32_t y) {
                    // Cells are stored row by row. The extra entry at the end of `starts` makes
                    // cell + 1 valid for the last cell too.
                    const std::uint32_t cell = y * grid->width + x;
                    for (std::uint32_t i = grid->starts[cell]; i < grid->starts[cell + 1]; ++i) consider(grid->indices[i]);
                };
                // The draw's own cell first: the nearest there usually rules the neighbours out.
                const bool inside = cell_x >= 0 && cell_x <= last_x && cell_y >= 0 && cell_y <= last_y;
                if (inside) consider_cell(static_cast<std::uint32_t>(cell_x), static_cast<std::uint32_t>(cell_y));
                const double position[2] = {record.centroid[0], record.centroid[1]};
                const double cell_of_draw[2] = {cell_x, cell_y};
                // How far the draw lies outside cell `index` on an axis, less a margin far above the
                // rounding of the float distances and the cell bounds.
                const auto gap = [&](int axis, std::uint32_t index) {
                    // For a draw at 10 with origin 0, cell 1 begins at 64, so it lies 54 outside,
                    // or about 53.998 after the margin.
                    const double low = grid->origin[axis] + kGridCell * index, high = low + kGridCell;
                    const double outside = index < cell_of_draw[axis]   ? position[axis] - high
                                           : index > cell_of_draw[axis] ? low - position[axis]
                                                                        : 0.0;
                    const double margin = 1e-3 + 1e-5 * (std::fabs(position[axis]) + std::fabs(low) + kGridCell);
                    return std::max(outside - margin, 0.0);
                };
                for (std::uint32_t y = y0; y <= y1; ++y) {
                    for (std::uint32_t x = x0; x <= x1; ++x) {
                        if (inside && x == cell_x && y == cell_y) continue;
                        // A cell whose every draw lies farther than the best so far cannot hold the
                        // nearest, nor one as near with a lower index.
                        const double gx = gap(0, x), gy = gap(1, y);
                        // Nothing is skipped until a candidate is chosen. With a best of 100 (10
                        // units), a cell 53.998 away has a squared gap near 2916 and is passed
                        // over.
                        if (chosen && (gx * gx + gy * gy) * (1 - 1e-5) > best) continue;
                        consider_cell(x, y);
                    }
                }
            }
        }
    }
    if (chosen) {
        // Takes the positions the last frame ended with, including any edits its callback made.
        // The centroid used for matching was computed before those edits.
        const float* from = previous.positions.data() + chosen->first;
        set.last_positions.insert(set.last_positions.end(), from, from + 2 * std::size_t{vertices});
        record.matched = true;
        ++matched_count;
    } else {
        // Its own positions give zero motion and keep last_positions parallel to positions.
        set.last_positions.insert(set.last_positions.end(), positions, positions + 2 * std::size_t{vertices});
    }
    // The index is taken before the record is appended, so it is the slot the record is about to
    // fill. Each key's list is therefore in ascending order.
    set.key_map[key].push_back(static_cast<std::uint32_t>(set.records.size()));
    set.records.push_back(record);
}

// Finds the bounds of the finite centroids, decides whether a grid pays off, then sorts the draws
// into cells. The entry is inserted before any of this, so a refusal (width 0) is remembered as
// well and is not worked out again for the key's next draw.
const OverlayMotion::KeyGrid& OverlayMotion::GridOf(std::uint64_t key, const std::vector<std::uint32_t>& listed) {
    auto [found, added] = last_grids_.try_emplace(key);
    KeyGrid& grid = found->second;
    if (!added) return grid;
    const FrameSet& previous = sets_[current_ ^ 1u];
    const auto finite = [&](std::uint32_t index) {
        const DrawRecord& r = previous.records[index];
        return std::isfinite(r.centroid[0]) && std::isfinite(r.centroid[1]);
    };
    double low[2] = {0, 0}, high[2] = {0, 0};
    bool any = false;
    for (const std::uint32_t index : listed) {
        if (!finite(index)) continue;
        for (int axis = 0; axis < 2; ++axis) {
            const double value = previous.records[index].centroid[axis];
            // The first finite centroid sets both bounds; otherwise the initial zeros would
            // stretch the box to the layer's origin.
            low[axis] = any ? std::min(low[axis], value) : value;
            high[axis] = any ? std::max(high[axis], value) : value;
        }
        any = true;
    }
    if (!any) {
        // Width 1 rather than 0 keeps AddDraw from falling back to the scan, and the two zero
        // starts give the cell an empty range.
        grid.width = grid.height = 1;  // one empty cell: nothing can match
        grid.starts.assign(2, 0);
        return grid;
    }
    // The added 1 covers the cell that holds the highest centroid: a span of 128 needs cells 0, 1
    // and 2. The sizes stay in double until the limit below has passed, so a huge span cannot
    // overflow; for 40 draws that limit is 224 cells.
    const double width = std::floor((high[0] - low[0]) / kGridCell) + 1;
    const double height = std::floor((high[1] - low[1]) / kGridCell) + 1;
    // More cells than a few per draw would cost more than the scan saves.
    if (width * height > 4.0 * static_cast<double>(listed.size()) + 64) return grid;
    grid.origin[0] = low[0];
    grid.origin[1] = low[1];
    grid.width = static_cast<std::uint32_t>(width);
    grid.height = static_cast<std::uint32_t>(height);
    // Uses the same formula as the width and height, so the highest centroid lands in the last
    // column or row. Valid for finite centroids only.
    const auto cell_of = [&](std::uint32_t index) {
        const DrawRecord& r = previous.records[index];
        const auto x = static_cast<std::uint32_t>(std::floor((r.centroid[0] - low[0]) / kGridCell));
        const auto y = static_cast<std::uint32_t>(std::floor((r.centroid[1] - low[1]) / kGridCell));
        return y * grid.width + x;
    };
    // A counting sort by cell: each cell's draws stay in the list's order.
    grid.starts.assign(std::size_t{grid.width} * grid.height + 1, 0);
    for (const std::uint32_t index : listed) {
        if (finite(index)) ++grid.starts[cell_of(index) + 1];
    }
    // Counts were stored one place ahead, so the running sum turns them into start offsets: cells
    // holding 2, 0 and 1 draws give 0, 2, 0, 1 and then 0, 2, 2, 3.
    for (std::size_t cell = 1; cell < grid.starts.size(); ++cell) grid.starts[cell] += grid.starts[cell - 1];
    grid.indices.resize(grid.starts.back());
    // A separate copy advances as the cells fill, because lookups need `starts` unchanged.
    std::vector<std::uint32_t> next(grid.starts.begin(), grid.starts.end() - 1);
    for (const std::uint32_t index : listed) {
        if (finite(index)) grid.indices[next[cell_of(index)]++] = index;
    }
    return grid;
}

// Emits four floats per vertex in the order the draws were recorded. A quad becomes corners 0, 1,
// 2 and 0, 2, 3, so its 4 vertices turn into 6, or 24 floats.
void OverlayMotion::Stage(const FrameSet& set, std::vector<float>& staging) {
    staging.clear();
    auto stage_vertex = [&](std::uint32_t index) {
        const float x = set.positions[2 * index], y = set.positions[2 * index + 1];
        // Motion points back in time: a vertex that went from x 10 to x 14 gets -4.
        staging.insert(staging.end(), {x, y, set.last_positions[2 * index] - x, set.last_positions[2 * index + 1] - y});
    };
    for (const DrawRecord& record : set.records) {
        const std::uint32_t base = record.first / 2;
        if (record.primitive_type == kQuadList) {
            for (std::uint32_t q = 0; q < record.vertex_count; q += 4) {
                for (const std::uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) stage_vertex(base + q + corner);
            }
        } else {
            for (std::uint32_t v = 0; v < record.vertex_count; ++v) stage_vertex(base + v);
        }
    }
}

// A vertex (640, 180) with motion (-4, 2) in a 1280 x 720 layer, drawn to 1920 x 1080, becomes
// clip (0, 0.5) with motion (-6, 3). Width and height must not be zero; Draw checks that before
// calling.
void OverlayMotion::ToTarget(const float staged[4], std::uint32_t width, std::uint32_t height,
                             std::uint32_t target_width, std::uint32_t target_height, float out[4]) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    out[0] = staged[0] / w * 2.0f - 1.0f;
    // The layer's y runs down, clip y up.
    out[1] = 1.0f - staged[1] / h * 2.0f;
    // Motion is only scaled. Unlike the position, its y keeps pointing down.
    out[2] = staged[2] * (static_cast<float>(target_width) / w);
    out[3] = staged[3] * (static_cast<float>(target_height) / h);
}

// pipeline_ is assigned only once the new pipeline is ready, so after a failure it is still null.
bool OverlayMotion::MakePipeline(gfx::RenderDevice& device) {
    if (fail_pipeline) return false;
    gfx::Ref<gfx::Shader> vertex = CreateGlslShader(device, 0, kVertexText, kVertexName, kVertexName);
    gfx::Ref<gfx::Shader> pixel = CreateGlslShader(device, 1, kPixelText, kPixelName, kPixelName);
    if (!vertex || !pixel) return false;
    gfx::GraphicsPipelineStateCreateInfo info =
        FullScreenPipelineInfo(kPipelineName, vertex, pixel, gfx::TEX_FORMAT_RG16_FLOAT);
    gfx::GraphicsPipelineDesc& graphics = info.GraphicsPipeline;
    // The shared description was given only the motion format; the depth output needs a second
    // target.
    graphics.NumRenderTargets = 2;
    graphics.RTVFormats[1] = gfx::TEX_FORMAT_R32_FLOAT;
    graphics.InputLayout = {{.InputIndex = 0, .BufferSlot = 0, .NumComponents = 2, .RelativeOffset = 0,
                             .Stride = kVertexBytes},
                            {.InputIndex = 1, .BufferSlot = 0, .NumComponents = 2, .RelativeOffset = 8,
                             .Stride = kVertexBytes}};
    gfx::Ref<gfx::PipelineState> pipeline = device.CreateGraphicsPipelineState(info);
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) return false;
    pipeline_ = std::move(pipeline);
    return true;
}

// Grows to twice the request so that a slowly rising vertex count does not recreate the buffer
// every frame: 5000 vertices need 80000 bytes and get 160000, while 1000 get the 65536 minimum.
// The size is zeroed first, so a failed creation is tried again on the next call.
bool OverlayMotion::EnsureVertexBuffer(gfx::RenderDevice& device, std::uint64_t bytes) {
    if (vertices_ && vertex_bytes_ >= bytes) return true;
    vertices_.reset();
    vertex_bytes_ = 0;
    const std::uint64_t size = std::max(kMinimumVertexBytes, 2 * bytes);
    vertices_ = CreateDynamicBuffer(device, "DevuvoZAvezirod overlay motion vertices", size, gfx::BIND_VERTEX_BUFFER);
    if (!vertices_) return false;
    vertex_bytes_ = size;
    return true;
}

bool OverlayMotion::Draw(gfx::RenderDevice* device, gfx::DeviceContext* context, gfx::Texture* motion,
                         gfx::Texture* depth, std::uint32_t width, std::uint32_t height,
                         OverlayMotionCallback callback) {
    FrameSet& set = sets_[current_];
    // The views point into vectors that AddDraw may reallocate, so they are built only here. The
    // callback has to run before Stage for its edits to reach the motion.
    if (callback && !set.records.empty()) {
        callback_list_.clear();
        for (const DrawRecord& record : set.records) {
            callback_list_.push_back({.tag = record.tag, .vertex_count = record.vertex_count,
                                      .positions = set.positions.data() + record.first,
                                      .last_positions = set.last_positions.data() + record.first,
                                      .matched = record.matched});
        }
        callback(callback_list_.data(), static_cast<std::uint32_t>(callback_list_.size()));
    }
    Stage(set, staging_);

    bool drawn = false;
    if (device && context && width != 0 && height != 0 && motion && depth && !staging_.empty() && !failed_) {
        // Failure is remembered for the life of the object, since Reset does not clear failed_, so
        // the error is logged once. A failed buffer or mapping below costs only this frame.
        if (!pipeline_ && !MakePipeline(*device)) {
            failed_ = true;
            REX_LOG_ERROR("[devuvo_z_avezirod] frame generation: the 2D layer's motion pass could not be set up (D124)");
        }
        const std::uint64_t bytes = staging_.size() * sizeof(float);
        if (pipeline_ && EnsureVertexBuffer(*device, bytes)) {
            // Discarding the old contents is fine because every vertex that gets drawn is
            // rewritten here.
            if (auto* mapped = static_cast<float*>(context->MapBuffer(vertices_.get(), gfx::MAP_WRITE,
                                                                      gfx::MAP_FLAG_DISCARD))) {
                const std::uint32_t target_width = motion->GetDesc().Width, target_height = motion->GetDesc().Height;
                for (std::size_t v = 0; v < staging_.size(); v += 4) {
                    ToTarget(staging_.data() + v, width, height, target_width, target_height, mapped + v);
                }
                context->UnmapBuffer(vertices_.get(), gfx::MAP_WRITE);
                // The order must follow the pixel shader's outputs: location 0 is motion, location
                // 1 is depth.
                gfx::TextureView* targets[] = {motion->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET),
                                               depth->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET)};
                context->SetRenderTargets(2, targets, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                const gfx::Viewport viewport = WholeViewport(target_width, target_height);
                context->SetViewports(1, &viewport);
                context->SetPipelineState(pipeline_.get());
                gfx::Buffer* buffer = vertices_.get();
                const std::uint64_t offset = 0;
                context->SetVertexBuffers(0, 1, &buffer, &offset, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                          gfx::SET_VERTEX_BUFFERS_FLAG_RESET);
                context->Draw({static_cast<std::uint32_t>(bytes / kVertexBytes), 1});
                // Leaves no target bound, so whatever draws next on this context must set its own.
                context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
                drawn = true;
            }
        }
    }

    // The swap comes first, so the set cleared is the older one; the draws just recorded stay as
    // the last frame. This also runs when nothing was drawn.
    current_ ^= 1u;
    sets_[current_].Clear();
    staging_.clear();
    last_grids_.clear();
    return drawn;
}

// The next frame's draws find no match and get zero motion. The pipeline, the buffer and the
// statistics counters are kept.
void OverlayMotion::Reset() {
    sets_[0].Clear();
    sets_[1].Clear();
    staging_.clear();
    last_grids_.clear();
}

}  // namespace devuvo_z_avezirod
