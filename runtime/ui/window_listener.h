#pragma once
// What a window tells the code that uses it. Every operation has an empty default.
#include "runtime/ui/ui_event.h"

namespace rex::ui {

class Window;

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void OnOpened(Window&) {}
    // The window is about to close; its state is closing.
    virtual void OnClosing(Window&) {}
    // The user asked to close (close button, WM_DELETE_WINDOW, SIGINT or SIGTERM); false keeps it open.
    virtual bool OnCloseQuery(Window&) { return true; }
    virtual void OnMonitorChanged(Window&) {}
    virtual void OnFullscreenChanged(Window&) {}
    virtual void OnDpiChanged(Window&) {}
    virtual void OnResized(Window&) {}
    virtual void OnFocusGained(Window&) {}
    virtual void OnFocusLost(Window&) {}
    virtual void OnClosed(Window&) {}
};

// Input listeners hear events in descending z-order; a key down that one of them takes (true) goes no
// further.
class WindowInputListener {
public:
    virtual ~WindowInputListener() = default;
    virtual bool OnKeyDown(KeyEvent&) { return false; }
    virtual void OnKeyUp(KeyEvent&) {}
    virtual void OnTextInput(TextInputEvent&) {}
    virtual void OnMouseDown(MouseEvent&) {}
    virtual void OnMouseUp(MouseEvent&) {}
    virtual void OnMouseMove(MouseEvent&) {}
    virtual void OnMouseWheel(MouseEvent&) {}
    virtual void OnTouch(TouchEvent&) {}
};

}  // namespace rex::ui
