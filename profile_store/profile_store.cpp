#include "profile_store/profile_store.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "profile_store/play_time.h"
#include "profile_store/store_files.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"
#include "profile_store/unlock_state.h"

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

// A damaged file read in part is kept as "<file>.bad" and written anew from what was read, so the
// part that read is never lost and the player hears of the damage once.
void MendDamagedFile(std::optional<DamagedFile>& damage, const std::string& found, const std::string& text,
                     std::vector<DamagedFile>& damaged_files) {
    if (!damage) return;
    if (!damage->unreadable && KeepDamagedCopy(*damage, found)) WriteFileAtomically(damage->path, text);
    damaged_files.push_back(std::move(*damage));
}

// The "<TID>.toml" files of `folder`, each handed to `mend`.
template <typename Mend>
void ForEachTitleFile(const fs::path& folder, Mend&& mend) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        const fs::path& path = listing->path();
        if (path.extension() == ".toml" && IsTitleIdName(path.stem())) mend(path);
    }
}

// The play-time and unlock-state files of a profile's folder, mended where damaged.
void MendTitleFiles(const fs::path& profile_folder, std::vector<DamagedFile>& damaged_files) {
    ForEachTitleFile(profile_folder / "games", [&](const fs::path& path) {
        std::optional<DamagedFile> damage;
        std::string found;
        const PlayTime time = ReadPlayTime(path, &damage, &found);
        MendDamagedFile(damage, found, PlayTimeText(time), damaged_files);
    });
    ForEachTitleFile(profile_folder / "achievements", [&](const fs::path& path) {
        std::optional<DamagedFile> damage;
        std::string found;
        const UnlockState state = ReadUnlockState(path, &damage, &found);
        MendDamagedFile(damage, found, UnlockStateText(state), damaged_files);
    });
}

// One level of "profiles", in listing order; a listing error keeps what was read before it. Damaged
// files are mended unless the store is a newer launcher's.
std::vector<Profile> ReadProfiles(const fs::path& root, bool mend, std::vector<DamagedFile>& damaged_files) {
    std::vector<Profile> profiles;
    std::error_code error;
    fs::directory_iterator listing(root / "profiles", error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        std::error_code kind_error;
        if (!listing->is_directory(kind_error)) continue;
        std::optional<DamagedFile> damage;
        std::string found;
        std::optional<Profile> profile = ReadProfile(listing->path(), &damage, &found);
        if (mend && profile) {
            MendDamagedFile(damage, found, ProfileFileText(*profile), damaged_files);
            MendTitleFiles(profile->folder, damaged_files);
        } else if (mend && damage) {
            damaged_files.push_back(std::move(*damage));
        }
        if (profile) profiles.push_back(std::move(*profile));
    }
    return profiles;
}

// The games' records under "games", mended where damaged.
void MendGames(const fs::path& root, std::vector<DamagedFile>& damaged_files) {
    std::error_code error;
    fs::directory_iterator listing(root / "games", error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        std::optional<DamagedFile> damage;
        std::string found;
        const std::optional<GameRecord> record = ReadGame(listing->path(), &damage, &found);
        if (record) {
            MendDamagedFile(damage, found, GameFileText(*record), damaged_files);
        } else if (damage) {
            // Nothing of it read: kept aside for the player, and left for its launcher to write anew.
            if (!damage->unreadable) KeepDamagedCopy(*damage, found);
            damaged_files.push_back(std::move(*damage));
        }
    }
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

    if (const std::optional<std::string> bytes = ReadWholeFile(store.root / "store.toml")) {
        const StoreFileLines lines = ReadStoreLines(*bytes);
        if (const std::optional<toml::table> file = ParseToml(*bytes)) {
            store.loaded = true;
            store.newer_schema = ReadInteger((*file)["schema"], 1) > 1;
            store.current = ReadString((*file)["current"]);
            store.writer = ReadString((*file)["writer"]);
        } else {
            // What the lines that read say is kept; a schema among them still guards a newer store.
            store.newer_schema = lines.schema.value_or(1) > 1;
            store.current = lines.current.value_or("");
            store.writer = lines.writer.value_or("");
        }
        // A newer launcher's store may hold forms this one does not know, and is never written here.
        if (!store.newer_schema && (!store.loaded || lines.unreadable > 0)) {
            // Nothing of a damaged file is lost: the player is told (by the launcher) and can mend it.
            store.damaged = true;
            store.damaged_lines = lines.unreadable;
            store.damaged_copy_kept = WriteFileAtomically(store.root / "store.toml.bad", *bytes);
        }
    }

    store.profiles = ReadProfiles(store.root, !store.newer_schema, store.damaged_files);
    if (!store.newer_schema) MendGames(store.root, store.damaged_files);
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
