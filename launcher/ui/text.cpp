#include "launcher/ui/text.h"

#include <locale.h>
#include <wctype.h>

#include <imgui_internal.h>

#include <cmath>

#include "launcher/ui/glyph_cache.h"
#include "launcher/ui/utf8.h"

namespace launcher::ui {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

struct Record {
    bool on = false;
    int frame = -1;
    std::vector<RecordedText> texts;
};
Record g_record;  // UI thread only

bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

float GlyphSize(const TextStyle& style) { return FactorsOf(style.font).glyph_size * style.size * Scale(); }

// The sum of the advances at the face's size, without letter spacing; `characters` counts them.
float PlainWidth(GlyphFace& face, std::string_view text, int* characters = nullptr) {
    float width = 0;
    int count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        char32_t c = 0;
        at += DecodeUtf8(text, at, c);
        width += face.Find(c).advance;
    }
    if (characters) *characters = count;
    return width;
}

// Where a line that starts the text must end to stay within `wrap_width`, by the font atlas's
// word-wrap rules: breaks after blanks, after punctuation other than a dot and after a path's
// slashes, a word longer than a line cut
// anywhere, blanks at the line's end not counted. Line feeds start the count afresh; the caller ends
// the line at them.
std::size_t WrapPosition(GlyphFace& face, std::string_view text, float wrap_width) {
    float line_width = 0;
    float word_width = 0;
    float blank_width = 0;
    std::size_t word_end = 0;
    std::size_t previous_word_end = std::string_view::npos;
    bool inside_word = true;
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t next = at + DecodeUtf8(text, at, c);
        if (c == 0) break;
        if (c == '\n') {
            line_width = word_width = blank_width = 0;
            inside_word = true;
            at = next;
            continue;
        }
        if (c == '\r') {
            at = next;
            continue;
        }
        const float char_width = face.Find(c).advance;
        if (IsBlank(c)) {
            if (inside_word) {
                line_width += blank_width;
                blank_width = 0;
                word_end = at;
            }
            blank_width += char_width;
            inside_word = false;
        } else {
            word_width += char_width;
            if (inside_word) {
                word_end = next;
            } else {
                previous_word_end = word_end;
                line_width += word_width + blank_width;
                word_width = blank_width = 0;
            }
            // A dot inside a word is a file name's ("options.toml.bad"), never a break; a path breaks
            // after its separators.
            inside_word = c != '/' && c != ',' && c != ';' && c != '!' && c != '?' && c != '"';
        }
        if (line_width + word_width > wrap_width) {
            if (word_width < wrap_width) at = previous_word_end != std::string_view::npos ? previous_word_end : word_end;
            break;
        }
        at = next;
    }
    return at;
}

std::string_view TrimTrailingBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void RecordText(const TextStyle& style, ImVec2 min, ImVec2 max, Colour colour, std::string_view text) {
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    if (frame != g_record.frame) {
        g_record.texts.clear();
        g_record.frame = frame;
    }
    RecordedText record{std::string(text), min, max, colour, style.font, style.size};
    // What of the line shows: a list scrolled past its view draws its rows clipped.
    if (ImGui::GetCurrentContext() && GImGui->CurrentWindow) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        record.clip_min = draw->GetClipRectMin();
        record.clip_max = draw->GetClipRectMax();
    }
    g_record.texts.push_back(std::move(record));
}

// A glyph's quad into the reserved room, laid out as the library's PrimRectUV lays it out (corners
// clockwise from the top left, two triangles sharing the first and third), written in place: a
// page of text is mostly this, and the library's out-of-line call costs as much as the rest.
inline void WriteQuad(ImDrawList& list, float x0, float y0, float x1, float y1, const Glyph& glyph, Colour colour) {
    const auto index = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    ImDrawIdx* indices = list._IdxWritePtr;
    indices[0] = index;
    indices[1] = static_cast<ImDrawIdx>(index + 1);
    indices[2] = static_cast<ImDrawIdx>(index + 2);
    indices[3] = index;
    indices[4] = static_cast<ImDrawIdx>(index + 2);
    indices[5] = static_cast<ImDrawIdx>(index + 3);
    ImDrawVert* vertices = list._VtxWritePtr;
    vertices[0] = {ImVec2(x0, y0), ImVec2(glyph.u0, glyph.v0), colour};
    vertices[1] = {ImVec2(x1, y0), ImVec2(glyph.u1, glyph.v0), colour};
    vertices[2] = {ImVec2(x1, y1), ImVec2(glyph.u1, glyph.v1), colour};
    vertices[3] = {ImVec2(x0, y1), ImVec2(glyph.u0, glyph.v1), colour};
    list._VtxWritePtr += 4;
    list._VtxCurrentIdx += 4;
    list._IdxWritePtr += 6;
}

locale_t UnicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

FamilyFactors FactorsOf(Font font) {
    if (static_cast<int>(font) < 4) return {1.424f, 1.326f, 1.024f};
    return {1.482f, 1.482f, 1.193f};
}

float LineHeight(const TextStyle& style) { return FactorsOf(style.font).line_height * style.size * Scale(); }

float Baseline(const TextStyle& style) { return FactorsOf(style.font).baseline * style.size * Scale(); }

ImVec2 MeasureText(const TextStyle& style, std::string_view text) {
    int characters = 0;
    const float width = PlainWidth(FaceAt(style.font, GlyphSize(style)), text, &characters);
    const float spacing = style.letter_spacing * style.size * Scale();
    return {width + spacing * static_cast<float>(characters), LineHeight(style)};
}

void DrawText(const TextStyle& style, ImVec2 position, Colour colour, std::string_view text, float line_height) {
    if (text.empty()) return;
    const float d = style.size * Scale();
    const FamilyFactors factors = FactorsOf(style.font);
    const float natural = factors.line_height * d;
    const float box = line_height > 0 ? line_height : natural;
    GlyphFace& face = FaceAt(style.font, factors.glyph_size * d);
    const float x = std::floor(position.x + 0.5f);
    const float top = std::floor(position.y + (box - natural) / 2 + factors.baseline * d - face.ascent() + 0.5f);
    const float baseline = top + face.ascent();
    const float spacing = style.letter_spacing * d;

    ImDrawList* list = ImGui::GetWindowDrawList();
    TextureId page = nullptr;
    int reserved = 0;  // quads reserved and not yet written
    float pen = x;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += DecodeUtf8(text, at, c);
        Glyph& glyph = face.Find(c);
        const float left = std::floor(pen + 0.5f);
        pen += glyph.advance + spacing;
        if (glyph.raster != Glyph::Raster::kReady && (glyph.raster == Glyph::Raster::kNone || !face.Rasterise(glyph))) {
            continue;
        }
        if (glyph.page != page) {
            if (page) {
                list->PrimUnreserve(reserved * 6, reserved * 4);
                list->PopTextureID();
            }
            page = glyph.page;
            list->PushTextureID(page);
            // At most one quad per remaining byte (and this one).
            reserved = static_cast<int>(text.size() - at) + 1;
            list->PrimReserve(reserved * 6, reserved * 4);
        }
        WriteQuad(*list, left + static_cast<float>(glyph.x0), baseline + static_cast<float>(glyph.y0),
                  left + static_cast<float>(glyph.x1), baseline + static_cast<float>(glyph.y1), glyph, colour);
        --reserved;
    }
    if (page) {
        list->PrimUnreserve(reserved * 6, reserved * 4);
        list->PopTextureID();
    }
    if (g_record.on) RecordText(style, ImVec2(x, position.y), ImVec2(pen, position.y + box), colour, text);
}

float DrawWrappedText(const TextStyle& style, ImVec2 position, float wrap_width, float line_factor, Colour colour,
                      std::string_view text, bool draw, float align) {
    const float step = line_factor * style.size * Scale();
    GlyphFace& face = FaceAt(style.font, GlyphSize(style));
    float y = position.y;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        std::size_t end = WrapPosition(face, rest, wrap_width);
        if (end == 0) {
            // Not even one character fits: it gets a line of its own, whole.
            char32_t c = 0;
            end = DecodeUtf8(rest, 0, c);
        }
        const std::size_t line_feed = rest.find('\n');
        if (line_feed < end) end = line_feed;
        const std::string_view line = TrimTrailingBlanks(rest.substr(0, end));
        float x = position.x;
        if (align > 0) x += (wrap_width - MeasureText(style, line).x) * align;
        if (draw) DrawText(style, ImVec2(x, y), colour, line, step);
        at += end;
        if (at < text.size() && text[at] == '\n') {
            ++at;
        } else {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        }
        y += step;
    }
    return y - position.y;
}

std::string ToUpper(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const locale_t locale = UnicodeLocale();
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += DecodeUtf8(text, at, c);
        if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF) && locale != static_cast<locale_t>(0)) {
            const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
            if (upper < 0x10000) c = upper;
        }
        AppendUtf8(result, c);
    }
    return result;
}

std::string Ellipsize(const TextStyle& style, std::string_view text, float max_width) {
    if (MeasureText(style, text).x <= max_width) return std::string(text);
    std::string copy(text);
    while (!copy.empty()) {
        std::size_t last = copy.size() - 1;
        while (last > 0 && IsContinuationByte(copy[last])) --last;
        copy.resize(last);
        copy.resize(TrimTrailingBlanks(copy).size());
        if (copy.empty()) break;
        std::string candidate = copy + std::string(kEllipsis);
        if (MeasureText(style, candidate).x <= max_width) return candidate;
    }
    return std::string(kEllipsis);
}

void SetTextRecord(bool on) { g_record.on = on; }
const std::vector<RecordedText>& TextRecord() { return g_record.texts; }
void ClearTextRecord() {
    g_record.texts.clear();
    g_record.frame = -1;
}

}  // namespace launcher::ui
