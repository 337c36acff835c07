#pragma once
// A file manager's drag and drop for window tests: a drag source of our own on its own X connection
// that offers paths as "text/uri-list" and drops them on a window, speaking the X drag-and-drop
// protocol with the window's toolkit as a desktop's file manager does.
#include <X11/Xlib.h>

#include <string>
#include <vector>

struct SDL_Window;

namespace stagefire::test {

class X11Drop {
public:
    X11Drop() = default;
    ~X11Drop();
    X11Drop(const X11Drop&) = delete;
    X11Drop& operator=(const X11Drop&) = delete;

    // Enters the window at client point (x, y) carrying `paths`; false without an X11 window or when the
    // window does not take drops.
    bool Start(SDL_Window* target, const std::vector<std::string>& paths, int x = 100, int y = 100);
    // Answers the target: drops once it has answered the position, hands over the paths when asked.
    // True once the target says it has finished. The target's event loop must run between calls.
    bool Pump();
    // Whether the target accepted the drop in its last status.
    bool accepted() const { return accepted_; }

private:
    void Send(Atom type, long l1, long l2, long l3, long l4);
    void AnswerSelection(const XSelectionRequestEvent& request);

    Display* display_ = nullptr;
    Window source_ = 0;
    Window target_ = 0;
    std::string uri_list_;
    bool dropped_ = false;
    bool finished_ = false;
    bool accepted_ = false;
    Atom aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_atom_ = 0, leave_ = 0;
    Atom selection_ = 0, action_copy_ = 0, uri_list_type_ = 0;
};

}  // namespace stagefire::test
