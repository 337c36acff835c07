#pragma once
// The widescreen fix: how much wider than 16:9 the output is, the song and menu-layer stamps the 2D
// hooks and the menu bars read, and the narrowing of 2D vertices toward the centre. The hooks
// themselves are declared in src/hook_sites.h.
#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/ui/imgui_dialog.h"

namespace stagefire {

// The horizontal widening, 1.0 for none. Written by SetOutputSize on the UI thread, read whole by the
// hooks on the game's threads and by the menu bars.
extern std::atomic<double> AspectFactor;

// Sets AspectFactor from the output's physical size (0 x 0 while hidden): the renderer's widening when
// it draws, else the window's excess over 16:9 with `stagefire_ultrawide`.
void SetOutputSize(std::uint32_t width, std::uint32_t height);

// A song's note batch was drawn within the last 250 ms.
bool InSong();
// In a song, and no menu layer's quad drawn over it within the last 250 ms.
bool InSongWithoutQuads();

// Moves the big-endian float x at the start of each of `count` vertices, `stride` bytes apart from the
// guest address `first`, toward the centre of the 1280-wide layer: (x - 640) / factor + 640.
void NarrowVertices(std::uint8_t* base, double factor, std::uint32_t first, std::uint32_t count,
                    std::uint32_t stride);

// The black bars at the sides outside a song, drawn on the drawer each frame; none without a drawer.
std::unique_ptr<rex::ui::ImGuiDialog> CreateMenuBarsDialog(rex::ui::ImGuiDrawer* drawer);

}  // namespace stagefire
