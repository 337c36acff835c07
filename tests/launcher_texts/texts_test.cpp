/*
 * Checks the launcher's text tables: that they are whole and valid UTF-8, that translations take
 * the same values as English in the same order, and that chosen entries read as expected. Texts
 * and ExtraTexts give the finished tables, in which English fills gaps, while text_data holds the
 * raw ones, where a gap is a null pointer; completeness is therefore tested on both. The helpers
 * at the top scan texts byte by byte, and the placeholder ones follow the rule that "%s" and "%d"
 * take values and "%%" is an escaped percent sign.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <array>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/texts.h"

namespace launcher {
namespace {

// In the order English, German, French, Spanish, Italian, which the columns of TellingRowsAsGiven
// rely on. The codes have a gap at 2, so they are not indexes into text_data.
constexpr LanguageCode kLanguages[] = {1, 3, 4, 5, 6};

// Walks from lead byte to lead byte. An empty text is valid.
bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110
        // for four. A continuation byte in this place matches none of them and gives 0, which is
        // refused below along with a character cut off by the end of the text.
        const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (int k = 1; k < length; ++k) {
            // Bytes after the lead must begin with the bits 10. For "é", C3 A9, A9 >> 6 is 2 and
            // passes.
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// The placeholders ("%s", "%d") in order, "%%" aside; a "%" before anything else is a percent sign
// of the text's own ("77 % of").
std::string PlaceholderSignature(std::string_view text) {
    std::string signature;
    // Stops one short of the end, as a "%" in the last place has nothing after it to form a
    // placeholder.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's' || text[i + 1] == 'd') signature += std::string(text.substr(i, 2)) + ";";
        // Steps over the second character too, so that "%%s" counts as an escaped percent sign
        // followed by an "s" and not as a placeholder.
        if (text[i + 1] == 's' || text[i + 1] == 'd' || text[i + 1] == '%') ++i;
    }
    return signature;
}

// A "%" before a letter, a digit, "$" or a precision that is no placeholder ("%f", "%1$s", "%.1f")
// would show as it stands: a slip in the data.
bool HasStrayConversion(std::string_view text) {
    // The character tests of the C library are undefined for negative values, which a plain char
    // above 0x7F can have, hence the cast.
    const auto is = [](auto test, char c) { return test(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        const char next = text[i + 1];
        // The zero stands for the end of the text. It is no digit, so a text that ends in "33 %."
        // does not count as a precision.
        const char after = i + 2 < text.size() ? text[i + 2] : '\0';
        if (next == '%' || next == 's' || next == 'd') {
            ++i;
            continue;
        }
        // "%1$s" is caught by its digit and "%.1f" by the point with a digit after it. In "77 %
        // of" a space follows the sign, so it passes.
        if (is(::isalnum, next) || next == '$' || (next == '.' && is(::isdigit, after))) return true;
    }
    return false;
}

TEST(TextTables, EnglishIsCompleteAndEveryTableIsWhole) {
    for (LanguageCode code : kLanguages) {
        SCOPED_TRACE(code);
        const TextTable& texts = Texts(code);
        const ExtraTextTable& extra = ExtraTexts(code);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Stops before a null pointer is turned into a string_view, which would be undefined.
            ASSERT_NE(texts[i], nullptr) << i;
            EXPECT_TRUE(ValidUtf8(texts[i])) << i;
        }
        for (std::size_t i = 0; i < extra.size(); ++i) {
            ASSERT_NE(extra[i], nullptr) << "x" << i;
            EXPECT_TRUE(ValidUtf8(extra[i])) << "x" << i;
        }
        // The last valid indexes are therefore 536 and 56. Adding or removing an entry means
        // changing these counts, and the numbers used in the tests below if entries move.
        EXPECT_EQ(texts.size(), 537u);
        EXPECT_EQ(extra.size(), 57u);
    }
    // Every language's data gives every entry itself: none falls back to English.
    for (std::size_t language = 0; language < text_data::kLanguageCount; ++language) {
        for (std::size_t i = 0; i < text_data::kMainCount; ++i) {
            // Looks at the raw data, because in the tables above a gap would already be hidden by
            // the English text.
            EXPECT_NE(text_data::kMain[language][i], nullptr) << "language " << language << " text " << i;
        }
        for (std::size_t i = 0; i < text_data::kExtraCount; ++i) {
            EXPECT_NE(text_data::kExtra[language][i], nullptr) << "language " << language << " extra " << i;
        }
    }
}

TEST(TextTables, TranslationsKeepEnglishPlaceholders) {
    const TextTable& english = Texts(1);
    for (LanguageCode code : {3, 4, 5, 6}) {
        const TextTable& texts = Texts(code);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Compares order as well as number: "%s %d" gives "%s;%d;" and differs from "%d %s",
            // which would put the values in each other's places.
            EXPECT_EQ(PlaceholderSignature(texts[i]), PlaceholderSignature(english[i])) << "language " << code << " text " << i;
        }
    }
    for (LanguageCode code : kLanguages) {
        for (std::size_t i = 0; i < english.size(); ++i) EXPECT_FALSE(HasStrayConversion(Texts(code)[i])) << code << " " << i;
        for (const char* text : ExtraTexts(code)) EXPECT_FALSE(HasStrayConversion(text)) << code << " " << text;
    }
    // The helpers are tried on fixed texts too, since a helper that found nothing would let the
    // loops above pass.
    EXPECT_EQ(PlaceholderSignature("%d / %d · 100%% %s, 77 % of, 33 %."), "%d;%d;%s;");
    EXPECT_TRUE(HasStrayConversion("%.1f s"));
    EXPECT_TRUE(HasStrayConversion("%1$s"));
    EXPECT_FALSE(HasStrayConversion("77 % of, 33 %. 50 %, 100%%"));
}

TEST(TextTables, FillingTakesPlaceholdersOnlyAndLeavesPercentSigns) {
    struct Case {
        std::string filled;
        const char* expected;
    };
    // A value put in is not scanned again: "%s%d" arrives as it stands and does not use up a
    // value. A placeholder with no value left stays in the text, as does a lone "%", while "%%"
    // becomes one sign.
    const Case cases[] = {
        {FillText("Version %s", {"0.1.0"}), "Version 0.1.0"},
        {FillText("%d / %d achievements · %d / %d G", {"3", "10", "40", "200"}), "3 / 10 achievements · 40 / 200 G"},
        {FillText("Ultra Quality 77 % of the lines, Performance 50 %. FSR 1", {}),
         "Ultra Quality 77 % of the lines, Performance 50 %. FSR 1"},
        {FillText("77 % of %s", {"1080"}), "77 % of 1080"},
        {FillText("100%% done", {}), "100% done"},
        {FillText("a value %s holding %s", {"%s%d"}), "a value %s%d holding %s"},
        {FillText("ends in %", {"x"}), "ends in %"},
        {FillText("%s", {"ü…×"}), "ü…×"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.filled, c.expected);
    // The settings' upscaling description holds percent signs of its own in every language.
    for (LanguageCode code : kLanguages) {
        EXPECT_NE(std::string_view(Texts(code)[93]).find("77 %"), std::string_view::npos) << code;
        // The spare value has no placeholder to go to, so the text must come back unchanged.
        EXPECT_EQ(FillText(Texts(code)[93], {"unused"}), Texts(code)[93]) << code;
    }
    EXPECT_NE(std::string_view(Texts(1)[93]).find("77 % of"), std::string_view::npos);
}

TEST(TextTables, TellingRowsAsGiven) {
    struct Row {
        // Shifting by one keeps extra entry 0 apart from main entry 0. Extra entry 17 is written
        // as -18, and -1 - (-18) gives 17 back in the loop below.
        int index;  // -1 - n for extra entry n
        const char* texts[5];  // English, German, French, Spanish, Italian
    };
    const Row rows[] = {
        {0, {"Play", "Spielen", "Jouer", "Jugar", "Gioca"}},
        {9, {"Version %s", "Version %s", "Version %s", "Versión %s", "Versione %s"}},
        {18, {"PLAY", "SPIELEN", "JOUER", "JUGAR", "GIOCA"}},
        {78, {"Automatic (%s)", "Automatisch (%s)", "Automatique (%s)", "Automático (%s)", "Automatica (%s)"}},
        {291, {".", ",", ",", ",", ","}},
        {299,
         {"The game closed with an error (code %s).", "Das Spiel wurde mit einem Fehler beendet (Code %s).",
          "Le jeu s'est fermé avec une erreur (code %s).", "El juego se cerró con un error (código %s).",
          "Il gioco si è chiuso con un errore (codice %s)."}},
        {369,
         {"Mon,Tue,Wed,Thu,Fri,Sat,Sun", "Mo,Di,Mi,Do,Fr,Sa,So", "Lun,Mar,Mer,Jeu,Ven,Sam,Dim",
          "Lun,Mar,Mié,Jue,Vie,Sáb,Dom", "Lun,Mar,Mer,Gio,Ven,Sab,Dom"}},
        {497,
         {"%d / %d achievements · %d / %d G", "%d / %d Erfolge · %d / %d G", "%d / %d succès · %d / %d G",
          "%d / %d logros · %d / %d G", "%d / %d obiettivi · %d / %d G"}},
        {-1 - 0,
         {"Welcome backstage", "Willkommen im Backstage", "Bienvenue en coulisses", "Bienvenido al backstage",
          "Benvenuto nel backstage"}},
        {-1 - 17,
         {"The stage is yours!", "Die Bühne gehört dir!", "La scène est à vous !", "¡El escenario es tuyo!",
          "Il palco è tuo!"}},
        {-1 - 22,
         {"Strum when a fret is pressed", "Anschlag beim Drücken eines Bunds", "Gratter en appuyant sur une frette",
          "Activar rasgueo al presionar botón", "Plettrata alla pressione di un tasto"}},
        {-1 - 24, {"Guitar", "Gitarre", "Guitare", "Guitarra", "Chitarra"}},
        {-1 - 25, {"Vocals", "Gesang", "Chant", "Voz", "Voce"}},
    };
    for (const Row& row : rows) {
        for (int language = 0; language < 5; ++language) {
            // Names the row and language of a failed comparison, which the loop would otherwise
            // leave unclear.
            SCOPED_TRACE(std::to_string(row.index) + " in language " + std::to_string(kLanguages[language]));
            const char* text = row.index >= 0 ? Texts(kLanguages[language])[row.index]
                                              : ExtraTexts(kLanguages[language])[-1 - row.index];
            EXPECT_STREQ(text, row.texts[language]);
        }
    }
}

TEST(TextTables, DayNamesSplitIntoSeven) {
    for (LanguageCode code : kLanguages) {
        // The names of the days share one entry, divided by commas, so a translation with a comma
        // too many or too few would shift the days.
        std::stringstream days(Texts(code)[369]);
        std::vector<std::string> names;
        for (std::string name; std::getline(days, name, ',');) names.push_back(name);
        EXPECT_EQ(names.size(), 7u) << code;
    }
}

TEST(TextTables, OtherCodesAreEnglish) {
    for (LanguageCode code : {0, 2, 7, -1}) {
        // Compares addresses: an unknown code must give the very same table as English, not merely
        // one with equal texts.
        EXPECT_EQ(&Texts(code), &Texts(1)) << code;
        EXPECT_EQ(&ExtraTexts(code), &ExtraTexts(1)) << code;
    }
    // Shows that the addresses above can differ at all.
    EXPECT_NE(&Texts(3), &Texts(1));
}

TEST(TextTables, MissingEntryFallsBackAloneAndProgramNamesFitThisPlatform) {
    std::array<const char*, 4> english = {"a", "b", "c", "d"};
    // The null pointer marks the missing entry. Only this place may take the English "b"; its
    // neighbours stay German.
    std::array<const char*, 4> german = {"A", nullptr, "C", "D"};
    EXPECT_EQ(WithEnglishFallback(german, english), (std::array<const char*, 4>{"A", "b", "C", "D"}));
    EXPECT_STREQ(Texts(1)[302], "%s needs OpenGL 3.3, which could not be started.");
    EXPECT_STREQ(Texts(3)[302], "%s braucht OpenGL 3.3, das nicht gestartet werden konnte.");
}

TEST(TextTables, FirstCallFromManyThreads) {
    // Sized before the threads start, so no thread moves the storage, and each writes only its own
    // element, which needs no lock.
    std::vector<const TextTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Texts(4); });
    // The results are read only after the joins, which make the writes visible to this thread.
    for (std::thread& t : threads) t.join();
    // A set of one address means that the eight threads were given the same table.
    EXPECT_EQ(std::set<const TextTable*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_STREQ((*seen[0])[0], "Jouer");
}

}  // namespace
}  // namespace launcher
