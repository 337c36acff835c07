#pragma once
// The UI kit's scale and fonts.
#include <string_view>

struct ImFont;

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

// The text fields' font: Source Sans 3 Medium at the pixel size its text style asks for at the
// current scale, added to the atlas after the seven (the library's text input draws from the atlas).
bool AddTextFieldFont();
// Between frames, after the scale changed: the atlas made again with the seven fonts and the text
// fields' font at the new scale. The renderer's atlas texture must be made again afterwards.
bool ReloadFonts();
// The text fields' font, or the atlas's first font while it has none.
ImFont* TextFieldFont();

}  // namespace launcher::ui
