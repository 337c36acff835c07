#pragma once
// What the App keeps between frames to move the focus around the pages with a gamepad or the keys,
// and which controller's glyphs the hints show.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/hints.h"

namespace launcher {

struct PageFocus {
    ImGuiID first_item = 0;   // takes the focus when the page opens; set by the page while it draws
    ImGuiID back_target = 0;  // Back returns to it before it leaves the page
    ImGuiID header_target = 0;
    std::vector<ImGuiID> header_items;
    bool value_changing = false;  // a Settings value is being changed with the arrows
    bool request = false;         // the page's first item takes the focus once it is drawn
    int wait = 0;                 // frames the request has waited for a first item
    bool popup_last_frame = false;
    bool wait_for_release = false;  // a pad's button that an assignment took is still held
};

struct ControllerInput {
    bool gamepad_drives_ui = false;  // the last input came from a gamepad
    std::map<int, bool> stick_beyond;  // gamepad id x 256 + axis
    ui::ControllerFamily family = ui::ControllerFamily::kKeyboard;
    std::string view_label = "View";
    bool family_latched = false;
};

}  // namespace launcher
