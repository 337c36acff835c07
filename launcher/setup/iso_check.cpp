/*
 * Judges a disc image in steps and stops at the first that fails: read the volume, find the root's
 * executable, load its bytes, then compare title id and CRC-32.
 */
#include "launcher/setup/iso_check.h"

#include <system_error>
#include <vector>

#include "game_files_crc.h"
#include "launcher/setup/crc32.h"
#include "launcher/setup/data_root.h"
#include "launcher/setup/xex_title.h"

namespace launcher {

IsoCheck RunIsoCheck(const std::filesystem::path& image) { return RunIsoCheck(image, STAGEFIRE_XEX_CRC32); }

IsoCheck RunIsoCheck(const std::filesystem::path& image, std::uint32_t expected_crc) {
    IsoCheck check;
    check.image = image;
    std::error_code error;
    const auto size = std::filesystem::file_size(image, error);
    // An unreadable size is only noted here; the status comes from the reads that follow.
    check.size = error ? -1 : std::int64_t(size);

    const int read = ReadXdvdfsVolume(image, check.volume);
    if (read != kVolumeRead) {
        check.status = read == kVolumeNoDescriptor ? 2 : 1;
        return check;
    }
    // The extraction installs this same entry; a root with two of its name has none to install.
    const XdvdfsFile* executable = FindGameExecutable(check.volume).file;
    if (!executable) {
        check.status = 3;
        return check;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadXdvdfsFile(image, *executable, bytes)) {
        check.status = 1;
        return check;
    }
    check.title_id = XexTitleId(bytes.data(), bytes.size());
    check.crc = Crc32(bytes.data(), bytes.size(), 0);
    // The title is judged before the CRC-32, so another title gives 4 whatever its checksum, and 5
    // implies the right title.
    if (check.title_id != kGameTitleId) {
        check.status = 4;
    } else {
        check.status = check.crc == expected_crc ? 0 : 5;
    }
    return check;
}

}  // namespace launcher
