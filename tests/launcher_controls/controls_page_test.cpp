// What the Controls page and its gamepad section decide without a window: the row shown as chosen,
// the rows' names, the parts and function rows each kind of controller gets, and the glyphs of the
// inputs per controller family.
#include <gtest/gtest.h>

#include "launcher/controls/controls_page.h"
#include "launcher/controls/gamepad_section.h"
#include "launcher/controls/remap.h"
#include "launcher/ui/icons.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

// Tests the choices behind the Controls page as plain function calls, without a window or a real
// pad. A list of devices and a remembered selection resolve to the row that is shown; a device's
// types then decide its name, its accent colour, the parts of its section and its function rows.
// The last test goes from a remap's input masks to the glyph drawn for a slot. Joystick type and
// gamepad type are separate throughout: the first tells guitar, drum kit and pad apart, the second
// the family whose button names are used.
constexpr int kGuitar = sdl3::kJoystickTypeGuitar, kDrums = sdl3::kJoystickTypeDrumKit,
              kPad = sdl3::kJoystickTypeGamepad;

// The defaults describe a named Xbox One pad, so a test spells out only what matters to it. Note
// that the result holds the gamepad type before the joystick type, the reverse of the parameters.
ControlsDevice Device(sdl3::JoystickID id, int joystick_type, int gamepad_type = sdl3::kGamepadTypeXboxOne,
                      std::string name = "pad") {
    return {id, std::move(name), gamepad_type, joystick_type};
}

TEST(ControlsSelection, TheDefaultRuleAndTheChosenRow) {
    // The guitar stands last here, so taking the first device of the list would fail the default
    // rule.
    const std::vector<ControlsDevice> all = {Device(4, kDrums), Device(5, kPad), Device(6, kGuitar)};
    const std::vector<ControlsDevice> no_guitar = {Device(4, kDrums), Device(5, kPad)};
    const std::vector<ControlsDevice> pads = {Device(5, kPad), Device(7, kPad)};
    // A replugged pad comes back with a new id: the remembered one matches nothing.
    const std::vector<ControlsDevice> replugged = {Device(9, kPad), Device(10, kGuitar)};
    const ControlsSelection nothing;
    // The remembered controller id stays in the selection while the keyboard or the microphone is
    // chosen; the two flags after it overrule it.
    const ControlsSelection pad5{5, false, false, 0};
    const ControlsSelection keyboard{5, true, false, 0};
    const ControlsSelection microphone{5, true, true, 0};
    struct Case {
        const char* name;
        const std::vector<ControlsDevice>* devices;
        ControlsSelection selection;
        ShownRow shown;
    };
    const std::vector<ControlsDevice> none;
    // The shown device is a place in the list, not an id: pad 5 is at place 1. It is -1 when the
    // keyboard or the microphone is shown. With no valid choice a guitar comes first, then a drum
    // kit, then the first pad, and the keyboard when the list is empty.
    const Case cases[] = {
        {"nothing chosen: the guitar", &all, nothing, {2, false, false}},
        {"without the guitar: the drum kit", &no_guitar, nothing, {0, false, false}},
        {"plain pads only: the first", &pads, nothing, {0, false, false}},
        {"the chosen pad while it is there", &all, pad5, {1, false, false}},
        {"an unplugged choice falls back to the rule", &replugged, pad5, {1, false, false}},
        {"no controller: the keyboard, even with a remembered id", &none, pad5, {-1, true, false}},
        {"the keyboard chosen", &all, keyboard, {-1, true, false}},
        {"the microphone wins over the keyboard flag", &all, microphone, {-1, false, true}},
        {"the microphone without any controller", &none, microphone, {-1, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownRow shown = ResolveSelection(*c.devices, c.selection);
        EXPECT_EQ(shown.device, c.shown.device);
        EXPECT_EQ(shown.keyboard, c.shown.keyboard);
        EXPECT_EQ(shown.microphone, c.shown.microphone);
    }
}

TEST(ControlsSelection, RowNamesAndDetails) {
    const TextTable& texts = Texts(1);
    struct Case {
        ControlsDevice device;
        bool singer;
        const char* name;
        const char* detail;
    };
    // A device without a name of its own takes its family's name, and a standard pad has no
    // family, so it is just a controller and its detail has no second part. The singer's part is
    // added for a pad but not for a guitar, which is still played as an instrument.
    const Case cases[] = {
        {Device(1, kPad, sdl3::kGamepadTypePs4, ""), false, "PlayStation 4", "Controller \u00b7 PlayStation 4"},
        {Device(1, kPad, sdl3::kGamepadTypePs4, "Wireless Controller"), false, "Wireless Controller",
         "Controller \u00b7 PlayStation 4"},
        {Device(1, kPad, sdl3::kGamepadTypeStandard, ""), false, "Controller", "Controller"},
        {Device(1, kPad, sdl3::kGamepadTypeJoyconPair, ""), true, "Joy-Con", "Controller \u00b7 Joy-Con \u00b7 Vocals"},
        {Device(1, kGuitar, sdl3::kGamepadTypeStandard, "Guitar"), true, "Guitar", "Guitar"},
        {Device(1, kDrums, sdl3::kGamepadTypeXbox360, ""), false, "Xbox 360", "Drum kit \u00b7 Xbox 360"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceDisplayName(c.device, texts), c.name);
        EXPECT_EQ(DeviceDetail(c.device, c.singer, texts, "Vocals"), c.detail);
    }
    EXPECT_EQ(PageAccent(kGuitar), 0xff89c45bu);
    EXPECT_EQ(PageAccent(kDrums), 0xff6b7bf0u);
    EXPECT_EQ(PageAccent(kPad), 0xffd0c9c9u);
}

TEST(ControlsSelection, TheMicrophonesHelpClaimsNothingThisSystemDoesNotShow) {
    const HelpCard microphone = HelpCardOf(HelpKind::kMicrophone);
    // The game here hears no microphone: the card says so and tells nothing of singing.
    EXPECT_EQ(microphone.body, 119);
    EXPECT_TRUE(microphone.bullets.empty());
    const HelpCard keyboard = HelpCardOf(HelpKind::kKeyboard);
    // Whole vectors are compared, so the order of the bullets counts as well as their presence.
    EXPECT_EQ(keyboard.bullets, (std::vector<int>{532, 125, kExtraKeyboardBullet, 469, 470}));
    EXPECT_EQ(HelpCardOf(HelpKind::kSingingController).heading, 534);
}

TEST(GamepadSectionRows, EachKindOfControllerGetsItsParts) {
    struct Case {
        const char* name;
        int joystick_type;
        bool singer;
        GamepadSectionParts parts;
    };
    // The four flags are the instrument row, the strum switch, the calibration and the function
    // rows. A drum kit has nothing to calibrate, and a guitar needs no choice of instrument.
    // Singing takes parts away from a plain pad only; a guitar keeps its full set.
    const Case cases[] = {
        {"drum kit", kDrums, false, {false, false, false, true}},
        {"guitar", kGuitar, false, {false, false, true, true}},
        {"a singer's guitar still plays", kGuitar, true, {false, false, true, true}},
        {"plain pad", kPad, false, {true, true, true, true}},
        {"a singer's pad: the instrument alone", kPad, true, {true, false, false, false}},
        {"an unknown joystick counts as a pad", sdl3::kJoystickTypeUnknown, false, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GamepadSectionParts parts = PartsOf(c.joystick_type, true, c.singer, true);
        EXPECT_EQ(parts.instrument_row, c.parts.instrument_row);
        EXPECT_EQ(parts.strum_switch, c.parts.strum_switch);
        EXPECT_EQ(parts.calibration, c.parts.calibration);
        EXPECT_EQ(parts.function_rows, c.parts.function_rows);
    }
    // The last argument tells whether there is a text for the strum switch, the second whether the
    // instrument row can be offered. Where it cannot, a singer's pad keeps its function rows, as
    // it would otherwise have nothing to set.
    EXPECT_FALSE(PartsOf(kPad, true, false, false).strum_switch) << "no strum text, no switch";
    EXPECT_FALSE(PartsOf(kPad, false, true, true).instrument_row);
    EXPECT_TRUE(PartsOf(kPad, false, true, true).function_rows) << "without the instrument row a singer's pad is mapped";
}

TEST(GamepadSectionRows, DefaultListForDrumsAndEmptyTablesGuitarListOtherwise) {
    const GuitarControlTable& english = GuitarControlLabels(1);
    const GuitarControlTable empty{};

    const std::vector<GamepadRow> drums = GamepadRows(kDrums, english);
    ASSERT_EQ(drums.size(), 14u);
    // Row and slot agree up to 11. Row 12 is the D-pad, which has no slot and so gets -1, and this
    // moves slot 12 down to row 13.
    const int default_slots[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, 12};
    for (int row = 0; row < 14; ++row) {
        EXPECT_EQ(drums[static_cast<std::size_t>(row)].slot, default_slots[row]) << row;
        EXPECT_EQ(drums[static_cast<std::size_t>(row)].guitar, nullptr);
    }
    EXPECT_EQ(DefaultRowText(12), 197) << "the D-pad row";
    EXPECT_EQ(DefaultRowDot(1), 0xff6b7bf0u);
    // A packed colour of 0 is fully transparent, so this row shows no dot.
    EXPECT_EQ(DefaultRowDot(4), 0u);

    for (const int type : {kGuitar, kPad}) {
        EXPECT_EQ(GamepadRows(type, empty).size(), 14u) << "an empty table gives the default list";
        const std::vector<GamepadRow> rows = GamepadRows(type, english);
        // The sections are flattened in table order. Rows point at the table's own entries and
        // hold no copies, which is why addresses are compared and why a table must outlive the
        // rows made from it.
        std::vector<const GuitarControl*> expected;
        for (const GuitarControlSection& section : english) {
            for (const GuitarControl& control : section.controls) expected.push_back(&control);
        }
        // The sizes must agree before the loop, since it indexes both lists with one counter.
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].guitar, expected[i]);
            EXPECT_EQ(rows[i].slot, SlotOfKeybindControl(expected[i]->control));
        }
    }
    // The frets keep their face buttons; strumming (the D-pad) and the stick directions inform only.
    const std::pair<int, int> slots[] = {{10, 0}, {11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {16, 6}, {17, 7},
                                         {4, 8},  {9, 9},  {22, 10}, {23, 11}, {18, -1}, {19, -1}, {8, -1}, {0, -1}};
    // A slot of -1 marks a control that cannot be reassigned, such as strumming.
    for (const auto& [control, slot] : slots) EXPECT_EQ(SlotOfKeybindControl(control), slot) << control;
}

TEST(GamepadSectionRows, GlyphsFollowTheFamilyAndType) {
    const int cross = static_cast<int>(ui::Icon::kCross);
    struct Case {
        const char* name;
        int gamepad_type;
        int input;
        std::string_view text;
        int icon;
    };
    // A glyph is either a text or an icon: text is empty where an icon is set, and icon 0 means
    // none. Position stays fixed while the label follows the family, so input 0, the south button,
    // is a cross, A or B. Inputs 32 and 33 are the triggers, placed after the buttons. An input
    // without a glyph, such as 28, shows a dash.
    const Case cases[] = {
        {"PS5 south", sdl3::kGamepadTypePs5, 0, "", cross},
        {"PS5 back", sdl3::kGamepadTypePs5, 4, "Create", 0},
        {"PS5 start", sdl3::kGamepadTypePs5, 6, "Options", 0},
        {"PS4 back", sdl3::kGamepadTypePs4, 4, "Share", 0},
        {"PS3 start", sdl3::kGamepadTypePs3, 6, "Start", 0},
        {"PS lt", sdl3::kGamepadTypePs4, 32, "L2", 0},
        {"Xbox One south", sdl3::kGamepadTypeXboxOne, 0, "A", 0},
        {"Xbox One back", sdl3::kGamepadTypeXboxOne, 4, "View", 0},
        {"Xbox One start", sdl3::kGamepadTypeXboxOne, 6, "Menu", 0},
        {"Xbox 360 back", sdl3::kGamepadTypeXbox360, 4, "Back", 0},
        {"standard start", sdl3::kGamepadTypeStandard, 6, "Start", 0},
        {"Switch Pro south", sdl3::kGamepadTypeSwitchPro, 0, "B", 0},
        {"Switch Pro back", sdl3::kGamepadTypeSwitchPro, 4, "\u2212", 0},
        {"Switch Pro start", sdl3::kGamepadTypeSwitchPro, 6, "+", 0},
        {"Joy-Con rt", sdl3::kGamepadTypeJoyconPair, 33, "ZR", 0},
        {"paddle2 is an upper left paddle", sdl3::kGamepadTypeXboxOne, 17, "P3", 0},
        {"paddle3", sdl3::kGamepadTypePs5, 18, "P2", 0},
        {"D-pad up", sdl3::kGamepadTypeSwitchPro, 11, "", static_cast<int>(ui::Icon::kArrowUp)},
        {"misc1 on PlayStation", sdl3::kGamepadTypePs5, 15, "Mic", 0},
        {"guide on Nintendo", sdl3::kGamepadTypeSwitchPro, 5, "Home", 0},
        {"no such input", sdl3::kGamepadTypeXboxOne, 28, "\u2014", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputGlyph glyph = GlyphOf(c.input, c.gamepad_type);
        EXPECT_EQ(glyph.text, c.text);
        EXPECT_EQ(glyph.icon, c.icon);
    }
    EXPECT_EQ(GlyphOf(0, sdl3::kGamepadTypePs5).icon_colour, 0xffe8b27cu);

    // With the default mapping each slot shows its own face button.
    RemapMasks masks;
    BuildRemap(masks, "", "ps5", true);
    // A slot can hold several inputs, such as a face button and a paddle; the lowest number is
    // shown, which puts the face button first.
    EXPECT_EQ(GlyphOf(LowestInput(masks[0]), sdl3::kGamepadTypePs5).icon, cross);
    // The masks were built once, for a PS5 pad, and are read here for other families: the label
    // comes from the type given to GlyphOf, not from the mapping.
    EXPECT_EQ(GlyphOf(LowestInput(masks[11]), sdl3::kGamepadTypeXboxOne).text, "View");
    EXPECT_EQ(GlyphOf(LowestInput(masks[10]), sdl3::kGamepadTypeSwitchPro).text, "+");
    EXPECT_EQ(GamepadTypeName(sdl3::kGamepadTypeStandard), "standard");
    // An unknown type shares the name of the standard one, so callers get a usable name instead of
    // an empty one.
    EXPECT_EQ(GamepadTypeName(sdl3::kGamepadTypeUnknown), "standard");
    EXPECT_EQ(GamepadTypeName(sdl3::kGamepadTypeXboxOne), "xboxone");
}

}  // namespace
}  // namespace launcher
