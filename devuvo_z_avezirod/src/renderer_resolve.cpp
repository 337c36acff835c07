// Resolves: a guest surface's host target copied into the resolved texture at the destination's guest
// address, at that texture's own scale; the clears a resolve asks for; and tiled passes, drawn once.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "executor.h"
#include "post_processing.h"
#include "renderer_present.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "rex/graphics/texture_fetch.h"
#include "rex/graphics/texture_layout.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

using rex::graphics::TextureDimension;

// These bits share arguments[1] with the sample mask in bits 4-7. One resolve can ask for both
// clears at once: 0x300 sets both flags.
constexpr std::uint32_t kClearColorFlag = 0x100;
constexpr std::uint32_t kClearDepthFlag = 0x200;
constexpr std::uint32_t kDepthSourceFlag = 4;  // flags bits 0-2 name the source; 4 is the depth surface

// The destination texture's fetch constant, as far as a resolve reads it.
struct Destination {
    std::uint32_t address = 0;
    std::uint32_t format = 0;
    std::uint32_t width = 0, height = 0, depth = 0;
    std::uint32_t pitch = 0;
    std::uint32_t dimension = 0;
    bool tiled = false;
    bool packed_mips = false;
};

// Sizes are stored less one, so a width field of 1279 reads as 1280 and a zero field still means
// one texel. The pitch stays in the fetch constant's own units, because the layout computation in
// Copy takes the field as it is.
Destination ReadDestination(const std::uint32_t words[6]) {
    Destination d;
    d.tiled = (words[0] >> 31) != 0;
    d.pitch = (words[0] >> 22) & 0x1FF;
    d.format = words[1] & 0x3F;
    d.address = words[1] & 0x1FFFF000;
    // Guest addresses from 0xE0000000 up map physical memory one 4 KB page further on, which the
    // mask above loses. For example 0xE0001006 masks to 0x1000 and becomes 0x2000.
    if (words[1] >= 0xE0000000) d.address += 4096;
    d.width = (words[2] & 0x1FFF) + 1;
    d.height = ((words[2] >> 13) & 0x1FFF) + 1;
    d.depth = ((words[2] >> 26) & 0x3F) + 1;
    d.dimension = (words[5] >> 9) & 3;
    d.packed_mips = ((words[5] >> 11) & 1) != 0;
    return d;
}

// Rounds to the nearest host pixel with halves going up, so guest 101 at scale 0.5 is 50.5 and
// gives 51. The floor keeps that rule for negative coordinates, where a plain cast would round
// toward zero.
std::int32_t HostOrigin(std::int32_t guest, float scale) {
    return static_cast<std::int32_t>(std::floor(static_cast<float>(guest) * scale + 0.5f));
}

// An origin beyond the edge leaves nothing to copy rather than a negative size. HostSize also
// relies on this, since std::clamp needs an upper bound that is not below its lower one.
std::int32_t ClampedSize(std::int32_t size_left) { return std::max(size_left, 0); }

// The scaled end of a guest span, less its scaled origin, within the host size left from that origin.
std::int32_t HostSize(std::int32_t origin, std::int32_t size, float scale, std::int32_t host_origin,
                      std::uint32_t host_limit) {
    // The end is rounded, not the size, so neighbouring rectangles meet without a gap or overlap.
    // At scale 1.5, guest pixel 0 covers host 0 to 2 and guest pixel 1 covers host 2 to 3;
    // rounding each size alone would give 2 and 2.
    const std::int32_t end = HostOrigin(origin + size, scale);
    return std::clamp(end - host_origin, 0, ClampedSize(static_cast<std::int32_t>(host_limit) - host_origin));
}

// Scaling takes precedence over the sample count, and the scaled modes have no multisampled
// variant here. Copy therefore gives up on a scaled multisampled source before it asks for a mode.
BlitMode ModeFor(const HostTarget& source, bool scaling) {
    if (source.depth) return scaling ? BlitMode::kDepthScaled : source.sample_count > 1 ? BlitMode::kDepthMsaa : BlitMode::kDepth;
    return scaling ? BlitMode::kBox : source.sample_count > 1 ? BlitMode::kColorMsaa : BlitMode::kColor;
}

BlitOptions OptionsFor(const RenderCommand& command, const GuestSurface& surface, const HostTarget& source) {
    BlitOptions options;
    options.sample_count = static_cast<std::int32_t>(source.sample_count);
    const std::uint32_t samples = (command.arguments[1] >> 4) & 0xF;
    // The lowest set bit of the mask picks the sample: 0b0100 gives 2 and 0b0011 gives 0. An empty
    // mask gives -1, for no single sample chosen.
    options.sample = samples != 0 ? std::countr_zero(samples) : -1;
    options.swap_red_blue = static_cast<std::uint8_t>((command.copy_dest_info >> 24) & 1);
    std::int32_t bias = static_cast<std::int32_t>((command.copy_dest_info >> 16) & 0x3F);
    // The exponent is a signed 6-bit field, so it runs from -32 to 31. A raw 0x3F is 63, becomes
    // -1 and yields a factor of 0.5.
    if (bias & 0x20) bias -= 64;
    options.color_factor = std::ldexp(1.0f, bias);
    const std::uint32_t format = (surface.color_depth_info >> 16) & 0xF;
    // A depth source is ruled out first, so its format bits are not taken for a colour format.
    options.source_2_10_10_10_float = !source.depth && (format == 3 || format == 12);
    return options;
}

// A multisampled surface's single-sampled twin at the same EDRAM base, drawn after the source: the
// resolve reads it instead, its rectangle widened by the sample factors. None when there is no such twin.
HostTarget* ReadThroughTwin(const RenderCommand& command, const GuestSurface& surface, const HostTarget& source,
                            std::int32_t origin[2], std::int32_t span[2]) {
    // FindSingleSampleTwin fills these with how many twin pixels stand for one surface pixel on
    // each axis.
    std::uint32_t factors[2] = {1, 1};
    HostTarget* twin = render_targets.FindSingleSampleTwin(surface, factors[0], factors[1]);
    // Equal stamps do not count as newer, so the source wins a tie. Returning here leaves origin
    // and span untouched, and the caller goes on with its own rectangle.
    if (!twin || twin == &source || twin->write_stamp <= source.write_stamp) return nullptr;
    const std::uint32_t twin_size[2] = {twin->guest_width, twin->guest_height};
    // The origin is scaled before the span because the clamp measures what is left from the new
    // origin. With a factor of 2 and a twin 640 wide, origin 100 and span 250 become 200 and
    // min(500, 440) = 440.
    for (int axis = 0; axis < 2; ++axis) {
        origin[axis] *= static_cast<std::int32_t>(factors[axis]);
        span[axis] = std::min(span[axis] * static_cast<std::int32_t>(factors[axis]),
                              ClampedSize(static_cast<std::int32_t>(twin_size[axis]) - origin[axis]));
    }
    ExecutorState& e = Executor();
    const bool depth = source.depth;
    // Indexed by the bool, so colour and depth resolves each get this line once.
    if (!e.twin_line_given[depth]) {
        e.twin_line_given[depth] = true;
        REX_LOG_INFO("[devuvo_z_avezirod] a {} resolve through a {}x{} surface with {}x MSAA reads the {}x{} target "
                     "drawn at the same EDRAM (base {}): {} ({})",
                     depth ? "depth" : "color", surface.width, surface.height, 1u << ((surface.surface_info >> 16) & 3),
                     twin->guest_width, twin->guest_height, surface.color_depth_info & 0xFFF,
                     depth ? "one sample of each pixel" : "its samples averaged", depth ? "D112" : "D95");
    }
    if (!depth && ((command.arguments[1] >> 4) & 0xF) != 0 && !e.one_sample_warned) {
        e.one_sample_warned = true;
        REX_LOG_WARN("[devuvo_z_avezirod] a resolve of one sample through an aliased MSAA surface: averaged instead");
    }
    return twin;
}

// The depth and stencil as k_8_8_8_8 words into the companion that draws sampling the resolve as
// colour read.
void CopyPackedDepth(const HostTarget& source, ResolvedTexture& destination, std::uint32_t slice,
                     const BlitSourceRect& from, const BlitTargetRect& to) {
    gfx::TextureView* packed = destination.PackedSliceView(device->render_device.get(), slice);
    // Without a view the flag stays false, since Copy cleared it just before calling here.
    if (!packed) return;
    BlitOptions options;
    options.stencil_view = source.stencil_view.get();
    options.float24_depth = source.float_depth;
    // The rectangles are those of the main depth blit. Copy calls this only when nothing is
    // scaled, so both have the same size.
    Post().Blit(device->context.get(), source.shader_view, BlitMode::kDepthStencilPacked, from, packed, to, options);
    destination.packed_written = true;
}

// The scene before the HUD is drawn over it, which frame generation interpolates apart from the HUD.
void KeepHudlessScene(const ResolvedTexture& scene) {
    if (!scene.sample_view) return;
    FrameImage& kept = present_images.hudless_scene;
    const gfx::TextureDesc& from = scene.texture->GetDesc();
    // The kept image follows the scene's own size and format, which makes the blit below one to
    // one.
    if (!EnsureImage(kept, from.Width, from.Height, from.Format, "DevuvoZAvezirod HUD-less scene")) return;
    const auto width = static_cast<std::int32_t>(from.Width), height = static_cast<std::int32_t>(from.Height);
    Post().Blit(device->context.get(), scene.sample_view, BlitMode::kColor, {0, 0, width, height},
                kept.target_view.get(), {0, 0, from.Width, from.Height}, BlitOptions{});
    // Set only once the blit is issued; the early returns above leave the flag as it was.
    Executor().hudless_filled = true;
}

// The copy itself; false when it was skipped.
bool Copy(RenderCommand& command, const GuestSurface& surface, HostTarget& source, const ClearRect& rect) {
    const RendererState& state = State();
    ExecutorState& e = Executor();
    const std::uint32_t level = command.arguments[5];
    const std::uint32_t slice = command.arguments[6];
    // Only the base level is resolved. A false result skips the copy alone: ExecuteResolve still
    // performs the clears.
    if (!command.has_texture || level != 0) return false;
    // This has to precede the blit, which reads the same source target.
    if (source.depth) CarryColorIntoDepth(surface, source);

    const Destination d = ReadDestination(command.texture_fetch);
    const bool cube = d.dimension == static_cast<std::uint32_t>(TextureDimension::kCube);
    if (d.dimension != static_cast<std::uint32_t>(TextureDimension::k2D) && !cube) {
        if (!e.dimension_warned) {
            e.dimension_warned = true;
            REX_LOG_WARN("[devuvo_z_avezirod] resolve to a texture of dimension {}: not supported yet", d.dimension);
        }
        return false;
    }
    // The source's shadow and native flags go into the lookup along with the address, format and
    // size.
    ResolvedTexture* destination = resolved_textures.GetOrCreate(d.address, d.format, d.width, d.height, d.depth, cube,
                                                                 source.shadow, source.native);
    gfx::TextureView* slice_view = destination ? destination->SliceView(slice) : nullptr;
    if (!slice_view) return false;

    const std::int32_t point[2] = {
        command.has_destination_point ? static_cast<std::int32_t>(command.destination_point[0]) : 0,
        command.has_destination_point ? static_cast<std::int32_t>(command.destination_point[1]) : 0};
    // Kept apart from rect because ReadThroughTwin may rewrite it in the twin's pixels.
    std::int32_t origin[2] = {rect.x, rect.y};
    std::int32_t copy[2];
    for (int axis = 0; axis < 2; ++axis) {
        const std::uint32_t source_size = axis == 0 ? source.guest_width : source.guest_height;
        const std::uint32_t destination_size = axis == 0 ? d.width : d.height;
        // The copy, still in guest pixels, is the smallest of what was asked for, what the source
        // has left and what the destination has left. A 1280 wide request from x 640 of a 1280
        // wide source into x 512 of a 1024 wide texture gives min(1280, 640, 512) = 512.
        copy[axis] = std::min({axis == 0 ? rect.width : rect.height,
                               ClampedSize(static_cast<std::int32_t>(source_size) - origin[axis]),
                               ClampedSize(static_cast<std::int32_t>(destination_size) - point[axis])});
    }
    // Only the source side widens for a twin; copy keeps the size written to the destination.
    std::int32_t source_span[2] = {copy[0], copy[1]};
    HostTarget* from = &source;
    bool scaling = source.reduced;
    if (HostTarget* twin = ReadThroughTwin(command, surface, source, origin, source_span)) {
        from = twin;
        // The twin's rectangle can be larger than the destination's even when both scales are
        // equal, so the scale comparison below would not notice that filtering is needed.
        scaling = true;
    }
    const std::uint32_t source_host[2] = {from->host_width, from->host_height};
    const std::uint32_t destination_host[2] = {destination->host_width, destination->host_height};
    std::int32_t source_origin[2], destination_origin[2], host_size[2][2];
    for (int axis = 0; axis < 2; ++axis) {
        const float source_scale = from->scale[axis], destination_scale = destination->scale[axis];
        // One differing axis is enough to scale the whole blit.
        scaling = scaling || source_scale != destination_scale;
        source_origin[axis] = HostOrigin(origin[axis], source_scale);
        destination_origin[axis] = HostOrigin(point[axis], destination_scale);
        host_size[0][axis] = HostSize(origin[axis], source_span[axis], source_scale, source_origin[axis], source_host[axis]);
        host_size[1][axis] =
            HostSize(point[axis], copy[axis], destination_scale, destination_origin[axis], destination_host[axis]);
    }
    // This leaves before anything is written, so the destination's packed_written flag still
    // describes its old contents.
    if (scaling && from->sample_count > 1) return false;
    if (!scaling) {
        // An unscaled blit needs equal sizes, yet rounding can differ with the origin even at one
        // scale. At 1.5, one guest pixel at 1 is one host pixel wide but at 0 it is two; both
        // sides then take 1.
        for (int axis = 0; axis < 2; ++axis) host_size[0][axis] = host_size[1][axis] = std::min(host_size[0][axis], host_size[1][axis]);
    }
    const BlitSourceRect from_rect{source_origin[0], source_origin[1], host_size[0][0], host_size[0][1]};
    const BlitTargetRect to_rect{destination_origin[0], destination_origin[1],
                                 static_cast<std::uint32_t>(host_size[1][0]), static_cast<std::uint32_t>(host_size[1][1])};
    Post().Blit(device->context.get(), from->shader_view, ModeFor(*from, scaling), from_rect, slice_view, to_rect,
                OptionsFor(command, surface, *from));
    // Whatever the companion held is older than this copy.
    destination->packed_written = false;
    // The packed companion is filled only for destinations that want it, and only from an unscaled
    // 2D depth copy whose source has a stencil view.
    if (from->depth && !cube && !scaling && destination->wanted_packed && from->stencil_view) {
        CopyPackedDepth(*from, *destination, slice, from_rect, to_rect);
    }

    const Profile& profile = *state.profile;
    const bool scene_sized = d.width == profile.output_width && d.height == profile.output_height;
    // The copy is taken before the antialiasing below, so the kept scene is not antialiased.
    if (state.frame_generation && !profile.overlay_motion && slice == 0 && command.scene_resolve && scene_sized) {
        KeepHudlessScene(*destination);
    }
    // With scene_resolve_once set, further scene resolves are left alone while scene_antialiased
    // is set; otherwise each matching one is filtered in place.
    if (Post().antialiasing_mode() != AntialiasingMode::kOff && slice == 0 && command.scene_resolve && scene_sized &&
        (!profile.scene_resolve_once || !e.scene_antialiased)) {
        Post().ApplyAntialiasing(device->context.get(), destination->texture.get(), slice_view);
        e.scene_antialiased = true;
    }

    // The blits above changed the context behind the draw path's back. No return lies between the
    // first blit and this call, so a finished copy cannot skip it.
    InvalidateDrawPathState();
    // The layout gives how many bytes of guest memory the base level spans, with six faces for a
    // cube. NoteWritten needs that extent as well as the texture.
    const rex::graphics::GuestTextureLayout layout = rex::graphics::ComputeGuestTextureLayout(
        cube ? TextureDimension::kCube : TextureDimension::k2D, d.pitch, d.width, d.height, cube ? 6 : d.depth,
        d.tiled, d.format, d.packed_mips, true, 0);
    resolved_textures.NoteWritten(*destination, layout.base.array_data_extent_bytes);
    return true;
}

}  // namespace

// Must run after the copy, or the resolve would read cleared pixels. A null source rules out the
// colour clear, but the depth clear may still find a target of its own.
void ClearAfterResolve(const RenderCommand& command, HostTarget* source, const ClearRect& rect) {
    const std::uint32_t flags = command.arguments[1];
    if ((flags & (kClearColorFlag | kClearDepthFlag)) == 0) return;
    if ((flags & kClearColorFlag) && source && !source->depth && command.has_clear_color && (flags & 4) == 0) {
        float color[4];
        // The words hold the bits of floats, so 0x3F800000 must become 1.0; a numeric cast would
        // give 1065353216.
        for (int c = 0; c < 4; ++c) color[c] = std::bit_cast<float>(command.clear_color[c]);
        // A separate copy goes to each clear, so the depth clear below starts from the unchanged
        // rectangle.
        ClearRect copy = rect;
        ClearColor(*source, copy, color);
    }
    if (flags & kClearDepthFlag) {
        // When colour was resolved, the depth to clear is the command's depth surface: flags 0x200
        // look that up, while 0x204 clear the resolved source itself.
        HostTarget* target = (flags & 7) != kDepthSourceFlag
                                 ? TargetFor(WithTileExtent(command.surfaces[kDepthSurface]), kUsageUnknown)
                                 : source;
        if (target && target->depth) {
            ClearRect copy = rect;
            // Stencil is cleared along with depth, using the low eight bits of stencil_clear.
            ClearDepth(*target, copy, true, static_cast<float>(command.float_argument), true,
                       static_cast<std::uint8_t>(command.stencil_clear & 0xFF));
        }
    }
}

// The order matters: the scene is upscaled if this is the resolve that calls for it, then the
// source target is looked up, copied and finally cleared.
void ExecuteResolve(RenderCommand& command) {
    const RendererState& state = State();
    ExecutorState& e = Executor();
    const GuestSurface surface = WithTileExtent(command.surfaces[0]);
    const Profile& profile = *state.profile;
    // The profile names the call site whose output-sized colour resolve ends the main view.
    // Upscaling comes before TargetFor so that the lookup and copy see its result.
    if (state.views_from_draws && e.in_main_view && !surface.is_depth && surface.address != 0 &&
        command.caller == profile.upscale_resolve_caller && surface.width == profile.output_width &&
        surface.height == profile.output_height) {
        UpscaleScene();
        e.upscaled_this_frame = true;
        e.reduced_last_frame = false;
    }
    HostTarget* source = TargetFor(surface, kUsageUnknown);
    ClearRect rect{0, 0, static_cast<std::int32_t>(surface.width), static_cast<std::int32_t>(surface.height)};
    if (command.has_source_rectangle) {
        // The words are left, top, right and bottom: 100, 50, 740, 410 gives 640x360 at (100, 50).
        // Inverted edges give an empty rectangle.
        const auto* r = command.source_rectangle;
        rect = {static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1]),
                std::max(static_cast<std::int32_t>(r[2] - r[0]), 0), std::max(static_cast<std::int32_t>(r[3] - r[1]), 0)};
    }
    // A missing source target counts as a skipped resolve too.
    if (source && Copy(command, surface, *source, rect)) {
        ++e.resolves;
    } else {
        ++e.skipped_resolves;
    }
    ClearAfterResolve(command, source, rect);
}

// The extent is stored before the early return, which only spares the log a repeated line.
void ExecuteBeginTiling(RenderCommand& command) {
    ExecutorState& e = Executor();
    e.in_tiled_pass = true;
    e.tile_extent[0] = command.tile_extent[0];
    e.tile_extent[1] = command.tile_extent[1];
    if (e.logged_tile_extent[0] == e.tile_extent[0] && e.logged_tile_extent[1] == e.tile_extent[1]) return;
    e.logged_tile_extent[0] = e.tile_extent[0];
    e.logged_tile_extent[1] = e.tile_extent[1];
    REX_LOG_INFO("[devuvo_z_avezirod] a tiled pass of {} tiles: drawn once, into targets of {}x{}", command.tile_count,
                 e.tile_extent[0], e.tile_extent[1]);
}

void ExecuteEndTiling(RenderCommand& command) {
    ExecutorState& e = Executor();
    // Only the flag is reset; tile_extent keeps its last value until the next tiled pass.
    e.in_tiled_pass = false;
    if (command.flag && !e.resolve_destination_warned) {
        e.resolve_destination_warned = true;
        REX_LOG_WARN("[devuvo_z_avezirod] EndTiling with a resolve destination: not supported yet");
    }
}

}  // namespace devuvo_z_avezirod::renderer
