/*
 * Passes path and mode to fopen; the caller closes the stream.
 */
#include "runtime/file_open.h"

namespace rex::filesystem {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace rex::filesystem
