#include "launcher/ui/fonts.h"

#include <imgui.h>

#include <cstddef>
#include <cstdio>

#include "launcher/ui/font_data.h"

namespace launcher::ui {
namespace {

float g_scale = 1.0f;  // UI thread only

constexpr std::string_view kNames[kFontCount] = {
    "Source Sans 3 Regular", "Source Sans 3 Medium", "Source Sans 3 SemiBold", "Source Sans 3 Bold",
    "Oswald Medium",         "Oswald SemiBold",      "Oswald Bold",
};

// Basic Latin and Latin-1, Latin Extended-A, General Punctuation, Arrows, Mathematical Operators:
// the atlas's default range alone would draw "…" and "×" as "?".
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0,
};

// The text fields' glyph size: 16 logical pixels of Source Sans 3's family.
constexpr float kTextFieldPixels = 16 * 1.326f;

bool AddFont(int index, std::string_view name, float pixels) {
    const EmbeddedFont data = EmbeddedFontData(index);
    if (!data.bytes || data.size == 0) return false;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    std::snprintf(config.Name, sizeof(config.Name), "%.*s", static_cast<int>(name.size()), name.data());
    // The atlas takes a non-const pointer but, not owning the bytes, never writes or frees them.
    void* bytes = const_cast<unsigned char*>(data.bytes);
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(bytes, static_cast<int>(data.size), pixels, &config,
                                                      kGlyphRanges) != nullptr;
}

}  // namespace

std::string_view FontName(Font font) {
    const int index = static_cast<int>(font);
    return index >= 0 && index < kFontCount ? kNames[index] : std::string_view();
}

void SetScale(float scale) { g_scale = scale; }
float Scale() { return g_scale; }
float Px(float value) { return value * g_scale; }

bool LoadFonts() {
    for (int i = 0; i < kFontCount; ++i) {
        if (!AddFont(i, kNames[i], 16.0f)) return false;
    }
    return true;
}

bool AddTextFieldFont() {
    const int medium = static_cast<int>(Font::kSourceSansMedium);
    return AddFont(medium, "Source Sans 3 Medium (text fields)", kTextFieldPixels * g_scale);
}

bool ReloadFonts() {
    ImGui::GetIO().Fonts->Clear();
    return LoadFonts() && AddTextFieldFont();
}

ImFont* TextFieldFont() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Fonts.Size > kFontCount) return atlas->Fonts[kFontCount];
    return atlas->Fonts.Size > 0 ? atlas->Fonts[0] : nullptr;
}

}  // namespace launcher::ui
