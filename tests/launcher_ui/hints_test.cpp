// Hint glyphs per controller family, shortcut letters, the hint button's layout and the test of a
// triggered hint, in a headless context: what a glyph shows is read from the text record and the
// draw list's colours.
#include <gtest/gtest.h>

#include <SDL2/SDL_gamecontroller.h>

#include <string>
#include <vector>

#include "kit_input.h"
#include "launcher/ui/hints.h"
#include "platform/sdl3/gamepads.h"

namespace launcher::ui {
namespace {

using test::KitFrames;

// Checks the hints from two sides: what is drawn, read back from recorded texts and vertex
// colours, and which hint fires when a controller button or key event is fed in before a frame.
// Both depend on a controller family that is set globally, so tests choose it before drawing and
// TearDown returns it to the keyboard. Text recording is also global and is switched on only while
// a test of this fixture runs.
constexpr std::string_view kMinus = "\xE2\x88\x92";

class Hints : public testing::Test {
protected:
    void SetUp() override {
        SetTextRecord(true);
        ClearTextRecord();
    }
    void TearDown() override {
        SetTextRecord(false);
        ClearTextRecord();
        SetControllerFamily(ControllerFamily::kKeyboard, "View");
    }
    // The glyph drawn alone: its texts and its vertex colours.
    struct Drawn {
        std::vector<RecordedText> texts;
        std::vector<Colour> colours;
    };
    Drawn Draw(Hint hint, float size, bool highlighted) {
        // The record grows with each text drawn, so it is emptied first and copied after the
        // frame; what remains belongs to this glyph alone.
        ClearTextRecord();
        Drawn drawn;
        for (const ImDrawVert& v : frames_.Vertices([&] { DrawHintGlyph(hint, ImVec2(50, 50), size, highlighted); })) {
            drawn.colours.push_back(v.col);
        }
        drawn.texts = TextRecord();
        return drawn;
    }
    // Compares the whole packed value including alpha, so a faded version of a colour does not
    // count as found.
    static bool Has(const std::vector<Colour>& colours, Colour colour) {
        for (Colour c : colours) {
            if (c == colour) return true;
        }
        return false;
    }
    KitFrames frames_;
};

TEST_F(Hints, TheConfirmGlyphOfEachFamily) {
    struct Case {
        ControllerFamily family;
        bool highlighted;
        std::string_view label;
        Colour shape;        // the circle, pill or cap
        Colour label_colour;
    };
    // Highlighting turns the colours round: the shape takes the dark ink, and the label takes the
    // shape's former green for Xbox or the accent colour for the keyboard and Nintendo. Colours
    // are packed with red lowest, so 0xff89c45b is red 5b, green c4 and blue 89.
    const Case kCases[] = {
        {ControllerFamily::kKeyboard, false, "Enter", 0x1fffffff, colour::kText},
        {ControllerFamily::kKeyboard, true, "Enter", colour::kInkOnAccent, colour::kAccent},
        {ControllerFamily::kXbox, false, "A", 0xff89c45b, 0xff0f2106},
        {ControllerFamily::kXbox, true, "A", colour::kInkOnAccent, 0xff89c45b},
        {ControllerFamily::kNintendo, false, "B", 0xffeae6e6, 0xff211c1c},
        {ControllerFamily::kNintendo, true, "B", colour::kInkOnAccent, colour::kAccent},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.family) << (c.highlighted ? " highlighted" : ""));
        SetControllerFamily(c.family, "View");
        const Drawn drawn = Draw(Hint::kConfirm, 22, c.highlighted);
        ASSERT_EQ(drawn.texts.size(), 1u);
        EXPECT_EQ(drawn.texts[0].text, c.label);
        EXPECT_EQ(drawn.texts[0].colour, c.label_colour);
        EXPECT_EQ(drawn.texts[0].font, Font::kSourceSansBold);
        EXPECT_EQ(drawn.texts[0].size, 10) << "round(0.46 x 22)";
        EXPECT_TRUE(Has(drawn.colours, c.shape));
        const float width = HintGlyphWidth(Hint::kConfirm, 22);
        if (c.family == ControllerFamily::kKeyboard) {
            // The cap has to hold a whole word such as Enter, so its width grows with the label
            // and the glyph size is only its minimum. The circles hold one letter and keep exactly
            // that size.
            EXPECT_GE(width, 22) << "a key cap at least as wide as high";
        } else {
            EXPECT_EQ(width, 22) << "a circle";
        }
    }
}

TEST_F(Hints, LabelsFollowTheFamily) {
    struct Case {
        ControllerFamily family;
        std::string_view view;
        std::vector<std::string_view> labels;  // hints 0 to 6
    };
    // The view label passed in is used by Xbox and PlayStation only: Nintendo gets Back but shows
    // the minus sign, and the keyboard gets Select but shows its key P. Empty labels mark the four
    // PlayStation face buttons, which are drawn as shapes.
    const Case kCases[] = {
        {ControllerFamily::kXbox, "View", {"A", "B", "X", "Y", "LB", "RB", "View"}},
        {ControllerFamily::kPlayStation, "Share", {"", "", "", "", "L1", "R1", "Share"}},
        {ControllerFamily::kNintendo, "Back", {"B", "A", "Y", "X", "L", "R", kMinus}},
        {ControllerFamily::kKeyboard, "Select", {"Enter", "Esc", "F", "R", "Q", "E", "P"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.family));
        SetControllerFamily(c.family, c.view);
        for (int hint = 0; hint < 7; ++hint) {
            SCOPED_TRACE(hint);
            // The label function and the drawn glyph are checked against the same table, because
            // layout and drawing must agree on the text.
            EXPECT_EQ(HintGlyphLabel(static_cast<Hint>(hint)), c.labels[hint]);
            const Drawn drawn = Draw(static_cast<Hint>(hint), 20, false);
            if (c.labels[hint].empty()) {
                EXPECT_TRUE(drawn.texts.empty()) << "a shape, not a letter";
            } else {
                ASSERT_EQ(drawn.texts.size(), 1u);
                EXPECT_EQ(drawn.texts[0].text, c.labels[hint]);
            }
        }
    }
}

TEST_F(Hints, GamepadTypesChooseFamilyAndViewLabel) {
    struct Case {
        int type;
        ControllerFamily family;
        std::string_view view;
    };
    // A type of no known family, such as the unknown one or the GameCube pad, falls back to Xbox
    // with the older label Back; only the Xbox One type gets View. PlayStation pads share a family
    // and differ just in the name of this button.
    const Case kCases[] = {
        {sdl3::kGamepadTypePs3, ControllerFamily::kPlayStation, "Select"},
        {sdl3::kGamepadTypePs4, ControllerFamily::kPlayStation, "Share"},
        {sdl3::kGamepadTypePs5, ControllerFamily::kPlayStation, "Create"},
        {sdl3::kGamepadTypeSwitchPro, ControllerFamily::kNintendo, kMinus},
        {sdl3::kGamepadTypeJoyconPair, ControllerFamily::kNintendo, kMinus},
        {sdl3::kGamepadTypeXboxOne, ControllerFamily::kXbox, "View"},
        {sdl3::kGamepadTypeXbox360, ControllerFamily::kXbox, "Back"},
        {sdl3::kGamepadTypeGameCube, ControllerFamily::kXbox, "Back"},
        {sdl3::kGamepadTypeUnknown, ControllerFamily::kXbox, "Back"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        const FamilyChoice choice = FamilyOfGamepadType(c.type);
        EXPECT_EQ(choice.family, c.family);
        EXPECT_EQ(choice.view_label, c.view);
    }
}

TEST_F(Hints, PlayStationFaceButtonsAreShapesOnADarkCircle) {
    SetControllerFamily(ControllerFamily::kPlayStation, "Share");
    for (bool highlighted : {false, true}) {
        const Drawn drawn = Draw(Hint::kBack, 24, highlighted);
        EXPECT_TRUE(drawn.texts.empty());
        // Only the circle's colour tells the two states apart here, as there is no label whose
        // colour could be read.
        EXPECT_TRUE(Has(drawn.colours, highlighted ? colour::kInkOnAccent : 0xff362e2e));
    }
    EXPECT_EQ(HintGlyphWidth(Hint::kWest, 20), 20);
}

TEST_F(Hints, LettersSelectTheirHints) {
    struct Case {
        char letter;
        Hint hint;
    };
    // C and Z have no hint of their own and end at kNorth, the same as Y.
    constexpr Case kCases[] = {{'A', Hint::kConfirm}, {'B', Hint::kBack}, {'X', Hint::kWest},
                               {'Y', Hint::kNorth},   {'C', Hint::kNorth}, {'Z', Hint::kNorth}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(HintOfLetter(c.letter), c.hint);
    }
}

TEST_F(Hints, TheConfirmActionIsTheSouthButtonInEveryFamily) {
    for (ControllerFamily family :
         {ControllerFamily::kXbox, ControllerFamily::kNintendo, ControllerFamily::kPlayStation}) {
        SCOPED_TRACE(static_cast<int>(family));
        SetControllerFamily(family, "View");
        // Press and release are both queued before the frame, as with a very quick tap, and the
        // frame must still report the press.
        KitFrames::PadButton(SDL_CONTROLLER_BUTTON_A, true);
        KitFrames::PadButton(SDL_CONTROLLER_BUTTON_A, false);
        bool confirm = false;
        bool back = false;
        frames_.Frame([&] {
            confirm = HintPressed(Hint::kConfirm);
            back = HintPressed(Hint::kBack);
        });
        // The family changes what the glyph shows, not which button counts: for Nintendo the
        // confirm glyph reads B, yet the SDL button named A still triggers it and must not trigger
        // kBack.
        EXPECT_TRUE(confirm);
        EXPECT_FALSE(back);
    }
    struct Button {
        int sdl_button;
        Hint hint;
    };
    constexpr Button kButtons[] = {{SDL_CONTROLLER_BUTTON_B, Hint::kBack},
                                   {SDL_CONTROLLER_BUTTON_X, Hint::kWest},
                                   {SDL_CONTROLLER_BUTTON_Y, Hint::kNorth},
                                   {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Hint::kLeftShoulder},
                                   {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Hint::kRightShoulder},
                                   {SDL_CONTROLLER_BUTTON_BACK, Hint::kView}};
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.sdl_button);
        KitFrames::PadButton(b.sdl_button, true);
        int pressed = 0;
        // The button is held over two frames, so a hint that fired again while held would be
        // counted twice.
        frames_.Frames(2, [&] {
            // Each hit adds 1 plus ten times the hint's number, so one sum shows both which hint
            // fired and how often: kBack alone gives 11, kBack twice gives 22, and kBack together
            // with kConfirm gives 12.
            for (int hint = 0; hint < 7; ++hint) pressed += HintPressed(static_cast<Hint>(hint)) ? 1 + hint * 10 : 0;
        });
        // Released before the next round, so that each button is tested with no other one down.
        KitFrames::PadButton(b.sdl_button, false);
        EXPECT_EQ(pressed, 1 + static_cast<int>(b.hint) * 10) << "that hint alone, once";
    }
}

TEST_F(Hints, KeysTriggerTheirHints) {
    struct Case {
        int scancode;
        Hint hint;
    };
    // Return and the keypad's Enter are separate scancodes and both have to confirm. The letters
    // are those shown on the keyboard glyphs.
    constexpr Case kCases[] = {{SDL_SCANCODE_RETURN, Hint::kConfirm}, {SDL_SCANCODE_KP_ENTER, Hint::kConfirm},
                               {SDL_SCANCODE_ESCAPE, Hint::kBack},    {SDL_SCANCODE_F, Hint::kWest},
                               {SDL_SCANCODE_R, Hint::kNorth},        {SDL_SCANCODE_Q, Hint::kLeftShoulder},
                               {SDL_SCANCODE_E, Hint::kRightShoulder}, {SDL_SCANCODE_P, Hint::kView}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scancode);
        KitFrames::Tap(c.scancode);
        int pressed = 0;
        frames_.Frame([&] {
            // The sum works as in the button test: the wrong hint, a second hint or none at all
            // gives a different number.
            for (int hint = 0; hint < 7; ++hint) pressed += HintPressed(static_cast<Hint>(hint)) ? 1 + hint * 10 : 0;
        });
        EXPECT_EQ(pressed, 1 + static_cast<int>(c.hint) * 10);
    }
}

TEST_F(Hints, ADisabledHintButtonDropsItsGlyphAndCentresItsLabel) {
    SetScale(1.25f);
    for (ControllerFamily family : {ControllerFamily::kKeyboard, ControllerFamily::kXbox}) {
        SCOPED_TRACE(static_cast<int>(family));
        SetControllerFamily(family, "View");
        HintButtonStyle style;
        style.kind = 1;
        style.letter = 'Y';
        const ImVec2 at(100, 100);
        // Draws the button in a frame of its own with an empty record, so the enabled and disabled
        // texts can be compared one by one.
        const auto label_of = [&](bool enabled) {
            ClearTextRecord();
            frames_.Frame([&] { HintButton("##hb", at, style, "Reveal", enabled); });
            return TextRecord();
        };
        const std::vector<RecordedText> enabled = label_of(true);
        const std::vector<RecordedText> disabled = label_of(false);
        ASSERT_EQ(enabled.size(), 2u) << "the glyph's letter and the label";
        // The glyph is drawn before the label, so entry 0 is its letter and entry 1 the label,
        // whose position is checked below.
        EXPECT_EQ(enabled[0].text, HintGlyphLabel(Hint::kNorth));
        ASSERT_EQ(disabled.size(), 1u) << "the label alone";
        EXPECT_EQ(disabled[0].text, "Reveal");
        EXPECT_EQ(disabled[0].colour, colour::kTextFaint);
        // The glyph's width already includes the scale, while gap and padding are design units and
        // are multiplied by 1.25 here.
        const float glyph_and_gap = HintGlyphWidth(Hint::kNorth, style.glyph_size) + style.gap * 1.25f;
        // Adding 0.5 and rounding down puts the label on a whole pixel, which keeps its letters
        // sharp.
        EXPECT_NEAR(enabled[1].min.x, std::floor(at.x + style.padding * 1.25f + glyph_and_gap + 0.5f), 0.01f);
        // The button keeps its width when disabled, so the room of the missing glyph is shared
        // between both sides: if glyph and gap took 30 pixels, the label would start 15 past the
        // padding instead of 30.
        EXPECT_NEAR(disabled[0].min.x, std::floor(at.x + style.padding * 1.25f + glyph_and_gap / 2 + 0.5f), 0.01f);
        // The width function is not told whether the button is enabled and always counts the
        // glyph, so a layout does not jump when the state changes.
        EXPECT_FLOAT_EQ(HintButtonWidth(style, "Reveal"),
                        2 * style.padding * 1.25f + MeasureText(style.text, "Reveal").x + glyph_and_gap);
    }
}

TEST_F(Hints, AnAccentHintButtonShowsTheHighlightedGlyph) {
    SetControllerFamily(ControllerFamily::kXbox, "View");
    HintButtonStyle style;
    // Kind 0 is the button filled with the accent colour. A glyph in its usual colours would stand
    // out badly on that, so the button asks for the highlighted form by itself.
    style.kind = 0;
    style.letter = 'A';
    std::vector<Colour> colours;
    for (const ImDrawVert& v : frames_.Vertices([&] { HintButton("##play", ImVec2(100, 100), style, "Play", true); })) {
        colours.push_back(v.col);
    }
    EXPECT_TRUE(Has(colours, colour::kAccent));
    EXPECT_TRUE(Has(colours, colour::kInkOnAccent)) << "the dark circle";
    EXPECT_FALSE(Has(colours, 0xff89c45b)) << "not the green one";
}

}  // namespace
}  // namespace launcher::ui
