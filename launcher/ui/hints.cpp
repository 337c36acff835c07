/*
 * Draws button hints in the style of the current controller family or the keyboard, tests whether
 * a hint was pressed, and builds buttons with a hint in front of their label. SetControllerFamily
 * stores the family and the view button's label; later label, width and drawing calls read them,
 * so the same hint can change shape and width between frames. A hint's number indexes the label,
 * key and button tables alike. Sizes come in as logical pixels, while positions and returned
 * widths are already scaled.
 */
#include "launcher/ui/hints.h"

#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/shell/gamepads.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/shapes.h"
#include "platform/sdl3/gamepads.h"

namespace launcher::ui {
namespace {

constexpr std::string_view kMinus = "\xE2\x88\x92";  // U+2212
// The label, key and button tables share this length and order, so a new hint needs an entry at
// the same position in each.
constexpr int kHintCount = 7;

struct Kit {
    ControllerFamily family = ControllerFamily::kKeyboard;
    // An owned copy. HintGlyphLabel returns a view of it, which should not be kept across a call
    // to SetControllerFamily.
    std::string view_label = "View";
};
Kit g_kit;  // UI thread only

struct FaceColours {
    Colour circle;
    Colour label;
};
// In the order of kButtons: down, right, left, up. The PlayStation tables below follow the same
// order.
constexpr FaceColours kXboxFaces[4] = {
    {0xff89c45b, 0xff0f2106}, {0xff6b7bf0, 0xff060b2a}, {0xfff2a66a, 0xff331a06}, {0xff47c5e8, 0xff05222a}};
constexpr Icon kPlayStationShapes[4] = {Icon::kCross, Icon::kCircle, Icon::kSquare, Icon::kTriangle};
constexpr Colour kPlayStationShapeColours[4] = {0xffe8b27c, 0xff6b7bf0, 0xffd7a4e6, 0xff89c45b};
constexpr Colour kGlyphInk = 0xffeae6e6;
constexpr Colour kNintendoInk = 0xff211c1c;
constexpr Colour kPlayStationCircle = 0xff362e2e;
constexpr Colour kPill = 0x24ffffff;
constexpr Colour kKeyCap = 0x1fffffff;
constexpr Colour kKeyCapOutline = 0x4dffffff;
constexpr Colour kHintButtonFill = 0xb30d0a0a;
constexpr Colour kHintButtonOutline = 0x2effffff;
constexpr Colour kHintButtonDisabledFill = 0x14ffffff;

// The row is the family's number and the column the hint's. Labels go by position on the pad,
// which is why the third row has B before A and Y before X. Blank faces in the second row are
// drawn as shapes, and the blank last entries are replaced by the stored view label.
constexpr std::string_view kLabels[3][kHintCount] = {
    {"A", "B", "X", "Y", "LB", "RB", ""},
    {"", "", "", "", "L1", "R1", ""},
    {"B", "A", "Y", "X", "L", "R", kMinus},
};
constexpr std::string_view kKeyLabels[kHintCount] = {"Enter", "Esc", "F", "R", "Q", "E", "P"};

constexpr GamepadKey kButtons[kHintCount] = {GamepadKey::kFaceDown, GamepadKey::kFaceRight, GamepadKey::kFaceLeft,
                                             GamepadKey::kFaceUp,   GamepadKey::kL1,        GamepadKey::kR1,
                                             GamepadKey::kBack};
constexpr int kKeys[kHintCount] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_F, SDL_SCANCODE_R,
                                   SDL_SCANCODE_Q,      SDL_SCANCODE_E,      SDL_SCANCODE_P};

// Clamping makes an out-of-range hint use the nearest table entry instead of reading past the end.
int IndexOf(Hint hint) { return std::clamp(static_cast<int>(hint), 0, kHintCount - 1); }
// The first four entries are the face buttons, the only ones for which kXboxFaces and the
// PlayStation tables have an element.
bool IsFaceButton(Hint hint) { return IndexOf(hint) <= 3; }
bool IsKeyboard() { return g_kit.family == ControllerFamily::kKeyboard; }

// The text size is rounded to whole logical pixels: a glyph of 24 gives 11.04, so 11.
TextStyle LabelStyle(float size) { return {Font::kSourceSansBold, std::round(0.46f * size), 0}; }

// Centres across the box from the measured width: a label 10 wide in a box 40 wide starts 15 in.
void DrawCentredLabel(std::string_view label, const ImRect& box, float size, Colour colour) {
    if (label.empty()) return;
    const TextStyle style = LabelStyle(size);
    const float width = MeasureText(style, label).x;
    DrawText(style, ImVec2(box.Min.x + (box.GetWidth() - width) / 2, box.Min.y), colour, label, box.GetHeight());
}

// For index 0 to 3 and a pad family only. Highlighted glyphs sit on an accent fill, so the circle
// turns dark; the Xbox letter then takes the circle's usual colour to stay recognisable, and the
// Nintendo letter takes the accent.
void DrawFaceButton(int index, const ImRect& box, float size, bool highlighted) {
    const float s = Scale();
    const ImVec2 centre((box.Min.x + box.Max.x) / 2, (box.Min.y + box.Max.y) / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::string_view label = HintGlyphLabel(static_cast<Hint>(index));
    switch (g_kit.family) {
        case ControllerFamily::kXbox: {
            const FaceColours face = kXboxFaces[index];
            list->AddCircleFilled(centre, size * s / 2, highlighted ? colour::kInkOnAccent : face.circle, 32);
            DrawCentredLabel(label, box, size, highlighted ? face.circle : face.label);
            break;
        }
        case ControllerFamily::kNintendo:
            list->AddCircleFilled(centre, size * s / 2, highlighted ? colour::kInkOnAccent : kGlyphInk, 32);
            DrawCentredLabel(label, box, size, highlighted ? colour::kAccent : kNintendoInk);
            break;
        default: {
            list->AddCircleFilled(centre, size * s / 2, highlighted ? colour::kInkOnAccent : kPlayStationCircle, 32);
            // The shape covers about half the circle: 10.4 logical pixels at size 20. Glyphs below
            // 24 also get a thicker stroke.
            const float shape = 0.52f * size;
            DrawIcon(kPlayStationShapes[index], ImVec2(centre.x - shape * s / 2, centre.y - shape * s / 2), shape,
                     kPlayStationShapeColours[index], size < 24 ? 2.8f : 2.4f, false);
            break;
        }
    }
}

}  // namespace

void SetControllerFamily(ControllerFamily family, std::string_view view_label) {
    g_kit.family = family;
    g_kit.view_label.assign(view_label);
}

ControllerFamily CurrentControllerFamily() { return g_kit.family; }

// The second value is the label for the view button, which differs between pads of one family.
// Types not listed fall back to Xbox with "Back".
FamilyChoice FamilyOfGamepadType(int type) {
    switch (type) {
        case sdl3::kGamepadTypePs3: return {ControllerFamily::kPlayStation, "Select"};
        case sdl3::kGamepadTypePs4: return {ControllerFamily::kPlayStation, "Share"};
        case sdl3::kGamepadTypePs5: return {ControllerFamily::kPlayStation, "Create"};
        case sdl3::kGamepadTypeSwitchPro:
        case sdl3::kGamepadTypeJoyconLeft:
        case sdl3::kGamepadTypeJoyconRight:
        case sdl3::kGamepadTypeJoyconPair: return {ControllerFamily::kNintendo, kMinus};
        case sdl3::kGamepadTypeXboxOne: return {ControllerFamily::kXbox, "View"};
        default: return {ControllerFamily::kXbox, "Back"};
    }
}

std::string_view HintGlyphLabel(Hint hint) {
    const int index = IndexOf(hint);
    if (IsKeyboard()) return kKeyLabels[index];
    const int family = std::clamp(static_cast<int>(g_kit.family), 0, 2);
    // Nintendo is left out, so its minus sign comes from the table whatever label was stored.
    if (hint == Hint::kView && g_kit.family != ControllerFamily::kNintendo) return g_kit.view_label;
    return kLabels[family][index];
}

// Pad face buttons are exactly square. Others grow with their label but never get narrower than
// they are high: at scale 1 and size 20, a label 8 wide gives 20 (12 + 8), and one 30 wide gives
// 42.
float HintGlyphWidth(Hint hint, float size) {
    const float s = Scale();
    if (IsFaceButton(hint) && !IsKeyboard()) return size * s;
    const float label = MeasureText(LabelStyle(size), HintGlyphLabel(hint)).x;
    return std::max(0.6f * size * s + label, size * s);
}

// Chooses among three forms: a circle for pad face buttons, a pill for the other pad buttons and
// an outlined cap for keys. The box comes from HintGlyphWidth, so layout code that reserves that
// width matches what is drawn.
void DrawHintGlyph(Hint hint, ImVec2 position, float size, bool highlighted) {
    const float s = Scale();
    const ImRect box(position, ImVec2(position.x + HintGlyphWidth(hint, size), position.y + size * s));
    if (!IsKeyboard() && IsFaceButton(hint)) {
        DrawFaceButton(IndexOf(hint), box, size, highlighted);
        return;
    }
    if (!IsKeyboard()) {
        ImGui::GetWindowDrawList()->AddRectFilled(box.Min, box.Max, highlighted ? colour::kInkOnAccent : kPill,
                                                  size * s / 2);
        DrawCentredLabel(HintGlyphLabel(hint), box, size, highlighted ? colour::kAccent : kGlyphInk);
        return;
    }
    ImGui::GetWindowDrawList()->AddRectFilled(box.Min, box.Max, highlighted ? colour::kInkOnAccent : kKeyCap,
                                              0.25f * size * s);
    // The cap's rounding in logical pixels, so that StrokeRect reduces it by half the line.
    StrokeRect(box, highlighted ? colour::kInkOnAccent : kKeyCapOutline, 0.25f * size, 1);
    DrawCentredLabel(HintGlyphLabel(hint), box, size, highlighted ? colour::kAccent : colour::kText);
}

// Pad and keyboard both count, whichever family is being shown.
bool HintPressed(Hint hint) {
    const int index = IndexOf(hint);
    if (Gamepads::Keys().PressedThisFrame(kButtons[index])) return true;
    // While a text field takes input, Enter and the letter keys belong to it; only the back hint's
    // key still gets through. The pad was tested earlier and is not held back.
    if (hint != Hint::kBack && ImGui::GetIO().WantTextInput) return false;
    if (hint == Hint::kConfirm && KeyPressed(SDL_SCANCODE_KP_ENTER)) return true;
    return KeyPressed(kKeys[index]);
}

// The letter names a hint, not the text shown, which HintGlyphLabel picks for the family. Any
// letter other than A, B or X gives the north button.
Hint HintOfLetter(char letter) {
    switch (letter) {
        case 'A': return Hint::kConfirm;
        case 'B': return Hint::kBack;
        case 'X': return Hint::kWest;
        default: return Hint::kNorth;
    }
}

// HintButton takes its rectangle from here, so both must add up the same parts. At scale 1,
// padding 16, text 50, glyph 20 and gap 8 give 32 + 50 + 28 = 110. A style with letter 0 has
// neither glyph nor gap.
float HintButtonWidth(const HintButtonStyle& style, std::string_view label) {
    const float s = Scale();
    float width = 2 * style.padding * s + MeasureText(style.text, label).x;
    if (style.letter != 0) width += HintGlyphWidth(HintOfLetter(style.letter), style.glyph_size) + style.gap * s;
    return width;
}

// Kind 0 is the accent-filled button, kind 2 the danger one, and any other kind a plain outlined
// one. The disabled look overrides all three.
ItemFlags HintButton(std::string_view id, ImVec2 position, const HintButtonStyle& style, std::string_view label,
                     bool enabled) {
    const float s = Scale();
    const ImRect rect(position,
                      ImVec2(position.x + HintButtonWidth(style, label), position.y + style.height * s));
    // Comes before the drawing because the fill depends on the hover state it returns.
    const ItemFlags flags = Interact(id, rect, enabled);
    const bool hovered = (flags & kItemHovered) != 0;

    Colour label_colour = colour::kTextFaint;
    if (!enabled) {
        FillRect(rect, kHintButtonDisabledFill, style.rounding);
    } else if (style.kind == 0) {
        FillRect(rect, hovered ? Lighten(colour::kAccent) : colour::kAccent, style.rounding);
        label_colour = colour::kInkOnAccent;
    } else {
        FillRect(rect, hovered ? Lighten(kHintButtonFill) : kHintButtonFill, style.rounding);
        const bool danger = style.kind == 2;
        // The danger outline is softened to 45 % alpha: 255 becomes 115.
        StrokeRect(rect, danger ? ScaleAlpha(colour::kRed, 0.45f) : kHintButtonOutline, style.rounding, 1);
        label_colour = danger ? colour::kRed : colour::kText;
    }

    float x = rect.Min.x + style.padding * s;
    if (style.letter != 0) {
        const Hint hint = HintOfLetter(style.letter);
        const float advance = HintGlyphWidth(hint, style.glyph_size) + style.gap * s;
        if (enabled) {
            // The glyph is highlighted only for kind 0, whose accent fill needs the dark variant.
            DrawHintGlyph(hint, ImVec2(x, (rect.Min.y + rect.Max.y) / 2 - style.glyph_size * s / 2), style.glyph_size,
                          style.kind == 0);
            x += advance;
        } else {
            // A disabled button hides its glyph but keeps its full width, so the layout does not
            // jump when it is enabled. Moving by half the reserved space centres the label: with
            // 28 reserved, 14 is added on each side.
            x += advance / 2;
        }
    }
    DrawText(style.text, ImVec2(x, rect.Min.y), label_colour, label, rect.GetHeight());
    // Drawn last so that the fill and outline cannot cover it.
    if (flags & kItemFocused) FocusRing(rect, style.rounding);
    return flags;
}

}  // namespace launcher::ui
