#pragma once
// The title's achievements: the list the launcher shows (written when the executable is loaded), the
// player's unlock state, and the notifications of each unlock.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rex::system {

class KernelState;

struct Achievement {
    std::uint32_t id = 0;  // never 0
    std::uint32_t gamerscore = 0;
    std::uint32_t flags = 0;
    // Texts by language key ("en", "de", ...), and the list's default language.
    std::map<std::string, std::string> label;
    std::map<std::string, std::string> description;
    std::map<std::string, std::string> unachieved_description;
    std::string default_language = "en";
    std::filesystem::path icon;  // the written icon file, empty when there is none
    std::uint64_t unlock_filetime = 0;  // 0 = locked; 1 = unlocked at an unknown time
};

// One unlock, handed to every notification callback.
struct AchievementEvent {
    std::uint32_t title_id = 0;
    std::uint32_t id = 0;
    std::uint32_t gamerscore = 0;
    std::string label;  // in the user's language, empty when the title's list is unknown
    std::string description;
    std::filesystem::path icon;
    std::uint64_t filetime = 0;
};

// The text of `texts` for the console language number `language` (1 English, 3 German, ...): that
// language, the default language, English, then the first text.
std::string LocalizedText(const std::map<std::string, std::string>& texts, std::uint32_t language,
                          const std::string& default_language);

// What the last WriteTitleList did with the list file.
enum class TitleListOutcome {
    kNotAsked,      // no executable loaded yet
    kNoDefinitions, // nothing to write: the title's definitions are not available
    kWritten,
    kFailed,        // the list file could not be written
};

class AchievementManager {
public:
    using NotificationCallback = std::function<void(const AchievementEvent&)>;

    AchievementManager(KernelState* kernel_state, std::filesystem::path user_data_root)
        : kernel_state_(kernel_state), user_data_root_(std::move(user_data_root)) {}

    // Called when the executable is loaded: reads the title's definitions and writes
    // "<user>/achievements/<TID>.info.toml" with its icons "<TID>/<id>.png". The definitions live in
    // the image's resources, which this runtime does not unpack; without definitions (a test gives
    // them with REXTEST_ACHIEVEMENTS) nothing is written and one warning is logged.
    void WriteTitleList(std::uint32_t title_id);
    TitleListOutcome title_list_outcome() const;

    // Never 0. Callbacks run on the unlocking thread, outside the manager's lock.
    std::uint64_t RegisterNotificationCallback(NotificationCallback callback);
    // Once it returns, the callback is not running on any other thread and is never called again, so
    // whatever it reaches may go. A callback may unregister itself.
    void UnregisterCallback(std::uint64_t id);

    std::vector<Achievement> ListAchievements() const;

    // Records the unlock in "<profile folder>/achievements/<TID>.toml" (the profile_root key, else the
    // user data folder) and notifies. False, with nothing written, for id 0 or an id already unlocked.
    bool Unlock(std::uint32_t id, std::uint64_t filetime);

    std::filesystem::path ListFile(std::uint32_t title_id) const;
    std::filesystem::path UnlockFile(std::uint32_t title_id) const;

private:
    void LoadUnlockState();

    KernelState* const kernel_state_;
    const std::filesystem::path user_data_root_;
    mutable std::mutex mutex_;
    TitleListOutcome title_list_outcome_ = TitleListOutcome::kNotAsked;  // guarded by mutex_
    std::uint32_t title_id_ = 0;              // guarded by mutex_
    std::vector<Achievement> achievements_;  // guarded by mutex_
    std::map<std::uint32_t, std::uint64_t> unlocked_;  // guarded by mutex_: id → FILETIME
    std::uint64_t next_callback_id_ = 1;  // guarded by mutex_
    std::map<std::uint64_t, NotificationCallback> callbacks_;  // guarded by mutex_
    std::map<std::uint64_t, int> calls_in_flight_;  // guarded by mutex_: by callback id
    std::condition_variable calls_ended_;
};

}  // namespace rex::system
