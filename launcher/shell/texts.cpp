/*
 * Chooses a language's table by its code and fills the placeholders of a text. The tables are
 * built on first use, with English in the gaps, and are only read afterwards.
 */
#include "launcher/shell/texts.h"

namespace launcher {
namespace {

// The data's order: English, German, French, Spanish, Italian.
std::size_t TableIndex(LanguageCode code) {
    switch (code) {
        case 3: return 1;
        case 4: return 2;
        case 5: return 3;
        case 6: return 4;
        default: return 0;
    }
}

// raw[0] is English, so an entry that is null there stays null in every language that lacks it.
template <typename Table>
std::array<Table, text_data::kLanguageCount> WithFallbacks(const std::array<Table, text_data::kLanguageCount>& raw) {
    std::array<Table, text_data::kLanguageCount> tables;
    for (std::size_t i = 0; i < raw.size(); ++i) tables[i] = WithEnglishFallback(raw[i], raw[0]);
    return tables;
}

}  // namespace

const TextTable& Texts(LanguageCode code) {
    // A function-local static: the first caller builds the tables, any other waits for it.
    static const auto kTables = WithFallbacks(text_data::kMain);
    return kTables[TableIndex(code)];
}

const ExtraTextTable& ExtraTexts(LanguageCode code) {
    static const auto kTables = WithFallbacks(text_data::kExtra);
    return kTables[TableIndex(code)];
}

std::string FillText(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string filled;
    filled.reserve(text.size());
    const std::string_view* next = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The zero stands for the end of the text, so a "%" in last place is copied as it is. "%d
        // of %d%%" with "3" and "5" gives "3 of 5%"; the extra step of `i` skips the placeholder's
        // second character.
        const char after = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '%' && after == '%') {
            filled += '%';
            ++i;
        } else if (text[i] == '%' && (after == 's' || after == 'd') && next != values.end()) {
            filled += *next++;
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

}  // namespace launcher
