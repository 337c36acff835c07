// The Game page's rows: the launcher's language, the game's language, low-latency audio and the
// developer keys.
#include <algorithm>
#include <string>

#include "launcher/pages/settings_rows.h"
#include "launcher/shell/language.h"

namespace launcher {

// The rows are rebuilt from the options on each call, and their callbacks hold a reference to
// `options.values`, so the options must outlive the rows.
std::vector<SettingsRow> GameRows(Options& options, const TextTable& texts, std::string_view reserved_keys) {
    OptionValues& v = options.values;
    std::vector<SettingsRow> rows;

    SettingsRow launcher_language = MakeRow("launcher_language", texts[75], texts[76], texts[77]);
    launcher_language.values.push_back(CapText(FillText(texts[78], {LanguageName(SystemLanguage())}), 95));
    // Position 0 stands for the system's language, which shifts the list by one: choosing position
    // 3 stores LanguageList()[2].first, and choosing 0 stores 0.
    for (std::size_t i = 0; i < LanguageList().size(); ++i) {
        launcher_language.values.emplace_back(LanguageList()[i].second);
        if (LanguageList()[i].first == v.launcher_language) launcher_language.index = static_cast<int>(i) + 1;
    }
    launcher_language.on_change = [&v](std::int32_t index) {
        v.launcher_language = index == 0 ? 0 : LanguageList()[index - 1].first;
    };
    rows.push_back(std::move(launcher_language));

    SettingsRow game_language = MakeRow("language", texts[215], texts[216], texts[216]);
    for (int i = 0; i < kGameLanguageCount; ++i) game_language.values.emplace_back(LanguageName(GameLanguageCode(i)));
    // An out-of-range stored value is clamped for display only; the options change when the player
    // steps the row.
    game_language.index = std::clamp(v.game_language, 0, kGameLanguageCount - 1);
    game_language.on_change = [&v](std::int32_t index) { v.game_language = index; };
    rows.push_back(std::move(game_language));

    // The game has no exclusive-mode audio here: the row stays Off and the stored value is kept.
    SettingsRow audio = MakeRow("audio_exclusive", texts[71], texts[119], texts[119]);
    audio.values = {texts[61], texts[60]};
    audio.index = 1;
    audio.disabled = true;
    audio.disabled_text = texts[60];
    audio.on_change = [](std::int32_t) {};
    rows.push_back(std::move(audio));

    SettingsRow debug = MakeRow("debug_hotkeys", texts[79], texts[80], texts[81]);
    debug.values = {texts[61], texts[60]};
    debug.index = v.debug_hotkeys ? 0 : 1;
    // The warning replaces the summary only while the keys are on and some of them are reserved.
    if (v.debug_hotkeys && !reserved_keys.empty()) {
        debug.summary = CapText(FillText(texts[82], {reserved_keys}), 319);
    }
    debug.on_change = [&v](std::int32_t index) { v.debug_hotkeys = index == 0; };
    rows.push_back(std::move(debug));
    return rows;
}

// This changes the values in memory only; SettingsState::Draw saves them once DrawPanelFooter
// reports the reset.
void ResetGamePage(Options& options) { options.values.ResetGame(); }

}  // namespace launcher
