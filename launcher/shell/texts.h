#pragma once
// Every text the launcher shows, in its five languages, addressed by number: the main table of 537
// texts and the extra table of 26. An entry a language lacks is English's.
#include <array>
#include <cstddef>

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

}  // namespace launcher
