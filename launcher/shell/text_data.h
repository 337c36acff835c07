#pragma once
// The text tables as the data files give them (generated at build time); a missing entry is null.
#include <array>
#include <cstddef>

namespace launcher::text_data {

constexpr std::size_t kMainCount = 537;
constexpr std::size_t kExtraCount = 57;
constexpr std::size_t kLanguageCount = 5;  // English, German, French, Spanish, Italian

using RawMainTable = std::array<const char*, kMainCount>;
using RawExtraTable = std::array<const char*, kExtraCount>;

extern const std::array<RawMainTable, kLanguageCount> kMain;
extern const std::array<RawExtraTable, kLanguageCount> kExtra;

}  // namespace launcher::text_data
