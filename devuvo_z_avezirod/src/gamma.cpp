/*
 * Draws the presented front buffer through the guest's display gamma ramp. The ramp is packed into
 * a 256 by 4 integer texture at the start; after that Apply calls Update, which reads the ramp
 * again and uploads it if it changed, and then has the blitter draw through that texture into an
 * output texture kept between calls. A null graphics_system_ is the off switch the methods share:
 * Initialize clears it on failure, and Update and Apply then return at once.
 */
#include "gamma.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint32_t kRampWidth = 256, kRampHeight = 4;
constexpr std::uint32_t kRampRowBytes = kRampWidth * sizeof(std::uint32_t);
// The inputs of 255 whose red output the upload line lists.
constexpr std::uint32_t kLoggedInputs[] = {0, 32, 64, 128, 192, 255};

using RampRows = std::array<std::uint32_t, kRampWidth * kRampHeight>;

// Row 0 the table; rows 1 to 3 the red, green and blue entries of the segments, the rest zero.
RampRows BuildRampRows(const GammaRampRecord& ramp) {
    // Zeroed first because a segment row fills 128 of its 256 entries; the other half would be
    // undefined otherwise.
    RampRows rows{};
    std::copy(std::begin(ramp.table), std::end(ramp.table), rows.begin());
    for (std::uint32_t segment = 0; segment < 128; ++segment) {
        for (std::uint32_t channel = 0; channel < 3; ++channel) {
            // Green is channel 1, so its segment 5 lands in row 2, at index 2 * 256 + 5 = 517.
            rows[(1 + channel) * kRampWidth + segment] = ramp.segments[segment][channel];
        }
    }
    return rows;
}

std::string RedOfTable(const GammaRampRecord& ramp) {
    std::string list;
    for (const std::uint32_t b : kLoggedInputs) list += fmt::format(" {}", (ramp.table[b] >> 20) & 1023);
    return list;
}

// Works out on the CPU what the segments yield: the 8-bit input is scaled to 10 bits, its upper 7
// bits pick the segment and its low 3 bits the eighths of the way through it. Input 128 becomes
// 514, which is segment 64 and position 2; with a base of 32768 and a delta of 512 that is (128 +
// 32768) / 65472, logged as 514.
std::string RedOfSegments(const GammaRampRecord& ramp) {
    std::string list;
    for (const std::uint32_t b : kLoggedInputs) {
        // Adding 127 rounds to the nearest value. Input 255 gives 1023, so the segment index stops
        // at 127, the last one.
        const std::uint32_t v = (b * 1023 + 127) / 255;
        const std::uint32_t entry = ramp.segments[v >> 3][0];
        // 65472 is 1023 * 64. Base plus delta can exceed it, so the quotient is held at 1.0 and
        // the logged value at 1023.
        const double value = std::min(((v & 7) * (entry >> 16) * 0.125 + (entry & 0xFFFF)) / 65472.0, 1.0);
        list += fmt::format(" {}", static_cast<std::uint32_t>(value * 1023.0 + 0.5));
    }
    return list;
}

gfx::TextureDesc Texture2D(const char* name, std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format,
                           gfx::BIND_FLAGS bind) {
    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Type = gfx::RESOURCE_DIM_TEX_2D;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = bind;
    desc.Usage = gfx::USAGE_DEFAULT;
    return desc;
}

bool PiecewiseLinear(std::uint32_t guest_format) {
    return guest_format == 7 || guest_format == 54;  // k_2_10_10_10 and k_2_10_10_10_AS_16_16_16_16
}

}  // namespace

bool DisplayGamma::Initialize(gfx::RenderDevice* device, rex::system::IGraphicsSystem* graphics_system) {
    device_ = device;
    graphics_system_ = graphics_system;
    if (!graphics_system_ || !graphics_system_->GetGammaRamp(&ramp_)) {
        REX_LOG_WARN(
            "[devuvo_z_avezirod] the graphics system does not report the display gamma ramp (SDK patch 0004 missing): "
            "presenting without it");
        graphics_system_ = nullptr;
        return false;
    }
    if (!device_) {
        graphics_system_ = nullptr;
        return false;
    }
    const gfx::TextureDesc desc = Texture2D("DevuvoZAvezirod display gamma ramp", kRampWidth, kRampHeight,
                                            gfx::TEX_FORMAT_R32_UINT, gfx::BIND_SHADER_RESOURCE);
    const RampRows rows = BuildRampRows(ramp_);
    gfx::TextureSubResData level;
    level.pData = rows.data();
    level.Stride = kRampRowBytes;
    const gfx::TextureData data{&level, 1};
    ramp_texture_ = device_->CreateTexture(desc, &data);
    if (!ramp_texture_) {
        graphics_system_ = nullptr;
        return false;
    }
    return true;
}

void DisplayGamma::Update(gfx::DeviceContext* context) {
    if (!graphics_system_ || !context) return;
    GammaRampRecord read{};
    if (!graphics_system_->GetGammaRamp(&read)) return;
    // Initialize leaves ramp_read_ false, so the first successful read here uploads whatever its
    // version is.
    if (ramp_read_) {
        if (read.version == kept_version_) return;
        // Both comparisons need the old ramp_, so they come before the assignment. The new version
        // is kept even if the contents match, and the next Update can then stop at the version
        // test.
        const bool tables_differ = std::memcmp(read.table, ramp_.table, sizeof read.table) != 0;
        const bool segments_differ = std::memcmp(read.segments, ramp_.segments, sizeof read.segments) != 0;
        ramp_ = read;
        kept_version_ = read.version;
        if (!tables_differ && !segments_differ) return;
    } else {
        ramp_ = read;
        kept_version_ = read.version;
        ramp_read_ = true;
    }
    Upload(context);
}

// Replaces the whole texture with ramp_, which the caller must have set. ramp_texture_ is not
// checked: graphics_system_ stays set only if Initialize made the texture.
void DisplayGamma::Upload(gfx::DeviceContext* context) {
    const RampRows rows = BuildRampRows(ramp_);
    gfx::Box box;
    box.MaxX = kRampWidth;
    box.MaxY = kRampHeight;
    gfx::TextureSubResData data;
    data.pData = rows.data();
    data.Stride = kRampRowBytes;
    context->UpdateTexture(ramp_texture_.get(), 0, 0, box, data, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                           gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++uploads_;
    REX_LOG_INFO(
        "[devuvo_z_avezirod] display gamma ramp {} (version {}); red at 0, 32, 64, 128, 192, 255 of 255, out of "
        "1023: table{}, piecewise linear{}",
        ramp_.version == 0 ? "at its default" : "written by the guest", ramp_.version, RedOfTable(ramp_),
        RedOfSegments(ramp_));
}

gfx::TextureView* DisplayGamma::Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* front_buffer,
                                      std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                                      std::int32_t swizzle) {
    if (width == 0 || height == 0 || !front_buffer || !graphics_system_ || !ramp_texture_ || !context) return nullptr;
    Update(context);
    if (!output_ || output_->GetDesc().Width != width || output_->GetDesc().Height != height) {
        // Dropped before the replacement is made, so a failed creation leaves output_ empty and
        // the next call tries again.
        output_ = {};
        output_ = device_->CreateTexture(Texture2D("DevuvoZAvezirod front buffer after the gamma ramp", width, height,
                                                   gfx::TEX_FORMAT_RGBA16_FLOAT,
                                                   gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET));
        if (!output_) return nullptr;
    }
    const bool piecewise_linear = PiecewiseLinear(guest_format);
    // logged_format_ starts at 0, which may itself be a format, so format_logged_ marks the first
    // call.
    if (!format_logged_ || guest_format != logged_format_) {
        format_logged_ = true;
        logged_format_ = guest_format;
        REX_LOG_INFO("[devuvo_z_avezirod] front buffer format {} ({}x{}): presented through the {}", guest_format,
                     width, height, piecewise_linear ? "piecewise linear gamma ramp" : "256-entry gamma table");
    }
    BlitOptions options;
    options.sample_count = 1;
    options.sample = -1;
    options.swap_red_blue = 0;
    options.color_factor = 1.0f;
    options.source_2_10_10_10_float = 0;
    options.swizzle = swizzle;
    options.ramp_view = ramp_texture_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    options.ramp_kind = piecewise_linear ? 1 : 0;
    options.stencil_view = nullptr;
    options.float24_depth = 0;
    options.tile_scale = 1.0f;
    const BlitSourceRect source{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    const BlitTargetRect target{0, 0, width, height};
    blitter.Blit(context, front_buffer, BlitMode::kGamma, source, output_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET),
                 target, options);
    // The view belongs to output_, and a call with another size lets that texture go, so the view
    // should not be kept across calls.
    return output_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
}

}  // namespace devuvo_z_avezirod
