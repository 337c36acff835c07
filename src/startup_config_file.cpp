// Completing "stagefire.toml" from the built-in template.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replace_file.h"
#include "runtime/logging.h"
#include "src/startup.h"
#include "src/startup_path_check.h"

namespace stagefire {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The whole file as bytes, or nothing with the system's reason.
std::optional<std::string> ReadBytes(const std::filesystem::path& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char block[16384];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        bytes.append(block, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

// Adds `bytes` at the end of the existing file; false with the system's reason.
bool AppendBytes(const std::filesystem::path& path, std::string_view bytes, std::string& reason) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            reason = count < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (::close(fd) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// True when some line of `content` holds `key` after nothing but blanks and tabs, followed (after more
// blanks and tabs) by "=". A key only inside a comment or a longer name does not count.
bool HoldsKey(std::string_view content, std::string_view key) {
    for (std::size_t at = content.find(key); at != std::string_view::npos; at = content.find(key, at + key.size())) {
        const std::size_t line_feed = at == 0 ? std::string_view::npos : content.rfind('\n', at - 1);
        const std::size_t line_start = line_feed == std::string_view::npos ? 0 : line_feed + 1;
        bool indented_only = true;
        for (std::size_t i = line_start; i < at && indented_only; ++i) indented_only = IsBlank(content[i]);
        if (!indented_only) continue;
        std::size_t next = at + key.size();
        while (next < content.size() && IsBlank(content[next])) ++next;
        if (next < content.size() && content[next] == '=') return true;
    }
    return false;
}

// The template's key lines that `content` lacks, each after the comment block that explains it; a key
// that shares its block with a key already present comes without the block.
std::string MissingBlocks(std::string_view content) {
    std::string output;
    std::string pending;
    std::string_view rest = kConfigFileTemplate;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        if (line.empty()) {
            pending.clear();
        } else if (line.front() == '#') {
            pending.append(line);
            pending.push_back('\n');
        } else if (const std::size_t equals = line.find('='); equals == std::string_view::npos) {
            pending.clear();
        } else {
            std::string_view key = line.substr(0, equals);
            while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
            if (!HoldsKey(content, key)) {
                output += pending;
                output.append(line);
                output.push_back('\n');
            }
            pending.clear();
        }
    }
    return output;
}

}  // namespace

bool EnsureConfigFile(const std::filesystem::path& path) {
    switch (CheckPath(path)) {
        case PathState::kUnknown:
            return false;
        case PathState::kAbsent:
            // A failed write is not fatal: the registry then loads no file and the defaults stand.
            platform::ReplaceFile(path, kConfigFileTemplate);
            return true;
        case PathState::kPresent:
            break;
    }
    std::string reason;
    const std::optional<std::string> content = ReadBytes(path, reason);
    if (!content) {
        // Completing what could not be read would append every key a second time, and a file with
        // duplicate keys loses all its settings to the TOML reader.
        REX_LOG_WARN("[startup] {}: cannot be read ({}); not completed", path.string(), reason);
        return true;
    }
    const std::string missing = MissingBlocks(*content);
    if (missing.empty()) return true;
    // Appended in place, never written anew over the file: a linked file (a dotfiles set-up) stays a
    // link and the file keeps its owner and mode. One write: the keys go in together or not at all
    // on anything but a full disc.
    std::string appended;
    if (!content->empty() && content->back() != '\n') appended.push_back('\n');
    appended += missing;
    if (!AppendBytes(path, appended, reason)) {
        REX_LOG_WARN("[startup] {}: the missing settings could not be added ({})", path.string(), reason);
    }
    return true;
}

}  // namespace stagefire
