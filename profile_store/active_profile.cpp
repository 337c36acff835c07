// Which profile the game uses for an installation, and what the installation holds that a migration moves.
#include <system_error>

#include "profile_store/file_copy.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The entries of one folder level, in listing order; a listing that breaks off keeps what it found.
template <typename Visit>
void ForEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    // A folder that is missing sets `error` at once and so counts as empty; callers need not test
    // for it first.
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) visit(*listing);
}

}  // namespace

// Stops at the first regular file at any depth, so a tree of empty folders counts as holding
// nothing. A link to a file counts, but linked folders inside the tree are not entered.
bool FolderHasFiles(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(fs::status(folder, error))) return false;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        // A code of its own: an entry whose kind cannot be read is passed over, while an error in
        // the walk's code would end the loop.
        std::error_code kind_error;
        if (KindThroughLinks(*walk, kind_error) == fs::file_type::regular) return true;
    }
    return false;
}

MigrationFiles ProfileStore::CollectMigrationFiles(const fs::path& installation) {
    MigrationFiles files;
    if (installation.empty()) return files;
    ForEachEntry(installation / kRuntimeProfileFolder, [&](const fs::directory_entry& entry) {
        if (IsTitleIdName(entry.path().filename()) && FolderHasFiles(entry.path())) files.saves.push_back(entry.path());
    });
    ForEachEntry(installation, [&](const fs::directory_entry& entry) {
        if (!IsTitleIdName(entry.path().filename())) return;
        // The whole path is kept, since the migration copies what lies below "User" straight into
        // the title's "profile" folder.
        const fs::path settings = entry.path() / "profile" / "User";
        if (FolderHasFiles(settings)) files.settings.push_back(settings);
    });
    ForEachEntry(installation / "achievements", [&](const fs::directory_entry& entry) {
        std::error_code error;
        const fs::path& path = entry.path();
        if (entry.is_regular_file(error) && path.extension() == ".toml" && IsTitleIdName(path.stem())) {
            files.achievements.push_back(path);
        }
    });
    return files;
}

// The marker alone is not enough: when the profile it names is no longer in the store, the
// installation counts as not migrated.
bool ProfileStore::IsMigrated(const fs::path& installation, const ProfileStore& store) {
    if (installation.empty()) return false;  // would otherwise read the marker of the working folder
    const std::string profile = ReadMarkerProfile(installation / "profile_migration.toml");
    return !profile.empty() && store.Find(profile) != nullptr;
}

// Looks into the profile, at the very folders MigrateInstallation would copy to, where keeping or
// replacing has to be chosen. Achievements are left out because they are merged, not replaced.
bool ProfileStore::InstallationHasSaves(const Profile& profile, const MigrationFiles& files) {
    for (const fs::path& saves : files.saves) {
        if (FolderHasFiles(profile.folder / kRuntimeProfileFolder / saves.filename())) return true;
    }
    for (const fs::path& settings : files.settings) {
        if (FolderHasFiles(profile.folder / SettingsTitle(settings) / "profile")) return true;
    }
    return false;
}

std::optional<ActiveProfile> ProfileStore::ActiveProfileFor(const fs::path& installation) {
    const ProfileStore store = Load();
    const Profile* current = store.Current();
    if (!current) return std::nullopt;
    const ActiveProfile active{current->folder, current->name};
    // The marker may name another profile than the current one; the current one is still the
    // answer. Testing it first also spares a migrated installation the folder walks.
    if (IsMigrated(installation, store)) return active;
    const MigrationFiles files = CollectMigrationFiles(installation);
    if (files.saves.empty() && files.settings.empty() && files.achievements.empty()) return active;
    // Nothing is returned both without a current profile and while files wait to be migrated; the
    // caller cannot tell the two apart from this result.
    return std::nullopt;
}

}  // namespace launcher
