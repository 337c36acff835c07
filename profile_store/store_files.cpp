#include "profile_store/store_files.h"

#include <system_error>

#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "profile_store/file_copy.h"
#include "profile_store/store_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::string ErrorText(const fs::path& path, const std::error_code& error) {
    return PathToUtf8(path) + ": " + error.message();
}

}  // namespace

// Only a regular file is read, without waiting on a FIFO and up to the largest a file of the store
// can be: a link to a device or a huge file at a profile's name is refused like a missing file.
std::optional<std::string> ReadWholeFile(const fs::path& path) {
    return platform::ReadBoundedFile(path, platform::kSettingsFileLimit);
}

std::optional<toml::table> ParseToml(std::string_view bytes) {
    try {
        return toml::parse(bytes);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

std::optional<toml::table> ParseTomlFile(const fs::path& path) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    return bytes ? ParseToml(*bytes) : std::nullopt;
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
    std::error_code ignored;  // a folder that cannot be made shows as the failed write below
    fs::create_directories(path.parent_path(), ignored);
    return platform::ReplaceFile(path, bytes);
}

bool CopyFolder(const fs::path& source, const fs::path& destination, std::int32_t& copied, std::string& error) {
    std::error_code code;
    fs::create_directories(destination, code);
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, code);
    if (code) {
        error = ErrorText(source, code);
        return false;
    }
    fs::path made_folder;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(code)) {
        if (code) break;
        const fs::directory_entry& entry = *walk;
        const fs::path target = destination / entry.path().lexically_relative(source);
        const fs::file_type kind = KindThroughLinks(entry, code);
        if (code && kind == fs::file_type::none) {
            error = ErrorText(source, code);
            return false;
        }
        code.clear();
        if (kind == fs::file_type::directory) {
            fs::create_directories(target, code);
            if (code) {
                error = ErrorText(source, code);
                return false;
            }
        } else if (kind == fs::file_type::regular) {
            // One lookup per run of files in the same folder, not one per file.
            if (target.parent_path() != made_folder) fs::create_directories(target.parent_path(), code);
            made_folder = target.parent_path();
            if (!CopyFileKeepingTime(entry.path(), target, code)) {
                error = "copy " + PathToUtf8(entry.path()) + ": " + code.message();
                return false;
            }
            ++copied;
        }
    }
    if (code) {
        error = ErrorText(source, code);
        return false;
    }
    return true;
}

}  // namespace launcher
