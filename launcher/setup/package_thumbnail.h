#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace launcher {

// The PNG that a content package header carries: the title picture when it qualifies, else the
// content picture; empty for a file that is not a package or holds neither.
std::vector<std::uint8_t> ReadPackageThumbnail(const std::filesystem::path& file);

}  // namespace launcher
