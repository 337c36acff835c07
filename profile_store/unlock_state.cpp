#include "profile_store/unlock_state.h"

#include <fmt/format.h>

#include "profile_store/damaged_file.h"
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

namespace {

// The unlocks of a parsed file: every key under "unlocked" that names an id and holds a table.
void AddUnlocks(const toml::table& file, UnlockState& state) {
    const toml::table* unlocked = file["unlocked"].as_table();
    if (!unlocked) return;
    for (const auto& [key, value] : *unlocked) {
        const std::optional<std::uint32_t> id = UnlockIdFromKey(key.str());
        const toml::table* block = value.as_table();
        if (id && block) state[*id] = ReadInteger((*block)["filetime"], 0);
    }
}

// Whether the file is of the form the runtime writes: "unlocked" a table (or absent), and every
// unlock's time a number.
bool HoldsUnlockKinds(const toml::table& file) {
    if (!file.contains("unlocked")) return true;
    const toml::table* unlocked = file["unlocked"].as_table();
    if (!unlocked) return false;
    for (const auto& [key, value] : *unlocked) {
        const toml::table* block = value.as_table();
        if (block && block->contains("filetime") && !IntegerValue((*block)["filetime"])) return false;
    }
    return true;
}

// A file that does not parse whole, read one "[...]" block at a time: each block that parses on its
// own gives its unlock, so damage in one block loses no other.
UnlockState UnlocksOfBlocksThatParse(std::string_view text) {
    UnlockState state;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t next = text.find("\n[", from);
        next = next == std::string_view::npos ? text.size() : next + 1;
        if (const std::optional<toml::table> block = ParseToml(text.substr(from, next - from))) {
            UnlockState found;
            AddUnlocks(*block, found);
            state.insert(found.begin(), found.end());
        }
        from = next;
    }
    return state;
}

}  // namespace

UnlockState ReadUnlockState(const std::filesystem::path& path, std::optional<DamagedFile>* damage, std::string* found) {
    UnlockState state;
    std::optional<DamagedFile> damaged;
    std::optional<std::string> bytes = ReadStoreFile(path, damaged);
    if (bytes) {
        const std::optional<toml::table> file = ParseToml(*bytes);
        // No bytes at all are no file the runtime wrote (its file always starts with its header).
        if (!file || bytes->empty() || !HoldsUnlockKinds(*file)) damaged = DamagedFile{path, false, false, {}};
        if (file) {
            AddUnlocks(*file, state);
        } else {
            state = UnlocksOfBlocksThatParse(*bytes);
        }
        if (found) *found = std::move(*bytes);
    }
    if (damage) *damage = std::move(damaged);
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
