/*
 * Compares the launcher's display list with what the X server reports, then checks two parsers on
 * fixed input. The first test needs a running server with one screen, the second sends DISPLAY to
 * a number where none is expected and looks for a 1280 by 720 entry. The parser test opens no
 * display.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/options/displays.h"
#include "platform/display_query.h"

namespace launcher {
namespace {

TEST(X11Displays, XvfbScreenIsOnePrimaryDisplay) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);

    const DisplayList list = ListDisplays();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].width, width);
    EXPECT_EQ(list[0].height, height);
    EXPECT_EQ(list[0].dpi, 96);
    EXPECT_GE(list[0].refresh_rate, 1);
    EXPECT_GT(list[0].work_area.right, list[0].work_area.left);
}

TEST(X11Displays, NoDisplayGivesTheFallback) {
    // Copied before setenv, which may overwrite the storage getenv points into.
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":9999", 1);
    const DisplayList list = ListDisplays();
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests with ":9999".
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 1280);
    EXPECT_EQ(list[0].height, 720);
    EXPECT_EQ(list[0].dpi, 96);
    EXPECT_EQ(list[0].refresh_rate, 60);
}

TEST(X11Displays, MonitorNameAndDpiTexts) {
    std::uint8_t edid[128] = {};
    const std::uint8_t descriptor[18] = {0, 0, 0, 0xFC, 0, 'S', 'F', ' ', '2', '7', 'Q', ' ', ' ', 0x0A, ' ', ' ', ' ', ' '};
    std::copy(std::begin(descriptor), std::end(descriptor), edid + 72);
    // The name stops at the 0x0A and loses the two blanks before it.
    EXPECT_EQ(platform::EdidMonitorName(edid, sizeof(edid)), "SF 27Q");
    edid[75] = 0xFF;  // a serial-number descriptor instead
    EXPECT_EQ(platform::EdidMonitorName(edid, sizeof(edid)), "");
    EXPECT_EQ(platform::EdidMonitorName(edid, 60), "");

    EXPECT_EQ(platform::XftDpiFromResources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 144);
    // The fraction is dropped, and a missing final newline does no harm.
    EXPECT_EQ(platform::XftDpiFromResources("Xft.dpi: 120.4"), 120);
    EXPECT_EQ(platform::XftDpiFromResources("Xft.dpi:\tlots\n"), 0);
    EXPECT_EQ(platform::XftDpiFromResources("Xcursor.size: 24\n"), 0);
    EXPECT_EQ(platform::XftDpiFromResources(nullptr), 0);
}

}  // namespace
}  // namespace launcher
