// launcher_ui_gallery OUT: writes the kit's sheets for review as PNG files into OUT: the seven fonts
// at four design sizes, at scales 1 and 2, in English and German; every icon at three sizes,
// outline and filled; the artwork at two sizes; the widgets and hint glyphs at scales 1 and 2.
#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/ui/icons.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"
#include "ui_frame.h"
#include "widget_sheet.h"

namespace {

using namespace launcher::ui;
namespace fs = std::filesystem;

// Renders each sheet off-screen and saves it as a PNG. A sheet function sets the scale, empties
// the caches, works out the size and hands the window a callback that draws the content; Write
// then stores the returned pixels. That order matters because text measures and rasters depend on
// the scale. The main function opens one small window for all sheets and carries on after a failed
// write, so a single bad file costs only its own sheet and the exit code.
constexpr float kSizes[] = {11, 16, 28, 84};
constexpr float kMargin = 24;

struct Language {
    std::string_view code;
    std::string_view sample;
};
// The German text is split into several literals on purpose: a hex escape takes in all hex digits
// that follow, so the e after 9F and the b after 9C would otherwise become part of the escape.
constexpr Language kLanguages[] = {
    {"en", "Play \xE2\x80\x94 Settings, Controls \xC2\xB7 Quality 3 \xC3\x97 4 \xE2\x88\x92 1 \xE2\x80\xA6 Jumpy fox"},
    {"de", "Spielen \xE2\x80\x94 Einstellungen, Steuerung \xC2\xB7 Gr\xC3\xB6\xC3\x9F" "e 3 \xC3\x97 4 \xE2\x80\xA6 "
           "\xC3\x9C" "bung"},
};

// Rows are packed with four bytes per pixel, hence a stride of four times the width. The result is
// printed and returned instead of ending the program.
bool Write(const fs::path& path, const test::Screen& screen) {
    const bool written = stbi_write_png(path.c_str(), screen.width, screen.height, 4, screen.pixels.data(),
                                        screen.width * 4) != 0;
    std::printf("%s %s (%d x %d)\n", written ? "wrote" : "could not write", path.c_str(), screen.width, screen.height);
    return written;
}

bool FontSheet(test::UiWindow& window, const fs::path& out, const Language& language, float scale) {
    SetScale(scale);
    ReleaseCaches();
    const float width = 1200 * scale;
    // The first pass adds up the same line heights and gaps that the drawing pass uses to move y.
    // Change both together, or the last rows are cut off or empty space is left. Line heights
    // already include the scale, while the gaps are multiplied here.
    float height = kMargin * scale;
    for (int font = 0; font < kFontCount; ++font) {
        for (float size : kSizes) height += LineHeight({static_cast<Font>(font), size, 0}) + 6 * scale;
        height += 12 * scale;
    }
    const test::Screen sheet = window.Sheet(static_cast<int>(width), static_cast<int>(height), [&] {
        float y = kMargin * scale;
        for (int font = 0; font < kFontCount; ++font) {
            for (float size : kSizes) {
                const TextStyle style{static_cast<Font>(font), size, 0};
                char label[96];
                // The name is a view with a length, so the precision limits how much is read. A
                // label longer than the buffer is cut off, not written past its end.
                std::snprintf(label, sizeof(label), "%.*s %g: ", static_cast<int>(FontName(style.font).size()),
                              FontName(style.font).data(), static_cast<double>(size));
                const TextStyle label_style{Font::kSourceSansRegular, 11, 0};
                // The small label is given the sample's line height so that it sits in the same
                // row as the text it describes.
                DrawText(label_style, ImVec2(kMargin * scale, y), colour::kTextFaint, label, LineHeight(style));
                // Samples start at 194 design units and must end 24 before the right edge, which
                // leaves 982 units. Ellipsize shortens what does not fit, as large sizes may not.
                const float x = (kMargin + 170) * scale;
                DrawText(style, ImVec2(x, y), colour::kText,
                         Ellipsize(style, language.sample, width - x - kMargin * scale));
                y += LineHeight(style) + 6 * scale;
            }
            y += 12 * scale;
        }
    }, colour::kGround);
    char name[64];
    // The format %g writes the scale without decimals, giving names such as fonts-en-1x.png, which
    // the gallery test looks up.
    std::snprintf(name, sizeof(name), "fonts-%.*s-%gx.png", static_cast<int>(language.code.size()),
                  language.code.data(), static_cast<double>(scale));
    return Write(out / name, sheet);
}

// One icon's row: its number, then 14, 20 and 30 pixels as outlines and filled.
void IconCell(int number, float left, float top) {
    char label[8];
    std::snprintf(label, sizeof(label), "%d", number);
    DrawText({Font::kSourceSansSemiBold, 12, 0}, ImVec2(left, top), colour::kTextFaint, label, 30);
    float x = left + 30;
    for (bool filled : {false, true}) {
        for (float size : {14.0f, 20.0f, 30.0f}) {
            // Each size is centred in a band 30 high: 14 moves down by 8, 20 by 5 and 30 not at
            // all. The last icon ends 272 from the left of the cell, inside its width of 380.
            DrawIcon(static_cast<Icon>(number), ImVec2(x, top + (30 - size) / 2), size,
                     filled ? colour::kAccent : colour::kText, 2, filled);
            x += size + 18;
        }
        x += 24;
    }
}

bool IconSheet(test::UiWindow& window, const fs::path& out) {
    SetScale(1);
    ReleaseCaches();
    constexpr int kColumns = 3;
    constexpr float kCellWidth = 380;
    constexpr float kCellHeight = 44;
    // Division rounded up, so a last row that is only partly filled still gets its space: seven
    // icons in three columns need (7 + 2) / 3 = 3 rows.
    const int rows = (kIconCount + kColumns - 1) / kColumns;
    const int width = static_cast<int>(kColumns * kCellWidth + 2 * kMargin);
    const int height = static_cast<int>(static_cast<float>(rows) * kCellHeight + 2 * kMargin);
    const auto draw = [&] {
        for (int number = 1; number <= kIconCount; ++number) {
            // Numbers start at 1, so one is taken off before dividing. Icon 5 lands in column 1 of
            // row 1, at 24 + 380 = 404 across and 24 + 44 = 68 down.
            IconCell(number, kMargin + static_cast<float>((number - 1) % kColumns) * kCellWidth,
                     kMargin + static_cast<float>((number - 1) / kColumns) * kCellHeight);
        }
    };
    return Write(out / "icons.png", window.Sheet(width, height, draw, colour::kGround));
}

bool ArtSheet(test::UiWindow& window, const fs::path& out) {
    SetScale(1);
    ReleaseCaches();
    const ImVec2 anchor(kArtFocusX, kArtFocusY);
    bool written = Write(out / "art-1200x760.png",
                         window.Sheet(1200, 760, [&] { DrawArt(ImRect(0, 0, 1200, 760), anchor); }, colour::kGround));
    // Without this the second sheet could show the 1200 x 760 raster squeezed to half its size,
    // because the artwork keeps its previous raster for 100 ms after it was made.
    ReleaseCaches();
    // The right side of &= is always evaluated, so this sheet is written even when the first one
    // failed.
    written &= Write(out / "art-600x380.png",
                     window.Sheet(600, 380, [&] { DrawArt(ImRect(0, 0, 600, 380), anchor); }, colour::kGround));
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_ui_gallery OUT\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::error_code error;
    // A folder that already exists is not an error, so the program can be run again into the same
    // place.
    fs::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "launcher_ui_gallery: cannot make %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    test::UiWindow window;
    std::string reason;
    // The window can be tiny, since each sheet passes its own, much larger size.
    if (!window.Open(64, 64, reason)) {
        std::fprintf(stderr, "launcher_ui_gallery: no window: %s\n", reason.c_str());
        return 1;
    }
    bool written = true;
    for (const Language& language : kLanguages) {
        for (float scale : {1.0f, 2.0f}) written &= FontSheet(window, out, language, scale);
    }
    written &= IconSheet(window, out);
    written &= ArtSheet(window, out);
    for (float scale : {1.0f, 2.0f}) {
        char name[32];
        std::snprintf(name, sizeof(name), "widgets-%gx.png", static_cast<double>(scale));
        written &= Write(out / name, test::WidgetSheet(window, scale));
    }
    // Exit code 1 if at least one sheet could not be written; 2 is kept for wrong arguments.
    return written ? 0 : 1;
}
