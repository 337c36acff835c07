#pragma once
// What the gamepad section of the Controls page shows without drawing: which parts a controller
// gets, its function rows with the remap slot each edits, and the glyph of a source input in the
// style of the controller's family.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/controls/control_labels.h"
#include "launcher/ui/colours.h"

namespace launcher {

// The controller type's name in the remap texts: "standard" for the types SDL names none.
std::string GamepadTypeName(int gamepad_type);

// The parts of the section above its function rows.
struct GamepadSectionParts {
    bool instrument_row = false;
    bool strum_switch = false;
    bool calibration = false;
    bool function_rows = false;  // a singer's pad has nothing but its instrument
};
GamepadSectionParts PartsOf(int joystick_type, bool instrument_flag, bool singer, bool strum_text);

// One function row: the slot it edits (-1 for a row that only informs) and either a guitar
// control or a row of the default list.
struct GamepadRow {
    int slot = -1;
    const GuitarControl* guitar = nullptr;
    int default_row = -1;  // 0 to 13
};
inline constexpr int kDefaultRowCount = 14;
// The 14 default rows for a drum kit or an empty table, else the guitar's controls in table order.
std::vector<GamepadRow> GamepadRows(int joystick_type, const GuitarControlTable& table);
// The default list's label text and dot colour (0: none).
int DefaultRowText(int row);
ui::Colour DefaultRowDot(int row);
// The remap slot of a keybind control; -1 for the stick directions and the D-pad.
int SlotOfKeybindControl(int control);

// A source input's mark: a text, or an icon after an empty text.
struct InputGlyph {
    std::string_view text;
    int icon = 0;
    ui::Colour icon_colour = 0;
};
InputGlyph GlyphOf(int input, int gamepad_type);

}  // namespace launcher
