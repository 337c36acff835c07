#include "profile_store/unlock_state.h"

#include <fmt/format.h>

#include "profile_store/store_files.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {

std::optional<std::uint32_t> UnlockIdFromKey(std::string_view key) {
    std::size_t i = 0;
    while (i < key.size() && (key[i] == ' ' || (key[i] >= '\t' && key[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
    if (i == key.size() || key[i] < '0' || key[i] > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(key[i] - '0');
        if (magnitude > 0xFFFFFFFFu) return 0xFFFFFFFFu;  // out of range saturates, whatever the sign
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::filesystem::path UnlockStatePath(const Profile& profile, std::uint32_t title_id) {
    return profile.folder / "achievements" / (TitleIdText(title_id) + ".toml");
}

UnlockState ReadUnlockState(const std::filesystem::path& path) {
    UnlockState state;
    const std::optional<toml::table> file = ParseTomlFile(path);
    if (!file) return state;
    const toml::table* unlocked = (*file)["unlocked"].as_table();
    if (!unlocked) return state;
    for (const auto& [key, value] : *unlocked) {
        const std::optional<std::uint32_t> id = UnlockIdFromKey(key.str());
        const toml::table* block = value.as_table();
        if (id && block) state[*id] = ReadInteger((*block)["filetime"], 0);
    }
    return state;
}

std::string UnlockStateText(const UnlockState& state) {
    std::string text = "# Achievement unlock state - managed by ZoDUzad runtime\n\n";
    for (const auto& [id, time] : state) text += fmt::format("[unlocked.{}]\nfiletime = {}\n\n", id, time);
    return text;
}

void MergeUnlockState(UnlockState& profile, const UnlockState& installation) {
    for (const auto& [id, time] : installation) {
        const auto [entry, added] = profile.try_emplace(id, time);
        if (!added && time != 0 && (entry->second == 0 || time < entry->second)) entry->second = time;
    }
}

}  // namespace launcher
