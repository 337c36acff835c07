/*
 * Keeps one process-wide table of named key binds and runs the action bound to a key that goes
 * down. RegisterBind turns the key name into an SDL key code once, so ProcessKeyEvent has just
 * integers to compare. The table's mutex is held while it is read or changed and released before
 * an action runs.
 */
#include "runtime/ui/key_binds.h"

#include <SDL2/SDL_keyboard.h>

#include <map>
#include <mutex>

#include "runtime/test_seams.h"
#include "runtime/ui/ui_flags.h"

namespace rex::ui {
namespace {

struct Bind {
    std::string key_name;
    std::int32_t key_code = 0;
    std::string description;
    std::shared_ptr<std::function<void()>> action;  // shared: an action may unregister its own bind
    bool developer = false;
};

struct BindTable {
    std::mutex mutex;
    // std::less<> lets find take a string_view without building a string for it.
    std::map<std::string, Bind, std::less<>> binds;  // guarded by mutex
};

BindTable& Binds() {
    static BindTable table;
    return table;
}

}  // namespace

std::int32_t KeyCodeFromBindName(std::string_view key_name) {
    if (key_name == "Backtick") return SDLK_BACKQUOTE;
    // "F5" gives number 5 and SDLK_F1 + 4. "F1x" leaves the loop for SDL's own lookup, and so does
    // "F13" after it, because SDL's codes are consecutive only from F1 to F12.
    if (key_name.size() >= 2 && key_name.size() <= 3 && key_name[0] == 'F') {
        int number = 0;
        for (char c : key_name.substr(1)) {
            if (c < '0' || c > '9') return SDL_GetKeyFromName(std::string(key_name).c_str());
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 12) return SDLK_F1 + (number - 1);
    }
    return SDL_GetKeyFromName(std::string(key_name).c_str());
}

void RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool developer) {
    // Built before the lock is taken, so the key lookup and the allocations do not hold up other
    // users of the table.
    Bind bind{std::string(default_key), KeyCodeFromBindName(default_key), std::string(description),
              std::make_shared<std::function<void()>>(std::move(action)), developer};
    seams::JournalFormat(seams::names::kBindRegister, "{} {} developer={}", name, default_key, developer);
    BindTable& table = Binds();
    std::lock_guard lock(table.mutex);
    table.binds.insert_or_assign(std::string(name), std::move(bind));
}

void UnregisterBind(std::string_view name) {
    seams::Journal(seams::names::kBindUnregister, name);
    BindTable& table = Binds();
    std::lock_guard lock(table.mutex);
    if (const auto found = table.binds.find(name); found != table.binds.end()) table.binds.erase(found);
}

bool ProcessKeyEvent(KeyEvent& event) {
    // Code 0 is what an unknown key name resolves to; letting it through would fire the silent
    // binds.
    if (!event.is_down || event.is_repeat || event.key_code == 0) return false;
    std::string name;
    std::shared_ptr<std::function<void()>> action;
    {
        BindTable& table = Binds();
        std::lock_guard lock(table.mutex);
        // The map is ordered by name: of two binds on one key the alphabetically first one runs. A
        // developer bind passed over while the flag is off does not hide a later bind.
        for (const auto& [bind_name, bind] : table.binds) {
            if (bind.key_code != event.key_code) continue;
            if (bind.developer && !FLAGS_debug_hotkeys) continue;
            name = bind_name;
            action = bind.action;
            break;
        }
    }
    // Null only when nothing matched. A bind registered with an empty function still has a pointer
    // here, so it takes the key and does nothing.
    if (!action) return false;
    seams::Journal(seams::names::kBindFire, name);
    // Outside the lock: the action may register or unregister binds.
    if (*action) (*action)();
    return true;
}

}  // namespace rex::ui
