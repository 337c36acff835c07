#pragma once
// The steps of a Present that tests and the frame generation path reach apart from ExecutePresent.
#include <cstdint>

#include "executor.h"
#include "gfx/texture.h"
#include "render_command.h"

namespace devuvo_z_avezirod::renderer {

struct FrameImage;

// The executor's clock: the test's when it installed one, else the steady clock.
std::int64_t NowNs();
// The largest rectangle of the source's aspect centred in a `target_width` x `target_height` target.
LetterboxRect Letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                        std::uint32_t target_height);
// Frames a render target or resolved texture stays unused before it is freed: a minute of frames at
// the period's frame rate, at least 3600.
std::uint64_t UnusedAgeFrames(const PresentStats& stats);
// The resolved textures' memory budget of a setting in MiB; negative settings give none.
std::uint64_t ResolvedMemoryBudget(std::int32_t megabytes);
// The draw path's record of the context's state is stale once something else drew.
void InvalidateDrawPathState();
// True when the image exists with this size and format, made anew as a render target that shaders read
// when it does not.
bool EnsureImage(FrameImage& image, std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format,
                 const char* name);
// True when the image exists with the swap chain's size, made anew when it does not.
bool EnsureFrameImage(FrameImage& image);
// The front buffer through the display gamma and the scaling filter, letterboxed, into `target`.
void RenderFrameImage(const RenderCommand& command, gfx::TextureView* target);
void ScaleIntoFrameImage(gfx::TextureView* view, std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                         std::int32_t swizzle, gfx::TextureView* target);

}  // namespace devuvo_z_avezirod::renderer
