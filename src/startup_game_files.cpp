// The check that default.xex is the build the generated code was made from.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "game_files_crc.h"
#include "platform/bounded_read.h"
#include "platform/message_box.h"
#include "runtime/file_open.h"
#include "runtime/logging.h"
#include "src/startup.h"

namespace stagefire {
namespace {

namespace fs = std::filesystem;

struct FileCrc {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// zlib's CRC-32 of the whole file, streamed through the bounded reader: a FIFO, a device or a file
// larger than any executable of the console is refused at once instead of blocking the start-up or
// reading without end.
std::optional<FileCrc> ComputeFileCrc(const fs::path& path, platform::ReadFailure& failure) {
    FileCrc result;
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool read = platform::StreamBoundedFile(
        path, rex::filesystem::kExecutableFileLimit,
        [&](std::span<const unsigned char> block) {
            crc = crc32(crc, block.data(), static_cast<uInt>(block.size()));
            result.size += block.size();
        },
        &failure);
    if (!read) return std::nullopt;
    result.crc = static_cast<std::uint32_t>(crc);
    return result;
}

}  // namespace

namespace detail {

GameFilesCheck CheckGameFiles(const fs::path& game_data_root, std::uint32_t expected_crc) {
    const fs::path executable = game_data_root / "default.xex";
    platform::ReadFailure failure;
    const std::optional<FileCrc> read = ComputeFileCrc(executable, failure);
    if (!read) {
        const std::string advice = "Copy the files of your Stagefire (Xbox 360) disc into:\n" + game_data_root.string() +
                                   "\n\nso that this file exists:\n" + executable.string();
        if (failure.refusal == platform::ReadRefusal::kMissing) {
            REX_LOG_ERROR("[startup] Game files not found: {} does not exist", executable.string());
            platform::ShowMessageBox("Stagefire", "Game files not found.\n\n" + advice, platform::MessageBoxKind::Error);
        } else {
            // Named for what it is: "does not exist" would send the player looking for a file that is there.
            const std::string what = platform::DescribeReadFailure(failure);
            REX_LOG_ERROR("[startup] Game files not usable: {} is {}", executable.string(), what);
            platform::ShowMessageBox("Stagefire",
                                     "Game files not usable: " + executable.string() + " is " + what + ".\n\n" + advice,
                                     platform::MessageBoxKind::Error);
        }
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
