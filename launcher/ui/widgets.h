#pragma once
// The widgets the pages share: text field, icon button, on/off switch, link and scrolling region.
// Positions and rectangles are screen pixels; every other length is logical pixels. The caller owns
// every value a widget edits. UI thread only, inside a frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"

namespace launcher::ui {

// The record of one kind of icon button on a page.
struct ButtonStyle {
    int kind = 0;  // 0 primary, 1 secondary, 2 danger outline, 3 danger, 4 disabled
    TextStyle text;
    float height = 44;
    float padding = 20;
    float rounding = 10;
    Icon icon = Icon::kNone;
    float icon_size = 18;
    float icon_stroke = 2;
    bool icon_filled = false;
    bool icon_after = false;
    float gap = 8;
};

// One-line input editing `text`, at most `max_characters` UTF-8 characters (and 255 bytes, or four a
// character where that is more); true in the frame the text changed. `id` is the library's label ("##name" shows none); the hint shows
// while the text is empty.
bool TextField(std::string_view id, const ImRect& rect, std::string& text, int max_characters, std::string_view hint);
// Right after a TextField: Enter or keypad Enter was pressed in it this frame (the field let the
// keyboard go), so the form may submit.
bool FieldEntered();

// True in the frame the button was pressed. A width of 0 or less is ButtonWidth(style, label).
bool Button(std::string_view id, ImVec2 position, const ButtonStyle& style, std::string_view label, bool enabled,
            float width = 0);
float ButtonWidth(const ButtonStyle& style, std::string_view label);

// An on/off switch of 52 x 30 logical pixels; a press flips `value` and gives true.
bool Toggle(std::string_view id, ImVec2 position, bool& value, bool enabled);

// An accent-coloured text link followed by an arrow; `size` is the label's design size.
bool LinkButton(std::string_view id, ImVec2 position, std::string_view label, float size);

// A scrolling region at the rectangle whose navigation joins the page's; closed in the same frame.
void BeginScrollArea(std::string_view id, const ImRect& rect);
void EndScrollArea();

}  // namespace launcher::ui
