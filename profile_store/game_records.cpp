// The games registered in the profile root: their files, pictures and achievement lists.
#include <system_error>

#include <fmt/format.h>

#include "profile_store/file_copy.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path GameFolder(const fs::path& root, std::uint32_t title_id) { return root / "games" / TitleIdText(title_id); }

// Whether every key the launchers write holds a value of its kind (or is absent).
bool HoldsGameKinds(const toml::table& file) {
    for (const char* key : {"name", "icon", "launcher", "version"}) {
        // An absent key passes, so a file with only some of the keys is not damaged.
        if (file.contains(key) && !file[key].is_string()) return false;
    }
    for (const char* key : {"accent", "seen"}) {
        if (file.contains(key) && !IntegerValue(file[key])) return false;
    }
    return true;
}

}  // namespace

std::optional<GameRecord> ReadGame(const fs::path& folder, std::optional<DamagedFile>* damage, std::string* found) {
    // Cleared before the first return, so a report left from an earlier call cannot be taken for
    // this folder's.
    if (damage) damage->reset();
    if (!IsTitleIdName(folder.filename())) return std::nullopt;
    std::optional<DamagedFile> damaged;
    const fs::path path = folder / "game.toml";
    std::optional<std::string> bytes = ReadStoreFile(path, damaged);
    // Handed over before the return below, because an unreadable file yields no record and this is
    // the caller's only sign of it.
    if (damage) *damage = damaged;
    if (!bytes) return std::nullopt;
    std::optional<toml::table> file = ParseToml(*bytes);
    bool damaged_file = false;
    // Empty bytes are tested apart because an empty document is valid TOML and would parse without
    // complaint.
    if (!file || bytes->empty() || !HoldsGameKinds(*file)) {
        damaged_file = true;
        if (damage) *damage = DamagedFile{path, false, false, {}};
        // Only a failed parse falls back to single lines; a table with a value of the wrong kind
        // is kept as parsed.
        if (!file) file = ReadLinesThatRead(*bytes, false).table;
    }
    // Moved out only after the last use of `bytes`, yet before the next return: WriteGame needs
    // the bytes for the ".bad" copy even when no record comes of them.
    if (found) *found = std::move(*bytes);
    // A damaged file of which no line read holds no game to list: its launcher writes it anew.
    if (damaged_file && file->empty()) return std::nullopt;
    const toml::table& values = *file;
    GameRecord record;
    // std::stoul throws on text that is no number, so this relies on the folder name check at the
    // top.
    record.title_id = static_cast<std::uint32_t>(std::stoul(folder.filename().native(), nullptr, 16));
    record.name = ReadString(values["name"]);
    record.accent = static_cast<std::uint32_t>(ReadInteger(values["accent"], 0));
    record.icon = ReadString(values["icon"]);
    record.launcher = Utf8ToPath(ReadString(values["launcher"]));
    record.version = ReadString(values["version"]);
    record.seen = ReadInteger(values["seen"], 0);
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(folder / "icon.png", error))) record.icon_file = folder / "icon.png";
    record.folder = folder;
    return record;
}

std::string GameFileText(const GameRecord& record) {
    // The title id is not written, as ReadGame takes it from the folder's name. `accent` goes out
    // in decimal: 0xFF8000 becomes 16744448.
    return fmt::format(
        "# A game whose launcher ran: what the other launchers show of it.\n"
        "name = {}\naccent = {}\nicon = {}\nlauncher = {}\nversion = {}\nseen = {}\n",
        TomlQuote(record.name), record.accent, TomlQuote(record.icon), TomlQuote(PathToUtf8(record.launcher)),
        TomlQuote(record.version), record.seen);
}

std::vector<GameRecord> ProfileStore::ReadGames(const fs::path& root) {
    std::vector<GameRecord> games;
    if (root.empty()) return games;
    std::error_code error;
    fs::directory_iterator listing(root / "games", error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        // Entries that give no record are skipped, and the games come in listing order, which is
        // unspecified.
        if (std::optional<GameRecord> record = ReadGame(listing->path())) games.push_back(std::move(*record));
    }
    return games;
}

bool ProfileStore::WriteGame(const GameRecord& record) const {
    if (newer_schema || root.empty() || record.title_id == 0) return false;
    // What stands there unread is never replaced, and a damaged record only once its copy is kept.
    std::optional<DamagedFile> damage;
    std::string found;
    // Called for `damage` and `found` alone; the record is dropped. A missing file leaves `damage`
    // empty, so a first registration passes MayReplace.
    ReadGame(GameFolder(root, record.title_id), &damage, &found);
    if (!MayReplace(damage, found)) return false;
    return WriteFileAtomically(GameFolder(root, record.title_id) / "game.toml", GameFileText(record));
}

bool ProfileStore::WriteGameIcon(std::uint32_t title_id, std::span<const std::uint8_t> png) const {
    if (newer_schema || title_id == 0 || root.empty() || png.empty()) return false;
    const fs::path path = GameFolder(root, title_id) / "icon.png";
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // A missing icon reads as empty here and cannot match, since an empty `png` was refused above.
    // Equal bytes are not written again, which leaves the file's time alone.
    if (ReadWholeFile(path).value_or(std::string()) == bytes) return true;
    return WriteFileAtomically(path, bytes);
}

fs::path ProfileStore::GameAchievementsFolder(std::uint32_t title_id) const {
    return GameFolder(root, title_id) / "achievements";
}

// The list's last-write time decides whether anything is copied. A list saved at 10:00 gives a
// copy marked 10:00, so the next call returns early; once the source is saved at 10:05, icons and
// list are copied again.
bool ProfileStore::ImportAchievementList(std::uint32_t title_id, const fs::path& folder) const {
    if (newer_schema || root.empty()) return false;
    const std::string list_name = TitleIdText(title_id) + ".info.toml";
    const fs::path source_list = folder / list_name;
    const fs::path source_icons = folder / TitleIdText(title_id);
    const fs::path destination = GameAchievementsFolder(title_id);
    const fs::path destination_list = destination / list_name;

    std::error_code error;
    if (!fs::exists(fs::status(source_list, error))) return false;
    const fs::file_time_type copy_time = fs::last_write_time(destination_list, error);
    // An error here means there is no copy whose time can be read, so the import goes ahead.
    if (!error) {
        const fs::file_time_type source_time = fs::last_write_time(source_list, error);
        if (error || source_time <= copy_time) return true;
    }
    // Icons are optional: without the folder, or when it is a link, only the list is copied.
    if (fs::is_directory(fs::symlink_status(source_icons, error))) {
        std::int32_t copied = 0;
        std::string copy_error;
        // The icons go before the list. If they fail, the destination list keeps its old time or
        // stays absent, and the next call tries again.
        if (!CopyFolder(source_icons, destination / TitleIdText(title_id), copied, copy_error)) return false;
    }
    fs::create_directories(destination, error);
    // A failure to create the folder is not tested above because it surfaces here, where the copy
    // clears `error` and then fails itself.
    return CopyFileKeepingTime(source_list, destination_list, error);
}

}  // namespace launcher
