#pragma once
// An App on a real SDL window with the launcher's OpenGL device, driven frame by frame through the
// loop's own event and frame code, with real X input, the screen read back and the kit's text and
// item records on. For page tests that need the App's seams; it can also draw a test page given as
// a function.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/shell/app.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "tests/support/x11_input.h"

struct SDL_Window;

namespace stagefire::test {

// An RGBA picture of the window, top row first.
struct WindowShot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Whether a read-back pixel's red, green and blue lie within `tolerance` of a draw-list colour.
inline bool NearColour(const std::uint8_t* pixel, std::uint32_t abgr, int tolerance = 24) {
    const int r = abgr & 0xff, g = (abgr >> 8) & 0xff, b = (abgr >> 16) & 0xff;
    const auto near = [tolerance](int value, int wanted) { return value - wanted <= tolerance && wanted - value <= tolerance; };
    return near(pixel[0], r) && near(pixel[1], g) && near(pixel[2], b);
}

// Options of a windowed launcher of the given size in a fresh folder named after `name`, with a
// stand-in default.xex so that no page is the setup screen, and no update check.
launcher::Options WindowedPageOptions(std::string_view name, int width, int height);

class PageHarness {
public:
    PageHarness() = default;
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // The window, device and Dear ImGui as the program sets them up; false with the reason in `error`.
    bool Open(int width, int height, std::string& error);
    // A new App in place of the last one.
    launcher::App& StartApp(launcher::Options options, launcher::LanguageCode language,
                            launcher::AppEnvironment environment);
    launcher::App& app() { return *app_; }
    X11Input& input() { return input_; }
    SDL_Window* window() const { return window_; }

    // One frame: the queued events offered as the loop offers them, the App's frame (or `page`
    // drawn inside a bare window when given), rendered, read back and presented.
    WindowShot Frame();
    void Frames(int count);
    // Frames until one draws `text`, its record; none when `limit` passed first. Workers get a
    // moment between the frames.
    std::optional<launcher::ui::RecordedText> FrameUntil(std::string_view text,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(15));
    // One frame kept as PNG at `file`, its folder made (a shot for review); false when not written.
    bool KeepFrame(const std::filesystem::path& file);
    // Draws `page` in place of the App's frame from now on (an empty function: the App again).
    void DrawTestPage(std::function<void()> page) { test_page_ = std::move(page); }

    // The records of the latest frame.
    const std::vector<launcher::ui::RecordedText>& Texts() const { return launcher::ui::TextRecord(); }
    const std::vector<launcher::ui::RecordedItem>& Items() const { return launcher::ui::ItemRecord(); }
    std::optional<launcher::ui::RecordedText> FindText(std::string_view text) const;
    std::optional<launcher::ui::RecordedItem> FindItem(std::string_view id) const;

    // A key held across one frame and let go in the next.
    void TapKey(unsigned long keysym);
    // A left click at window coordinates, pressed in one frame and let go in the next.
    void Click(int x, int y);

private:
    SDL_Window* window_ = nullptr;
    bool device_ = false;
    bool imgui_ = false;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<launcher::App> app_;
    std::function<void()> test_page_;
    X11Input input_;
};

}  // namespace stagefire::test
