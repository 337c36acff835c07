#pragma once
// Seams through which the tests reach what they cannot arrange from outside. Nothing in the programs
// sets them.
#include <cstdint>
#include <optional>

namespace launcher::test_hooks {

// Replaces the random seed of the next profile ids, so a test can occupy the first id beforehand.
void SetProfileIdSeed(std::optional<std::uint64_t> seed);

}  // namespace launcher::test_hooks
