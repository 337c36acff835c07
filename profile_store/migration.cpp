// The migration of an installation's saves, settings and unlock state into a profile.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "profile_store/file_copy.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "profile_store/test_hooks.h"
#include "profile_store/toml_read.h"
#include "profile_store/unlock_state.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCheckBlock = 65536;

test_hooks::FolderHook before_copy_check;    // set only by tests
test_hooks::FolderHook after_folder_removal;  // set only by tests

// "<stamp> <id>" under the store's "backups", the stamp being the local time now.
fs::path BackupFolder(const fs::path& root, const Profile& profile) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char stamp[32] = "";
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return root / "backups" / Utf8ToPath(std::string(stamp) + " " + profile.id);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The size as the file system has it, through the open stream, so that no path is looked up again.
std::optional<long> StreamSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
    return size;
}

// Both files in blocks, each with its buffer allocated once for the whole file. Unbuffered C streams
// read a whole block per call straight into the buffer, which keeps the check close to the copy's cost.
bool SameContent(const fs::path& source, const fs::path& copy) {
    const File b(std::fopen(copy.c_str(), "rb"));
    if (!b) return false;
    std::setvbuf(b.get(), nullptr, _IONBF, 0);
    const std::optional<long> copy_size = StreamSize(b.get());
    if (!copy_size) return false;
    const File a(std::fopen(source.c_str(), "rb"));
    if (!a) return false;
    std::setvbuf(a.get(), nullptr, _IONBF, 0);
    if (StreamSize(a.get()) != copy_size) return false;
    const auto source_block = std::make_unique_for_overwrite<char[]>(kCheckBlock);
    const auto copy_block = std::make_unique_for_overwrite<char[]>(kCheckBlock);
    for (;;) {
        const std::size_t length = std::fread(source_block.get(), 1, kCheckBlock, a.get());
        if (length != std::fread(copy_block.get(), 1, kCheckBlock, b.get())) return false;
        if (std::ferror(a.get()) || std::ferror(b.get())) return false;
        if (length == 0) return true;
        if (std::memcmp(source_block.get(), copy_block.get(), length) != 0) return false;
    }
}

// Backs the unreadable file up before it is replaced: the merge would otherwise drop its unlocks for good.
bool BackUpUnreadableUnlockState(const fs::path& file, const fs::path& backup, std::string& error) {
    std::error_code code;
    if (!fs::exists(fs::symlink_status(file, code)) || ParseTomlFile(file)) return true;
    const fs::path target = backup / "achievements" / file.filename();
    fs::create_directories(target.parent_path(), code);
    if (CopyFileKeepingTime(file, target, code)) return true;
    error = "copy " + PathToUtf8(file) + ": " + code.message();
    return false;
}

std::string MarkerText(const Profile& profile, std::int32_t files) {
    return fmt::format(
        "# This installation's saves, settings and achievements were copied into a profile of the launchers\n"
        "# (Portico's profile_store); the game uses that profile's now. They stay here as they were.\n"
        "profile = {}\nfolder = {}\ndate = {}\nfiles = {}\n",
        TomlQuote(profile.id), TomlQuote(PathToUtf8(profile.folder)), static_cast<std::int64_t>(std::time(nullptr)),
        files);
}

}  // namespace

std::string ReadMarkerProfile(const fs::path& marker, std::optional<DamagedFile>* damage, std::string* found) {
    std::optional<DamagedFile> damaged;
    std::optional<std::string> bytes = ReadStoreFile(marker, damaged);
    std::string profile;
    if (bytes) {
        std::optional<toml::table> file = ParseToml(*bytes);
        if (!file || bytes->empty() || (file->contains("profile") && !(*file)["profile"].is_string())) {
            damaged = DamagedFile{marker, false, false, {}};
            if (!file) file = ReadLinesThatRead(*bytes, false).table;
        }
        const toml::table& values = *file;
        profile = ReadString(values["profile"]);
        if (found) *found = std::move(*bytes);
    }
    if (damage) *damage = std::move(damaged);
    return profile;
}

namespace test_hooks {
void SetBeforeCopyCheck(FolderHook hook) { before_copy_check = std::move(hook); }
void SetAfterFolderRemoval(FolderHook hook) { after_folder_removal = std::move(hook); }
}  // namespace test_hooks

bool VerifyFolderCopy(const fs::path& source, const fs::path& copy, std::string& error) {
    std::error_code code;
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, code);
    for (const fs::recursive_directory_iterator end; !code && walk != end; walk.increment(code)) {
        std::error_code kind_error;
        if (KindThroughLinks(*walk, kind_error) != fs::file_type::regular) continue;
        const fs::path& file = walk->path();
        if (!SameContent(file, copy / file.lexically_relative(source))) {
            error = "check " + PathToUtf8(file) + ": the copy differs";
            return false;
        }
    }
    if (code) {
        error = PathToUtf8(source) + ": " + code.message();
        return false;
    }
    return true;
}

bool CopyIntoProfile(const Profile& profile, KeepSaves keep, const fs::path& backup, MigrationResult& result,
                     const fs::path& source, const fs::path& relative_destination) {
    const fs::path destination = profile.folder / relative_destination;
    if (FolderHasFiles(destination)) {
        if (keep == KeepSaves::Profile) return true;
        const fs::path saved = backup / relative_destination;
        std::int32_t backed_up = 0;
        if (!CopyFolder(destination, saved, backed_up, result.error) ||
            !VerifyFolderCopy(destination, saved, result.error)) {
            return false;
        }
        std::error_code removal_error, lookup_error;
        fs::remove_all(destination, removal_error);
        if (after_folder_removal) after_folder_removal(destination);
        // A partly removed folder would mix the profile's stale files into the copy, and the check reads
        // only the source's files; the backup holds everything, so stopping here loses nothing.
        if (fs::exists(fs::symlink_status(destination, lookup_error))) {
            if (!removal_error) removal_error = std::make_error_code(std::errc::directory_not_empty);
            result.error = PathToUtf8(destination) + ": " + removal_error.message();
            return false;
        }
    }
    if (!CopyFolder(source, destination, result.files, result.error)) return false;
    if (before_copy_check) before_copy_check(destination);
    return VerifyFolderCopy(source, destination, result.error);
}

MigrationResult ProfileStore::MigrateInstallation(const fs::path& installation, const MigrationFiles& files,
                                                  const Profile& profile, KeepSaves keep, const ProfileStore& store,
                                                  std::string_view notice) {
    MigrationResult result;
    if (store.newer_schema) {
        result.error = "the profiles were saved by a newer launcher";
        return result;
    }
    const fs::path backup = BackupFolder(store.root, profile);

    for (const fs::path& saves : files.saves) {
        if (!CopyIntoProfile(profile, keep, backup, result, saves, fs::path(kRuntimeProfileFolder) / saves.filename())) {
            return result;
        }
    }
    for (const fs::path& settings : files.settings) {
        if (!CopyIntoProfile(profile, keep, backup, result, settings, SettingsTitle(settings) / "profile")) return result;
    }
    for (const fs::path& source : files.achievements) {
        const fs::path destination = profile.folder / "achievements" / source.filename();
        std::optional<DamagedFile> damage;
        UnlockState merged = ReadUnlockState(destination, &damage);
        if (damage && damage->unreadable) {
            // What stands there unread (a folder, a FIFO, a device) is neither copied nor replaced.
            result.error = PathToUtf8(destination) + " cannot be read (" + damage->reason + "): it is left as it is";
            return result;
        }
        if (!BackUpUnreadableUnlockState(destination, backup, result.error)) return result;
        MergeUnlockState(merged, ReadUnlockState(source));
        if (!WriteFileAtomically(destination, UnlockStateText(merged))) {
            result.error = "write " + PathToUtf8(destination);
            return result;
        }
        ++result.files;
    }

    const fs::path marker = installation / "profile_migration.toml";
    // An earlier marker that cannot be read whole is kept as "<marker>.bad" before it is replaced, and
    // what cannot be read at all is left as it is.
    std::optional<DamagedFile> damage;
    std::string found;
    ReadMarkerProfile(marker, &damage, &found);
    if (!MayReplace(damage, found) || !WriteFileAtomically(marker, MarkerText(profile, result.files))) {
        result.error = "write " + PathToUtf8(marker);
        return result;
    }
    if (!notice.empty()) {
        WriteFileAtomically(installation / "SAVES MOVED.txt", "\xEF\xBB\xBF" + std::string(notice));  // best effort
    }
    result.ok = true;
    return result;
}

}  // namespace launcher
