/*
 * Judges names by their characters alone, without touching the disk; the path check applies the
 * name check to each part between slashes.
 */
#include "launcher/setup/game_file_names.h"

namespace launcher {

bool IsAllowedImageName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and refused without the cast.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
    }
    return name.back() != ' ' && name.back() != '.';
}

bool IsAllowedImagePath(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        // Empty parts fail here, so "/a", "a//b" and "a/" are refused.
        if (!IsAllowedImageName(path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

bool IsGameExecutablePath(std::string_view path) {
    constexpr std::string_view kName = "default.xex";
    if (path.size() != kName.size()) return false;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace launcher
