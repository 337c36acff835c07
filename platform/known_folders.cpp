/*
 * Derives folder paths from environment variables, falling back step by step to places under HOME,
 * and finds the running program through /proc. Nothing is created or checked for existence. No
 * result is cached, so each call sees the environment as it is then.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// Unset and empty variables both give an empty string, so callers test for empty alone.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// XDG_CONFIG_HOME must be absolute to count, like every XDG base directory.
std::filesystem::path ConfigHomeFolder(const std::string& home) {
    std::filesystem::path config = Environment("XDG_CONFIG_HOME");
    if (config.is_absolute()) return config;
    return home.empty() ? std::filesystem::path() : std::filesystem::path(home) / ".config";
}

// Reads `XDG_DOCUMENTS_DIR="$HOME/..."` from user-dirs.dirs; the file allows only a leading $HOME
// or an absolute path, in double quotes.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& file, const std::string& home) {
    // A file that cannot be opened makes the first getline fail, which ends in the empty path
    // below.
    std::ifstream in(file);
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (!text.starts_with(kKey)) continue;
        text.remove_prefix(kKey.size());
        // The first line with the key decides: a malformed value ends the search, and the caller
        // falls back.
        if (text.size() < 2 || text.front() != '"') return {};
        text.remove_prefix(1);
        const auto end = text.find('"');
        if (end == std::string_view::npos) return {};
        text = text.substr(0, end);
        if (text.starts_with("$HOME")) {
            if (home.empty()) return {};
            // Joined as strings: with home /home/u, "$HOME/Docs" leaves "/Docs" and gives
            // /home/u/Docs. The path operator / would drop home before an absolute right side.
            return std::filesystem::path(home + std::string(text.substr(5)));
        }
        if (!text.starts_with("/")) return {};
        return std::filesystem::path(text);
    }
    return {};
}

}  // namespace

std::filesystem::path DataHomeFolder() {
    std::filesystem::path data = Environment("XDG_DATA_HOME");
    if (data.is_absolute()) return data;
    const std::string home = Environment("HOME");
    return home.empty() ? std::filesystem::path() : std::filesystem::path(home) / ".local" / "share";
}

std::filesystem::path DocumentsFolder() {
    std::filesystem::path documents = Environment("XDG_DOCUMENTS_DIR");
    if (!documents.empty()) return documents;
    const std::string home = Environment("HOME");
    // Even without HOME an absolute XDG_CONFIG_HOME can lead to a file that names an absolute
    // folder.
    const std::filesystem::path config = ConfigHomeFolder(home);
    if (!config.empty()) {
        documents = DocumentsFromUserDirs(config / "user-dirs.dirs", home);
        if (!documents.empty()) return documents;
    }
    return home.empty() ? std::filesystem::path() : std::filesystem::path(home) / "Documents";
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace platform
