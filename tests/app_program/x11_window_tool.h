#pragma once
// Acts on another process's window the way a window manager or the player would: finds the top-level
// window with the given title on $DISPLAY (waiting for it to appear), then asks it to close
// (WM_DELETE_WINDOW), resizes it or gives it a key press, or reads what the X server shows in it. Each
// returns false, with the reason in `error`, when no display can be opened or no such window appears
// within `timeout`.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace stagefire::test {

bool CloseWindowByTitle(const std::string& title, std::chrono::milliseconds timeout, std::string& error);
bool ResizeWindowByTitle(const std::string& title, unsigned width, unsigned height, std::chrono::milliseconds timeout,
                         std::string& error);
// Focuses the window and sends it a press and release of the key with that X keysym name ("F9").
bool PressKeyByTitle(const std::string& title, const std::string& key, std::chrono::milliseconds timeout,
                     std::string& error);

// A window's pixels as the X server holds them, three bytes (red, green, blue) a pixel, row by row.
struct WindowImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
bool CaptureWindowByTitle(const std::string& title, std::chrono::milliseconds timeout, WindowImage& image,
                          std::string& error);
// The same of a window this process knows by its X id.
bool CaptureWindow(unsigned long window, WindowImage& image, std::string& error);

}  // namespace stagefire::test
