#include "runtime/config_file_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace rex {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsBefore(const toml::source_position& a, const toml::source_position& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The lowest line of a table header ("[name]" or "[[name]]") in the parsed file. A table a header
// defines begins at the header's bracket, before its key; one that dotted keys define begins at its
// key, and a value begins after its key.
void FindFirstHeader(const toml::table& table, std::uint32_t& first) {
    for (const auto& [key, node] : table) {
        const bool header_like = node.is_table() || node.is_array_of_tables();
        const toml::source_position begin = node.source().begin;
        if (header_like && begin.line != 0 && StartsBefore(begin, key.source().begin)) {
            first = std::min(first, static_cast<std::uint32_t>(begin.line));
        }
        if (const toml::table* inner = node.as_table()) FindFirstHeader(*inner, first);
        if (const toml::array* array = node.as_array()) {
            for (const toml::node& element : *array) {
                if (const toml::table* inner = element.as_table()) FindFirstHeader(*inner, first);
            }
        }
    }
}

// The byte offset where line `line` (counted from 1) begins.
std::size_t LineStart(std::string_view content, std::uint32_t line) {
    std::size_t at = 0;
    for (std::uint32_t current = 1; current < line; ++current) {
        const std::size_t feed = content.find('\n', at);
        if (feed == std::string_view::npos) return content.size();
        at = feed + 1;
    }
    return at;
}

// The offset where the line that begins at `start` ends, before its CR LF or LF.
std::size_t LineEnd(std::string_view content, std::size_t start) {
    std::size_t end = std::min(content.find('\n', start), content.size());
    if (end > start && content[end - 1] == '\r') --end;
    return end;
}

// The start of the comment lines right above `offset` (a line start): a header's own comments stay
// with it.
std::size_t StartOfCommentsAbove(std::string_view content, std::size_t offset, std::size_t floor) {
    while (offset > floor) {
        const std::size_t previous_feed = offset - 1;  // the line feed that ends the line above
        const std::size_t above = previous_feed == 0 ? 0 : content.rfind('\n', previous_feed - 1);
        const std::size_t line_start = above == std::string_view::npos || previous_feed == 0 ? 0 : above + 1;
        std::size_t first = std::max(line_start, floor);
        while (first < previous_feed && IsBlank(content[first])) ++first;
        if (first >= previous_feed || content[first] != '#') break;
        offset = std::max(line_start, floor);
    }
    return offset;
}

std::optional<toml::table> Parse(std::string_view text, std::string* reason) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        if (reason) {
            const auto& where = error.source().begin;
            *reason = fmt::format("{} (line {}, column {})", error.description(), where.line, where.column);
        }
        return std::nullopt;
    }
}

bool SameValue(const toml::node* a, const toml::node* b) {
    return a && b && toml::node_view<const toml::node>(a) == toml::node_view<const toml::node>(b);
}

// Whether `edited` holds every key of `original` with its value unchanged, except the keys of `set`,
// which hold their new values, and each of `added`.
bool KeepsEverything(std::string_view edited, const toml::table& original, const std::map<std::string, std::string>& set,
                     const std::vector<std::string>& added) {
    const std::optional<toml::table> table = Parse(edited, nullptr);
    if (!table || table->size() != original.size() + added.size()) return false;
    for (const auto& [key, node] : original) {
        if (set.count(std::string(key.str())) == 0 && !SameValue(table->get(key), &node)) return false;
    }
    for (const auto& [key, value] : set) {
        const std::optional<toml::table> wanted = Parse(fmt::format("v = {}\n", value), nullptr);
        if (!wanted || !SameValue(table->get(key), wanted->get("v"))) return false;
    }
    return std::all_of(added.begin(), added.end(), [&](const std::string& key) { return table->contains(key); });
}

std::string WithLineEnds(std::string_view text, bool crlf) {
    if (!crlf) return std::string(text);
    std::string converted;
    converted.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n') converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
}

// Bytes [begin, end) of the file replaced by `text`; an insertion when begin == end.
struct Splice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

std::string Applied(std::string_view content, std::vector<Splice> splices) {
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::string result;
    std::size_t at = 0;
    for (const Splice& splice : splices) {
        result.append(content.substr(at, splice.begin - at));
        result += splice.text;
        at = splice.end;
    }
    result.append(content.substr(at));
    return result;
}

}  // namespace

ConfigEdit PlanConfigEdit(std::string_view content, const std::vector<ConfigKeyEdit>& edits) {
    std::string reason;
    const std::optional<toml::table> table = Parse(content, &reason);
    if (!table) return ConfigEditRefused{"it is not TOML the game can read: " + reason};

    const std::size_t floor = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    std::vector<Splice> replaced;
    std::map<std::string, std::string> set;
    std::string missing_text;
    std::vector<std::string> missing;
    for (const ConfigKeyEdit& edit : edits) {
        const auto found = table->find(edit.key);
        if (found == table->end()) {
            missing_text += edit.block;
            missing.push_back(edit.key);
            if (edit.value) set[edit.key] = *edit.value;
            continue;
        }
        if (!edit.value) continue;
        const toml::key& key = found->first;
        const toml::node& node = found->second;
        // A value begins after its key; a table of a header or of dotted keys does not.
        if (!StartsBefore(key.source().begin, node.source().begin)) {
            return ConfigEditRefused{fmt::format("{} is a table in it, not a value", edit.key)};
        }
        // A key's value ends on the line where it ends: only a comment may follow it there.
        const std::size_t first_line = LineStart(content, key.source().begin.line);
        const std::size_t begin = std::max(first_line, floor);
        std::size_t indent = begin;
        while (indent < content.size() && IsBlank(content[indent])) ++indent;
        const std::size_t end = LineEnd(content, LineStart(content, node.source().end.line));
        replaced.push_back({indent, end, fmt::format("{} = {}", edit.key, *edit.value)});
        set[edit.key] = *edit.value;
    }
    if (replaced.empty() && missing.empty()) return ConfigEditNotNeeded{};

    // The file's own line ends: a CR LF file gets CR LF lines.
    const std::size_t first_feed = content.find('\n');
    const bool crlf = first_feed != std::string_view::npos && first_feed > 0 && content[first_feed - 1] == '\r';
    const std::string blocks = WithLineEnds(missing_text, crlf);

    std::uint32_t header_line = std::numeric_limits<std::uint32_t>::max();
    FindFirstHeader(*table, header_line);
    if (missing.empty() || header_line == std::numeric_limits<std::uint32_t>::max()) {
        std::string appended;
        if (!missing.empty()) {
            if (!content.empty() && content.back() != '\n') appended = crlf ? "\r\n" : "\n";
            appended += blocks;
        }
        std::vector<Splice> splices = replaced;
        splices.push_back({content.size(), content.size(), appended});
        const std::string edited = Applied(content, splices);
        if (!KeepsEverything(edited, *table, set, missing)) {
            return ConfigEditRefused{"the settings it lacks cannot be added without changing it"};
        }
        if (replaced.empty()) return ConfigEditAppend{std::move(appended)};
        return ConfigEditRewrite{edited};
    }

    const std::size_t header = std::max(LineStart(content, header_line), floor);
    // Above the header's own comments first; right at the header when that would not keep the file.
    for (const std::size_t at : {StartOfCommentsAbove(content, header, floor), header}) {
        std::vector<Splice> splices = replaced;
        splices.push_back({at, at, blocks});
        std::string edited = Applied(content, splices);
        if (KeepsEverything(edited, *table, set, missing)) return ConfigEditRewrite{std::move(edited)};
    }
    return ConfigEditRefused{"the settings it lacks cannot be added before its first table without changing it"};
}

}  // namespace rex
