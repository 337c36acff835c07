#pragma once
// Disc images for the set-up screen's tests: the supported game, and one image for each way a check
// can turn an image down.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game_files_crc.h"
#include "tests/launcher_setup/xdvdfs_image_builder.h"
#include "tests/support/xex2_header_writer.h"

namespace stagefire::test {

// The game's executable of the supported build (its CRC-32 is the one the check accepts).
inline std::vector<std::uint8_t> SupportedExecutable() {
    return WriteXex2Header({.body_size = 3000, .forced_crc32 = STAGEFIRE_XEX_CRC32});
}

// The kinds of image the check tells apart, by the status it gives them.
enum class ImageKind { kSupported = 0, kNoXboxImage = 2, kNoExecutable = 3, kOtherTitle = 4, kOtherBuild = 5 };

// Writes an image of `kind` at `path`; a supported one holds "media/song.bin" of `payload` bytes
// beside default.xex. False when it could not be written.
inline bool WriteDiscImage(const std::filesystem::path& path, ImageKind kind, std::uint64_t payload = 5000) {
    XdvdfsImageBuilder builder;
    const TreeNode media{.name = "media", .folder = true, .children = {{.name = "song.bin", .size = payload, .seed = 3}}};
    switch (kind) {
        case ImageKind::kSupported:
            builder.SetRoot(builder.AddTree({media, {.name = "default.xex", .data = SupportedExecutable()}}));
            break;
        case ImageKind::kNoXboxImage: {
            builder.SetRoot(builder.AddTree({media}));
            builder.break_trailing_magic = true;
            break;
        }
        case ImageKind::kNoExecutable: builder.SetRoot(builder.AddTree({media})); break;
        case ImageKind::kOtherTitle:
            builder.SetRoot(builder.AddTree({{.name = "default.xex",
                                              .data = WriteXex2Header({.title_id = 0x12345678, .body_size = 100})}}));
            break;
        case ImageKind::kOtherBuild:
            builder.SetRoot(builder.AddTree(
                {{.name = "default.xex", .data = WriteXex2Header({.body_size = 100, .forced_crc32 = 0x0BADF00D})}}));
            break;
    }
    return builder.Write(path);
}

}  // namespace stagefire::test
