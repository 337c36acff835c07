#pragma once
// The look every row of the Controls page's mapping panel shares: a row naming a function on the
// left, a chip on its right showing what drives it, and the gesture that clears a chip. No state.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "launcher/controls/controls_state.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/interact.h"

namespace launcher {

struct ControlChip {
    std::string text;
    int icon = 0;  // a ui::Icon drawn after the text, 0 none
    ui::Colour icon_colour = ui::colour::kText;
    bool waiting = false;     // waiting for an input: the accent pulses
    bool unassigned = false;  // nothing drives the function: a dashed outline
    bool enabled = true;
};

// The row's background, its dot (a ring without a colour) and its label cut before `label_right`.
void DrawControlRow(const ImRect& rect, ui::Colour dot, std::string_view label, float label_right, bool highlighted);
// A muted note under rows that the game on this PC does not use, wrapped to `width`; its height.
float DrawUnavailableNote(ImVec2 position, float width, std::string_view text);
// The chip as an item; the caller acts on the pressed bit.
ui::ItemFlags DrawControlChip(std::string_view id, const ImRect& rect, const ControlChip& chip);
// Delete, Backspace or the X hint on the focused chip, or a right click on the hovered one.
bool ChipClearRequested(ControlsState& controls, ui::ItemFlags flags);

// The chip's pressed bit, except for a mouse press that a key capture took (its button is still
// down or let go in this frame).
bool ChipPressCounts(ControlsState& controls, ui::ItemFlags flags);

}  // namespace launcher
