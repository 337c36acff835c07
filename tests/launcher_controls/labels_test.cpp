// The texts the Controls page builds from option values: the guitar labels of each language, the
// labels of bindings, the singer marks and the device keys.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "launcher/controls/binding_label.h"
#include "launcher/controls/control_labels.h"
#include "launcher/controls/subtype_list.h"

namespace launcher {
namespace {

// The part of a guitar control that stays the same in every language. Colours are written
// 0xRRGGBB; DrawingColour turns them into the byte order used for drawing.
struct LabelRow {
    int control;
    std::string_view glyph;
    std::uint32_t fill;
    std::uint32_t text_colour;
};
// The order is part of the check: the test compares by index after joining the three sections, so
// yellow (13) has to stand before blue (12). The empty glyph of control 8 is only a placeholder,
// since its expected glyph comes from the language's own texts.
constexpr LabelRow kFixed[] = {
    {10, "", 0x3fae5f, 0x0e0e10},         {11, "", 0xd9443a, 0x0e0e10},       {13, "", 0xe8c547, 0x0e0e10},
    {12, "", 0x3e82d6, 0x0e0e10},         {14, "", 0xeb8a35, 0x0e0e10},       {18, "↑", 0x2a2a30, 0xc9c9d0},
    {19, "↓", 0x2a2a30, 0xc9c9d0},        {8, "", 0x2a2a30, 0xc9c9d0},        {23, "FC", 0x2a2a30, 0xc5dc3a},
    {22, "START", 0x2a2a30, 0xc9c9d0},
};

// Per language: the three titles, the labels in table order, the whammy glyph, the three alternatives.
struct LanguageTexts {
    // The number handed to GuitarControlLabels. Codes 0 and 2 have no entry below because they
    // share the table of code 1.
    int code;
    // Read by fixed index: 0 to 2 are the titles, 3 to 10 the labels, 11 the whammy glyph, 12 to
    // 14 the alternatives. A text inserted in the middle would shift every later check.
    std::array<std::string_view, 15> texts;
};
const LanguageTexts kLanguages[] = {
    {1, {"Guitar · Frets", "Guitar · Strum and effects", "Menus", "Green fret", "Red fret", "Yellow fret",
         "Blue fret", "Orange fret", "Strum up", "Strum down", "Whammy bar", "WHAM", "D-pad up", "D-pad down",
         "Right stick"}},
    {3, {"Gitarre · Bünde", "Gitarre · Anschlag und Effekte", "Menüs", "Grüner Bund", "Roter Bund", "Gelber Bund",
         "Blauer Bund", "Oranger Bund", "Anschlag hoch", "Anschlag runter", "Whammy-Hebel", "WHAM", "Steuerkreuz hoch",
         "Steuerkreuz runter", "Rechter Stick"}},
    {4, {"Guitare · Frettes", "Guitare · Grattage et effets", "Menus", "Frette verte", "Frette rouge", "Frette jaune",
         "Frette bleue", "Frette orange", "Grattage haut", "Grattage bas", "Levier de vibrato", "VIBR", "Croix haut",
         "Croix bas", "Stick droit"}},
    {5, {"Guitarra · Trastes", "Guitarra · Rasgueo y efectos", "Menús", "Traste verde", "Traste rojo",
         "Traste amarillo", "Traste azul", "Traste naranja", "Rasgueo arriba", "Rasgueo abajo", "Palanca de trémolo",
         "TRÉM", "Cruceta arriba", "Cruceta abajo", "Stick derecho"}},
    {6, {"Chitarra · Tasti", "Chitarra · Plettro ed effetti", "Menu", "Tasto verde", "Tasto rosso", "Tasto giallo",
         "Tasto blu", "Tasto arancione", "Plettrata su", "Plettrata giù", "Leva del vibrato", "VIBR", "Croce su",
         "Croce giù", "Levetta destra"}},
};

// Flattens the three sections of each table into one list, then checks it position by position
// against kFixed and the language's texts.
TEST(GuitarLabels, EveryLanguageGivesItsTextsOnTheFixedTable) {
    for (const LanguageTexts& language : kLanguages) {
        const GuitarControlTable& table = GuitarControlLabels(language.code);
        const auto& t = language.texts;
        std::vector<const GuitarControl*> entries;
        for (int section = 0; section < 3; ++section) {
            EXPECT_EQ(table[section].title, t[section]) << language.code;
            for (const GuitarControl& entry : table[section].controls) entries.push_back(&entry);
        }
        // Has to stop the test on a mismatch: the loops below use the entry index on arrays of
        // ten, and a longer table would read past their ends. With ten in total, five in the first
        // section and one in the last, the middle section must hold four.
        ASSERT_EQ(entries.size(), std::size(kFixed));
        EXPECT_EQ(table[0].controls.size(), 5u);
        EXPECT_EQ(table[2].controls.size(), 1u);
        // The last two labels are written out here because they are the same words in all the
        // languages tested.
        const std::string_view labels[] = {t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], "Flarecharge", "Start"};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i]->control, kFixed[i].control);
            EXPECT_EQ(entries[i]->glyph, kFixed[i].control == 8 ? t[11] : kFixed[i].glyph);
            EXPECT_EQ(entries[i]->fill, kFixed[i].fill);
            EXPECT_EQ(entries[i]->text_colour, kFixed[i].text_colour);
            EXPECT_EQ(entries[i]->label, labels[i]) << language.code << " " << i;
        }
        // Only positions 5, 6 and 7 (controls 18, 19 and 8) have an alternative. The others must
        // hold no value at all; an empty string would fail the comparison.
        const std::optional<std::string_view> alternatives[] = {std::nullopt, std::nullopt, std::nullopt,
                                                                std::nullopt, std::nullopt, t[12], t[13], t[14],
                                                                std::nullopt, std::nullopt};
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->alternative, alternatives[i]);
        // A control without a guitar label, such as 15, gives a null pointer, so callers have to
        // test the result before using it.
        EXPECT_EQ(FindGuitarControl(table, 15), nullptr);
        EXPECT_EQ(FindGuitarControl(table, 8)->label, t[10]);
    }
    // Addresses are compared, not contents: codes 0 and 2 must give the very table of code 1, and
    // a second request for code 3 must return the same object rather than a fresh one.
    EXPECT_EQ(&GuitarControlLabels(0), &GuitarControlLabels(1));
    EXPECT_EQ(&GuitarControlLabels(2), &GuitarControlLabels(1));
    EXPECT_EQ(&GuitarControlLabels(3), &GuitarControlLabels(3));
    const std::string_view spanish_glyph = FindGuitarControl(GuitarControlLabels(5), 8)->glyph;
    // Four letters but five bytes, as É takes two in UTF-8. The escaped form on the next line pins
    // those bytes however the compiler reads the source.
    EXPECT_EQ(spanish_glyph.size(), 5u);
    EXPECT_EQ(spanish_glyph, "TR\xc3\x89M");
    // Red and blue change places and full opacity goes on top: 3f, ae, 5f becomes ff, 5f, ae, 3f.
    EXPECT_EQ(DrawingColour(0x3fae5f), 0xff5fae3fu);
}

TEST(BindingLabels, FollowTheWordsAndIconsOfTheLanguage) {
    struct Case {
        const char* binding;
        const char* text;
        // Zero means no icon. The arrows use 10 for right, 11 for left, 12 for up and 13 for down;
        // the key then adds no text, so "Alt+Left" keeps its trailing " + " in front of the icon.
        int icon;
    };
    // Modifiers are taken from the front, and the remainder is looked up as one key name. In
    // "Ctrl+Foo+A" the remainder "Foo+A" is unknown and stays as written. Names are
    // case-sensitive, so "ctrl+A" passes through whole.
    const Case english[] = {
        {"RAlt", "Right Alt", 0},
        {"LCtrl", "Left Ctrl", 0},
        {"Alt", "Alt", 0},
        {"Control", "Ctrl", 0},
        {"NumpadStar", "Num *", 0},
        {"Numpad0", "Num 0", 0},
        {"NumpadEnter", "Num Enter", 0},
        {"NumpadMinus", "Num -", 0},
        {"NumpadSlash", "Num /", 0},
        {"NumpadPlus", "Num +", 0},
        {"Escape", "Esc", 0},
        {"Tab", "Tab", 0},
        {"Down", "", 13},
        {"Alt+Left", "Alt + ", 11},
        {"Shift+Up", "Shift + ", 12},
        {"Right", "", 10},
        {"Control+Shift+F3", "Ctrl + Shift + F3", 0},
        {"Ctrl+Foo+A", "Ctrl + Foo+A", 0},
        {"+A", "+A", 0},
        {"Ctrl+", "Ctrl + ", 0},
        {"Space", "Space", 0},
        {"Return", "Enter", 0},
        {"PageDown", "Page Down", 0},
        {"LMB", "Left click", 0},
        {"Shift+MMB", "Shift + Middle click", 0},
        {"F12", "F12", 0},
        {"ctrl+A", "ctrl+A", 0},
        {"Banana", "Banana", 0},
    };
    for (const Case& c : english) {
        const BindingLabel label = FormatBindingLabel(c.binding, Texts(1));
        EXPECT_EQ(label.text, c.text) << c.binding;
        EXPECT_EQ(label.icon, c.icon) << c.binding;
    }
    const TextTable& german = Texts(3);
    // Expected texts are built from the table, so rewording a translation does not break the test.
    // Entry 181 is the pattern for a right-hand key and 180 for a left-hand one.
    EXPECT_EQ(FormatBindingLabel("RAlt", german).text, FillText(german[181], {german[179]}));
    EXPECT_EQ(FormatBindingLabel("LShift", german).text, FillText(german[180], {german[177]}));
    EXPECT_EQ(FormatBindingLabel("Control+Shift+F3", german).text,
              std::string(german[178]) + " + " + german[177] + " + F3");
    // Guards the check above: if the German word were also "Ctrl", a label using the English word
    // would pass unnoticed.
    EXPECT_NE(std::string(german[178]), "Ctrl");
}

// Letters and digits take the layout's name: on the default layout the letter itself.
TEST(BindingLabels, KeysOfTheVocabularyTakeTheLayoutsName) {
    // Zero flags start no SDL subsystem, so this test needs no window.
    ASSERT_EQ(SDL_Init(0), 0);
    EXPECT_EQ(FormatBindingLabel("Z", Texts(1)).text, "Z");
    EXPECT_EQ(FormatBindingLabel("Shift+1", Texts(1)).text, "Shift + 1");
    SDL_Quit();
}

TEST(Subtypes, LastEntryOfAKeyDecides) {
    struct Case {
        std::string_view list;
        std::string_view key;
        bool singer;
    };
    // Spaces and letter case are ignored, but the key must match whole, so "KEY1=1" says nothing
    // about "KEY". The value is read as a leading number: "+1x" counts as 1, while 2 and "yes" do
    // not mark a singer.
    const Case cases[] = {
        {"", "KEY", false},
        {"  key  =  1 ", "KEY", true},
        {"KEY=1,KEY=0", "KEY", false},
        {"KEY=0,KEY=1", "KEY", true},
        {"KEY=2", "KEY", false},
        {"KEY=+1x", "KEY", true},
        {"KEY=yes", "KEY", false},
        {"KEY1,OTHER=1", "KEY", false},
        {"KEY1=1", "KEY", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ListMarksSinger(c.list, c.key), c.singer) << c.list;

    struct Press {
        std::string_view list;
        std::string_view key;
        std::string_view after;
    };
    // A toggle first removes every entry of the key, then appends "KEY=1" only if the key was not
    // marked. In the second case the last entry is 0, so both go and one new mark lands at the
    // end. Other keys keep their values, even 2, but lose their spaces, and pieces without "=" are
    // dropped.
    const Press presses[] = {
        {"", "KEY", "KEY=1"},
        {"A=1,KEY=1,KEY=0,B=2", "KEY", "A=1,B=2,KEY=1"},
        {"A=1, key = 1 ,B=2", "KEY", "A=1,B=2"},
        {"KEY=2,B=1", "B", "KEY=2"},
        {"KEY=2,B=1", "KEY", "B=1,KEY=1"},
        {"junk,,A = 0", "KEY", "A=0,KEY=1"},
    };
    for (const Press& p : presses) EXPECT_EQ(ToggleSinger(p.list, p.key), p.after) << p.list;
}

TEST(DeviceKeys, SafeSerialsAreKeysAndOthersGiveTheGuid) {
    const std::string guid = "030000005e0400008e02000010010000";
    struct Case {
        std::optional<std::string> serial;
        std::string key;
    };
    // Length 64 is the last one accepted; 65 falls back to the GUID. So does a serial with a comma
    // or an equals sign, which would fall apart in a key=value list like those above.
    const Case cases[] = {
        {"XYZ123", "XYZ123"},
        {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
        {"a.b_c-9", "a.b_c-9"},
        {std::string(64, 'S'), std::string(64, 'S')},
        {std::nullopt, guid},
        {"", guid},
        {"x=1,y", guid},
        {"a;b", guid},
        {"with space", guid},
        {std::string(65, 'S'), guid},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceKeyOf(c.serial, guid), c.key) << c.serial.value_or("(none)");
}

}  // namespace
}  // namespace launcher
