/*
 * Hands a path or a web address to xdg-open after checking it. OpenPath makes its target absolute
 * and OpenUrl passes its text through IsWebUrl; both then end in StartOpener. A true result means
 * that xdg-open was started, not that it managed to open the target.
 */
#include "platform/sdl3/open_path.h"

#include "platform/sdl3/child_process.h"
#include "platform/sdl3/layer_log.h"

#include <cstring>
#include <string>

namespace launcher {
namespace {

bool StartOpener(const std::string& target) {
    platform::ChildProcess opener;
    platform::ChildOptions options{.detached = true};
    if (opener.Start("xdg-open", {target}, {}, options)) return true;
    platform::LayerLog("open: xdg-open could not be started for {}: {}", target, std::strerror(opener.StartError()));
    return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsWebUrl(std::string_view url) {
    for (const char c : url) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
        // control characters where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

bool OpenPath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::absolute(path, error);
    if (error || path.empty()) {
        platform::LayerLog("open: no path to open ({})", path.string());
        return false;
    }
    return StartOpener(target.string());
}

bool OpenUrl(std::string_view url) {
    if (!IsWebUrl(url)) {
        platform::LayerLog("open: refused a link that is not an http or https address: {}", url);
        return false;
    }
    return StartOpener(std::string(url));
}

}  // namespace launcher
