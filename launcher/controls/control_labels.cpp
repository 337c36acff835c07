/*
 * Turns one language's fifteen texts into the guitar's control table and finds entries in it. The
 * language code picks a positional text list, the builder spreads it over three sections, and the
 * finished table stays in a function-local static. The entries hold string views, so a table is
 * valid only as long as the texts behind it; here those are string literals, which last for the
 * whole run.
 */
#include "launcher/controls/control_labels.h"

namespace launcher {
namespace {

using Texts = std::array<std::string_view, kGuitarLabelTextCount>;

// Position is the contract with BuildGuitarControlLabels: 0 to 2 are section titles, 3 to 7 frets,
// 8 to 10 the strum and whammy labels, 11 the whammy glyph, 12 to 14 the alternatives. A list that
// is too short still compiles and ends in empty views, so a new text has to go into all five
// lists.
constexpr Texts kEnglish{"Guitar · Frets", "Guitar · Strum and effects", "Menus", "Green fret", "Red fret",
                         "Yellow fret", "Blue fret", "Orange fret", "Strum up", "Strum down", "Whammy bar", "WHAM",
                         "D-pad up", "D-pad down", "Right stick"};
constexpr Texts kGerman{"Gitarre · Bünde", "Gitarre · Anschlag und Effekte", "Menüs", "Grüner Bund", "Roter Bund",
                        "Gelber Bund", "Blauer Bund", "Oranger Bund", "Anschlag hoch", "Anschlag runter",
                        "Whammy-Hebel", "WHAM", "Steuerkreuz hoch", "Steuerkreuz runter", "Rechter Stick"};
constexpr Texts kFrench{"Guitare · Frettes", "Guitare · Grattage et effets", "Menus", "Frette verte", "Frette rouge",
                        "Frette jaune", "Frette bleue", "Frette orange", "Grattage haut", "Grattage bas",
                        "Levier de vibrato", "VIBR", "Croix haut", "Croix bas", "Stick droit"};
constexpr Texts kSpanish{"Guitarra · Trastes", "Guitarra · Rasgueo y efectos", "Menús", "Traste verde",
                         "Traste rojo", "Traste amarillo", "Traste azul", "Traste naranja", "Rasgueo arriba",
                         "Rasgueo abajo", "Palanca de trémolo", "TRÉM", "Cruceta arriba", "Cruceta abajo",
                         "Stick derecho"};
constexpr Texts kItalian{"Chitarra · Tasti", "Chitarra · Plettro ed effetti", "Menu", "Tasto verde", "Tasto rosso",
                         "Tasto giallo", "Tasto blu", "Tasto arancione", "Plettrata su", "Plettrata giù",
                         "Leva del vibrato", "VIBR", "Croce su", "Croce giù", "Levetta destra"};

// Plain 0xRRGGBB without alpha, unlike the drawing colours of the pages. DrawingColour converts
// them: 0x2a2a30 becomes 0xff302a2a.
constexpr std::uint32_t kFretInk = 0x0e0e10;
constexpr std::uint32_t kGlyphFill = 0x2a2a30;
constexpr std::uint32_t kGlyphInk = 0xc9c9d0;

}  // namespace

// Entries follow the order in which the rows read, not the control index, so 13 (yellow) stands
// before 12 (blue).
GuitarControlTable BuildGuitarControlLabels(const Texts& t) {
    return GuitarControlTable{{
        {t[0],
         {{10, "", 0x3fae5f, kFretInk, t[3], std::nullopt},
          {11, "", 0xd9443a, kFretInk, t[4], std::nullopt},
          {13, "", 0xe8c547, kFretInk, t[5], std::nullopt},
          {12, "", 0x3e82d6, kFretInk, t[6], std::nullopt},
          {14, "", 0xeb8a35, kFretInk, t[7], std::nullopt}}},
        {t[1],
         {{18, "↑", kGlyphFill, kGlyphInk, t[8], t[12]},
          {19, "↓", kGlyphFill, kGlyphInk, t[9], t[13]},
          {8, t[11], kGlyphFill, kGlyphInk, t[10], t[14]},
          {23, "FC", kGlyphFill, 0xc5dc3a, "Flarecharge", std::nullopt}}},
        {t[2], {{22, "START", kGlyphFill, kGlyphInk, "Start", std::nullopt}}},
    }};
}

// One static per case means a language is built when it is first asked for, and references handed
// out earlier stay valid after a language change.
const GuitarControlTable& GuitarControlLabels(int language_code) {
    switch (language_code) {
        case 3: { static const GuitarControlTable table = BuildGuitarControlLabels(kGerman); return table; }
        case 4: { static const GuitarControlTable table = BuildGuitarControlLabels(kFrench); return table; }
        case 5: { static const GuitarControlTable table = BuildGuitarControlLabels(kSpanish); return table; }
        case 6: { static const GuitarControlTable table = BuildGuitarControlLabels(kItalian); return table; }
        default: { static const GuitarControlTable table = BuildGuitarControlLabels(kEnglish); return table; }
    }
}

// The result points into the caller's table, so it must not outlive that table. Control 8, for
// example, passes the five frets and both strums before it matches the whammy bar.
const GuitarControl* FindGuitarControl(const GuitarControlTable& table, int control) {
    for (const GuitarControlSection& section : table) {
        for (const GuitarControl& entry : section.controls) {
            if (entry.control == control) return &entry;
        }
    }
    return nullptr;
}

}  // namespace launcher
