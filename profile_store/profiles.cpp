// The profile file and the operations that create, save and delete profiles.
#include <ctime>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/trash.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "profile_store/test_hooks.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Applied after trimming and at creation alone; SaveProfile writes a name of whatever length it is
// given.
constexpr std::size_t kNameLength = 15;

std::optional<std::uint64_t> forced_seed;  // set only by tests

// A forced seed is returned unmixed, so the ids drawn from it repeat from run to run. Otherwise
// two device values fill the upper and lower 32 bits, and the clock is mixed in, so that two runs
// differ even where the device gives the same values.
std::uint64_t ProfileIdSeed() {
    if (forced_seed) return *forced_seed;
    std::random_device device;
    const std::uint64_t high = device();
    const std::uint64_t low = device();
    return ((high << 32) | (low & 0xFFFFFFFFu)) ^ static_cast<std::uint64_t>(std::time(nullptr));
}

// Draws until the name is free in "profiles"; anything there, even a broken link, takes the name.
std::string FreeProfileId(const fs::path& profiles_folder) {
    // One generator serves all draws of a call: after a taken id the next number is tried, where
    // seeding anew with a forced seed would give the same id for ever.
    std::mt19937_64 generator(ProfileIdSeed());
    for (;;) {
        // Padded with zeros to the full width: a draw of 255 gives "00000000000000FF".
        std::string id = fmt::format("{:016X}", generator());
        std::error_code error;
        [[maybe_unused]] const fs::file_status status = fs::symlink_status(profiles_folder / id, error);
        if (error) return id;
    }
}

}  // namespace

namespace test_hooks {
void SetProfileIdSeed(std::optional<std::uint64_t> seed) { forced_seed = seed; }
}  // namespace test_hooks

namespace {

// Whether every key the launcher writes holds a value of its kind (or is absent); a newer
// launcher's own keys are left to it.
bool HoldsProfileKinds(const toml::table& file) {
    // A missing key passes, since ProfileFrom has a default for it; a key of the wrong kind marks
    // the whole file as damaged.
    for (const char* key : {"name", "motto", "avatar"}) {
        if (file.contains(key) && !file[key].is_string()) return false;
    }
    for (const char* key : {"color", "created", "last_used"}) {
        if (file.contains(key) && !IntegerValue(file[key])) return false;
    }
    if (!file.contains("showcase")) return true;
    const toml::array* showcase = file["showcase"].as_array();
    if (!showcase) return false;
    for (const toml::node& entry : *showcase) {
        // One entry that is no text is enough to report damage, although ProfileFrom can still use
        // the others.
        if (!entry.is_string()) return false;
    }
    return true;
}

Profile ProfileFrom(const toml::table& file, const fs::path& folder) {
    Profile profile;
    // The id comes from the folder and not from the file, so renaming the folder gives the profile
    // another id.
    profile.id = PathToUtf8(folder.filename());
    profile.name = ReadString(file["name"]);
    profile.motto = ReadString(file["motto"]);
    profile.avatar = ReadString(file["avatar"], "fox");
    // Going through the unsigned type keeps the low 32 bits: 4294967295 is read as -1. The result
    // is not checked against the palette here.
    profile.color = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadInteger(file["color"], 0)));
    profile.created = ReadInteger(file["created"], 0);
    profile.last_used = ReadInteger(file["last_used"], 0);
    if (const toml::array* showcase = file["showcase"].as_array()) {
        for (const toml::node& entry : *showcase) {
            // Counts the entries taken, not those seen, so an entry that is no text does not use
            // up a place.
            if (profile.showcase.size() == kShowcaseSize) break;
            if (const auto* text = entry.as_string()) profile.showcase.push_back(text->get());
        }
    }
    profile.folder = folder;
    return profile;
}

}  // namespace

// Gives no record when no bytes could be had. An empty file still gives one, with default values
// and the damage reported, so a caller must look at `damage` and not just at the result.
std::optional<Profile> ReadProfile(const fs::path& folder, std::optional<DamagedFile>* damage, std::string* found) {
    std::optional<DamagedFile> damaged;
    const fs::path path = folder / "profile.toml";
    std::optional<std::string> bytes = ReadStoreFile(path, damaged);
    std::optional<Profile> profile;
    if (bytes) {
        std::optional<toml::table> file = ParseToml(*bytes);
        // No bytes at all are no profile anyone saved: the file was cut off or never written out.
        if (!file || bytes->empty() || !HoldsProfileKinds(*file)) {
            damaged = DamagedFile{path, false, false, {}};
            // Falls back to reading line by line when the text as a whole does not parse; a table
            // that parsed is used as it is, even with values of the wrong kind.
            if (!file) file = ReadLinesThatRead(*bytes, true).table;
        }
        profile = ProfileFrom(*file, folder);
        // Moved out last, since the parsing and the checks above still need the bytes.
        if (found) *found = std::move(*bytes);
    }
    if (damage) *damage = std::move(damaged);
    return profile;
}

std::string ProfileFileText(const Profile& profile) {
    std::string showcase;
    // Entries past the third are left out of the file but stay in the record in memory. No entries
    // give "showcase = []".
    for (std::size_t i = 0; i < profile.showcase.size() && i < kShowcaseSize; ++i) {
        if (i > 0) showcase += ", ";
        showcase += TomlQuote(profile.showcase[i]);
    }
    return fmt::format(
        "name = {}\nmotto = {}\navatar = {}\ncolor = {}\ncreated = {}\nlast_used = {}\nshowcase = [{}]\n",
        TomlQuote(profile.name), TomlQuote(profile.motto), TomlQuote(profile.avatar), profile.color,
        profile.created, profile.last_used, showcase);
}

bool ProfileStore::SaveProfile(const Profile& profile) const {
    if (newer_schema || profile.folder.empty()) return false;
    // A damaged file whose copy could not be kept when the store was loaded is kept as it is until its
    // copy can be made: the save would otherwise write over what it held.
    std::optional<DamagedFile> damage;
    std::string found;
    // The record is dropped; the call is made for the damage report and the bytes that MayReplace
    // needs.
    ReadProfile(profile.folder, &damage, &found);
    if (!MayReplace(damage, found)) return false;
    return WriteFileAtomically(profile.folder / "profile.toml", ProfileFileText(profile));
}

// Works from the inside out: the folder, then its "profile.toml", then "store.toml", so the store
// file never names a profile whose record was not written. A failure returns null without undoing
// the earlier steps; when just the last one fails, the new profile is already in `profiles` and is
// current.
Profile* ProfileStore::CreateProfile(std::string_view name, std::string_view avatar, std::int32_t color,
                                     std::string_view writer_text) {
    if (newer_schema || root.empty()) return nullptr;
    Profile profile;
    profile.id = FreeProfileId(root / "profiles");
    profile.name = Utf8Prefix(Trim(name), kNameLength);
    profile.avatar = std::string(avatar);
    profile.color = color;
    profile.created = profile.last_used = static_cast<std::int64_t>(std::time(nullptr));
    profile.folder = root / "profiles" / Utf8ToPath(profile.id);

    std::error_code error;
    fs::create_directories(profile.folder, error);
    if (error || !SaveProfile(profile)) return nullptr;

    // May reallocate the list, so pointers from Find or Current taken before this call must not be
    // used after it.
    profiles.push_back(std::move(profile));
    // Read from the list, because `profile` has just been moved from.
    current = profiles.back().id;
    loaded = true;
    return SaveStore(writer_text) ? &profiles.back() : nullptr;
}

// The folder goes to the Trash before anything changes in memory, so a failed move leaves the
// store as it was. A false result after that means just that "store.toml" was not written: the
// profile is gone all the same.
bool ProfileStore::DeleteProfile(std::string_view id, std::string_view writer_text) {
    if (newer_schema || profiles.size() <= 1) return false;
    const Profile* doomed = Find(id);
    if (!doomed || !platform::MoveToTrash(doomed->folder)) return false;

    // Must be worked out before the erase, after which `doomed` no longer points at this profile.
    const bool was_current = doomed->id == current;
    profiles.erase(profiles.begin() + (doomed - profiles.data()));
    if (was_current) {
        // The list cannot be empty here, since at least two profiles were required above. The most
        // recently used one becomes current; on equal times the one earlier in the list wins.
        const Profile* latest = &profiles.front();
        for (const Profile& profile : profiles) {
            if (profile.last_used > latest->last_used) latest = &profile;
        }
        current = latest->id;
    }
    return SaveStore(writer_text);
}

}  // namespace launcher
