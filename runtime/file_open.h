#pragma once
// Opening files by path with a C stdio mode.

#include <cstdio>
#include <filesystem>

namespace rex::filesystem {

// fopen of `path` with `mode` ("rb", "wb", "w" ...); null when it cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace rex::filesystem
