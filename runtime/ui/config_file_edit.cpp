#include "runtime/ui/config_file_edit.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "platform/replace_file.h"

namespace rex::ui {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when `line` assigns `key`: blanks, the key (bare or quoted), blanks, "=".
bool LineSetsKey(std::string_view line, std::string_view key) {
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::string_view rest = line.substr(at);
    if (rest.size() > key.size() + 2 && (rest[0] == '"' || rest[0] == '\'') &&
        rest.substr(1, key.size()) == key && rest[key.size() + 1] == rest[0]) {
        rest.remove_prefix(key.size() + 2);
    } else if (rest.substr(0, key.size()) == key) {
        rest.remove_prefix(key.size());
    } else {
        return false;
    }
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    return !rest.empty() && rest.front() == '=';
}

}  // namespace

std::string SetConfigLine(std::string_view file_text, std::string_view key, std::string_view toml_value) {
    std::string result;
    result.reserve(file_text.size() + key.size() + toml_value.size() + 4);
    bool replaced = false;
    std::size_t start = 0;
    while (start < file_text.size()) {
        std::size_t end = file_text.find('\n', start);
        const bool has_newline = end != std::string_view::npos;
        if (!has_newline) end = file_text.size();
        std::string_view line = file_text.substr(start, end - start);
        const bool carriage_return = !line.empty() && line.back() == '\r';
        if (!replaced && LineSetsKey(line, key)) {
            std::size_t indent = 0;
            while (indent < line.size() && IsBlank(line[indent])) ++indent;
            result.append(line.substr(0, indent));
            result.append(key).append(" = ").append(toml_value);
            if (carriage_return) result.push_back('\r');
            replaced = true;
        } else {
            result.append(line);
        }
        if (has_newline) result.push_back('\n');
        start = end + 1;
    }
    if (!replaced) {
        if (!result.empty() && result.back() != '\n') result.push_back('\n');
        result.append(key).append(" = ").append(toml_value).push_back('\n');
    }
    return result;
}

std::string TomlValueText(cvar::FlagType type, std::string_view text) {
    if (type != cvar::FlagType::kString) return std::string(text);
    // Basic (double-quoted) strings, as the configuration template writes them.
    const toml::value<std::string> value{std::string(text)};
    std::ostringstream out;
    out << toml::toml_formatter(value, toml::format_flags::none);
    return out.str();
}

bool SaveConfigValues(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) return false;
        text = content.str();
    } else if (error) {
        return false;
    }
    for (const auto& [key, value] : values) text = SetConfigLine(text, key, value);
    return platform::ReplaceFile(file, text);
}

}  // namespace rex::ui
