// Completing "stagefire.toml" without breaking it: the keys it defines come from a TOML parser, not
// from a look at its lines, and the added keys go where they stay top-level.
#include "src/startup_config_completion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace stagefire {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct MissingKeys {
    std::string text;                // the blocks to add, with line feeds
    std::vector<std::string> names;  // their keys
};

// The template's key lines whose keys `present` lacks, each after the comment block that explains it; a
// key that shares its block with a key already present comes without the block.
MissingKeys CollectMissing(std::string_view config_template, const toml::table& present) {
    MissingKeys missing;
    std::string pending;
    std::string_view rest = config_template;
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
            if (!present.contains(key)) {
                missing.text += pending;
                missing.text.append(line);
                missing.text.push_back('\n');
                missing.names.emplace_back(key);
            }
            pending.clear();
        }
    }
    return missing;
}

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

// Whether `completed` holds every key of `original` with its value unchanged and each of `added`.
bool KeepsEverything(std::string_view completed, const toml::table& original, const std::vector<std::string>& added) {
    const std::optional<toml::table> table = Parse(completed, nullptr);
    if (!table || table->size() != original.size() + added.size()) return false;
    for (const auto& [key, node] : original) {
        const toml::node* now = table->get(key);
        if (!now || toml::node_view<const toml::node>(now) != toml::node_view<const toml::node>(&node)) return false;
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

}  // namespace

Completion PlanCompletion(std::string_view content, std::string_view config_template) {
    std::string reason;
    const std::optional<toml::table> table = Parse(content, &reason);
    if (!table) return CompletionRefused{"it is not TOML the game can read: " + reason};

    const MissingKeys missing = CollectMissing(config_template, *table);
    if (missing.names.empty()) return CompletionNotNeeded{};

    // The file's own line ends: a CR LF file gets CR LF lines.
    const std::size_t first_feed = content.find('\n');
    const bool crlf = first_feed != std::string_view::npos && first_feed > 0 && content[first_feed - 1] == '\r';
    const std::string blocks = WithLineEnds(missing.text, crlf);

    std::uint32_t header_line = std::numeric_limits<std::uint32_t>::max();
    FindFirstHeader(*table, header_line);
    if (header_line == std::numeric_limits<std::uint32_t>::max()) {
        std::string appended;
        if (!content.empty() && content.back() != '\n') appended = crlf ? "\r\n" : "\n";
        appended += blocks;
        if (!KeepsEverything(std::string(content) + appended, *table, missing.names)) {
            return CompletionRefused{"the settings it lacks cannot be added without changing it"};
        }
        return CompletionAppend{std::move(appended)};
    }

    const std::size_t floor = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    const std::size_t header = std::max(LineStart(content, header_line), floor);
    // Above the header's own comments first; right at the header when that would not keep the file.
    for (const std::size_t at : {StartOfCommentsAbove(content, header, floor), header}) {
        std::string completed;
        completed.reserve(content.size() + blocks.size());
        completed.append(content.substr(0, at));
        completed += blocks;
        completed.append(content.substr(at));
        if (KeepsEverything(completed, *table, missing.names)) return CompletionRewrite{std::move(completed)};
    }
    return CompletionRefused{"the settings it lacks cannot be added before its first table without changing it"};
}

}  // namespace stagefire
