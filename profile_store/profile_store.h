#pragma once
// The profile root in memory: which profile is current and every profile on disk. Each user loads a copy
// of its own; every change goes to disk at once, one whole file at a time. Nothing here locks: within one
// program every change is made from one thread, and between programs the last writer wins.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "profile_store/profile.h"

namespace launcher {

class ProfileStore {
public:
    std::filesystem::path root;  // empty when none could be found: nothing is read, every write refused
    bool loaded = false;         // "store.toml" parsed, or a profile was created
    bool newer_schema = false;   // a newer launcher wrote the store: the whole root is read-only
    std::string current;         // the current profile's id
    std::string writer;          // the version text of the launcher that last wrote the store file
    std::vector<Profile> profiles;  // oldest first; profiles created since the load at the end

    // $VELMORA_RECOMPS_DIR when set and not empty, as given; else the data home joined with
    // "Velmora Recomps"; else empty.
    static std::filesystem::path Root();

    // Never fails: what cannot be read is left out, and `current` is repaired in memory to the oldest
    // profile when it names none.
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
};

}  // namespace launcher
