#pragma once
// The launcher's pages as the main loop sees them. For now one page shows the launcher's texts in
// each of its fonts; Esc closes.
#include <string>
#include <string_view>

#include "launcher/options/options.h"
#include "launcher/shell/language.h"
#include "platform/sdl3/events.h"

struct SDL_Window;

namespace launcher {

enum class PendingAction { kNone, kPlay, kClose, kCloseForNewVersion };

using Page = int;
std::string_view PageName(Page page);

class App {
public:
    App(Options options, LanguageCode language);

    void SetWindow(SDL_Window* window) { window_ = window; }
    // True when the event was taken and goes nowhere else.
    bool HandleEvent(const sdl3::Event& event);
    void Frame(int width, int height);
    bool IsBusy() const { return false; }
    // Empty when not busy.
    std::string BusyReason() const { return {}; }
    // Waits for unfinished background work.
    void Close() {}
    void ReleaseTextures() {}

    PendingAction Pending() const { return pending_; }
    void SetPending(PendingAction action) { pending_ = action; }
    Page CurrentPage() const { return 0; }
    Options& options() { return options_; }
    LanguageCode language() const { return language_; }

private:
    Options options_;
    LanguageCode language_;
    SDL_Window* window_ = nullptr;
    PendingAction pending_ = PendingAction::kNone;
};

}  // namespace launcher
