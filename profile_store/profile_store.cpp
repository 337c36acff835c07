#include "profile_store/profile_store.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "profile_store/store_files.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

template <typename Profiles>
auto FindIn(Profiles& profiles, std::string_view id) -> decltype(&profiles.front()) {
    for (auto& profile : profiles) {
        if (profile.id == id) return &profile;
    }
    return nullptr;
}

// One level of "profiles", in listing order; a listing error keeps what was read before it.
std::vector<Profile> ReadProfiles(const fs::path& root) {
    std::vector<Profile> profiles;
    std::error_code error;
    fs::directory_iterator listing(root / "profiles", error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        std::error_code kind_error;
        if (!listing->is_directory(kind_error)) continue;
        if (std::optional<Profile> profile = ReadProfile(listing->path())) profiles.push_back(std::move(*profile));
    }
    return profiles;
}

// The id of a `current = "<id>"` line of a store file that is no TOML as a whole; empty when there is
// none that reads.
std::string CurrentFromDamagedText(std::string_view text) {
    std::string current;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with("current")) continue;
        line.remove_prefix(7);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '"') continue;
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) continue;
        current = std::string(line.substr(1, close - 1));
    }
    return current;
}

}  // namespace

fs::path ProfileStore::Root() {
    if (const char* value = std::getenv("VELMORA_RECOMPS_DIR"); value && *value) return fs::path(value);
    const fs::path data_home = platform::DataHomeFolder();
    return data_home.empty() ? fs::path() : data_home / "Velmora Recomps";
}

ProfileStore ProfileStore::Load() {
    ProfileStore store;
    store.root = Root();
    if (store.root.empty()) return store;

    if (const std::optional<toml::table> file = ParseTomlFile(store.root / "store.toml")) {
        store.loaded = true;
        store.newer_schema = ReadInteger((*file)["schema"], 1) > 1;
        store.current = ReadString((*file)["current"]);
        store.writer = ReadString((*file)["writer"]);
    }
    else if (const std::optional<std::string> bytes = ReadWholeFile(store.root / "store.toml")) {
        // Nothing of a damaged file is lost: the player is told (by the launcher) and can mend it.
        store.damaged = true;
        store.damaged_copy_kept = WriteFileAtomically(store.root / "store.toml.bad", *bytes);
        store.current = CurrentFromDamagedText(*bytes);
    }

    store.profiles = ReadProfiles(store.root);
    // Equal times are ordered by id, so both programs repair `current` to the same profile.
    std::sort(store.profiles.begin(), store.profiles.end(), [](const Profile& a, const Profile& b) {
        return a.created != b.created ? a.created < b.created : a.id < b.id;
    });
    if (!store.profiles.empty() && !store.Find(store.current)) store.current = store.profiles.front().id;
    return store;
}

Profile* ProfileStore::Current() { return FindIn(profiles, current); }
const Profile* ProfileStore::Current() const { return FindIn(profiles, current); }
Profile* ProfileStore::Find(std::string_view id) { return FindIn(profiles, id); }
const Profile* ProfileStore::Find(std::string_view id) const { return FindIn(profiles, id); }

bool ProfileStore::SaveStore(std::string_view writer_text) const {
    if (newer_schema || root.empty()) return false;
    const std::string text = fmt::format(
        "# The players' profiles of the recompilations' launchers (Portico's profile_store).\n"
        "schema = 1\n"
        "current = {}\n"
        "writer = {}\n",
        TomlQuote(current), TomlQuote(writer_text));
    return WriteFileAtomically(root / "store.toml", text);
}

}  // namespace launcher
