#pragma once
// The UI kit's scale and fonts.
#include <string_view>

namespace launcher::ui {

enum class Font : int {
    kSourceSansRegular = 0,
    kSourceSansMedium = 1,
    kSourceSansSemiBold = 2,
    kSourceSansBold = 3,
    kOswaldMedium = 4,
    kOswaldSemiBold = 5,
    kOswaldBold = 6,
};
constexpr int kFontCount = 7;

// The name each font has in the atlas.
std::string_view FontName(Font font);

void SetScale(float scale);
float Scale();
float Px(float value);

// Adds the seven fonts compiled into the program to the current Dear ImGui atlas at 16 px; true only
// when all seven were added. The atlas does not own their bytes.
bool LoadFonts();

}  // namespace launcher::ui
