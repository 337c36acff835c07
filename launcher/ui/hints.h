#pragma once
// The glyphs of the buttons and keys that trigger a page's shortcuts, in the style of the controller
// the player uses, the test whether a shortcut was triggered this frame, and the button that shows
// its shortcut's glyph. UI thread only, inside a frame (SetControllerFamily also outside).
#include <imgui.h>

#include <string_view>

#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"

namespace launcher::ui {

enum class ControllerFamily : int { kXbox = 0, kPlayStation = 1, kNintendo = 2, kKeyboard = 3 };

// The hinted actions. Gamepad buttons by position: confirm is always the south face button.
enum class Hint : int {
    kConfirm = 0,        // south face, Enter
    kBack = 1,           // east face, Escape
    kWest = 2,           // west face, F
    kNorth = 3,          // north face, R
    kLeftShoulder = 4,   // Q
    kRightShoulder = 5,  // E
    kView = 6,           // the back (select) button, P
};

// The family and the label of its view button ("View", "Back", "Select", "Share", "Create"), handed
// over by the App every frame before any page draws; the Nintendo family always shows "−".
void SetControllerFamily(ControllerFamily family, std::string_view view_label);
ControllerFamily CurrentControllerFamily();

// The family and view label of a gamepad by its type (platform/sdl3/gamepads.h numbers): the
// PlayStation pads, the Nintendo pads, the Xbox One pad, and the Xbox family with "Back" for every
// other type.
struct FamilyChoice {
    ControllerFamily family;
    std::string_view view_label;
};
FamilyChoice FamilyOfGamepadType(int type);

// The glyph's box: HintGlyphWidth(hint, size) x size x scale pixels; size in logical pixels.
float HintGlyphWidth(Hint hint, float size);
// With its box's top-left at `position`; `highlighted` is the inverted form for accent buttons.
void DrawHintGlyph(Hint hint, ImVec2 position, float size, bool highlighted);
// The text a glyph shows for the current family (empty for the PlayStation shapes).
std::string_view HintGlyphLabel(Hint hint);

// The hint's gamepad button or key went down this frame (first presses only). While a text field
// is typed in, only Escape of the keys counts.
bool HintPressed(Hint hint);

// The hint of a shortcut letter: 'A' confirm, 'B' back, 'X' west, any other the north action.
Hint HintOfLetter(char letter);

struct HintButtonStyle {
    int kind = 0;      // 0 primary, 1 secondary, 2 danger
    char letter = 0;   // the shortcut's letter, 0 for none
    TextStyle text;
    float height = 44;
    float padding = 20;
    float rounding = 10;
    float glyph_size = 22;
    float gap = 8;
};

float HintButtonWidth(const HintButtonStyle& style, std::string_view label);
// The button; the caller tests the pressed bit (and usually HintPressed of the same hint too).
ItemFlags HintButton(std::string_view id, ImVec2 position, const HintButtonStyle& style, std::string_view label,
                     bool enabled);

}  // namespace launcher::ui
