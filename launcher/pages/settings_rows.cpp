// What the three Settings pages' rows share: the shown value and badge, and the text helpers.
#include "launcher/pages/settings_rows.h"

#include <algorithm>
#include <utility>

#include "launcher/ui/utf8.h"

namespace launcher {

// Holds the read side of a settings row: a page fills the lists and an index, and the accessors
// pick what to show. The value, badge, accent and second line share the clamped index, so they
// agree even when the stored index is out of range.
SettingsRow MakeRow(std::string key, std::string label, std::string summary, std::string description) {
    SettingsRow row;
    row.key = std::move(key);
    row.label = std::move(label);
    row.summary = std::move(summary);
    row.description = std::move(description);
    return row;
}

std::int32_t SettingsRow::ClampedIndex() const {
    if (values.empty()) return 0;
    // The empty case returns first, because std::clamp needs an upper bound no lower than 0. With
    // three values, an index of 7 gives 2.
    return std::clamp<std::int32_t>(index, 0, static_cast<std::int32_t>(values.size()) - 1);
}

std::string SettingsRow::ShownValue() const {
    if (disabled) return disabled_text;
    return values.empty() ? std::string() : values[ClampedIndex()];
}

std::string SettingsRow::ShownBadge() const {
    if (disabled || badges.empty()) return {};
    const auto at = static_cast<std::size_t>(ClampedIndex());
    // A badge list shorter than the value list is allowed; values past its end show no badge.
    return at < badges.size() ? badges[at] : std::string();
}

bool SettingsRow::ShownBadgeAccent() const {
    const auto at = static_cast<std::size_t>(ClampedIndex());
    return at < badge_accent.size() && badge_accent[at];
}

std::string SettingsRow::SecondLine() const {
    if (value_summaries.empty()) return summary;
    const auto at = static_cast<std::size_t>(ClampedIndex());
    return at < value_summaries.size() ? value_summaries[at] : summary;
}

std::string CapText(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // With "a×" (bytes 61 C3 97) and a limit of 2, end steps from 97 to the lead byte C3, and "a"
    // remains.
    std::size_t end = max_bytes;
    // Back over the continuation bytes to the lead byte of the character that would be cut.
    while (end > 0 && ui::IsContinuationByte(text[end])) --end;
    text.resize(end);
    return text;
}

std::string SizeText(PixelSize size) {
    return std::to_string(size.width) + " \xC3\x97 " + std::to_string(size.height);
}

}  // namespace launcher
