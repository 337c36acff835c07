#pragma once
// Named key binds: a key and an action run on the UI thread when the key goes down. A developer bind
// acts only while `debug_hotkeys` is true.
#include <functional>
#include <string>
#include <string_view>

#include "runtime/ui/ui_event.h"

namespace rex::ui {

// Key names: "F1" to "F12", "Backtick" (the grave key), else SDL's key names ("A", "Space", "Tab").
// Registering a name again replaces the first bind. A key name SDL does not know leaves the bind silent.
void RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool developer);
void UnregisterBind(std::string_view name);

// Runs the bind of a key that went down (not a repeat); true when a bind took the key.
bool ProcessKeyEvent(KeyEvent& event);

// SDL's key code for a bind's key name; 0 when there is none.
std::int32_t KeyCodeFromBindName(std::string_view key_name);

}  // namespace rex::ui
