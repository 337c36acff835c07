/*
 * Draws the mapping rows and their chips in rectangles the caller supplies, and reads the gestures
 * made on a chip. DrawControlChip returns the item flags of the current frame, which are what
 * ChipClearRequested and ChipPressCounts take. Those two also work on flags kept in ControlsState:
 * one notes that a focused chip can be cleared, the other holds back mouse presses that a capture
 * has taken.
 */
#include "launcher/controls/control_rows.h"

#include <cmath>
#include <numbers>

#include <SDL2/SDL_scancode.h>

#include "launcher/ui/fonts.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher {
namespace {

constexpr ui::TextStyle kRowLabel{ui::Font::kSourceSansSemiBold, 15, 0};
constexpr ui::TextStyle kChipText{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kNoteText{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::Colour kRowFill = 0x08ffffff;
constexpr ui::Colour kRing = 0x2effffff;

}  // namespace

void DrawControlRow(const ImRect& rect, ui::Colour dot, std::string_view label, float label_right, bool highlighted) {
    const float s = ui::Scale();
    ui::FillRect(rect, highlighted ? ui::ScaleAlpha(ui::colour::kAccent, 0.12f) : kRowFill, 8);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(rect.Min.x + 21 * s, (rect.Min.y + rect.Max.y) / 2);
    if (dot != 0) {
        // Zero can stand for "no colour" because it is fully transparent and would draw nothing
        // anyway.
        draw->AddCircleFilled(centre, 7 * s, dot, 24);
    } else {
        draw->AddCircle(centre, 6 * s, kRing, 24, 2 * s);
    }
    if (label.empty()) return;
    const float left = rect.Min.x + 42 * s;
    // `label_right` is a screen position, not a width. At scale 1, a row starting at 100 with a
    // limit of 300 leaves 300 - 142 = 158 for the label.
    const std::string shown = ui::Ellipsize(kRowLabel, label, label_right - left);
    ui::DrawText(kRowLabel, ImVec2(left, rect.Min.y), ui::colour::kText, shown, rect.GetHeight());
}

float DrawUnavailableNote(ImVec2 position, float width, std::string_view text) {
    return ui::DrawWrappedText(kNoteText, position, width, 1.35f, ui::colour::kTextMuted, text);
}

ui::ItemFlags DrawControlChip(std::string_view id, const ImRect& rect, const ControlChip& chip) {
    const float s = ui::Scale();
    const ui::ItemFlags flags = ui::Interact(id, rect, chip.enabled);
    const bool hovered = (flags & ui::kItemHovered) != 0;
    ui::Colour text_colour = ui::colour::kText;
    // The order of the cases decides which state shows: waiting wins over unassigned, and an
    // unassigned chip keeps its dashes even when it is disabled.
    if (chip.waiting) {
        // The cosine swings the strength between 0.45 and 1.0 once a second, as GetTime counts in
        // seconds.
        const float pulse = 0.725f + 0.275f * static_cast<float>(std::cos(2 * std::numbers::pi * ImGui::GetTime()));
        ui::FillRect(rect, ui::ScaleAlpha(ui::colour::kAccent, pulse), 6);
        text_colour = ui::ScaleAlpha(ui::colour::kInkOnAccent, pulse);
    } else if (chip.unassigned) {
        ui::DashedRect(rect, hovered ? 0x66ffffff : 0x40ffffff, 6, 4, 3);
        text_colour = ui::colour::kTextDim;
    } else if (chip.enabled) {
        ui::FillRect(rect, hovered ? ui::Lighten(0x1affffff) : 0x1affffff, 6);
        ui::StrokeRect(rect, 0x1fffffff, 6, 1);
    } else {
        ui::StrokeRect(rect, ui::colour::kHairline, 6, 1);
        text_colour = ui::colour::kTextMuted;
    }
    const float icon_size = chip.icon != 0 ? 16 * s : 0;
    const float gap = chip.icon != 0 && !chip.text.empty() ? 4 * s : 0;
    // The 28 units keep 14 free at either end when the text fills its room. At scale 1, a 120 wide
    // chip with text and icon leaves 120 - 28 - 16 - 4 = 72 for the text.
    const float text_room = rect.GetWidth() - 28 * s - icon_size - gap;
    const std::string text = chip.text.empty() ? std::string() : ui::Ellipsize(kChipText, chip.text, text_room);
    const float text_width = text.empty() ? 0 : ui::MeasureText(kChipText, text).x;
    // Text, gap and icon are centred as one group, so the text must be cut and measured first.
    const float left = rect.Min.x + (rect.GetWidth() - (text_width + gap + icon_size)) / 2;
    if (!text.empty()) ui::DrawText(kChipText, ImVec2(left, rect.Min.y), text_colour, text, rect.GetHeight());
    if (chip.icon != 0) {
        // A waiting or disabled chip tints its icon like its text, so both pulse or fade together.
        const bool own_colour = !chip.waiting && chip.enabled;
        const ImVec2 icon_at(left + text_width + gap, (rect.Min.y + rect.Max.y) / 2 - 8 * s);
        ui::DrawIcon(static_cast<ui::Icon>(chip.icon), icon_at, 16, own_colour ? chip.icon_colour : text_colour, 2.2f);
    }
    if (flags & ui::kItemFocused) ui::FocusRing(rect, 6);
    return flags;
}

bool ChipClearRequested(ControlsState& controls, ui::ItemFlags flags) {
    if (flags & ui::kItemFocused) {
        // Set before the keys are tested, so the offer stands for as long as a chip has the focus.
        // ControlsPage takes it back at the start of a frame.
        controls.chip_clear_offered = true;
        if (ui::KeyPressedOrRepeated(SDL_SCANCODE_DELETE) || ui::KeyPressedOrRepeated(SDL_SCANCODE_BACKSPACE) ||
            ui::HintPressed(ui::Hint::kWest)) {
            return true;
        }
    }
    return (flags & ui::kItemHovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
}

bool ChipPressCounts(ControlsState& controls, ui::ItemFlags flags) {
    // The flag outlives the frame in which the button is let go, because a press reported on that
    // release must still be ignored. It drops in a later frame with no button down and none just
    // released. A press made by navigation counts even while the flag is set.
    if (controls.mouse_taken && !ImGui::IsAnyMouseDown()) {
        bool released = false;
        for (int button = 0; button < 3; ++button) released = released || ImGui::IsMouseReleased(button);
        if (!released) controls.mouse_taken = false;
    }
    return (flags & ui::kItemPressed) && (!controls.mouse_taken || ui::ActivatedByNavigation());
}

}  // namespace launcher
