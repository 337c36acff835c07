#pragma once
// Every text the launcher shows, in its five languages, addressed by number: the main table of 537
// texts and the extra table of 54. An entry a language lacks is English's.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher/shell/language.h"
#include "launcher/shell/text_data.h"

namespace launcher {

using TextTable = text_data::RawMainTable;
using ExtraTextTable = text_data::RawExtraTable;

// 3 German, 4 French, 5 Spanish, 6 Italian, any other code English. Built once, on the first call
// from any thread; the result lives for the whole process.
const TextTable& Texts(LanguageCode code);
const ExtraTextTable& ExtraTexts(LanguageCode code);

// `language` with each missing entry taken from `english`.
template <std::size_t N>
std::array<const char*, N> WithEnglishFallback(const std::array<const char*, N>& language,
                                               const std::array<const char*, N>& english) {
    std::array<const char*, N> table = language;
    for (std::size_t i = 0; i < N; ++i) {
        if (!table[i]) table[i] = english[i];
    }
    return table;
}

// A text of the tables with its placeholders filled: each "%s" or "%d" takes the next of `values` in
// order (one left without a value stays as it is), "%%" gives "%", and every other "%" is the text's
// own ("77 % of the screen's lines"). The
// texts are never handed to printf as formats: one with a percent sign of its own would read
// arguments that are not there.
std::string FillText(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace launcher
