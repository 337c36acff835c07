#pragma once
// Opening files by path with a C stdio mode, and what a settings file may hold.

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/bounded_read.h"

namespace rex::filesystem {

// fopen of `path` with `mode` ("rb", "wb", "w" ...); null when it cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

using platform::kSettingsFileLimit;

// The most an executable of the console is read up to: its whole memory. No executable it runs is
// larger, and the loader holds the file whole.
inline constexpr std::uint64_t kExecutableFileLimit = std::uint64_t{512} << 20;

}  // namespace rex::filesystem
