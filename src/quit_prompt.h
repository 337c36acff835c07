#pragma once
// The game's script globals, as the quit prompt's hook reads them.
#include <cstdint>

namespace stagefire {

// The value of the script global `key`, from the first of the game's two tables that holds it with a
// value other than 0; 0 when neither does, before the game built its tables, and for a table whose
// header, buckets or chain lie outside committed guest memory or whose chain runs past 4,096 entries.
std::uint32_t FindScriptGlobal(std::uint8_t* base, std::uint32_t key);

}  // namespace stagefire
