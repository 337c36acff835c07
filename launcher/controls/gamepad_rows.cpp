/*
 * Turns a controller's SDL types and a remap input number into what the gamepad section shows,
 * from constant tables and without touching any state. PartsOf picks the parts of the section and
 * GamepadRows lists the function rows, taking slots from SlotOfKeybindControl or from the default
 * table. The section then looks up the input that drives each slot and passes its number to
 * GlyphOf for the mark. Slots (the functions being driven) and inputs (the buttons that drive
 * them) are separate numberings: slot 4 is the left shoulder, while input 4 is Back.
 */
#include <array>

#include "launcher/controls/gamepad_section.h"
#include "launcher/ui/icons.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

struct DefaultRow {
    int slot;
    int text;
    ui::Colour dot;
};
// A row's position is its GamepadRow::default_row and is not the same as its slot: the two agree
// for rows 0 to 11, but row 12 has slot -1 and only informs, and row 13 edits slot 12. A dot of 0
// means no dot.
constexpr std::array<DefaultRow, kDefaultRowCount> kDefaultRows{{
    {0, 185, 0xff89c45b}, {1, 186, 0xff6b7bf0}, {2, 187, 0xfff2a66a}, {3, 188, 0xff47c5e8}, {4, 189, 0},
    {5, 190, 0},          {6, 191, 0},          {7, 192, 0},          {8, 193, 0},          {9, 194, 0},
    {10, 195, 0},         {11, 196, 0},         {-1, 197, 0},         {12, 198, 0},
}};

// The order is the index into FamilyGlyphs::glyphs, so a change here has to be made in every row
// of kFamilyGlyphs too.
enum class Family { kXbox, kPlayStation, kNintendo };

// The two range checks rely on SDL numbering the PlayStation types and the Switch types
// consecutively. Any type outside both ranges, an unknown one included, gets the Xbox marks.
Family FamilyOf(int gamepad_type) {
    if (gamepad_type >= sdl3::kGamepadTypeSwitchPro && gamepad_type <= sdl3::kGamepadTypeJoyconPair) {
        return Family::kNintendo;
    }
    if (gamepad_type >= sdl3::kGamepadTypePs3 && gamepad_type <= sdl3::kGamepadTypePs5) return Family::kPlayStation;
    return Family::kXbox;
}

// InputGlyph keeps only a view of the text, so what is passed has to outlive the glyph; string
// literals do.
constexpr InputGlyph Text(std::string_view text) { return {text, 0, 0}; }
constexpr InputGlyph Shape(ui::Icon icon, ui::Colour colour) { return {"", static_cast<int>(icon), colour}; }

// Xbox, PlayStation and Nintendo marks of the inputs whose mark depends only on the family.
struct FamilyGlyphs {
    int input;
    std::array<InputGlyph, 3> glyphs;
};
// Inputs 0 to 3 name a button's position, not its letter: input 0 is A on an Xbox pad and B on a
// Nintendo one. The triggers are 32 and 33, apart from the button numbers. Inputs 4 and 6 are
// absent because their marks also depend on the type within the family.
constexpr std::array<FamilyGlyphs, 12> kFamilyGlyphs{{
    {0, {Text("A"), Shape(ui::Icon::kCross, 0xffe8b27c), Text("B")}},
    {1, {Text("B"), Shape(ui::Icon::kCircle, 0xff6b7bf0), Text("A")}},
    {2, {Text("X"), Shape(ui::Icon::kSquare, 0xffd7a4e6), Text("Y")}},
    {3, {Text("Y"), Shape(ui::Icon::kTriangle, 0xff89c45b), Text("X")}},
    {5, {Text("Xbox"), Text("PS"), Text("Home")}},
    {7, {Text("LS"), Text("L3"), Text("LS")}},
    {8, {Text("RS"), Text("R3"), Text("RS")}},
    {9, {Text("LB"), Text("L1"), Text("L")}},
    {10, {Text("RB"), Text("R1"), Text("R")}},
    {15, {Text("Share"), Text("Mic"), Text("Capture")}},
    {32, {Text("LT"), Text("L2"), Text("ZL")}},
    {33, {Text("RT"), Text("R2"), Text("ZR")}},
}};

// The same on every family. The upper paddles are 1 (right) and 2 (left), shown as P1 and P3.
struct SharedGlyph {
    int input;
    InputGlyph glyph;
};
constexpr ui::Colour kArrowColour = 0xffefeded;
constexpr std::array<SharedGlyph, 14> kSharedGlyphs{{
    {11, Shape(ui::Icon::kArrowUp, kArrowColour)},
    {12, Shape(ui::Icon::kArrowDown, kArrowColour)},
    {13, Shape(ui::Icon::kArrowLeft, kArrowColour)},
    {14, Shape(ui::Icon::kArrowRight, kArrowColour)},
    {16, Text("P1")},
    {17, Text("P3")},
    {18, Text("P2")},
    {19, Text("P4")},
    {20, Text("Touchpad")},
    {21, Text("M2")},
    {22, Text("M3")},
    {23, Text("M4")},
    {24, Text("M5")},
    {25, Text("M6")},
}};

constexpr int kBackInput = 4;
constexpr int kStartInput = 6;

}  // namespace

std::string GamepadTypeName(int gamepad_type) {
    const std::optional<std::string_view> name = sdl3::GamepadStringForType(gamepad_type);
    return name ? std::string(*name) : std::string("standard");
}

// For example, an ordinary controller with the instrument flag gets everything if it is not a
// singer's, a guitar gets calibration and function rows, and a drum kit gets function rows only.
// The singer flag matters only when the instrument row is shown.
GamepadSectionParts PartsOf(int joystick_type, bool instrument_flag, bool singer, bool strum_text) {
    const bool instrument =
        joystick_type != sdl3::kJoystickTypeGuitar && joystick_type != sdl3::kJoystickTypeDrumKit;
    GamepadSectionParts parts;
    parts.instrument_row = instrument_flag && instrument;
    if (parts.instrument_row && singer) return parts;
    parts.strum_switch = instrument && strum_text;
    parts.calibration = joystick_type != sdl3::kJoystickTypeDrumKit;
    parts.function_rows = true;
    return parts;
}

// The rows point into `table`, which must therefore outlive them. An ordinary controller gets the
// guitar's controls as well, not only a guitar.
std::vector<GamepadRow> GamepadRows(int joystick_type, const GuitarControlTable& table) {
    std::vector<GamepadRow> rows;
    if (joystick_type != sdl3::kJoystickTypeDrumKit) {
        for (const GuitarControlSection& section : table) {
            for (const GuitarControl& control : section.controls) {
                rows.push_back({SlotOfKeybindControl(control.control), &control, -1});
            }
        }
    }
    if (!rows.empty()) return rows;
    for (int row = 0; row < kDefaultRowCount; ++row) rows.push_back({kDefaultRows[row].slot, nullptr, row});
    return rows;
}

// A row outside 0 to 13 throws std::out_of_range; the -1 of a guitar row does too, since the cast
// makes it a huge index. Callers check `guitar` first.
int DefaultRowText(int row) { return kDefaultRows.at(static_cast<std::size_t>(row)).text; }
ui::Colour DefaultRowDot(int row) { return kDefaultRows.at(static_cast<std::size_t>(row)).dot; }

// Slots 0 to 11 each come from exactly one control here; slot 12 is reached only through the
// default rows. Controls not listed give -1, which makes their row informative and impossible to
// reassign.
int SlotOfKeybindControl(int control) {
    // The keybind controls' order; the stick directions and the D-pad keys have no slot of their own.
    switch (control) {
        case 4: return 8;    // left stick press
        case 9: return 9;    // right stick press
        case 10: return 0;   // a
        case 11: return 1;   // b
        case 12: return 2;   // x
        case 13: return 3;   // y
        case 14: return 4;   // left shoulder
        case 15: return 5;   // right shoulder
        case 16: return 6;   // left trigger
        case 17: return 7;   // right trigger
        case 22: return 10;  // start
        case 23: return 11;  // back
        default: return -1;
    }
}

// The tables are searched first, then Back and Start are settled by the exact type. With input 4,
// a PS5 pad shows "Create", a PS4 pad "Share" and a PS3 pad "Select".
InputGlyph GlyphOf(int input, int gamepad_type) {
    const Family family = FamilyOf(gamepad_type);
    for (const FamilyGlyphs& entry : kFamilyGlyphs) {
        if (entry.input == input) return entry.glyphs[static_cast<std::size_t>(family)];
    }
    for (const SharedGlyph& entry : kSharedGlyphs) {
        if (entry.input == input) return entry.glyph;
    }
    if (input == kBackInput) {
        switch (family) {
            case Family::kXbox: return Text(gamepad_type == sdl3::kGamepadTypeXboxOne ? "View" : "Back");
            case Family::kNintendo: return Text("\u2212");
            case Family::kPlayStation:
                return Text(gamepad_type == sdl3::kGamepadTypePs5   ? "Create"
                            : gamepad_type == sdl3::kGamepadTypePs4 ? "Share"
                                                                    : "Select");
        }
    }
    if (input == kStartInput) {
        switch (family) {
            case Family::kXbox: return Text(gamepad_type == sdl3::kGamepadTypeXboxOne ? "Menu" : "Start");
            case Family::kNintendo: return Text("+");
            case Family::kPlayStation: return Text(gamepad_type == sdl3::kGamepadTypePs3 ? "Start" : "Options");
        }
    }
    // Inputs without a mark, such as 26 to 31, show a dash rather than an empty chip.
    return Text("\u2014");
}

}  // namespace launcher
