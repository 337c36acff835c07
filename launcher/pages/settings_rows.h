#pragma once
// The rows of the three Settings pages: what each row shows and how a new value reaches the options.
// Rows are built afresh every frame from the current options and dropped at its end.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/shell/texts.h"

namespace launcher {

struct SettingsRow {
    std::string key;  // the row's id scope
    std::string label;
    std::string summary;
    std::vector<std::string> value_summaries;  // when not empty, one per value, shown in place of `summary`
    std::string description;
    std::vector<std::string> values;
    std::vector<std::string> badges;  // when not empty, one per value ("" for none)
    std::vector<bool> badge_accent;   // per value: accent style, else warning style
    std::int32_t index = 0;
    bool disabled = false;
    std::string disabled_text;
    std::string heading;  // drawn above the row when not empty
    std::function<void(std::int32_t)> on_change;

    std::int32_t ClampedIndex() const;
    // Has arrows, position marks and value editing.
    bool Changeable() const { return !disabled && values.size() >= 2; }
    std::string ShownValue() const;
    std::string ShownBadge() const;
    bool ShownBadgeAccent() const;
    // The line under the label: the current value's summary when there are some.
    std::string SecondLine() const;
};

SettingsRow MakeRow(std::string key, std::string label, std::string summary = {}, std::string description = {});

// The options' rows of each page. The Video rows correct a stored upscaling quality or internal
// resolution that the current output does not offer.
std::vector<SettingsRow> VideoRows(Options& options, const TextTable& texts);
std::vector<SettingsRow> GraphicsRows(Options& options, const TextTable& texts, const ExtraTextTable& extra);
// `reserved_keys`: the keyboard bindings that sit on the developer keys, joined; empty for none.
std::vector<SettingsRow> GameRows(Options& options, const TextTable& texts, std::string_view reserved_keys);

// What each page's reset button restores.
void ResetVideoPage(Options& options);
void ResetGraphicsPage(Options& options);
void ResetGamePage(Options& options);

// A filled text cut to at most `max_bytes`, back to the last whole UTF-8 character.
std::string CapText(std::string text, std::size_t max_bytes);
// "width × height".
std::string SizeText(PixelSize size);

}  // namespace launcher
