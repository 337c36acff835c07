#pragma once
// The launcher's languages: the codes stored as `launcher_language`, the one the system asks for,
// and the names the settings show.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace launcher {

// 0 follows the system (only as an option value), 1 English, 3 German, 4 French, 5 Spanish,
// 6 Italian; every other number is no language.
using LanguageCode = std::int32_t;
// English, the log's language and every missing text's.
inline constexpr LanguageCode kEnglish = 1;

// From the environment, as gettext reads it: the first non-empty of LANGUAGE (its first
// colon-separated item), LC_ALL, LC_MESSAGES and LANG; its language part names German, French,
// Spanish or Italian, everything else is English.
LanguageCode SystemLanguage();

// 1, 3, 4, 5 and 6 as they are; anything else the system's language.
LanguageCode ResolveLanguage(LanguageCode code);

// "English", "Deutsch", "Français", "Español", "Italiano"; "English" for anything else.
std::string_view LanguageName(LanguageCode code);

// The five languages in the order the settings offer them.
const std::array<std::pair<LanguageCode, std::string_view>, 5>& LanguageList();

}  // namespace launcher
