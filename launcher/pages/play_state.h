#pragma once
// The Play page's own state: the notices it says once, at start, until the player leaves the page.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace launcher {

class App;

struct PlayState {
    // The options file held lines that could not be read (or could not be read at all).
    std::string options_notice;
    // The launcher's last run crashed, with its report's path.
    std::string crash_notice;

    // The page, into the content rectangle.
    void Draw(App& app, const ImRect& content);
    // The player left the page: its notices have been said.
    void Leave() {
        options_notice.clear();
        crash_notice.clear();
    }

private:
    // The banner into `banner`: the game's end first, then this page's notices, the profile's and
    // the update's, the first that has something to say.
    void DrawNotice(App& app, const ImRect& banner) const;
};

}  // namespace launcher
