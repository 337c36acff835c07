#pragma once
// Version tags of releases ("v1.2.3", "1.2", "2.0.0-rc1") and their order.
#include <cstdint>
#include <string_view>

namespace launcher {

// The version of this build, the project's version in the build files, and the only one: both
// programs ship and update together, so the pages, the footer, the log, the user agent, the release
// comparison and the restart switch all name this one (the profile store keeps its own writer text).
#ifndef STAGEFIRE_VERSION
#error "STAGEFIRE_VERSION is given by the build (launcher_shell's compile definitions)"
#endif
inline constexpr std::string_view kBuildVersion = STAGEFIRE_VERSION;

struct Version {
    std::int32_t major = 0, minor = 0, patch = 0;
    bool valid = false;        // at least two numeric parts were read
    bool dash_suffix = false;  // a '-' right after the numbers: a pre-release
};

// An optional 'v' or 'V', then up to three dot-separated parts of at most six digits.
Version ParseVersion(std::string_view text);

// Numbers first; with equal numbers a release is newer than the pre-release of the same numbers.
bool IsNewerVersion(const Version& a, const Version& b);

}  // namespace launcher
