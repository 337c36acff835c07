/*
 * Maps the environment's locale, or a stored code, to one of five language codes, and a code to
 * its display name. ResolveLanguage asks SystemLanguage only for codes outside the list;
 * LanguageName searches the table that LanguageList returns.
 */
#include "launcher/shell/language.h"

#include <cstdlib>
#include <string>

namespace launcher {
namespace {

std::string_view EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

std::string_view PreferredLocale() {
    std::string_view language = EnvironmentValue("LANGUAGE");
    // "de:en" gives "de"; without a colon, find returns npos and the whole value stays. A value
    // that starts with a colon gives an empty view, so the next variables decide.
    language = language.substr(0, language.find(':'));
    if (!language.empty()) return language;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string_view value = EnvironmentValue(name);
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace

LanguageCode SystemLanguage() {
    const std::string_view locale = PreferredLocale();
    // "de_DE.UTF-8" becomes "de"; "C" or an empty locale stays as it is and ends as English.
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    if (language == "de") return 3;
    if (language == "fr") return 4;
    if (language == "es") return 5;
    if (language == "it") return 6;
    return 1;
}

LanguageCode ResolveLanguage(LanguageCode code) {
    switch (code) {
        case 1: case 3: case 4: case 5: case 6: return code;
        default: return SystemLanguage();
    }
}

std::string_view LanguageName(LanguageCode code) {
    for (const auto& [language, name] : LanguageList()) {
        if (language == code) return name;
    }
    return "English";
}

const std::array<std::pair<LanguageCode, std::string_view>, 5>& LanguageList() {
    static constexpr std::array<std::pair<LanguageCode, std::string_view>, 5> kLanguages{{
        {3, "Deutsch"}, {1, "English"}, {5, "Español"}, {4, "Français"}, {6, "Italiano"},
    }};
    return kLanguages;
}

}  // namespace launcher
