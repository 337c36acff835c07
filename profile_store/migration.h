#pragma once
// Copying an installation's saves, settings and unlock state into a profile, with every copy checked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "profile_store/damaged_file.h"
#include "profile_store/profile.h"

namespace launcher {

// Which side wins where the profile already holds files for a title. Stored as a 32-bit number; every
// value other than `Profile` acts as `Installation`.
enum class KeepSaves : std::int32_t {
    Installation = 0,  // the installation's files replace the profile's, after a checked backup
    Profile = 1,       // the profile's files stay; the installation's are not copied there
};

struct MigrationResult {
    bool ok = false;          // everything copied, checked, and the marker written
    std::int32_t files = 0;   // files copied into the profile, plus one per merged unlock-state file
    std::string error;        // the first failure, in English; empty when ok
};

// Copies `source` to <profile folder>/<relative_destination> under the keep rule, counting into
// `result.files`. A profile folder that is replaced is first copied to <backup>/<relative_destination>
// and checked there; then it must be gone before the installation's copy goes in.
bool CopyIntoProfile(const Profile& profile, KeepSaves keep, const std::filesystem::path& backup,
                     MigrationResult& result, const std::filesystem::path& source,
                     const std::filesystem::path& relative_destination);

// True when every regular file under `source` has an identical file at the same place under `copy`;
// extra files in the copy do not matter. A walk that cannot start or breaks off is a failure too, since
// then nothing was checked.
bool VerifyFolderCopy(const std::filesystem::path& source, const std::filesystem::path& copy, std::string& error);

// The profile id that an installation's marker file names; empty when there is none or it names none.
// A marker that is there but cannot be read whole (no TOML, no bytes at all, a profile that is no
// text) is a damaged file: the id is what its lines that read say, `damage` tells of it and `found`
// (when given) receives its bytes. `damage` also tells of a marker that cannot be read at all.
std::string ReadMarkerProfile(const std::filesystem::path& marker, std::optional<DamagedFile>* damage = nullptr,
                              std::string* found = nullptr);

}  // namespace launcher
