#pragma once
// Test-only: the words of a module without fragment-shader interlock (its capabilities, extension,
// execution modes and the begin/end instructions), for hosts that lack the extension. Only draws
// whose fragments never overlap keep their results without it.

#include <cstdint>
#include <vector>

namespace xenos_test {

std::vector<std::uint32_t> StripInterlock(const std::vector<std::uint32_t>& words);

// Where the interlock stands in the module's one function: the instruction positions of the begin
// and end instructions, whether the end directly precedes the return, and whether every access
// chain into "xe_edram" lies between them.
struct InterlockLayout {
    std::uint32_t begin_count = 0;
    std::uint32_t end_count = 0;
    bool end_before_return = false;
    bool edram_accesses_inside = true;
    std::uint32_t edram_accesses = 0;
};
InterlockLayout WalkInterlock(const std::vector<std::uint32_t>& words);

}  // namespace xenos_test
