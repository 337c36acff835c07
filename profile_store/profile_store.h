#pragma once
// The profile root in memory: which profile is current and every profile on disk. Each user loads a copy
// of its own; every change goes to disk at once, one whole file at a time. Nothing here locks: within one
// program every change is made from one thread, and between programs the last writer wins.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile_store/game_record.h"
#include "profile_store/migration.h"
#include "profile_store/migration_files.h"
#include "profile_store/profile.h"

namespace launcher {

class ProfileStore {
public:
    std::filesystem::path root;  // empty when none could be found: nothing is read, every write refused
    bool loaded = false;         // "store.toml" parsed, or a profile was created
    bool newer_schema = false;   // a newer launcher wrote the store: the whole root is read-only
    // "store.toml" is there but is no TOML, or holds lines that do not read (ReadStoreLines): a copy is
    // kept as "store.toml.bad". Never set for a newer schema's store, which is never written.
    bool damaged = false;
    int damaged_lines = 0;       // the lines that did not read (0 when only the whole file is no TOML)
    bool damaged_copy_kept = false;
    // The profiles' files ("profile.toml", the play-time files) that could not be read whole. One read in
    // part was kept as "<file>.bad" and written anew from what read; one that could not be read at all
    // was left as it is (and its profile, without a record, is not listed).
    std::vector<DamagedFile> damaged_files;
    std::string current;         // the current profile's id
    std::string writer;          // the version text of the launcher that last wrote the store file
    std::vector<Profile> profiles;  // oldest first; profiles created since the load at the end

    // $VELMORA_RECOMPS_DIR when set and not empty, as given; else the data home joined with
    // "Velmora Recomps"; else empty.
    static std::filesystem::path Root();

    // Never fails: what cannot be read is left out, and `current` is repaired in memory to the oldest
    // profile when it names none. A damaged "store.toml" is copied as found to "store.toml.bad" (replaced
    // only by a later damaged file), and its schema, current profile and writer are still taken from
    // the lines that read.
    static ProfileStore Load();

    // Byte-for-byte matches; the pointers stay valid until `profiles` changes.
    Profile* Current();
    const Profile* Current() const;
    Profile* Find(std::string_view id);
    const Profile* Find(std::string_view id) const;

    // Writes "store.toml" with `current` and `writer_text`; false without writing when read-only or rootless.
    bool SaveStore(std::string_view writer_text) const;

    // Writes the record's "profile.toml" (the record need not be one of the store's own).
    bool SaveProfile(const Profile& profile) const;

    // Makes a new current profile with a fresh id; null when refused or a step failed (the steps done
    // before stay done).
    Profile* CreateProfile(std::string_view name, std::string_view avatar, std::int32_t color,
                           std::string_view writer_text);

    // Moves the profile's folder to the Trash and forgets it; the last profile cannot be deleted.
    bool DeleteProfile(std::string_view id, std::string_view writer_text);

    // Games: "games/<TID>" under the root, shared by all profiles. Every writer refuses while read-only,
    // rootless or given title id 0.
    static std::vector<GameRecord> ReadGames(const std::filesystem::path& root);
    std::vector<GameRecord> ReadGames() const { return ReadGames(root); }
    bool WriteGame(const GameRecord& record) const;
    // Leaves the file alone when it already holds these bytes; no bytes is a refusal.
    bool WriteGameIcon(std::uint32_t title_id, std::span<const std::uint8_t> png) const;
    std::filesystem::path GameAchievementsFolder(std::uint32_t title_id) const;
    // Brings the copy of the achievement list kept in `folder` (and its icon folder) up to date by
    // last-write time; true when the store's copy is up to date afterwards. The list goes last, so a list
    // at least as new as the source always comes with its icons.
    bool ImportAchievementList(std::uint32_t title_id, const std::filesystem::path& folder) const;

    // The active profile. None of these writes anything.
    static MigrationFiles CollectMigrationFiles(const std::filesystem::path& installation);
    // The installation's marker names a profile of `store` (any, not only the current one).
    static bool IsMigrated(const std::filesystem::path& installation, const ProfileStore& store);
    bool IsMigrated(const std::filesystem::path& installation) const { return IsMigrated(installation, *this); }
    // The profile already holds saves or settings that the installation's would meet; unlock states never
    // conflict, since they are merged.
    static bool InstallationHasSaves(const Profile& profile, const MigrationFiles& files);
    static bool ProfileHasSaves(const Profile& profile, const MigrationFiles& files) {
        return InstallationHasSaves(profile, files);
    }
    // The current profile once the installation is migrated or holds nothing to migrate; otherwise none,
    // and the game keeps the installation's own folder so that no save is hidden.
    static std::optional<ActiveProfile> ActiveProfileFor(const std::filesystem::path& installation);

    // Copies the installation's files into `profile` and leaves the marker (and the notice, when given)
    // in the installation, which itself is never changed otherwise.
    static MigrationResult MigrateInstallation(const std::filesystem::path& installation, const MigrationFiles& files,
                                               const Profile& profile, KeepSaves keep, const ProfileStore& store,
                                               std::string_view notice);
    MigrationResult MigrateInstallation(const std::filesystem::path& installation, const MigrationFiles& files,
                                        const Profile& profile, bool keep_profile, std::string_view notice) const {
        return MigrateInstallation(installation, files, profile,
                                   keep_profile ? KeepSaves::Profile : KeepSaves::Installation, *this, notice);
    }
};

}  // namespace launcher
