#pragma once
// Text in the kit's styles: line heights by font family, measuring, drawing one line, wrapping,
// upper-casing and shortening with an ellipsis. Positions and widths are screen pixels; sizes are
// design sizes in logical pixels. Texts are UTF-8. UI thread only.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"

namespace launcher::ui {

struct TextStyle {
    Font font = Font::kSourceSansRegular;
    float size = 16;            // design size in logical pixels
    float letter_spacing = 0;   // extra advance after every character, as a fraction of the size
};

// Per family, multiples of size x scale: the line's height, the pixel size the glyphs are asked
// for at, and the baseline's distance below the line's top.
struct FamilyFactors {
    float line_height;
    float glyph_size;
    float baseline;
};
FamilyFactors FactorsOf(Font font);

float LineHeight(const TextStyle& style);
// Where a line of the style puts its baseline below the line's top: texts of two sizes stand on one
// line when their tops differ by the difference of their baselines.
float Baseline(const TextStyle& style);
// Width (letter spacing included after every character, the last one too) and line height.
ImVec2 MeasureText(const TextStyle& style, std::string_view text);
// One line with its line box's top-left at `position`; a line height above 0 is a box of that height
// in which the text is centred vertically. Into the current window's draw list.
void DrawText(const TextStyle& style, ImVec2 position, Colour colour, std::string_view text, float line_height = 0);
// Breaks the text into lines no wider than `wrap_width`, line tops line_factor x size x scale apart,
// drawn when `draw`; `align` 0 left, 0.5 centred, 1 right. Returns the height taken.
float DrawWrappedText(const TextStyle& style, ImVec2 position, float wrap_width, float line_factor, Colour colour,
                      std::string_view text, bool draw = true, float align = 0);
// Upper case one UTF-16 code unit at a time: characters without a single upper-case unit ("ß") and
// those outside the Basic Multilingual Plane stay as they are.
std::string ToUpper(std::string_view text);
// The text, or its longest prefix that fits `max_width` with "…" appended; "…" alone at the least.
std::string Ellipsize(const TextStyle& style, std::string_view text, float max_width);

// What DrawText drew, for the page tests: off by default and free when off. The record holds the
// texts of the latest frame that drew any (a new frame's first text starts it afresh).
struct RecordedText {
    std::string text;
    ImVec2 min;  // the line box
    ImVec2 max;
    Colour colour = 0;
    Font font = Font::kSourceSansRegular;
    float size = 0;
    ImVec2 clip_min{-1e9f, -1e9f};  // the clip rectangle it was drawn under
    ImVec2 clip_max{1e9f, 1e9f};
};
void SetTextRecord(bool on);
const std::vector<RecordedText>& TextRecord();
void ClearTextRecord();

}  // namespace launcher::ui
