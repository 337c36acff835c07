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

}  // namespace

std::string_view FontName(Font font) {
    const int index = static_cast<int>(font);
    return index >= 0 && index < kFontCount ? kNames[index] : std::string_view();
}

void SetScale(float scale) { g_scale = scale; }
float Scale() { return g_scale; }
float Px(float value) { return value * g_scale; }

bool LoadFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (int i = 0; i < kFontCount; ++i) {
        const EmbeddedFont data = EmbeddedFontData(i);
        if (!data.bytes || data.size == 0) return false;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        std::snprintf(config.Name, sizeof(config.Name), "%.*s", static_cast<int>(kNames[i].size()), kNames[i].data());
        // The atlas takes a non-const pointer but, not owning the bytes, never writes or frees them.
        void* bytes = const_cast<unsigned char*>(data.bytes);
        if (!atlas->AddFontFromMemoryTTF(bytes, static_cast<int>(data.size), 16.0f, &config, kGlyphRanges)) {
            return false;
        }
    }
    return true;
}

}  // namespace launcher::ui
