/*
 * Draws the pages' controls in immediate mode: each call lays out, reads input for and paints one
 * control of the current ImGui frame, with no state kept here between frames. Button, Toggle and
 * LinkButton share one path: compute a rectangle in screen pixels, hand it to Interact, choose
 * colours from the returned flags, paint, and add the focus ring last. TextField instead paints
 * its own box and lays a transparent ImGui input over it, which edits a temporary buffer copied
 * back on change. BeginScrollArea and EndScrollArea must be paired, since one pops the style the
 * other pushed.
 */
#include "launcher/ui/widgets.h"

#include <algorithm>
#include <cstring>

#include <SDL2/SDL_scancode.h>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/utf8.h"

namespace launcher::ui {
namespace {

constexpr std::size_t kFieldBytes = 256;
constexpr Colour kFieldBorderHovered = 0xff8a8080;
// The top byte is the alpha: 0x59 is 89 of 255, about 35 %, so the field's fill shows through the
// selection.
constexpr Colour kSelection = 0x599a3dff;
constexpr Colour kScrollGrabHovered = 0xff423a3a;
constexpr Colour kScrollGrabHeld = 0xff544a4a;

// A zero fill, outline or label makes Button skip that part: kind 1 is an outline without a fill,
// kind 0 a fill without an outline.
struct ButtonColours {
    Colour fill = 0;
    Colour outline = 0;
    Colour label = 0;
    Colour icon = 0;
};

ButtonColours ColoursOfKind(int kind) {
    switch (kind) {
        case 0: return {colour::kAccent, 0, colour::kInkOnAccent, colour::kInkOnAccent};
        case 1: return {0, colour::kLine, colour::kText, colour::kTextMuted};
        case 2: return {0, 0x8c6b7bf0, colour::kRed, colour::kRed};
        case 3: return {colour::kRedFill, 0, colour::kRedInk, colour::kRedInk};
        case 4: return {colour::kDisabledFill, 0, colour::kTextDim, colour::kTextDim};
        default: return {};
    }
}

// Replaces the top byte: 0xff8a8080 with alpha 0x73 becomes 0x738a8080.
Colour WithAlpha(Colour colour, std::uint32_t alpha) { return (colour & 0x00ffffffu) | (alpha << 24); }

// The longest start of `text` that fits `bytes` without cutting a character in two.
std::size_t WholeCharactersWithin(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text.size();
    // text[end] is the first byte left out; while it continues a character, the cut moves back to
    // that character's lead byte. For "aé" (3 bytes) and a limit of 2, text[2] is a continuation
    // byte, so the result is 1.
    std::size_t end = bytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return end;
}

// Runs inside the input at every edit and cuts whatever lies past the limit. With a limit of 2,
// "aéb" reaches byte 3 after two characters and DeleteChars(3, 1) removes the "b"; a text of
// exactly 2 characters ends the loop before the test.
int KeepCharacters(ImGuiInputTextCallbackData* data) {
    const int limit = *static_cast<const int*>(data->UserData);
    const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    int characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (characters == limit) {
            // DeleteChars also corrects ImGui's own length and cursor. The loop must end here,
            // because `text` still has the old length.
            data->DeleteChars(static_cast<int>(at), data->BufTextLen - static_cast<int>(at));
            break;
        }
        char32_t c = 0;
        at += DecodeUtf8(text, at, c);
        ++characters;
    }
    return 0;
}

}  // namespace

bool TextField(std::string_view id, const ImRect& rect, std::string& text, int max_characters, std::string_view hint) {
    ImGuiContext& g = *GImGui;
    const std::string label(id);
    // The box is painted before the input runs, so its state comes from what ImGui remembers of
    // the previous frame. The id matches only while the label is hashed under the same id stack as
    // the input below.
    const bool was_active = g.ActiveId != 0 && g.ActiveId == ImGui::GetID(label.c_str());
    const float s = Scale();

    FillRect(rect, colour::kFieldFill, 8);
    const bool over = ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
    if (was_active) {
        StrokeRect(rect, colour::kAccent, 8, 1.5f);
    } else {
        StrokeRect(rect, over ? kFieldBorderHovered : colour::kLine, 8, 1);
    }

    // Room for the most characters the field takes, each up to four UTF-8 bytes.
    const std::size_t buffer_bytes =
        std::max(kFieldBytes, static_cast<std::size_t>(std::max(max_characters, 0)) * 4 + 1);
    // A limit of 20 characters asks for 81 bytes and gets the minimum of 256; a limit of 100 gets
    // 401. One byte is reserved for the terminator.
    std::vector<char> buffer(buffer_bytes);
    const std::size_t kept = WholeCharactersWithin(text, buffer_bytes - 1);
    std::memcpy(buffer.data(), text.data(), kept);
    buffer[kept] = '\0';

    ImGui::PushFont(TextFieldFont());
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_NavHighlight}) {
        ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kText);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour::kTextFaint);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, kSelection);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, g.Style.FramePadding.y));
    // Needs the field's font pushed already. At scale 1, a frame 24 high in a rectangle 44 high
    // starts 10 below its top; with no horizontal padding the text begins 14 from the left edge.
    const float frame_height = ImGui::GetFontSize() + 2 * g.Style.FramePadding.y;
    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x + 14 * s, rect.Min.y + (rect.GetHeight() - frame_height) / 2));
    ImGui::SetNextItemWidth(rect.GetWidth() - 28 * s);
    const std::string hint_text(hint);
    int limit = max_characters;
    const bool changed = ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), buffer.data(), buffer_bytes,
                                                  ImGuiInputTextFlags_CallbackEdit, KeepCharacters, &limit);
    // Taken straight after the input, since the next item submitted would replace LastItemData.
    const ImGuiID field = g.LastItemData.ID;
    ImGui::PopStyleVar();
    // Four transparent colours from the loop and three text colours; the count must follow any
    // change to the pushes.
    ImGui::PopStyleColor(7);
    ImGui::PopFont();

    // The caller's string is written only after an edit, so a text too long for the buffer stays
    // whole until then.
    if (changed) text = buffer.data();
    if (!was_active && g.NavId == field && !g.NavDisableHighlight) FocusRing(rect, 8);
    return changed;
}

bool FieldEntered() {
    // A click elsewhere or Escape also deactivates a field, hence the key test. IsItemDeactivated
    // speaks of the last item, so no other item may come in between.
    return ImGui::IsItemDeactivated() && (KeyPressed(SDL_SCANCODE_RETURN) || KeyPressed(SDL_SCANCODE_KP_ENTER));
}

// At scale 1 with the default padding of 20, an icon of 18, a gap of 8 and a label 60 wide give 40
// + 60 + 26 = 126. An icon alone has no gap.
float ButtonWidth(const ButtonStyle& style, std::string_view label) {
    const float s = Scale();
    float width = 2 * style.padding * s + MeasureText(style.text, label).x;
    if (style.icon != Icon::kNone) width += style.icon_size * s + (label.empty() ? 0 : style.gap * s);
    return width;
}

bool Button(std::string_view id, ImVec2 position, const ButtonStyle& style, std::string_view label, bool enabled,
            float width) {
    const float s = Scale();
    if (width <= 0) width = ButtonWidth(style, label);
    const ImRect rect(position, ImVec2(position.x + width, position.y + style.height * s));
    const bool interactive = enabled && style.kind != 4;
    const ItemFlags flags = Interact(id, rect, interactive);

    // Kind 4 never reacts, even when `enabled` is true, and a disabled button of another kind
    // borrows its colours.
    ButtonColours colours = ColoursOfKind(interactive ? style.kind : 4);
    if (flags & kItemHovered) {
        colours = {Lighten(colours.fill), Lighten(colours.outline), Lighten(colours.label), Lighten(colours.icon)};
    }
    if (colours.fill) FillRect(rect, colours.fill, style.rounding);
    if (colours.outline) StrokeRect(rect, colours.outline, style.rounding, 1);

    const bool has_icon = style.icon != Icon::kNone;
    const float icon = has_icon ? style.icon_size * s : 0;
    const float label_width = MeasureText(style.text, label).x;
    const float gap = has_icon && !label.empty() ? style.gap * s : 0;
    // Icon, gap and label are centred as one group: 86 of content in a width of 126 starts 20 from
    // the left, whichever side the icon is on.
    float x = rect.Min.x + (rect.GetWidth() - (icon + gap + label_width)) / 2;
    const auto draw_icon = [&](float at) {
        DrawIcon(style.icon, ImVec2(at, rect.Min.y + (rect.GetHeight() - icon) / 2), style.icon_size, colours.icon,
                 style.icon_stroke, style.icon_filled);
    };
    if (has_icon && !style.icon_after) {
        draw_icon(x);
        x += icon + gap;
    }
    if (colours.label) DrawText(style.text, ImVec2(x, rect.Min.y), colours.label, label, rect.GetHeight());
    if (has_icon && style.icon_after) draw_icon(x + label_width + gap);

    if (flags & kItemFocused) FocusRing(rect, style.rounding);
    return (flags & kItemPressed) != 0;
}

bool Toggle(std::string_view id, ImVec2 position, bool& value, bool enabled) {
    const float s = Scale();
    const ImRect rect(position, ImVec2(position.x + 52 * s, position.y + 30 * s));
    const ItemFlags flags = Interact(id, rect, enabled);
    const bool pressed = (flags & kItemPressed) != 0;
    // Flipped before the colours and the knob are chosen, so this frame already shows the new
    // state.
    if (pressed) value = !value;

    Colour track = value ? colour::kAccent : colour::kLine;
    if (flags & kItemHovered) track = Lighten(track);
    if (!enabled) track = WithAlpha(track, 0x73);
    FillRect(rect, track, 15);

    // At scale 1 the knob is 24 wide and spans 3 to 27 when off, 25 to 49 when on, which leaves a
    // margin of 3 at either end of the 52.
    const float knob_left = value ? rect.Max.x - 27 * s : rect.Min.x + 3 * s;
    const ImRect knob(knob_left, rect.Min.y + 3 * s, knob_left + 24 * s, rect.Min.y + 27 * s);
    Colour knob_colour = value ? colour::kInkOnAccent : colour::kTextMuted;
    if (!enabled) knob_colour = WithAlpha(knob_colour, 0x99);
    FillRect(knob, knob_colour, 12);

    if (flags & kItemFocused) FocusRing(rect, 15);
    return pressed;
}

bool LinkButton(std::string_view id, ImVec2 position, std::string_view label, float size) {
    const float s = Scale();
    const TextStyle style{Font::kSourceSansSemiBold, size, 0};
    const float label_width = MeasureText(style, label).x;
    // `icon` is in screen pixels for the layout, while DrawIcon below is given the unscaled 0.95 x
    // size. The arrow belongs to the rectangle, so pressing it works like pressing the label.
    const float icon = 0.95f * size * s;
    const float height = size * s * FactorsOf(style.font).line_height;
    const ImRect rect(position, ImVec2(position.x + label_width + 4 * s + icon, position.y + height));
    const ItemFlags flags = Interact(id, rect, true);

    const Colour colour = (flags & kItemHovered) ? colour::kAccentLight : colour::kAccent;
    DrawText(style, position, colour, label);
    DrawIcon(Icon::kArrowRight, ImVec2(position.x + label_width + 4 * s, position.y + (height - icon) / 2 + 0.5f * s),
             0.95f * size, colour, 2.2f, false);
    if (flags & kItemFocused) FocusRing(rect, 4);
    return (flags & kItemPressed) != 0;
}

void BeginScrollArea(std::string_view id, const ImRect& rect) {
    const float s = Scale();
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 5 * s);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, colour::kLine);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, kScrollGrabHovered);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, kScrollGrabHeld);
    const std::string name(id);
    ImGui::BeginChild(name.c_str(), rect.GetSize(), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened);
}

void EndScrollArea() {
    // EndChild is due whatever BeginChild returned, and comes before the pops so that the region
    // closes under the style it was opened with.
    ImGui::EndChild();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(4);
}

}  // namespace launcher::ui
