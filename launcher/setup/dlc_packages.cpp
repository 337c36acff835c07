/*
 * Recognises content packages by their headers, lists and removes installed ones, and adds up
 * folder sizes. A scan walks the chosen path, lets the header reader accept or drop each entry,
 * then marks those whose folder already exists in the content folder. The listing goes the other
 * way, from installed folders to their separate header files, and both decode names with the same
 * UTF-16 reader. Filesystem errors are taken as error codes, so a failed walk gives a shorter
 * result instead of throwing.
 */
#include "launcher/setup/dlc_packages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "launcher/setup/data_root.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContentTypeAt = 0x344;
constexpr std::size_t kContentSizeAt = 0x34C;
constexpr std::size_t kTitleIdAt = 0x360;
constexpr std::size_t kDisplayNamesAt = 0x411;
constexpr std::size_t kDisplayNameSlots = 18;
constexpr std::size_t kTextBytes = 128;
// The last field read: 0x1691 + 128 = 5905, exactly kDlcHeaderBytes, so a field beyond it needs
// that constant raised.
constexpr std::size_t kTitleNameAt = 0x1691;
// A header file: bytes 8 to 263 hold the display name.
constexpr std::size_t kHeaderFileNameAt = 8;
constexpr std::size_t kHeaderFileBytes = 264;
// The walk's bounds: folders deeper than this below the chosen one are listed but not entered.
constexpr int kDeepestEnteredLevel = 5;
// Counts entries visited, not packages found; a scan that reaches it returns what it has.
constexpr std::size_t kMostEntries = 20000;

// The first byte is the most significant: 00 00 01 02 gives 258. A width above 8 would shift the
// leading bytes out.
std::uint64_t Big(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

// The range of `code` picks one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
// Surrogates are not checked here, so the caller must have replaced them.
void AppendUtf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | code >> 18);
        text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads up to `size` bytes from the start of a regular file that is no link; the count read.
std::size_t ReadStart(const fs::path& file, std::uint8_t* bytes, std::size_t size) {
    // No blocking open: a FIFO that passed the checks would otherwise hold the scan forever.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    const ssize_t read = ::pread(fd, bytes, size, 0);
    ::close(fd);
    // A single read without a retry: errors and an empty file both give 0, and callers compare the
    // count with the full size they need.
    return read > 0 ? static_cast<std::size_t>(read) : 0;
}

// Looks at the entry itself, so a link to a folder gives false, as do a missing path and a failed
// query.
bool IsRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

template <typename Record>
void SortByDisplayName(std::vector<Record>& records) {
    // std::string compares as unsigned bytes, which is the UTF-8 byte order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.display_name < b.display_name; });
}

}  // namespace

std::string ReadUtf16BeText(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint16_t> units;
    // Steps by whole units, so an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const std::uint16_t unit = static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]);
        if (unit == 0) break;
        units.push_back(unit);
    }
    while (!units.empty() && units.back() == u' ') units.pop_back();
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step skips the second half.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(text, 0xFFFD);
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

bool ReadDlcPackageHeader(const fs::path& file, DlcPackage& package) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    // Only a regular file: links are refused, and a device or FIFO is no package to read.
    if (error || !fs::is_regular_file(status)) return false;
    const std::uintmax_t size = fs::file_size(file, error);
    // A failed size query does not refuse the file; the read below then decides.
    if (!error && size < kDlcHeaderBytes) return false;
    std::uint8_t header[kDlcHeaderBytes];
    // The fixed offsets below are only valid when the whole buffer was filled.
    if (ReadStart(file, header, sizeof header) != sizeof header) return false;
    if (std::memcmp(header, "CON ", 4) != 0 && std::memcmp(header, "LIVE", 4) != 0 &&
        std::memcmp(header, "PIRS", 4) != 0) {
        return false;
    }
    package.path = file;
    package.file_name = file.filename().string();
    package.content_type = static_cast<std::uint32_t>(Big(header + kContentTypeAt, 4));
    package.content_size = Big(header + kContentSizeAt, 8);
    package.title_id = static_cast<std::uint32_t>(Big(header + kTitleIdAt, 4));
    package.display_name.clear();
    // The first slot with text wins. A slot of spaces alone counts as empty, because the reader
    // trims them.
    for (std::size_t slot = 0; slot < kDisplayNameSlots && package.display_name.empty(); ++slot) {
        package.display_name = ReadUtf16BeText(header + kDisplayNamesAt + slot * kTextBytes, kTextBytes);
    }
    if (package.display_name.empty()) package.display_name = package.file_name;
    package.title_name = ReadUtf16BeText(header + kTitleNameAt, kTextBytes);
    return true;
}

std::vector<DlcPackage> ScanDlcPackages(const fs::path& chosen, const fs::path& launcher_folder) {
    std::vector<DlcPackage> packages;
    const auto offer = [&packages](const fs::path& file) {
        DlcPackage package;
        if (ReadDlcPackageHeader(file, package)) packages.push_back(std::move(package));
    };
    std::error_code error;
    const fs::file_status status = fs::symlink_status(chosen, error);
    // A chosen link is walked as the folder it points to, although links met during the walk are
    // not entered.
    if (error || fs::is_directory(status) || fs::is_symlink(status)) {
        fs::recursive_directory_iterator walk(chosen, fs::directory_options::skip_permission_denied, error);
        for (std::size_t entries = 0; !error && walk != fs::recursive_directory_iterator() && entries < kMostEntries;
             ++entries) {
            // The iterator never follows a link into a folder; a folder deep enough is not entered.
            std::error_code kind;
            // Direct entries of the chosen folder have depth 0, so a folder at depth 4 is entered
            // and one at depth 5 is not. This must come before the increment, which would
            // otherwise descend.
            if (walk.depth() >= kDeepestEnteredLevel && walk->is_directory(kind)) walk.disable_recursion_pending();
            offer(walk->path());
            walk.increment(error);
        }
    } else {
        offer(chosen);
    }
    const fs::path content = DlcContentFolder(launcher_folder);
    // Matched by file name alone, so copies of one package in different subfolders are all marked.
    for (DlcPackage& package : packages) package.installed = IsRealFolder(content / package.file_name);
    SortByDisplayName(packages);
    return packages;
}

std::vector<InstalledDlc> ListInstalledDlc(const fs::path& launcher_folder) {
    std::vector<InstalledDlc> installed;
    std::error_code error;
    fs::directory_iterator entries(DlcContentFolder(launcher_folder), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code kind;
        // is_directory follows links, so a link to a folder needs the second test to be left out.
        if (!entries->is_directory(kind) || entries->is_symlink(kind)) continue;
        InstalledDlc dlc;
        dlc.name = entries->path().filename().string();
        dlc.display_name = dlc.name;
        std::uint8_t header[kHeaderFileBytes];
        // A missing or short header file is no error: the entry keeps its folder name as display
        // name.
        if (ReadStart(DlcHeaderPath(launcher_folder, dlc.name), header, sizeof header) == sizeof header) {
            std::string text = ReadUtf16BeText(header + kHeaderFileNameAt, kHeaderFileBytes - kHeaderFileNameAt);
            if (!text.empty()) dlc.display_name = std::move(text);
        }
        dlc.size = FolderSize(entries->path());
        installed.push_back(std::move(dlc));
    }
    SortByDisplayName(installed);
    return installed;
}

bool RemoveInstalledDlc(const fs::path& launcher_folder, const std::string& name) {
    // The explicit length 4 keeps the NUL in the set; without it the string would end after the
    // colon. A NUL in a name would cut the path short at the system call.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("\\/:\0", 4)) != std::string::npos) {
        return false;
    }
    const fs::path folder = DlcContentFolder(launcher_folder) / name;
    std::error_code error;
    // A missing folder makes remove return false with no error, which counts as success. Only a
    // folder with contents goes on to the recursive delete; any other error is kept for the
    // result.
    if (!fs::remove(folder, error) && error == std::errc::directory_not_empty) {
        error.clear();
        fs::remove_all(folder, error);  // links below are removed, never followed
    }
    std::error_code ignored;
    // Removed even when the folder could not be, and a failure here does not change the result.
    fs::remove(DlcHeaderPath(launcher_folder, name), ignored);
    return !error;
}

std::uint64_t FolderSize(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    // An error ends the walk and the sum so far is returned, so a folder that does not exist yet
    // measures 0.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code entry_error;
        if (!walk->is_regular_file(entry_error) || walk->is_symlink(entry_error)) continue;
        const std::uintmax_t size = walk->file_size(entry_error);
        if (!entry_error) total += size;
    }
    return total;
}

fs::path DlcHeaderPath(const fs::path& launcher_folder, const std::string& file_name) {
    // parent_path drops the content folder's last name, which puts "Headers" beside that folder,
    // not inside it.
    return DlcContentFolder(launcher_folder).parent_path() / "Headers" / "00000002" / (file_name + ".header");
}

}  // namespace launcher
