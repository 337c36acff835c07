/*
 * Checks that the embedded fonts can draw the launcher's texts. The characters of the main and
 * extra tables in five languages are gathered, their upper case is added, and each font is then
 * asked for a glyph for them.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stb_truetype.h>
#include <wctype.h>

#include <set>
#include <string>

#include "launcher/shell/texts.h"
#include "launcher/ui/font_data.h"

namespace launcher {
namespace {

std::set<char32_t> CodePoints(std::string_view text) {
    std::set<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; the loop adds six bits per following byte. For
        // "é", C3 A9: C3 & 1F is 3, then 3 << 6 | 29 gives E9.
        char32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
        points.insert(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// Every character of every table, and its upper case (the pages upper-case many texts).
std::set<char32_t> AllCharacters() {
    // The default C locale upper-cases only ASCII, so "é" needs a UTF-8 one. If it is missing,
    // characters are kept as they are.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::set<char32_t> all;
    for (LanguageCode code : {1, 3, 4, 5, 6}) {
        for (const char* text : Texts(code)) all.merge(CodePoints(text));
        for (const char* text : ExtraTexts(code)) all.merge(CodePoints(text));
    }
    std::set<char32_t> upper;
    for (char32_t c : all) upper.insert(utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8)) : c);
    all.merge(upper);
    if (utf8) freelocale(utf8);
    for (char32_t control : {U'\n', U'\t', U'\r'}) all.erase(control);
    return all;
}

TEST(FontCoverage, EveryCharacterOfTheTablesHasAGlyph) {
    const std::set<char32_t> characters = AllCharacters();
    // An almost empty set would let the loops below pass without testing much.
    ASSERT_GT(characters.size(), 60u);
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(utf8, static_cast<locale_t>(0));
    for (int font = 0; font < 7; ++font) {
        const ui::EmbeddedFont data = ui::EmbeddedFontData(font);
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, data.bytes, stbtt_GetFontOffsetForIndex(data.bytes, 0)));
        const bool oswald = font >= 4;  // Oswald draws titles: letters only
        for (char32_t c : characters) {
            // ASCII is still checked in full for these fonts; only non-letters above 0x7F are
            // passed over.
            if (oswald && !iswalpha_l(static_cast<wint_t>(c), utf8) && c > 0x7F) continue;
            EXPECT_NE(stbtt_FindGlyphIndex(&info, static_cast<int>(c)), 0)
                << "font " << font << " lacks U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    freelocale(utf8);
}

}  // namespace
}  // namespace launcher
