/*
 * Loads the launcher's fonts into a bare Dear ImGui context, with no window or device, and checks
 * the names, sizes and glyphs in the atlas, then the scale arithmetic and the name lookup.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>

#include "launcher/ui/fonts.h"

namespace launcher::ui {
namespace {

TEST(Fonts, SevenNamedFontsAreAddedAndBuild) {
    ImGui::CreateContext();
    ASSERT_TRUE(LoadFonts());
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, kFontCount);
    std::set<std::string> names;
    for (int i = 0; i < atlas->ConfigData.Size; ++i) {
        EXPECT_EQ(atlas->ConfigData[i].SizePixels, 16.0f);
        names.insert(atlas->ConfigData[i].Name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Source Sans 3 Regular", "Source Sans 3 Medium", "Source Sans 3 SemiBold",
                                            "Source Sans 3 Bold", "Oswald Medium", "Oswald SemiBold", "Oswald Bold"}));
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas if that has not happened yet, which the glyph lookups below depend on. The
    // pixels belong to the atlas.
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);
    // The characters the texts need beyond ASCII have glyphs of their own in every font.
    for (ImFont* font : atlas->Fonts) {
        for (ImWchar c : {ImWchar(0x00E9), ImWchar(0x00DF), ImWchar(0x2026), ImWchar(0x00D7), ImWchar(0x00B7)}) {
            // Gives null for a missing character, where FindGlyph would hide the gap behind the
            // fallback glyph.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
            EXPECT_NE(glyph, nullptr) << font->GetDebugName() << " lacks U+" << std::hex << c;
        }
    }
    ImGui::DestroyContext();
}

TEST(Fonts, ScaleAndNames) {
    SetScale(1.5f);
    EXPECT_EQ(Scale(), 1.5f);
    EXPECT_EQ(Px(16), 24.0f);
    // The scale persists between calls, so it is put back to 1 for whatever runs next.
    SetScale(1.0f);
    EXPECT_EQ(FontName(Font::kOswaldBold), "Oswald Bold");
    EXPECT_EQ(FontName(static_cast<Font>(9)), "");
}

}  // namespace
}  // namespace launcher::ui
