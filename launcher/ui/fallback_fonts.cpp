/*
 * Picks and maps the system fonts that the launcher's language names call for. ChooseFallbackFonts
 * decodes the names and sets one flag per script it meets; each set flag then tries that script's
 * files in order through MapSystemFont until one maps. A script whose files all fail is skipped,
 * so the list can be shorter than the number of scripts found. FallbackFonts does this once, on
 * its first call, and the mappings are not undone here.
 */
#include "launcher/ui/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "launcher/shell/language.h"
#include "launcher/ui/utf8.h"

namespace launcher::ui {
namespace {

// The values index both kFontFiles and the flags in ChooseFallbackFonts, and their order is the
// order of the returned fonts.
enum ScriptClass { kJapanese, kKorean, kCyrillic, kScriptClassCount };

// Debian's packages for each class, the preferred one first.
constexpr std::array<std::array<std::string_view, 2>, kScriptClassCount> kFontFiles = {{
    {"opentype/noto/NotoSansCJK-Regular.ttc", "truetype/droid/DroidSansFallbackFull.ttf"},
    {"opentype/noto/NotoSansCJK-Regular.ttc", "truetype/droid/DroidSansFallbackFull.ttf"},
    {"truetype/dejavu/DejaVuSans.ttf", "truetype/liberation2/LiberationSans-Regular.ttf"},
}};

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The <= lets a trailing slash fail: for "a/" the second round starts at 2, the size, and
    // finds an empty piece. For "a/b" start becomes 4, past the size of 3, and the loop ends.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

EmbeddedFont MapSystemFont(std::string_view file_name) {
    if (!IsSafeRelativeName(file_name)) return {};
    const std::string path = std::string(kSystemFontFolder) + "/" + std::string(file_name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    void* view = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file takes the same failure path as a folder or a
    // device.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (view == MAP_FAILED) return {};
    return {static_cast<const unsigned char*>(view), static_cast<std::size_t>(info.st_size)};
}

std::vector<EmbeddedFont> ChooseFallbackFonts(std::span<const std::string_view> names) {
    std::array<bool, kScriptClassCount> wanted{};
    for (std::string_view name : names) {
        for (std::size_t at = 0; at < name.size();) {
            char32_t c = 0;
            at += DecodeUtf8(name, at, c);
            // Han characters count as Japanese here, so a name such as "中文" (U+4E2D, U+6587) also
            // asks for the first class.
            if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) wanted[kJapanese] = true;
            if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) {
                wanted[kKorean] = true;
            }
            if (c >= 0x0400 && c <= 0x04FF) wanted[kCyrillic] = true;
        }
    }
    std::vector<EmbeddedFont> fonts;
    for (int script = 0; script < kScriptClassCount; ++script) {
        if (!wanted[script]) continue;
        for (std::string_view file : kFontFiles[script]) {
            const EmbeddedFont font = MapSystemFont(file);
            if (font.bytes) {
                fonts.push_back(font);
                break;
            }
        }
    }
    return fonts;
}

const std::vector<EmbeddedFont>& FallbackFonts() {
    static const std::vector<EmbeddedFont> fonts = [] {
        std::vector<std::string_view> names;
        for (const auto& [code, name] : LanguageList()) names.push_back(name);
        return ChooseFallbackFonts(names);
    }();
    return fonts;
}

}  // namespace launcher::ui
