/*
 * Reads store files and decides whether they may be overwritten. ReadStoreFile reports only
 * unreadable files; callers that parse the bytes report partial damage themselves, then pass both
 * to MayReplace.
 */
#include "profile_store/damaged_file.h"

#include "profile_store/store_files.h"

namespace launcher {

std::optional<std::string> ReadStoreFile(const std::filesystem::path& path, std::optional<DamagedFile>& damage) {
    platform::ReadFailure failure;
    std::optional<std::string> bytes = platform::ReadBoundedFile(path, platform::kSettingsFileLimit, &failure);
    if (!bytes && failure.refusal != platform::ReadRefusal::kMissing) {
        damage = DamagedFile{path, true, false, platform::DescribeReadFailure(failure)};
    }
    return bytes;
}

std::filesystem::path DamagedCopyPath(const std::filesystem::path& path) {
    std::filesystem::path copy = path;
    copy += ".bad";
    return copy;
}

bool KeepDamagedCopy(DamagedFile& damage, const std::string& found) {
    damage.copy_kept = WriteFileAtomically(DamagedCopyPath(damage.path), found);
    return damage.copy_kept;
}

bool MayReplace(std::optional<DamagedFile>& damage, const std::string& found) {
    // The order matters: an unreadable file is refused before any copy is tried, as its empty
    // `found` would replace an earlier ".bad".
    return !damage || (!damage->unreadable && KeepDamagedCopy(*damage, found));
}

}  // namespace launcher
