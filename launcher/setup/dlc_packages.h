#pragma once
// Content packages: finding them in a folder the player chose (their headers give names and sizes),
// listing what is installed in the content folder, and removing an installed one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// One package found in the chosen folder.
struct DlcPackage {
    std::filesystem::path path;
    std::string file_name;     // UTF-8, without folder
    std::string display_name;  // from the header, else the file name
    std::string title_name;    // from the header; may be empty
    std::uint32_t title_id = 0;
    std::uint32_t content_type = 0;  // 2 is downloadable content
    std::uint64_t content_size = 0;  // bytes of content in the package
    bool installed = false;          // the content folder holds a real folder of the file's name
};

// One package installed in the content folder.
struct InstalledDlc {
    std::string name;          // its folder's name: the package's file name
    std::string display_name;  // from its header file, else the name
    std::uint64_t size = 0;    // bytes of the regular files below its folder
};

// Every header field the launcher reads lies in these first bytes; a shorter file is no package.
inline constexpr std::size_t kDlcHeaderBytes = 5905;

// Big-endian UTF-16 up to the first 0 unit or `length` bytes, trailing spaces removed, as UTF-8. An
// unpaired surrogate becomes U+FFFD, so the text is always valid UTF-8.
std::string ReadUtf16BeText(const std::uint8_t* bytes, std::size_t length);

// Fills `package` from the file's header; false when the file is no package (a link, a folder,
// anything but a regular file, shorter than the header, or without a package's magic).
bool ReadDlcPackageHeader(const std::filesystem::path& file, DlcPackage& package);

// The packages in `chosen` (a folder walked five subfolders deep, or a single file), sorted by the
// UTF-8 bytes of their display names. Runs as a background task.
std::vector<DlcPackage> ScanDlcPackages(const std::filesystem::path& chosen,
                                        const std::filesystem::path& launcher_folder);

// The packages installed in the content folder, sorted by display name. Runs as a background task.
std::vector<InstalledDlc> ListInstalledDlc(const std::filesystem::path& launcher_folder);

// Deletes one installed package and its header file; true when its content folder is gone (or was
// never there). A name that could leave the content folder is refused and nothing is deleted.
bool RemoveInstalledDlc(const std::filesystem::path& launcher_folder, const std::string& name);

// Bytes of the regular files below `folder`; links are neither followed nor counted.
std::uint64_t FolderSize(const std::filesystem::path& folder);

// `<data root>/0000000000000000/51A70C3E/Headers/00000002/<file name>.header`.
std::filesystem::path DlcHeaderPath(const std::filesystem::path& launcher_folder, const std::string& file_name);

}  // namespace launcher
