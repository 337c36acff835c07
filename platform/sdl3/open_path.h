#pragma once
// Opening a folder, a file or a web page with the desktop's own handler (xdg-open), detached, so
// that the handler neither waits on the launcher nor dies with it.
#include <filesystem>
#include <string_view>

namespace launcher {

// Opens a folder or file (the DLC folder, the logs folder). The path goes to xdg-open as its one
// argument, made absolute so that it can never read as an option. False when xdg-open cannot run.
bool OpenPath(const std::filesystem::path& path);

// Opens an http:// or https:// page in the browser. Any other scheme is refused and logged: the
// text may come from the release service, and xdg-open would start whatever handler a scheme names.
bool OpenUrl(std::string_view url);

// The rule OpenUrl applies: an http or https scheme (any case) and something behind it, with no
// control characters.
bool IsWebUrl(std::string_view url);

}  // namespace launcher
