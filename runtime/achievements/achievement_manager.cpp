/*
 * Builds a title's achievement list from a TOML definitions file, keeps the player's unlocks on
 * disk and in memory, and tells registered callbacks of each new one. WriteTitleList comes first,
 * as it sets the title whose unlock file the other steps use. Unlock then saves to the file,
 * updates memory and only after that runs the callbacks, with the mutex released. That one mutex
 * guards the title, the list, the unlocks and the callbacks, while a count of running calls lets
 * UnregisterCallback wait until they end.
 */
#include "runtime/achievements/achievement_manager.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "profile_store/unlock_state.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/runtime_flags.h"

namespace rex::system {
namespace {

constexpr const char* kDefinitionsVariable = "REXTEST_ACHIEVEMENTS";
// Indexed by the console language number: 0 and 1 both give "en", 3 gives "de". The order is
// therefore part of the meaning.
constexpr const char* kLanguageKeys[] = {"en", "en", "ja", "de", "fr", "es", "it", "ko", "zh-Hant", "pt", "zh-Hans", "pl", "ru"};

// A value that is absent, unusable as an integer, negative or above 4294967295 becomes 0 and is
// not cut to 32 bits: 4294967296 gives 0. For an id, that 0 makes WriteTitleList skip the entry.
std::uint32_t Number(const toml::table& entry, std::string_view key) {
    const std::optional<std::int64_t> value = entry[key].value<std::int64_t>();
    return value && *value >= 0 && *value <= 0xFFFFFFFF ? std::uint32_t(*value) : 0;
}

// Expects a table of language keys. A plain string under `key` gives an empty map, and a language
// whose value is not a string is left out while the others stay.
std::map<std::string, std::string> Texts(const toml::table& entry, std::string_view key) {
    std::map<std::string, std::string> texts;
    if (const toml::table* table = entry[key].as_table()) {
        for (const auto& [language, text] : *table) {
            if (const auto* value = text.as_string()) texts[std::string(language.str())] = value->get();
        }
    }
    return texts;
}

toml::table TextTable(const std::map<std::string, std::string>& texts) {
    toml::table table;
    for (const auto& [language, text] : texts) table.insert(language, text);
    return table;
}

// An achievement icon is a small picture; a larger file in its place is refused whole.
constexpr std::uint64_t kIconFileLimit = std::uint64_t{8} << 20;

// Replaces one of the runtime's achievement files, unless the player made it read-only: it then stays
// as it is, and `why` says so.
bool WriteAchievementFile(const std::filesystem::path& path, std::string_view bytes, std::string& why) {
    if (platform::IsReadOnlyForItsOwner(path)) {
        why = path.string() + " is read-only: left as it is";
        return false;
    }
    return platform::ReplaceFile(path, bytes, &why);
}

bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& target) {
    std::error_code error;
    const std::filesystem::path relative =
        std::filesystem::weakly_canonical(target, error).lexically_relative(std::filesystem::weakly_canonical(folder, error));
    return !error && !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::string LocalizedText(const std::map<std::string, std::string>& texts, std::uint32_t language,
                          const std::string& default_language) {
    // The table has 13 entries, so a language number of 13 or more is treated as English.
    const std::string key = language < std::size(kLanguageKeys) ? kLanguageKeys[language] : "en";
    for (const std::string& wanted : {key, default_language, std::string("en")}) {
        if (const auto found = texts.find(wanted); found != texts.end()) return found->second;
    }
    // The map is sorted by key, so with only "it" and "fr" present the French text is returned.
    // Empty maps give an empty string.
    return texts.empty() ? std::string() : texts.begin()->second;
}

// The title id is padded to eight upper-case hex digits: 0x1A2B gives "00001A2B.info.toml".
std::filesystem::path AchievementManager::ListFile(std::uint32_t title_id) const {
    return user_data_root_ / "achievements" / fmt::format("{:08X}.info.toml", title_id);
}

// The profile root is read at each call, so a changed setting moves the unlock file from the next
// call on. The list file does not follow it and stays under the user data folder.
std::filesystem::path AchievementManager::UnlockFile(std::uint32_t title_id) const {
    const std::string profile_root = FLAGS_profile_root_storage_().get();
    const std::filesystem::path folder = profile_root.empty() ? user_data_root_ : std::filesystem::path(profile_root);
    return folder / "achievements" / fmt::format("{:08X}.toml", title_id);
}

TitleListOutcome AchievementManager::title_list_outcome() const {
    std::lock_guard lock(mutex_);
    return title_list_outcome_;
}

void AchievementManager::WriteTitleList(std::uint32_t title_id) {
    {
        // The former title's list goes before anything can fail, and the outcome is set for the
        // early returns below, which leave it as it is. The block ends before LoadUnlockState
        // because that takes the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        title_id_ = title_id;
        achievements_.clear();
        title_list_outcome_ = TitleListOutcome::kNoDefinitions;
    }
    // Loaded before the definitions are looked for, so unlocks are known even for a title that
    // ends up without a list.
    LoadUnlockState();

    const char* source = std::getenv(kDefinitionsVariable);
    if (!source || !*source) {
        REX_KERNEL_LOG(warn, "[achievements] the title's achievement definitions live in the executable's resources, "
                             "which this runtime does not unpack: no achievement list written");
        seam::Journal("achievements.list", "none");
        return;
    }
    const std::filesystem::path definitions_file(source);
    // Never an open that waits (a FIFO) or a read without end (/dev/zero, a huge file).
    platform::ReadFailure failure;
    const std::optional<std::string> definitions =
        platform::ReadBoundedFile(definitions_file, platform::kSettingsFileLimit, &failure);
    if (!definitions) {
        REX_KERNEL_LOG(warn, "[achievements] {} cannot be read ({}): no achievement list written", source,
                       platform::DescribeReadFailure(failure));
        seam::Journal("achievements.list", "none");
        return;
    }
    toml::table parsed;
    // Text that does not parse is turned into an empty table, so it ends in the same warning and
    // return as a file without an "achievements" array.
    try {
        parsed = toml::parse(*definitions, definitions_file.string());
    } catch (const toml::parse_error&) {
        parsed = toml::table();
    }
    const toml::array* entries = parsed["achievements"].as_array();
    if (!entries) {
        REX_KERNEL_LOG(warn, "[achievements] {} holds no achievement definitions: no achievement list written", source);
        seam::Journal("achievements.list", "none");
        return;
    }
    const std::string default_language = parsed["default_language"].value_or(std::string("en"));
    const std::filesystem::path source_folder = definitions_file.parent_path();
    const std::filesystem::path list_folder = user_data_root_ / "achievements";
    const std::filesystem::path icon_folder = list_folder / fmt::format("{:08X}", title_id);
    std::error_code error;
    // This also creates the parent folder, where the list file goes, so it is needed even when no
    // entry has an icon.
    std::filesystem::create_directories(icon_folder, error);

    // Two results grow side by side: `written` is what goes into the list file, `achievements` is
    // what the manager keeps in memory. An entry that is not a table or has no usable id enters
    // neither.
    std::vector<Achievement> achievements;
    toml::array written;
    for (const toml::node& node : *entries) {
        const toml::table* entry = node.as_table();
        if (!entry) continue;
        Achievement achievement;
        achievement.id = Number(*entry, "id");
        if (achievement.id == 0) continue;
        achievement.gamerscore = Number(*entry, "gamerscore");
        achievement.flags = Number(*entry, "flags");
        achievement.label = Texts(*entry, "label");
        achievement.description = Texts(*entry, "description");
        achievement.unachieved_description = Texts(*entry, "unachieved_description");
        achievement.default_language = default_language;

        // TOML integers are signed 64-bit, so each unsigned 32-bit value fits without loss.
        toml::table out{{"id", std::int64_t(achievement.id)},
                        {"gamerscore", std::int64_t(achievement.gamerscore)},
                        {"flags", std::int64_t(achievement.flags)}};
        out.insert("label", TextTable(achievement.label));
        out.insert("description", TextTable(achievement.description));
        out.insert("unachieved_description", TextTable(achievement.unachieved_description));
        // A failed icon costs only the icon: the entry is still listed. `why` starts with the
        // reason for a path outside the folder and is replaced when the read or the write is what
        // fails.
        if (const std::optional<std::string> icon = (*entry)["icon"].value<std::string>()) {
            const std::filesystem::path from = source_folder / *icon;
            const std::filesystem::path to = icon_folder / fmt::format("{}.png", achievement.id);
            std::string why = "it lies outside the definitions' folder";
            platform::ReadFailure icon_failure;
            std::optional<std::string> bytes;
            if (IsInside(source_folder, from)) {
                bytes = platform::ReadBoundedFile(from, kIconFileLimit, &icon_failure);
                if (!bytes) why = "it is " + platform::DescribeReadFailure(icon_failure);
            }
            if (bytes && WriteAchievementFile(to, *bytes, why)) {
                achievement.icon = to;
                // The file gets a path relative to the list's own folder, such as
                // "00001A2B/5.png", while the copy in memory keeps the full path.
                out.insert("icon", fmt::format("{:08X}/{}.png", title_id, achievement.id));
            } else {
                REX_KERNEL_LOG(warn, "[achievements] the icon {} of achievement {} was not copied ({})", *icon,
                               achievement.id, why);
            }
        }
        written.push_back(std::move(out));
        achievements.push_back(std::move(achievement));
    }

    toml::table list{{"default_language", default_language}};
    list.insert("achievements", std::move(written));
    std::ostringstream text;
    text << "# Achievement list of title " << fmt::format("{:08X}", title_id) << "\n\n" << list << "\n";
    std::string why;
    const bool saved = WriteAchievementFile(ListFile(title_id), text.str(), why);
    if (!saved) REX_KERNEL_LOG(err, "[achievements] {} could not be written ({})", ListFile(title_id).string(), why);
    seam::JournalFormat("achievements.list", "{} {}", achievements.size(), saved ? "written" : "failed");

    // The mutex is taken only now, so the file work above does not block other threads. Matching
    // against `unlocked_` here, not earlier, also catches an unlock made during that work. The
    // list is kept in memory even when saving it failed.
    std::lock_guard lock(mutex_);
    title_list_outcome_ = saved ? TitleListOutcome::kWritten : TitleListOutcome::kFailed;
    for (Achievement& achievement : achievements) {
        // A recorded time of 0 becomes 1, since 0 in the list would mean locked.
        if (const auto found = unlocked_.find(achievement.id); found != unlocked_.end())
            achievement.unlock_filetime = found->second ? found->second : 1;
    }
    achievements_ = std::move(achievements);
}

void AchievementManager::LoadUnlockState() {
    // Replaces the whole map with the file's content for the current title, so no unlock of a
    // former title remains. The caller must not hold the mutex.
    std::lock_guard lock(mutex_);
    unlocked_.clear();
    for (const auto& [id, filetime] : launcher::ReadUnlockState(UnlockFile(title_id_)))
        unlocked_[id] = std::uint64_t(filetime);
}

std::uint64_t AchievementManager::RegisterNotificationCallback(NotificationCallback callback) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1 and are not reused, so an old id cannot reach a later callback.
    const std::uint64_t id = next_callback_id_++;
    callbacks_[id] = std::move(callback);
    seam::JournalFormat("achievements.register", "{}", id);
    return id;
}

namespace {

// The callbacks this thread is inside of, so that one unregistering itself does not wait for itself.
thread_local std::vector<std::pair<const AchievementManager*, std::uint64_t>> callbacks_running_here;

}  // namespace

void AchievementManager::UnregisterCallback(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    // Erasing comes before the wait: from here on no Unlock can find the callback, so the count of
    // its calls can only fall. An unknown id has nothing to erase or to wait for.
    callbacks_.erase(id);
    // Calls of it on this thread (it unregisters itself) end only after this returns.
    const int own_calls = int(std::count(callbacks_running_here.begin(), callbacks_running_here.end(),
                                         std::pair<const AchievementManager*, std::uint64_t>(this, id)));
    // If the callback runs once on this thread and once on another, the count is 2 and `own_calls`
    // is 1, so the wait ends when the other call has finished. Waiting releases the mutex, which
    // the ending call needs to lower the count. A caller holding some lock that the callback needs
    // would wait forever.
    calls_ended_.wait(lock, [&] {
        const auto found = calls_in_flight_.find(id);
        return found == calls_in_flight_.end() || found->second <= own_calls;
    });
    lock.unlock();
    seam::JournalFormat("achievements.unregister", "{}", id);
}

std::vector<Achievement> AchievementManager::ListAchievements() const {
    std::lock_guard lock(mutex_);
    return achievements_;
}

bool AchievementManager::Unlock(std::uint32_t id, std::uint64_t filetime) {
    AchievementEvent event;
    std::vector<std::uint64_t> callback_ids;
    {
        // Held across reading and writing the file, so two threads unlocking at once cannot
        // overwrite each other's entry.
        std::lock_guard lock(mutex_);
        if (id == 0 || unlocked_.count(id)) return false;
        const std::filesystem::path path = UnlockFile(title_id_);
        // Start from the file, so unlocks another process recorded meanwhile are kept.
        std::optional<launcher::DamagedFile> damage;
        std::string found;
        launcher::UnlockState state = launcher::ReadUnlockState(path, &damage, &found);
        // A damaged file is written over only once its copy is kept, and what cannot be read never is.
        if (!launcher::MayReplace(damage, found)) {
            REX_KERNEL_LOG(err, "[achievements] the unlock of {} could not be saved: {} could not be read whole{}", id,
                           path.string(), damage->unreadable ? " (" + damage->reason + ")" : " and its copy could not be kept");
            seam::JournalFormat("achievements.unlock", "{} failed", id);
            return false;
        }
        state[id] = std::int64_t(filetime);
        std::error_code error;
        // The error argument only keeps this from throwing; success is judged by the write that
        // follows.
        std::filesystem::create_directories(path.parent_path(), error);
        // Memory is untouched until this succeeds. After a failure the id still counts as locked,
        // no callback runs, and a later call can try again.
        if (std::string why; !WriteAchievementFile(path, launcher::UnlockStateText(state), why)) {
            REX_KERNEL_LOG(err, "[achievements] the unlock of {} could not be saved in {} ({})", id, path.string(), why);
            seam::JournalFormat("achievements.unlock", "{} failed", id);
            return false;
        }
        // Takes in everything the file held, so a later Unlock of an id that another process
        // recorded returns false.
        for (const auto& [known, time] : state) unlocked_[known] = std::uint64_t(time);
        event.title_id = title_id_;
        event.id = id;
        event.filetime = filetime;
        const std::uint32_t language = FLAGS_user_language;
        for (Achievement& achievement : achievements_) {
            if (achievement.id != id) continue;
            // The list stores 1 for a time of 0 so that the entry reads as unlocked; the event
            // keeps the time as it was given.
            achievement.unlock_filetime = filetime ? filetime : 1;
            event.gamerscore = achievement.gamerscore;
            event.label = LocalizedText(achievement.label, language, achievement.default_language);
            event.description = LocalizedText(achievement.description, language, achievement.default_language);
            event.icon = achievement.icon;
        }
        // Only the ids are copied, in rising order, which is the order of registration. Each
        // callback is looked up again just before its call, since an earlier one may have removed
        // it.
        for (const auto& [callback_id, callback] : callbacks_) callback_ids.push_back(callback_id);
    }
    seam::JournalFormat("achievements.unlock", "{} {}", id, filetime);
    for (const std::uint64_t callback_id : callback_ids) {
        // Ends the call's count also when the callback throws, so an unregistering thread never hangs.
        struct CallEnds {
            AchievementManager* manager;
            std::uint64_t id;
            ~CallEnds() {
                // Removing the last element is right because calls nest on a thread: a callback
                // that calls Unlock itself has its inner entries removed before its own.
                callbacks_running_here.pop_back();
                {
                    std::lock_guard lock(manager->mutex_);
                    if (--manager->calls_in_flight_[id] == 0) manager->calls_in_flight_.erase(id);
                }
                // This touches the manager after the mutex is released, so the manager must
                // outlive a running Unlock.
                manager->calls_ended_.notify_all();
            }
        };
        NotificationCallback callback;
        {
            // Taken and counted under the lock that sees it registered: an unregistering thread then
            // waits for this call. One unregistered by an earlier callback of this unlock is not called.
            std::lock_guard lock(mutex_);
            const auto found = callbacks_.find(callback_id);
            if (found == callbacks_.end()) continue;
            // A copy is called, so a callback that unregisters itself does not destroy the
            // function it is running in.
            callback = found->second;
            ++calls_in_flight_[callback_id];
        }
        callbacks_running_here.emplace_back(this, callback_id);
        // Made only after the count is raised and the entry is pushed, because its destructor
        // undoes both.
        const CallEnds ends{this, callback_id};
        // An exception here leaves Unlock and skips the remaining callbacks, though the unlock is
        // already saved.
        callback(event);
        callback = nullptr;  // what it holds goes before an unregistering thread may go on
    }
    return true;
}

}  // namespace rex::system
