/*
 * Draws the kit's rectangles, rings and bars through ImGui's draw list. Rectangles are first
 * snapped to whole pixels so that their edges stay sharp, while lengths given in logical pixels
 * are multiplied by Scale(). FillRect also notes its fills in g_record while recording is on; the
 * other shapes leave no record.
 */
#include "launcher/ui/shapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "launcher/ui/fonts.h"

namespace launcher::ui {
namespace {

constexpr float kPi = 3.14159265358979f;

// Rounds halves upwards, for negative coordinates too: 2.5 gives 3 and -2.5 gives -2.
float Snap(float v) { return std::floor(v + 0.5f); }

// A line a whole number of pixels thick, at least one.
float PixelLine(float thickness) { return std::max(1.0f, std::floor(thickness * Scale() + 0.5f)); }

// The fills of one frame, frame being the ImGui frame they belong to, or -1 when there is none.
struct Record {
    bool on = false;
    int frame = -1;
    std::vector<RecordedFill> fills;
};
Record g_record;  // UI thread only

void RecordFill(const ImRect& rect, Colour colour) {
    const int frame = ImGui::GetFrameCount();
    // The first fill of a new frame drops the older ones. A frame without fills leaves the last
    // record standing.
    if (frame != g_record.frame) {
        g_record.fills.clear();
        g_record.frame = frame;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    g_record.fills.push_back({rect, colour, ImRect(draw->GetClipRectMin(), draw->GetClipRectMax())});
}

}  // namespace

ImRect SnapRect(const ImRect& rect) {
    return ImRect(Snap(rect.Min.x), Snap(rect.Min.y), Snap(rect.Max.x), Snap(rect.Max.y));
}

void FillRect(const ImRect& rect, Colour colour, float rounding, int corners) {
    const ImRect r = SnapRect(rect);
    ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, colour, rounding * Scale(), corners);
    if (g_record.on) RecordFill(r, colour);
}

void StrokeRect(const ImRect& rect, Colour colour, float rounding, float thickness) {
    const ImRect r = SnapRect(rect);
    const float t = PixelLine(thickness);
    // AddRect itself moves its path in by half a pixel, so h is half the thickness less that half.
    // With t = 3, h is 1 and the left line is centred 1.5 pixels in, covering pixels 0 to 3.
    const float h = t / 2 - 0.5f;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(r.Min.x + h, r.Min.y + h), ImVec2(r.Max.x - h - 1, r.Max.y - h - 1),
                                        colour, std::max(0.0f, rounding * Scale() - h), 0, t);
}

void FocusRing(const ImRect& rect, float rounding) {
    const ImRect r = SnapRect(rect);
    // At scale 1 the line is centred 5 pixels outside the item, after AddRect's own half pixel,
    // and is 3 wide, which leaves a gap of 3.5. The rounding grows by the same amount to keep the
    // corners concentric.
    const float grow = 5.5f * Scale();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(r.Min.x - grow, r.Min.y - grow), ImVec2(r.Max.x + grow, r.Max.y + grow),
                                        colour::kFocusRing, rounding * Scale() + grow, 0, 3 * Scale());
}

void DashedRect(const ImRect& rect, Colour colour, float rounding, float dash, float gap) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 a(Snap(rect.Min.x) + 0.5f, Snap(rect.Min.y) + 0.5f);
    const ImVec2 b(Snap(rect.Max.x) - 0.5f, Snap(rect.Max.y) - 0.5f);
    // The draw list's path builder serves only to turn the rounded corners into points. They are
    // copied out and the path cleared before the first AddLine, which builds its line in that same
    // path.
    list->PathRect(a, b, rounding * Scale());
    std::vector<ImVec2> path(list->_Path.Data, list->_Path.Data + list->_Path.Size);
    list->PathClear();
    if (path.empty()) return;
    path.push_back(path.front());

    const float d = dash * Scale();
    const float period = d + gap * Scale();
    // A dash of no length draws nothing, and fmod below never gets a period of 0.
    if (d <= 0 || period <= 0) return;
    const float thickness = PixelLine(1);
    float walked = 0;  // arc length at the segment's start
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const ImVec2 p = path[i];
        const ImVec2 q = path[i + 1];
        const float length = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
        if (length <= 0) continue;
        const ImVec2 unit((q.x - p.x) / length, (q.y - p.y) / length);
        for (float t = 0; t < length;) {
            // The position within the dash pattern, counted from the outline's start so that it
            // carries over from segment to segment. With dash 6 and gap 4, a segment starting at 8
            // is in a gap: it skips 2 pixels, then draws a dash of 6.
            const float phase = std::fmod(walked + t, period);
            const bool inside = phase < d;
            const float end = std::min(length, t + (inside ? d - phase : period - phase));
            if (inside) {
                list->AddLine(ImVec2(p.x + unit.x * t, p.y + unit.y * t), ImVec2(p.x + unit.x * end, p.y + unit.y * end),
                              colour, thickness);
            }
            // The least step keeps the loop moving when rounding leaves the phase just short of a
            // boundary and end hardly differs from t.
            t = std::max(end, t + 0.01f);
        }
        walked += length;
    }
}

void ProgressRing(ImVec2 centre, float radius, float thickness, float fraction, Colour track, Colour fill) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float r = radius * Scale();
    const float t = thickness * Scale();
    list->AddCircle(centre, r, track, 64, t);
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    if (f <= 0) return;
    // Segments in proportion to the arc, so it is as smooth as the track: a quarter gets 16. Short
    // arcs get at least 8.
    const int segments = std::max(8, static_cast<int>(std::floor(64 * f)));
    // Angle 0 points right and y grows downwards, so -kPi / 2 is the top and growing angles run
    // clockwise.
    list->PathArcTo(centre, r, -kPi / 2, -kPi / 2 + 2 * kPi * f, segments);
    list->PathStroke(fill, 0, t);
}

void ProgressBar(const ImRect& rect, float fraction, Colour track, Colour fill) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect r = SnapRect(rect);
    const float rounding = r.GetHeight() / 2;
    list->AddRectFilled(r.Min, r.Max, track, rounding, 0);
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    if (f <= 0) return;
    const float right = Snap(r.Min.x + r.GetWidth() * f);
    // A partial fill ends in a straight edge; from 0.999 on all its corners are rounded, to match
    // the track's right end.
    list->AddRectFilled(r.Min, ImVec2(right, r.Max.y), fill, rounding, f >= 0.999f ? 0 : kCornersLeft);
}

void SetFillRecord(bool on) { g_record.on = on; }
const std::vector<RecordedFill>& FillRecord() { return g_record.fills; }
// Frame -1 matches no ImGui frame, so the next fill starts a fresh record. SetFillRecord, by
// contrast, keeps what was recorded.
void ClearFillRecord() {
    g_record.fills.clear();
    g_record.frame = -1;
}

}  // namespace launcher::ui
