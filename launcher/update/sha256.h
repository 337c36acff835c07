#pragma once
// The SHA-256 of a file, as the release service publishes it for an archive.
#include <filesystem>
#include <string>

namespace launcher {

// 64 lower-case hex digits; empty when the file cannot be read or the digest cannot be computed.
std::string Sha256OfFile(const std::filesystem::path& path);

}  // namespace launcher
