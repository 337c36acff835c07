// The check that default.xex is the build the generated code was made from.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game_files_crc.h"
#include "platform/message_box.h"
#include "runtime/logging.h"
#include "src/startup.h"

namespace stagefire {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct FileCrc {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// zlib's CRC-32 of the whole file, read in 1 MiB blocks; nothing when it cannot be opened or read (a
// folder opens but cannot be read).
std::optional<FileCrc> ComputeFileCrc(const fs::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    std::vector<unsigned char> block(std::size_t{1} << 20);
    FileCrc result;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
        crc = crc32(crc, block.data(), static_cast<uInt>(count));
        result.size += count;
        if (count < block.size()) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    result.crc = static_cast<std::uint32_t>(crc);
    return result;
}

}  // namespace

namespace detail {

GameFilesCheck CheckGameFiles(const fs::path& game_data_root, std::uint32_t expected_crc) {
    const fs::path executable = game_data_root / "default.xex";
    const std::optional<FileCrc> read = ComputeFileCrc(executable);
    if (!read) {
        REX_LOG_ERROR("[startup] Game files not found: {} does not exist", executable.string());
        platform::ShowMessageBox("Stagefire",
                                 "Game files not found.\n\nCopy the files of your Stagefire (Xbox 360) disc into:\n" +
                                     game_data_root.string() + "\n\nso that this file exists:\n" + executable.string(),
                                 platform::MessageBoxKind::Error);
        return GameFilesCheck::kNotFound;
    }
    // An empty file is never the game, whatever the expected value.
    if (read->size > 0 && read->crc == expected_crc) {
        REX_LOG_INFO("[startup] {}: CRC32 {:08X} (expected version)", executable.string(), read->crc);
        return GameFilesCheck::kStart;
    }
    REX_LOG_WARN("[startup] {}: CRC32 {:08X}, expected {:08X}: a different version of the game", executable.string(),
                 read->crc, expected_crc);
    const std::string text = fmt::format(
        "default.xex is not the version this build was recompiled from (CRC32 {:08X}, expected {:08X}).\n"
        "The game will most likely crash.\n\nStart anyway?",
        read->crc, expected_crc);
    return platform::ShowMessageBox("Stagefire", text, platform::MessageBoxKind::Warning) ==
                   platform::MessageBoxAnswer::Yes
               ? GameFilesCheck::kStart
               : GameFilesCheck::kDeclined;
}

}  // namespace detail

GameFilesCheck CheckGameFiles(const fs::path& game_data_root) {
    return detail::CheckGameFiles(game_data_root, STAGEFIRE_XEX_CRC32);
}

}  // namespace stagefire
