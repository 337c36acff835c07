/*
 * Draws one page of widgets repeatedly into an offscreen picture and builds the sheet from the
 * results. The draw lambda holds the whole layout; on its first run it also records the cells that
 * need a pointer or a focus. The second run gives the idle base picture, and the closing loop then
 * redraws the page for each recorded cell and copies that cell's rectangle over the base. The
 * window must already be open, because the fonts, the mouse position and the navigation state
 * belong to its Dear ImGui context. Ids must come out the same in each run, since a focus request
 * made between runs names an id from the first.
 */
#pragma once
// The widget sheet of the review gallery: every button kind normal, hovered, focused and disabled;
// the switch off, on and disabled; a link; a text field empty and filled; progress bars and rings;
// a dashed outline; and the hint glyphs and hint buttons of the four controller families. Hovered
// and focused cells are drawn in frames of their own (one mouse, one focus) and pasted in.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/hints.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/widgets.h"
#include "ui_frame.h"

namespace launcher::ui::test {

// The scale, the reloaded fonts and the keyboard navigation flag stay in force after the return,
// so a caller that draws something else afterwards has to set its own scale.
inline Screen WidgetSheet(UiWindow& window, float scale) {
    SetScale(scale);
    ReleaseCaches();
    ReloadFonts();
    // The renderer uploads the font atlas once, so after a reload its texture is dropped and made
    // again; otherwise text would be drawn with new glyph coordinates over the old picture.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    // Without this the canvas carries the no-inputs flag, and neither hover nor focus could reach
    // a widget.
    window.SetCanvasInputs(true);
    const float s = scale;
    // Layout units become whole pixels by truncation: a scale of 1.5 gives a sheet of 1650 by
    // 1770.
    const int width = static_cast<int>(1100 * s);
    const int height = static_cast<int>(1180 * s);
    const TextStyle caption{Font::kSourceSansSemiBold, 13, 0};
    const TextStyle label{Font::kSourceSansSemiBold, 16, 0};

    struct Special {
        ImRect cell;  // screen pixels, the focus ring included
        ImGuiID focus = 0;
        bool hover = false;
    };
    std::vector<Special> specials;
    // True for the first run alone. The closing loop walks the recorded cells while it runs draw
    // again, and a push at that point could reallocate the vector under it.
    bool collect = true;
    std::string name = "Ada";
    std::string empty;

    const auto at = [s](float x, float y) { return ImVec2(x * s, y * s); };
    const auto note = [&](float x, float y, const char* text) { DrawText(caption, at(x, y), colour::kTextFaint, text); };
    // Takes pixels, not layout units. A focus of 0 marks a hover cell. The 10 units added on each
    // side leave room for the focus ring: at scale 1 the focused switch at (800, 380), 52 by 30,
    // is recorded as (790, 370) to (862, 420).
    const auto special = [&](ImVec2 min, ImVec2 size, ImGuiID focus) {
        if (!collect) return;
        const float grow = 10 * s;
        specials.push_back({ImRect(min.x - grow, min.y - grow, min.x + size.x + grow, min.y + size.y + grow), focus,
                            focus == 0});
    };

    const auto draw = [&] {
        // Buttons: one row per kind, columns normal, hovered, focused, disabled.
        constexpr const char* kKinds[] = {"0 primary", "1 secondary", "2 danger outline", "3 danger", "4 disabled"};
        constexpr Icon kIcons[] = {Icon::kPlay, Icon::kSliders, Icon::kTrash, Icon::kHeart, Icon::kLock};
        constexpr const char* kLabels[] = {"Play", "Settings", "Remove", "Donate", "Locked"};
        constexpr const char* kColumns[] = {"normal", "hovered", "focused", "disabled"};
        for (int c = 0; c < 4; ++c) note(200 + 220.0f * static_cast<float>(c), 24, kColumns[c]);
        for (int kind = 0; kind < 5; ++kind) {
            const float y = 50 + 64.0f * static_cast<float>(kind);
            note(24, y + 14, kKinds[kind]);
            ButtonStyle style;
            style.kind = kind;
            style.text = label;
            style.icon = kIcons[kind];
            style.icon_after = kind == 1;
            for (int c = 0; c < 4; ++c) {
                // Buttons use the numbers 0 to 19, switches 100 to 104 and hint buttons 200 to
                // 215, so equal string ids under them do not collide.
                ImGui::PushID(kind * 4 + c);
                const ImVec2 p = at(200 + 220.0f * static_cast<float>(c), y);
                // Taken under the same id stack as the button itself, so that a later focus
                // request finds it.
                const ImGuiID id = ImGui::GetID("##button");
                Button("##button", p, style, kLabels[kind], c != 3);
                // ButtonWidth already returns scaled pixels while the style's height is in layout
                // units, so the height alone is multiplied.
                if (c == 1) special(p, ImVec2(ButtonWidth(style, kLabels[kind]), style.height * s), 0);
                if (c == 2) special(p, ImVec2(ButtonWidth(style, kLabels[kind]), style.height * s), id);
                ImGui::PopID();
            }
        }
        // Switches, link, text fields.
        float y = 380;
        note(24, y + 6, "switch");
        const char* toggle_notes[] = {"off", "on", "off, disabled", "on, disabled", "on, focused"};
        for (int i = 0; i < 5; ++i) {
            ImGui::PushID(100 + i);
            // Gives off, on, off, on, on. The value is a fresh local in each run, so nothing
            // carries over between pictures.
            bool value = i % 2 == 1 || i == 4;
            const ImVec2 p = at(200 + 150.0f * static_cast<float>(i), y);
            const ImGuiID id = ImGui::GetID("##switch");
            Toggle("##switch", p, value, i < 2 || i == 4);
            if (i == 4) special(p, at(52, 30), id);
            note(200 + 150.0f * static_cast<float>(i), y + 36, toggle_notes[i]);
            ImGui::PopID();
        }
        y = 460;
        note(24, y + 4, "link");
        LinkButton("##link", at(200, y), "Release notes", 16);
        LinkButton("##link2", at(420, y), "Hovered link", 16);
        special(at(420, y), ImVec2(MeasureText({Font::kSourceSansSemiBold, 16, 0}, "Hovered link").x + 20 * s, 24 * s), 0);
        y = 510;
        note(24, y + 16, "text field");
        TextField("##empty", ImRect(at(200, y), at(500, y + 48)), empty, 20, "Profile name");
        TextField("##filled", ImRect(at(540, y), at(840, y + 48)), name, 20, "Profile name");
        // Progress, dashes.
        y = 590;
        note(24, y, "progress");
        // 0.9995 of 180 units is 179.91: just short of full, where the fill already runs into the
        // rounded right end.
        const float fractions[] = {0, 0.35f, 0.9995f, 1};
        for (int i = 0; i < 4; ++i) {
            const float x = 200 + 210.0f * static_cast<float>(i);
            ProgressBar(ImRect(at(x, y), at(x + 180, y + 8)), fractions[i], colour::kLine, colour::kAccent);
        }
        const float rings[] = {0.05f, 0.5f, 1};
        for (int i = 0; i < 3; ++i) {
            ProgressRing(at(224 + 80.0f * static_cast<float>(i), y + 56), 22, 4, rings[i], colour::kLine, colour::kAccent);
        }
        DashedRect(ImRect(at(470, y + 28), at(840, y + 90)), colour::kTextFaint, 12, 6, 5);
        note(480, y + 50, "drop a folder here");
        // Hint glyphs and hint buttons per family.
        constexpr const char* kFamilies[] = {"Xbox", "PlayStation", "Nintendo", "keyboard"};
        constexpr const char* kViews[] = {"View", "Share", "\xE2\x88\x92", "View"};
        for (int f = 0; f < 4; ++f) {
            // The loop index is cast to the enum, so the order of kFamilies and kViews has to
            // follow the enum's order.
            SetControllerFamily(static_cast<ControllerFamily>(f), kViews[f]);
            const float top = 720 + 112.0f * static_cast<float>(f);
            note(24, top + 4, kFamilies[f]);
            float x = 200 * s;
            for (bool highlighted : {false, true}) {
                if (highlighted) {
                    FillRect(ImRect(ImVec2(x - 8 * s, top * s - 6 * s), ImVec2(x + 380 * s, top * s + 28 * s)),
                             colour::kAccent, 8);
                }
                for (int hint = 0; hint < 7; ++hint) {
                    DrawHintGlyph(static_cast<Hint>(hint), ImVec2(x, top * s), 22, highlighted);
                    x += HintGlyphWidth(static_cast<Hint>(hint), 22) + 10 * s;
                }
                // The highlighted group starts at 620 units or further right, so it lines up
                // between families whose plain glyphs end before 600.
                x = std::max(x, 200 * s + 400 * s) + 20 * s;
            }
            constexpr char kLetters[] = {'A', 'B', 'Y', 'X'};
            constexpr const char* kTexts[] = {"Play", "Back", "Reveal", "Filter"};
            float bx = 200 * s;
            for (int b = 0; b < 4; ++b) {
                HintButtonStyle style;
                style.kind = b == 0 ? 0 : b == 1 ? 1 : 2;
                style.letter = kLetters[b];
                style.text = label;
                ImGui::PushID(200 + f * 4 + b);
                HintButton("##hint", ImVec2(bx, (top + 44) * s), style, kTexts[b], b != 3);
                ImGui::PopID();
                bx += HintButtonWidth(style, kTexts[b]) + 24 * s;
            }
        }
        SetControllerFamily(ControllerFamily::kKeyboard, "View");
    };

    ImGuiIO& io = ImGui::GetIO();
    // Without keyboard navigation the library hides the navigation cursor every frame.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Dear ImGui asserts that Space is mapped once keyboard navigation is on, and without a
    // platform backend the entry is still negative.
    if (io.KeyMap[ImGuiKey_Space] < 0) io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    const auto frame = [&] { return window.Sheet(width, height, draw, colour::kGround); };
    io.MousePos = ImVec2(-1, -1);
    SetNavigationCursorVisible(false);
    frame();  // the canvas appears and takes the navigation; the cells are collected
    collect = false;
    Screen sheet = frame();
    for (const Special& cell : specials) {
        // Both kinds of cell take two runs: the first lets the focus request or the new mouse
        // position take hold, the second is the picture kept.
        if (cell.focus) {
            RequestFocus(cell.focus, true);
            frame();
        } else {
            io.MousePos = cell.cell.GetCenter();
            frame();
        }
        const Screen shot = frame();
        // Clamped to the sheet, as a cell grown by its margin may reach past an edge and the row
        // copy below does no bounds check.
        const int x0 = std::max(0, static_cast<int>(cell.cell.Min.x));
        const int y0 = std::max(0, static_cast<int>(cell.cell.Min.y));
        const int x1 = std::min(width, static_cast<int>(cell.cell.Max.x));
        const int y1 = std::min(height, static_cast<int>(cell.cell.Max.y));
        for (int y = y0; y < y1; ++y) {
            std::copy_n(shot.At(x0, y), (x1 - x0) * 4,
                        &sheet.pixels[(static_cast<std::size_t>(y) * width + x0) * 4]);
        }
        // Undone before the next cell, or its picture would still show this one's hover or focus.
        io.MousePos = ImVec2(-1, -1);
        SetNavigationCursorVisible(false);
    }
    window.SetCanvasInputs(false);
    return sheet;
}

}  // namespace launcher::ui::test
