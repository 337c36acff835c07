// The hook-site table against the hooks' declarations: each declared hook takes as many register
// references as its row lists, of the register's kind, and returns what the row says.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <type_traits>

#include "src/hook_sites.h"

namespace {

template <typename>
struct Hook;
template <typename R, typename... A>
struct Hook<R (*)(A...)> {
    using Result = R;
    static constexpr std::size_t kArity = sizeof...(A);
    // Per parameter: 'r' a general register's 64-bit value, 'f' a floating-point register's double.
    static constexpr char kKinds[sizeof...(A) + 1] = {
        (std::is_same_v<A, std::uint64_t&> ? 'r' : std::is_same_v<A, double&> ? 'f' : '?')..., '\0'};
};

// The kinds of a row's register list: "local" may be either.
constexpr bool RegistersMatch(std::string_view registers, const char* kinds) {
    if (registers == "-") return kinds[0] == '\0';
    std::size_t i = 0;
    while (!registers.empty()) {
        const std::size_t blank = registers.find(' ');
        const std::string_view name = registers.substr(0, blank);
        const char kind = kinds[i++];
        if (kind == '\0' || kind == '?') return false;
        if (name != "local" && name[0] != kind) return false;
        registers = blank == std::string_view::npos ? std::string_view{} : registers.substr(blank + 1);
    }
    return kinds[i] == '\0';
}

#define CHECK_HOOK(function, hook, registers, sites, result)                                         \
    static_assert(RegistersMatch(registers, Hook<decltype(&hook)>::kKinds), #hook " at " #function); \
    static_assert(std::is_same_v<Hook<decltype(&hook)>::Result, result>, #hook " at " #function);
STAGEFIRE_HOOK_SITES(CHECK_HOOK)
#undef CHECK_HOOK

TEST(HookSites, FiftyTwoSitesInThirtyEightFunctions) {
    std::set<std::uint32_t> functions;
    int sites = 0;
    int bool_hooks = 0;
    for (const stagefire::HookSite& site : stagefire::kHookSites) {
        functions.insert(site.guest_function);
        sites += site.sites;
        bool_hooks += site.returns_bool;
    }
    EXPECT_EQ(sites, 52);
    EXPECT_EQ(functions.size(), 38u);
    EXPECT_EQ(bool_hooks, 2);
    EXPECT_TRUE(RegistersMatch("local f0", "rf"));
    EXPECT_FALSE(RegistersMatch("r3 f1", "rr"));
    EXPECT_FALSE(RegistersMatch("r3", "rr"));
}

}  // namespace
