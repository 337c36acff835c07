/*
 * Reads and rewrites the comma-separated list that marks singers' controllers, and forms the keys
 * used in it. Reading and toggling share one walk over the list, so both see the same trimmed
 * entries. ToggleSinger asks ListMarksSinger for the old state, then builds a new list and leaves
 * its input untouched.
 */
#include "launcher/controls/subtype_list.h"

#include <cstdlib>

#include "launcher/controls/list_text.h"

namespace launcher {
namespace {

// Both views point into the list text and last no longer than it does.
struct SubtypeEntry {
    std::string_view name;
    std::string_view value;
};

// Calls `entry` for each piece with an "=", name and value trimmed.
template <typename Function>
void ForEachSubtype(std::string_view subtypes, Function entry) {
    ForEachPiece(subtypes, ',', [&](std::string_view piece) {
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return;
        entry(SubtypeEntry{TrimWhiteSpace(piece.substr(0, equals)), TrimWhiteSpace(piece.substr(equals + 1))});
    });
}

}  // namespace

bool ListMarksSinger(std::string_view subtypes, std::string_view key) {
    int value = 0;
    ForEachSubtype(subtypes, [&](const SubtypeEntry& entry) {
        // atoi needs a terminated string, hence the copy. A value without a leading number counts
        // as 0, and a later entry overrides an earlier one.
        if (EqualsIgnoringCase(entry.name, key)) value = std::atoi(std::string(entry.value).c_str());
    });
    return value == 1;
}

std::string ToggleSinger(std::string_view subtypes, std::string_view key) {
    const bool was_singer = ListMarksSinger(subtypes, key);
    std::string list;
    ForEachSubtype(subtypes, [&](const SubtypeEntry& entry) {
        // Every entry of the key goes, duplicates included, so that no old one survives the
        // toggle.
        if (EqualsIgnoringCase(entry.name, key)) return;
        if (!list.empty()) list += ',';
        list.append(entry.name).append("=").append(entry.value);
    });
    if (!was_singer) {
        if (!list.empty()) list += ',';
        list.append(key).append("=1");
    }
    return list;
}

bool IsSafeSerial(std::string_view serial) {
    if (serial.empty() || serial.size() > 64) return false;
    for (const char c : serial) {
        const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' ||
                          c == '.' || c == '_' || c == '-';
        if (!safe) return false;
    }
    return true;
}

std::string DeviceKeyOf(const std::optional<std::string>& serial, std::string_view guid_text) {
    // A missing serial and an unsuitable one both fall back to the GUID text, which is used
    // unchecked.
    if (serial && IsSafeSerial(*serial)) return *serial;
    return std::string(guid_text);
}

}  // namespace launcher
