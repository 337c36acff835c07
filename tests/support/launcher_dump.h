#pragma once
// Reading the control hook's dumps of the launcher program: the next frame's texts and items as
// JSON lines.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/launcher_run.h"

namespace stagefire::test {

// The next frame's dump through the control hook; empty when none came.
inline std::string Dump(LauncherRun& run) { return run.Dump(); }

// The number after `"key":` in a JSON line; 0 when absent.
inline std::uint64_t Field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 3));
}

// A float field of a JSON line; 0 when absent.
inline float Number(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stof(line.substr(at + key.size() + 3));
}

// The lines of a dump that hold `part`.
inline std::vector<std::string> LinesHolding(const std::string& dump, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// The lines of a dump's items of one name.
inline std::vector<std::string> ItemLines(const std::string& dump, const std::string& name) {
    return LinesHolding(dump, "\"item\":\"" + name + "\"");
}

// The line of the dump's item of an id; "none" when there is none.
inline std::string ItemName(const std::string& dump, std::uint64_t id) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"item\"") != std::string::npos && Field(line, "id") == id) return line;
    }
    return "none";
}

// The ids of the dump's items of one name.
inline std::vector<std::uint64_t> ItemIds(const std::string& dump, const std::string& name) {
    std::vector<std::uint64_t> ids;
    for (const std::string& line : ItemLines(dump, name)) ids.push_back(Field(line, "id"));
    return ids;
}

// The lines of the dump's texts that read exactly `text`.
inline std::vector<std::string> TextLines(const std::string& dump, const std::string& text) {
    return LinesHolding(dump, "\"text\":\"" + text + "\"");
}

}  // namespace stagefire::test
