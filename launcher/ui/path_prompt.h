#pragma once
// A path typed by hand, where no file or folder dialog can be shown: a small modal popup with a text
// field, OK and Cancel. It knows nothing of its opener, who owns it and draws it every frame. UI
// thread only, inside a frame.
#include <optional>
#include <string>
#include <string_view>

namespace launcher::ui {

class PathPrompt {
public:
    // Shows the popup from the next Draw on, with an empty field.
    void Open(std::string title);
    bool IsOpen() const { return open_ || open_requested_; }
    // Draws the popup while it is open. Returns the typed path once, in the frame OK (or Return) is
    // pressed with a text that is not empty; Cancel (or Esc) closes it with nothing.
    std::optional<std::string> Draw(std::string_view ok_label, std::string_view cancel_label);

private:
    std::string title_;
    std::string text_;
    bool open_requested_ = false;
    bool open_ = false;
    bool focus_field_ = false;
};

}  // namespace launcher::ui
