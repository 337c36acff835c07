#pragma once
// System fonts that supply characters the launcher's own fonts lack, chosen by the scripts that the
// language names need.
#include <span>
#include <string_view>
#include <vector>

#include "launcher/ui/font_data.h"

namespace launcher::ui {

// The system font folder.
inline constexpr std::string_view kSystemFontFolder = "/usr/share/fonts";

// Maps <system font folder>/<file name> read-only for the rest of the process; (null, 0) when the
// name is not a plain relative path inside the folder or the file cannot be mapped.
EmbeddedFont MapSystemFont(std::string_view file_name);

// For the script classes that `names` ask for (Japanese, Korean, Cyrillic, in that order), the first
// font of each class that maps.
std::vector<EmbeddedFont> ChooseFallbackFonts(std::span<const std::string_view> names);

// The list for the launcher's language names, chosen once and kept.
const std::vector<EmbeddedFont>& FallbackFonts();

}  // namespace launcher::ui
