#pragma once
// What an ImGui frame shows as text, read back from its draw data: every glyph quad is matched with
// the font glyph whose atlas coordinates it carries, and the glyphs are laid out again by line, with
// spaces where the pen moved on without drawing. So a test sees the dialogs' text as a player would,
// without knowing how the dialogs produce it. Text that ImGui clipped is not seen.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace stagefire::test {

// By the draw list's window name: that window's lines, top to bottom.
using ScreenText = std::map<std::string, std::vector<std::string>>;

inline void AppendUtf8(std::string& out, unsigned int codepoint) {
    if (codepoint < 0x80) {
        out.push_back(char(codepoint));
    } else if (codepoint < 0x800) {
        out.push_back(char(0xC0 | (codepoint >> 6)));
        out.push_back(char(0x80 | (codepoint & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (codepoint >> 12)));
        out.push_back(char(0x80 | ((codepoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codepoint & 0x3F)));
    }
}

// `data` from the frame just rendered with `font` (scale 1).
inline ScreenText ReadScreenText(const ImDrawData& data, const ImFont& font) {
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Visible) by_corner[{glyph.U0, glyph.V0}] = &glyph;
    }
    const ImFontGlyph* space = font.FindGlyphNoFallback(' ');
    const float space_advance = space ? space->AdvanceX : font.FallbackAdvanceX;

    struct Placed {
        float pen_x;
        const ImFontGlyph* glyph;
    };
    ScreenText screen;
    for (int list_index = 0; list_index < data.CmdListsCount; ++list_index) {
        const ImDrawList& list = *data.CmdLists[list_index];
        std::map<float, std::vector<Placed>> lines;  // by the pen's line position
        // A glyph is four vertices: its top-left, top-right and bottom-right corners' coordinates first.
        for (int i = 0; i + 3 < list.VtxBuffer.Size; ++i) {
            const ImDrawVert& corner = list.VtxBuffer[i];
            const auto found = by_corner.find({corner.uv.x, corner.uv.y});
            if (found == by_corner.end()) continue;
            const ImFontGlyph& glyph = *found->second;
            const ImDrawVert& right = list.VtxBuffer[i + 1];
            const ImDrawVert& opposite = list.VtxBuffer[i + 2];
            if (right.uv.x != glyph.U1 || right.uv.y != glyph.V0 || opposite.uv.x != glyph.U1 || opposite.uv.y != glyph.V1) {
                continue;
            }
            const float line = std::round((corner.pos.y - glyph.Y0) * 2.0f) / 2.0f;
            lines[line].push_back({corner.pos.x - glyph.X0, &glyph});
            i += 3;
        }
        std::vector<std::string>& out = screen[list._OwnerName ? list._OwnerName : ""];
        for (auto& [y, glyphs] : lines) {
            std::sort(glyphs.begin(), glyphs.end(), [](const Placed& a, const Placed& b) { return a.pen_x < b.pen_x; });
            std::string text;
            float pen = glyphs.front().pen_x;
            for (const Placed& placed : glyphs) {
                const int spaces = int(std::lround((placed.pen_x - pen) / space_advance));
                if (spaces > 0) text.append(std::size_t(spaces), ' ');
                AppendUtf8(text, placed.glyph->Codepoint);
                pen = placed.pen_x + placed.glyph->AdvanceX;
            }
            out.push_back(std::move(text));
        }
    }
    return screen;
}

// Every line of every window, for messages and searches.
inline std::vector<std::string> AllLines(const ScreenText& screen) {
    std::vector<std::string> lines;
    for (const auto& [window, window_lines] : screen) lines.insert(lines.end(), window_lines.begin(), window_lines.end());
    return lines;
}

}  // namespace stagefire::test
