#include "launcher/update/version.h"

namespace launcher {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Version ParseVersion(std::string_view text) {
    Version version;
    std::size_t at = !text.empty() && (text[0] == 'v' || text[0] == 'V') ? 1 : 0;
    std::int32_t* const parts[] = {&version.major, &version.minor, &version.patch};
    int read = 0;
    if (at < text.size() && IsDigit(text[at])) {
        for (int part = 0; part < 3; ++part) {
            std::int32_t value = text[at++] - '0';
            // Before each further digit the value must be below 100,000: six digits at most.
            while (at < text.size() && IsDigit(text[at]) && value < 100000) value = value * 10 + (text[at++] - '0');
            *parts[part] = value;
            ++read;
            if (at >= text.size()) break;
            if (text[at] != '.') break;
            ++at;  // past the '.', which also ends the parsing when no digit follows it
            if (part == 2 || at >= text.size() || !IsDigit(text[at])) break;
        }
    }
    version.valid = read >= 2;
    version.dash_suffix = at < text.size() && text[at] == '-';
    return version;
}

bool IsNewerVersion(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    return b.dash_suffix && !a.dash_suffix;
}

}  // namespace launcher
