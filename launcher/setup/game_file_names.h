#pragma once
// Name rules for files that come out of a disc image: the image is outside input, and these rules are
// what keeps every destination inside the target folder.
#include <string_view>

namespace launcher {

// One name of an image's directory: not empty, ".", or "..", no byte below 0x20, none of
// < > : " / \ | ? *, and no trailing blank or period.
bool IsAllowedImageName(std::string_view name);

// A listing path ("/" between names) whose every name passes IsAllowedImageName.
bool IsAllowedImagePath(std::string_view path);

// The game's executable: a root-folder path equal to "default.xex" in any case.
bool IsGameExecutablePath(std::string_view path);

}  // namespace launcher
