#pragma once
// The kit's shapes, into the current window's draw list. Rectangles are screen pixels with their
// corners snapped to whole pixels; roundings, thicknesses, dashes and radii are logical pixels.
// Corner flags are the draw list's: 0 all corners, top-left 16, top-right 32, bottom-left 64,
// bottom-right 128. UI thread only, inside a frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "launcher/ui/colours.h"

namespace launcher::ui {

inline constexpr int kCornersLeft = 16 | 64;

void FillRect(const ImRect& rect, Colour colour, float rounding, int corners = 0);
// An outline lying inside the rectangle, its thickness a whole number of pixels.
void StrokeRect(const ImRect& rect, Colour colour, float rounding, float thickness);
// The white ring of the item that holds the keyboard or controller focus, around the item.
void FocusRing(const ImRect& rect, float rounding);
// A rounded outline of dashes whose pattern runs on across the corners.
void DashedRect(const ImRect& rect, Colour colour, float rounding, float dash, float gap);
// A full ring in the track colour and, from 12 o'clock clockwise, the fraction (clamped to 0..1).
void ProgressRing(ImVec2 centre, float radius, float thickness, float fraction, Colour track, Colour fill);
// A track rounded by half its height and a fill from the left edge for the fraction (clamped to 0..1).
void ProgressBar(const ImRect& rect, float fraction, Colour track, Colour fill);

// The rectangle with its corners snapped to whole pixels.
ImRect SnapRect(const ImRect& rect);

// What FillRect filled, for the layout tests (the cards, buttons and chips that texts and items sit
// in): off by default and free when off. The record holds the fills of the latest frame that drew any.
struct RecordedFill {
    ImRect rect;  // snapped, as drawn
    Colour colour = 0;
    ImRect clip;  // the clip rectangle it was drawn under
};
void SetFillRecord(bool on);
const std::vector<RecordedFill>& FillRecord();
void ClearFillRecord();

}  // namespace launcher::ui
